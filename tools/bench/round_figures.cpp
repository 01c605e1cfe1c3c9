/*
 * Merges the figures of several rounds and reads percentiles and a tail curve from the pooled wake
 * latencies. Both readers sort a copy of wakeUs, so they leave its order alone but copy every
 * latency on each call.
 */
#include "round_figures.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <functional>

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
    // Percentiles can't be summed, so each keeps its largest value; p50 and p99 may then come from
    // different rounds.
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
    // Nearest rank: with 1000 latencies, 0.99 gives 989.51, cut to index 989, and 1.0 gives index
    // 999, the largest.
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(at), sorted.end());
    return sorted[at];
}

std::vector<std::pair<double, double>> RoundFigures::WakeTail() const {
    // Twenty ranks a decade: enough for a smooth curve, a few hundred points for a long run.
    constexpr double kRanksPerDecade = 20;
    std::vector<std::pair<double, double>> tail;
    std::vector<double> sorted = wakeUs;
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    const double count = static_cast<double>(sorted.size());
    std::size_t lastRank = 0;
    for (double step = 0;; ++step) {
        const auto rank = static_cast<std::size_t>(std::pow(10.0, step / kRanksPerDecade) + 0.5);
        if (rank > sorted.size()) {
            break;
        }
        // Low steps round to the same rank: steps 0 to 3 all give 1 and step 4 gives 2, so repeats
        // are skipped.
        if (rank != lastRank) {
            tail.emplace_back(sorted[rank - 1], static_cast<double>(rank) / count);
            lastRank = rank;
        }
    }
    // The steps may stop short of the count, so the earliest period is added to end the curve at
    // 1. Without latencies the tail stays empty.
    if (lastRank != 0 && lastRank != sorted.size()) {
        tail.emplace_back(sorted.back(), 1.0);
    }
    return tail;
}

double CounterToUs(long long ticks) {
    // The frequency is fixed while Windows runs, so one read serves all calls.
    static const double frequency = [] {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        return static_cast<double>(value.QuadPart);
    }();
    return static_cast<double>(ticks) * 1e6 / frequency;
}
