/*
 * Tells whether a rate is in the DSD or the PCM table by exact comparison with the entries'
 * numbers; the label texts play no part.
 */
#include "rate_tables.h"

#include <algorithm>

namespace {

template <std::size_t N>
bool Contains(const std::array<RateLabel, N>& table, std::uint32_t rate) noexcept {
    return std::any_of(table.begin(), table.end(), [rate](const RateLabel& entry) { return entry.rate == rate; });
}

} // namespace

bool IsDsdRate(std::uint32_t rate) noexcept { return Contains(kDsdRateLabels, rate); }

bool IsPcmLabelRate(std::uint32_t rate) noexcept { return Contains(kPcmRateLabels, rate); }
