// The driver object's locks, and what leaving the outermost of them does: send
// the reset requests the thread decided meanwhile.
#include "driver/kyx_asio_driver.h"

CDriverLock::CDriverLock(CKyxAsioDriver& driver, HANDLE mutex) : m_driver(driver), m_mutex(mutex) {
    ThreadSlot::EnterLock();
}

CDriverLock::CDriverLock(CKyxAsioDriver& driver, CCriticalSection* section) : m_driver(driver), m_section(section) {
    if (m_section != nullptr) {
        m_section->Enter();
    }
    ThreadSlot::EnterLock();
}

CDriverLock::CDriverLock(CKyxAsioDriver& driver) : m_driver(driver) { ThreadSlot::EnterLock(); }

void CDriverLock::Release() {
    if (!m_counted) {
        return;
    }
    m_counted = false;
    m_mutex.Release();
    if (m_section != nullptr) {
        m_section->Leave();
        m_section = nullptr;
    }
    if (ThreadSlot::LeaveLock()) {
        m_driver.SendPendingResets();
    }
}

// The streaming thread never waits for the stream lock: whoever holds it may be
// waiting for the streaming thread to end. What it does under the lock's name (a
// stop inside its own buffer switch; a start there is refused) is done with atomics.
CDriverLock CKyxAsioDriver::LockStream() {
    return CDriverLock(*this, m_engine.IsStreamThread() ? nullptr : &m_streamLock);
}

bool CKyxAsioDriver::TryEnterStreamLock() {
    if (!m_streamLock.TryEnter()) {
        return false;
    }
    ThreadSlot::EnterLock();
    return true;
}

void CKyxAsioDriver::LeaveStreamLock() {
    m_streamLock.Leave();
    if (ThreadSlot::LeaveLock()) {
        SendPendingResets();
    }
}
