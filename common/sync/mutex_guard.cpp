/*
 * Ties ownership of a mutex to the lifetime of an object. The waiting constructor passes its
 * result to the two-argument one, which sets m_held, and from then on m_held alone decides whether
 * Release calls ReleaseMutex. Release has to run on the thread that owns the mutex, as Windows
 * refuses it from another.
 */
#include "sync/mutex_guard.h"

#include "trace/trace.h"

#include <utility>

namespace {

// {E26C046A-7503-4FBB-9AE5-841F8DC0CFFE}
constexpr GUID kMessageGuid{0xe26c046a, 0x7503, 0x4fbb, {0x9a, 0xe5, 0x84, 0x1f, 0x8d, 0xc0, 0xcf, 0xfe}};

enum Message : USHORT {
    kWaitFailed = 1,
    kAbandoned,
    kReleaseFailed,
};

} // namespace

CMutexGuard::CMutexGuard(HANDLE mutex) noexcept : CMutexGuard(mutex, ::WaitForSingleObject(mutex, INFINITE)) {
    // An endless wait that did not take the mutex has failed. The error is read before Trace can
    // change it, then restored for the caller.
    if (!m_held) {
        const DWORD error = ::GetLastError();
        Trace(TraceLevel::Error, kMessageGuid, kWaitFailed, m_waitResult, error);
        ::SetLastError(error);
    }
}

CMutexGuard::CMutexGuard(HANDLE mutex, DWORD waitResult) noexcept
    : m_mutex(mutex), m_waitResult(waitResult), m_held(IsAcquired(waitResult)) {
    if (waitResult == WAIT_ABANDONED) {
        Trace(TraceLevel::Warning, kMessageGuid, kAbandoned);
    }
}

CMutexGuard::CMutexGuard(CMutexGuard&& other) noexcept
    : m_mutex(std::exchange(other.m_mutex, nullptr)),
      m_waitResult(std::exchange(other.m_waitResult, WAIT_FAILED)),
      m_held(std::exchange(other.m_held, false)) {}

CMutexGuard& CMutexGuard::operator=(CMutexGuard&& other) noexcept {
    if (this != &other) {
        // Without this, the old mutex would stay owned by the thread once its handle is
        // overwritten.
        Release();
        m_mutex = std::exchange(other.m_mutex, nullptr);
        m_waitResult = std::exchange(other.m_waitResult, WAIT_FAILED);
        m_held = std::exchange(other.m_held, false);
    }
    return *this;
}

void CMutexGuard::Release() noexcept {
    if (m_held && !::ReleaseMutex(m_mutex)) {
        Trace(TraceLevel::Error, kMessageGuid, kReleaseFailed, ::GetLastError());
    }
    // Cleared even after a failed release, so the destructor does not try again.
    m_held = false;
}
