// Starting and stopping the helper program the tests use as a second process.
#pragma once

#include "sync/unique_handle.h"

#include <windows.h>

#include <string>

// Exit codes of settings_test_helper.exe.
enum HelperExit : DWORD {
    kHelperOk = 0,
    kHelperAlreadyExisted = 1,  // single-host: the mutex existed, not owned
    kHelperNotExclusive = 2,    // wait-settings: acquired while the test still held it
    kHelperCreateFailed = 3,    // a named object could not be created or opened
    kHelperWaitFailed = 4,      // a wait did not acquire
    kHelperWrongValue = 5,      // race-read: read 0 but not the default
    kHelperUsage = 6,
    kHelperReadFailedBase = 10, // race-read: 10 - result code of a failed read
};

// Named objects the test and the helper share; local to the logon.
inline constexpr wchar_t kHelperReadyEventName[] = L"orn6-settings-test-ready";
inline constexpr wchar_t kHelperGoEventName[] = L"orn6-settings-test-go";
inline constexpr wchar_t kHelperReleasedEventName[] = L"orn6-settings-test-released";

class CHelperProcess {
public:
    // Starts settings_test_helper.exe (next to the running test program) with `arguments`.
    explicit CHelperProcess(const std::wstring& arguments);
    CHelperProcess(const CHelperProcess&) = delete;
    CHelperProcess& operator=(const CHelperProcess&) = delete;
    CHelperProcess(CHelperProcess&&) = default;
    ~CHelperProcess();

    bool IsStarted() const noexcept { return static_cast<bool>(m_process); }
    // Waits for the end without time-out and returns the exit code.
    DWORD Wait();
    // Ends the process at once, as a crash would, and waits for it.
    void Kill();

private:
    CUniqueHandle m_process;
};
