// A critical section that knows whether it is initialised, and its scoped guard.
#pragma once

#include <windows.h>

// Windows forbids copying or moving an initialised CRITICAL_SECTION; the deleted copy operations
// also keep implicit moves from existing.
class CCriticalSection {
public:
    CCriticalSection() {
        InitializeCriticalSection(&m_section);
        m_ready = true;
    }
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;
    ~CCriticalSection() {
        if (m_ready) {
            DeleteCriticalSection(&m_section);
            m_ready = false;
        }
    }

    bool IsReady() const { return m_ready; }
    // The owning thread may enter again without blocking, but owes one Leave for each Enter.
    void Enter() { EnterCriticalSection(&m_section); }
    void Leave() { LeaveCriticalSection(&m_section); }

private:
    CRITICAL_SECTION m_section{};
    bool m_ready = false;
};

class CCriticalSectionGuard {
public:
    explicit CCriticalSectionGuard(CCriticalSection& section) : m_section(section) { m_section.Enter(); }
    CCriticalSectionGuard(const CCriticalSectionGuard&) = delete;
    CCriticalSectionGuard& operator=(const CCriticalSectionGuard&) = delete;
    // Runs on every scope exit, early returns and exceptions included.
    ~CCriticalSectionGuard() { m_section.Leave(); }

private:
    // Held by reference, so the section must outlive the guard.
    CCriticalSection& m_section;
};
