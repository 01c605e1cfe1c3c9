// The helper program the tests use as a second process: its commands and exit codes.
#pragma once

#include "child_process.h"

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

// settings_test_helper.exe with its command.
class CHelperProcess : public CChildProcess {
public:
    explicit CHelperProcess(const std::wstring& arguments) : CChildProcess(L"settings_test_helper.exe", arguments) {}
};
