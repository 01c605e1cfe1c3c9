#include "round_figures.h"

#include <windows.h>

#include <algorithm>

void RoundFigures::Add(const RoundFigures& round) {
    periods += round.periods;
    verified += round.verified;
    lost += round.lost;
    wrong += round.wrong;
    events += round.events;
    overruns += round.overruns;
    underruns += round.underruns;
    cpuPeriods += round.cpuPeriods;
    cpuUs += round.cpuUs;
    clock.p50 = std::max(clock.p50, round.clock.p50);
    clock.p90 = std::max(clock.p90, round.clock.p90);
    clock.p99 = std::max(clock.p99, round.clock.p99);
    clock.p999 = std::max(clock.p999, round.clock.p999);
    clock.max = std::max(clock.max, round.clock.max);
    unstamped += round.unstamped;
    wakeUs.insert(wakeUs.end(), round.wakeUs.begin(), round.wakeUs.end());
    completed = completed && round.completed;
}

double RoundFigures::WakePercentile(double fraction) const {
    if (wakeUs.empty()) {
        return 0;
    }
    std::vector<double> sorted = wakeUs;
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(at), sorted.end());
    return sorted[at];
}

std::vector<double> RoundFigures::WakeQuantiles(std::size_t points) const {
    std::vector<double> quantiles;
    if (wakeUs.empty() || points < 2) {
        return quantiles;
    }
    std::vector<double> sorted = wakeUs;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < points; ++i) {
        const double rank = static_cast<double>(i) / static_cast<double>(points - 1) * static_cast<double>(sorted.size() - 1);
        quantiles.push_back(sorted[static_cast<std::size_t>(rank + 0.5)]);
    }
    return quantiles;
}

double CounterToUs(long long ticks) {
    static const double frequency = [] {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        return static_cast<double>(value.QuadPart);
    }();
    return static_cast<double>(ticks) * 1e6 / frequency;
}
