/*
 * Dates a period by the latest stamp among the joined units' views and measures a thread's wake
 * against that moment; Open fills the list of views that the other methods walk.
 */
#include "unit_stamps.h"

#include <algorithm>

bool CUnitStamps::Open(const BenchConfig& config) {
    m_views.clear();
    for (std::uint32_t unit = 0; unit < config.units; ++unit) {
        m_views.push_back(std::make_unique<CPeriodStampsView>());
        if (!m_views.back()->Open(BenchUnitId(unit))) {
            return false;
        }
    }
    return true;
}

bool CUnitStamps::FindFrame(std::uint64_t frames, LONGLONG notBefore, LONGLONG& counter) const {
    LONGLONG latest = 0;
    for (const auto& view : m_views) {
        LONGLONG available = 0;
        if (!view->FindFrame(frames, notBefore, available)) {
            return false;
        }
        latest = std::max(latest, available);
    }
    counter = latest;
    // With no views the loop has nothing to ask, so the answer is false even though `counter` was
    // set to 0.
    return !m_views.empty();
}

void CUnitStamps::RecordWake(const BenchConfig& config, std::uint64_t period, LONGLONG notBefore, LONGLONG woke,
                             RoundFigures& figures) const {
    // The period is complete once the units stored its frames and the margin.
    LONGLONG available = 0;
    // With PeriodFrames() 64 and InputMargin() 8, period 0 asks for 72 frames and period 1 for
    // 136.
    if (!FindFrame((period + 1) * config.PeriodFrames() + config.InputMargin(), notBefore, available)) {
        ++figures.unstamped;
    } else if (figures.wakeUs.size() < figures.wakeUs.capacity()) {
        figures.wakeUs.push_back(CounterToUs(woke - available));
    }
}
