// How long the driver's tests wait: for a host call, and for anything at all.
#pragma once

#include <windows.h>

namespace DriverTest {

// No host call may take this long; the longest legal one (a stop waiting 3 s
// for the units' power) takes less, and a stop that waited for the streaming
// thread to time out takes 10 s.
constexpr ULONGLONG kPromptMs = 5000;
// Only a hang takes this long.
constexpr DWORD kHangMs = 30000;

// Waits until `done` holds; false after `limitMs`.
template <class Condition>
bool AwaitCondition(Condition done, DWORD limitMs = kHangMs) {
    const ULONGLONG deadline = ::GetTickCount64() + limitMs;
    while (!done()) {
        if (::GetTickCount64() > deadline) {
            return false;
        }
        ::Sleep(5);
    }
    return true;
}

} // namespace DriverTest
