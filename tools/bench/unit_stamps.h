// The period stamps of units joined as one device: a period is complete once
// every unit has made its frames available, so its moment is the latest of them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench_config.h"
#include "period_stamps_view.h"

class CUnitStamps {
public:
    // Maps the stamps of each of the configuration's bench units.
    bool Open(const BenchConfig& config);
    // The counter at which every unit's input ring had held `frames` frames since
    // START; false when a unit's stamp is missing (see CPeriodStampsView::FindFrame).
    bool FindFrame(std::uint64_t frames, LONGLONG notBefore, LONGLONG& counter) const;

private:
    std::vector<std::unique_ptr<CPeriodStampsView>> m_views;
};
