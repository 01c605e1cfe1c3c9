// What one round of one path measured, and the sums over a path's rounds.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

struct RoundFigures {
    std::uint64_t periods = 0;    // buffer switches, or reference loop iterations
    std::uint64_t verified = 0;   // samples that came back as sent
    std::uint64_t lost = 0;       // frames that never came back
    std::uint64_t wrong = 0;      // samples that came back wrong
    std::uint64_t events = 0;     // glitch events: runs of lost or wrong frames, each counted once
    std::uint64_t overruns = 0;   // the emulator's input overruns (events)
    std::uint64_t underruns = 0;  // the emulator's output underruns (events)
    std::uint64_t cpuPeriods = 0; // periods the CPU time below covers
    double cpuUs = 0;             // streaming-thread CPU over those periods, the host's work taken out
    // The emulator clock's own wake-up interval percentiles, the largest of the rounds (µs).
    struct ClockIntervals {
        std::uint64_t p50 = 0, p90 = 0, p99 = 0, p999 = 0, max = 0;
    } clock;
    std::uint64_t unstamped = 0;  // periods whose wake latency could not be measured
    std::vector<double> wakeUs;   // wake latency of each period, µs
    bool completed = false;       // the round streamed from start to stop (a sum: every round did)

    void Add(const RoundFigures& round);
    double CpuPerPeriodUs() const { return cpuPeriods == 0 ? 0 : cpuUs / static_cast<double>(cpuPeriods); }
    // The value below which `fraction` of the wake latencies lie; 0 without any.
    double WakePercentile(double fraction) const;
    // The tail of the wake latencies, for a plot on log-log axes: pairs of (latency,
    // fraction of periods that woke at least that late), from the latest period
    // (1/periods) to the earliest (1), at ranks spaced evenly on a log scale.
    std::vector<std::pair<double, double>> WakeTail() const;
};

// Microseconds between two performance-counter values.
double CounterToUs(long long ticks);
