// The one way both programs hold a mutex: a wait that returns WAIT_OBJECT_0 or
// WAIT_ABANDONED means the mutex is held (an abandoned mutex belongs to the
// waiter), and only a held mutex is released.
#pragma once

#include <windows.h>

class CMutexGuard {
public:
    // True for the results of a wait that leave the caller owning the mutex. For
    // WaitForMultipleObjects this holds when the mutex is the first handle.
    static constexpr bool IsAcquired(DWORD waitResult) noexcept {
        return waitResult == WAIT_OBJECT_0 || waitResult == WAIT_ABANDONED;
    }

    // Holds nothing.
    CMutexGuard() noexcept = default;

    // Waits for `mutex` without time-out.
    explicit CMutexGuard(HANDLE mutex) noexcept;

    // Takes over a wait on `mutex` made elsewhere (a wait on several objects, or a
    // creation with initial ownership, which counts as WAIT_OBJECT_0). Any result
    // other than IsAcquired ones (another object, a time-out) holds nothing.
    CMutexGuard(HANDLE mutex, DWORD waitResult) noexcept;

    CMutexGuard(const CMutexGuard&) = delete;
    CMutexGuard& operator=(const CMutexGuard&) = delete;
    CMutexGuard(CMutexGuard&& other) noexcept;
    CMutexGuard& operator=(CMutexGuard&& other) noexcept;
    ~CMutexGuard() { Release(); }

    bool IsHeld() const noexcept { return m_held; }
    // The previous owner ended without releasing; what it guarded may be half done.
    bool WasAbandoned() const noexcept { return m_waitResult == WAIT_ABANDONED; }
    DWORD WaitResult() const noexcept { return m_waitResult; }

    // Releases the mutex now if it is held; the guard then holds nothing.
    void Release() noexcept;

private:
    HANDLE m_mutex = nullptr;
    DWORD m_waitResult = WAIT_FAILED;
    bool m_held = false;
};
