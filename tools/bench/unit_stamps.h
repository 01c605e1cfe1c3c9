// The period stamps of units joined as one device: a period is complete once
// every unit has made its frames available, so its moment is the latest of them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench_config.h"
#include "period_stamps_view.h"
#include "round_figures.h"

class CUnitStamps {
public:
    // Maps the stamps of each of the configuration's bench units.
    bool Open(const BenchConfig& config);
    // The counter at which every unit's input ring had held `frames` frames since
    // START; false when a unit's stamp is missing (see CPeriodStampsView::FindFrame).
    bool FindFrame(std::uint64_t frames, LONGLONG notBefore, LONGLONG& counter) const;
    // Records how late `woke` is for period `period` (0 the first since `notBefore`)
    // into the round's wake latencies, as far as they were reserved, or counts the
    // period as one without a stamp. Allocates nothing.
    void RecordWake(const BenchConfig& config, std::uint64_t period, LONGLONG notBefore, LONGLONG woke,
                    RoundFigures& figures) const;

private:
    std::vector<std::unique_ptr<CPeriodStampsView>> m_views;
};
