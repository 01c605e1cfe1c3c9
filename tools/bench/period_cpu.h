// The streaming thread's CPU time over whole periods, less the time spent in
// the host's work: read by the streaming thread itself (another thread's times
// are not readable everywhere, and not at all once it has ended), at the start
// of the first period's host work and at the start of a later one's.
#pragma once

#include <windows.h>

#include <cstdint>

#include "round_figures.h"

LONGLONG CounterNow();
// The performance counter `seconds` from now.
LONGLONG CounterIn(double seconds);

class CPeriodCpu {
public:
    // Streaming thread: the opening reading, at the first period.
    void Open();
    // Streaming thread: time spent in the host's work since the opening reading.
    void AddHostTicks(LONGLONG ticks) { m_hostTicks += ticks; }
    // Streaming thread: the closing reading, `periods` whole periods after the opening one.
    void Close(std::uint64_t periods);
    bool IsOpen() const { return m_opened; }
    bool IsClosed() const { return m_periods != 0; }
    // Once closed: the periods and their CPU time into the round's figures.
    void Report(RoundFigures& figures) const;

private:
    static ULONGLONG ThreadCpu(); // 100 ns

    bool m_opened = false;
    ULONGLONG m_cpuAtOpen = 0;
    LONGLONG m_hostTicks = 0;
    std::uint64_t m_periods = 0;
    double m_cpuUs = 0;
};
