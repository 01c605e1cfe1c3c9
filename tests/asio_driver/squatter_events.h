// What the tests and the squatter program share: another process that holds one
// of the driver's named objects (the settings mutex, the dropout section) for a
// while, as another driver instance, the panel or a stray program may.
#pragma once

#include <windows.h>

// Set by the squatter once it holds what it was asked to.
inline constexpr wchar_t kSquatterReadyEvent[] = L"orn6-asio-driver-test-squatter-ready";
// Set by the test to let the squatter go.
inline constexpr wchar_t kSquatterReleaseEvent[] = L"orn6-asio-driver-test-squatter-release";

// asio_squatter.exe --settings-mutex MS: holds the settings mutex for MS
// milliseconds (or until released). --dropouts: creates the dropout section
// first and publishes kSquatterDropouts dropouts of a stream, until released.
inline constexpr wchar_t kSquatSettingsMutex[] = L"--settings-mutex";
inline constexpr wchar_t kSquatDropouts[] = L"--dropouts";
inline constexpr LONG kSquatterDropouts = 4242;

// Exit codes of asio_squatter.exe.
enum SquatterExit : DWORD {
    kSquatterOk = 0,
    kSquatterNoEvents = 1,
    kSquatterNotHeld = 2,    // the object could not be taken
    kSquatterBadArguments = 3,
};
