/*
 * Takes and leaves the transition lock for each pass of CTransitionPath::Run, and waits outside it
 * for an ended stream's thread.
 */
#include "driver/transition_path.h"

#include "host/thread_slot.h"

CTransitionPath::CScope::CScope(CTransitionPath& path) : m_path(path) {
    m_path.m_lock.Enter();
    ThreadSlot::EnterLock();
}

void CTransitionPath::CScope::Leave() {
    if (!m_held) {
        return;
    }
    // Cleared first, so the destructor does nothing after an early Leave.
    m_held = false;
    ThreadSlot::LeaveLock();
    m_path.m_lock.Leave();
    m_path.m_door.Flush();
}

bool CTransitionPath::AwaitEndedThread(CScope& scope) {
    if (!m_engine.HasThread() || m_engine.IsStreamThread() || m_engine.ReapEnded() || !m_engine.IsEnding()) {
        return false;
    }
    const ULONGLONG now = GetTickCount64();
    const ULONGLONG deadline = m_engine.EndDeadline();
    if (now >= deadline) {
        m_engine.TerminateEnded();
        return false;
    }
    // Fetched while the lock is held, since the wait runs without it. True is returned even on a
    // timeout: Run then checks again and finds the deadline passed.
    const CUniqueHandle thread = m_engine.EndedThreadHandle();
    scope.Leave();
    WaitForSingleObject(thread.Get(), static_cast<DWORD>(deadline - now));
    return true;
}
