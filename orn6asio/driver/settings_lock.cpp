/*
 * Waits for the settings mutex on construction and raises the thread's lock count only when it was
 * got; the destructor undoes both under the same condition, so the count stays balanced.
 */
#include "driver/settings_lock.h"

#include "host/thread_slot.h"
#include "trace/trace.h"

namespace {
// {3F1E8B52-9C4A-4D27-8E61-5A0B7C2D9E43}
constexpr GUID kTraceMessages{0x3f1e8b52, 0x9c4a, 0x4d27, {0x8e, 0x61, 0x5a, 0x0b, 0x7c, 0x2d, 0x9e, 0x43}};
enum Message : USHORT { kNotHeld = 1 };

// A null handle counts as a failed wait and returns at once.
DWORD Wait(HANDLE mutex, DWORD milliseconds) {
    return mutex != nullptr ? WaitForSingleObject(mutex, milliseconds) : WAIT_FAILED;
}
} // namespace

CSettingsLock::CSettingsLock(HANDLE mutex, DWORD waitMilliseconds) : m_guard(mutex, Wait(mutex, waitMilliseconds)) {
    if (m_guard.IsHeld()) {
        ThreadSlot::EnterLock();
    } else {
        Trace(TraceLevel::Error, kTraceMessages, kNotHeld, m_guard.WaitResult());
    }
}

CSettingsLock::~CSettingsLock() {
    if (m_guard.IsHeld()) {
        m_guard.Release();
        ThreadSlot::LeaveLock();
    }
}
