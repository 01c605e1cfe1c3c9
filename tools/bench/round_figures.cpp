#include "round_figures.h"

#include <windows.h>

#include <algorithm>

void RoundFigures::Add(const RoundFigures& round) {
    periods += round.periods;
    verified += round.verified;
    lost += round.lost;
    wrong += round.wrong;
    overruns += round.overruns;
    underruns += round.underruns;
    cpuPeriods += round.cpuPeriods;
    cpuUs += round.cpuUs;
    clockP99Us = std::max(clockP99Us, round.clockP99Us);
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

double CounterToUs(long long ticks) {
    static const double frequency = [] {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        return static_cast<double>(value.QuadPart);
    }();
    return static_cast<double>(ticks) * 1e6 / frequency;
}
