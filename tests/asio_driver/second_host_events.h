// What the exclusivity tests and the second host program share.
#pragma once

#include <windows.h>

// Set by the second host once its driver is initialised.
inline constexpr wchar_t kSecondHostReadyEvent[] = L"orn6-asio-driver-test-host-ready";
// Set by the test to let the second host check its driver and end.
inline constexpr wchar_t kSecondHostReleaseEvent[] = L"orn6-asio-driver-test-host-release";

// Exit codes of asio_second_host.exe.
enum SecondHostExit : DWORD {
    kSecondHostOk = 0,           // initialised, and the driver still answered at the end
    kSecondHostNoEvents = 1,
    kSecondHostNotCreated = 2,
    kSecondHostInitFailed = 3,
    kSecondHostDisturbed = 4,    // the driver stopped answering while the test ran
    kSecondHostNotReleased = 5,  // the test never let it go
    kSecondHostRefused = 6,      // --try: init refused with "Used by another ASIO host\n"
    kSecondHostNotStreaming = 7, // --stream: no buffer switches came
    kSecondHostStillLoaded = 8,  // --release-in-switch: the DLL was never unloaded
};

// Arguments of asio_second_host.exe: none holds the driver initialised until
// released; these two modes are for the fault tests.
inline constexpr wchar_t kSecondHostTry[] = L"--try";       // init once and report how it went
inline constexpr wchar_t kSecondHostStream[] = L"--stream"; // stream until released (or killed)
// Stream, let go of the driver inside a buffer switch and unload the DLL as soon as COM may.
inline constexpr wchar_t kSecondHostReleaseInSwitch[] = L"--release-in-switch";
