/*
 * Sums a thread's kernel and user time between an opening and a closing reading and takes off the
 * host's work; both readings must come from the thread being measured.
 */
#include "period_cpu.h"

LONGLONG CounterNow() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

LONGLONG CounterIn(double seconds) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return CounterNow() + static_cast<LONGLONG>(seconds * static_cast<double>(frequency.QuadPart));
}

ULONGLONG CPeriodCpu::ThreadCpu() {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) {
        return 0;
    }
    const auto value = [](const FILETIME& time) { return (ULONGLONG{time.dwHighDateTime} << 32) | time.dwLowDateTime; };
    return value(kernel) + value(user);
}

void CPeriodCpu::Open() {
    m_cpuAtOpen = ThreadCpu();
    m_hostTicks = 0;
    m_periods = 0;
    m_opened = true;
}

void CPeriodCpu::Close(std::uint64_t periods) {
    // Thread times count in 100 ns units, so 50,000 of them are 5,000 us; with 1,000 us of host
    // work, 4,000 us remain.
    m_cpuUs = static_cast<double>(ThreadCpu() - m_cpuAtOpen) / 10.0 - CounterToUs(m_hostTicks);
    m_periods = periods;
}

void CPeriodCpu::Report(RoundFigures& figures) const {
    figures.cpuPeriods = m_periods;
    figures.cpuUs = m_periods == 0 ? 0 : m_cpuUs;
}
