/*
 * Classifies sample rates and looks up buffer sizes, latencies and margins for a rate and a buffer
 * size step. The five tables share one shape, a row for each rate of kRowRates and a column for
 * each step, so one pair of rate and index addresses matching figures in all of them. The public
 * lookups go through Lookup, while IsOfferedBufferSize searches a whole row. Everything here is
 * constant, so calls need no order.
 */
#include "rates/rate_model.h"

#include <algorithm>

namespace {

using Row = std::array<std::uint32_t, kBufferSizeSteps>;
using Table = std::array<Row, 4>;

// Rows for 44100, 48000, 88200 and 96000 Hz.
constexpr std::array<std::uint32_t, 4> kRowRates{44100, 48000, 88200, 96000};

// Rows must stay in the order of kRowRates. Frame counts repeat within a row, so they do not
// identify a step: at 44100 Hz steps 0 and 1 both have 64 frames, but input latencies of 175 and
// 231.
constexpr Table kBufferFrames{{
    {64, 64, 128, 256, 256, 512},
    {64, 64, 128, 128, 256, 512},
    {64, 128, 128, 256, 256, 512},
    {64, 64, 128, 128, 256, 512},
}};
constexpr Table kInputLatency{{
    {175, 231, 303, 367, 559, 799},
    {184, 232, 248, 312, 376, 632},
    {285, 349, 413, 477, 669, 925},
    {304, 328, 368, 420, 560, 816},
}};
constexpr Table kOutputLatency{{
    {205, 265, 344, 413, 622, 884},
    {216, 269, 286, 357, 428, 711},
    {359, 432, 506, 580, 802, 1098},
    {369, 397, 445, 508, 676, 984},
}};
// Zero is an ordinary entry here, so a margin of 0 does not tell a caller that the index was out
// of range.
constexpr Table kInputMargin{{
    {0, 56, 64, 0, 192, 176},
    {0, 48, 0, 64, 0, 0},
    {0, 0, 64, 0, 192, 192},
    {0, 24, 0, 52, 64, 64},
}};
constexpr Table kOutputMargin{{
    {0, 111, 132, 0, 439, 365},
    {0, 102, 0, 135, 0, 0},
    {0, 0, 138, 0, 416, 417},
    {0, 51, 0, 111, 138, 138},
}};

// A rate without a row of its own gets row 0, so 192000 is answered with the figures for 44100.
// The result is thus a valid row for any input.
std::size_t RowOf(std::uint32_t rate) noexcept {
    const auto found = std::find(kRowRates.begin(), kRowRates.end(), rate);
    return found == kRowRates.end() ? 0 : static_cast<std::size_t>(found - kRowRates.begin());
}

std::uint32_t Lookup(const Table& table, std::uint32_t rate, std::uint32_t index) noexcept {
    // The index is checked before the array access, and one past the last step gives 0. For
    // example, 96000 with index 2 in kOutputLatency reads row 3, column 2, which is 445.
    return index < kBufferSizeSteps ? table[RowOf(rate)][index] : 0;
}

template <class Container>
bool ContainsRate(const Container& rates, std::uint32_t rate) noexcept {
    return std::find(rates.begin(), rates.end(), rate) != rates.end();
}

template <std::size_t N>
bool ContainsLabel(const std::array<RateLabel, N>& table, std::uint32_t rate) noexcept {
    return std::any_of(table.begin(), table.end(), [rate](const RateLabel& entry) { return entry.rate == rate; });
}

} // namespace

bool IsStandardRate(std::uint32_t rate) noexcept { return ContainsRate(kStandardRates, rate); }

bool IsSelectableDsdRate(std::uint32_t rate) noexcept { return ContainsRate(kDsdRates, rate); }

bool IsDsdRate(std::uint32_t rate) noexcept { return ContainsLabel(kDsdRateLabels, rate); }

bool IsPcmLabelRate(std::uint32_t rate) noexcept { return ContainsLabel(kPcmRateLabels, rate); }

// Turns a stored rate into one the unit can run at: 2822400 becomes 2822400 / 32 = 88200, 48000
// stays, and 0 or an unlisted rate becomes the default. Each DSD rate in the table divides evenly
// into a rate of the PCM table.
std::uint32_t NormalisedStoredRate(std::uint32_t stored) noexcept {
    if (IsDsdRate(stored)) {
        return DsdToPcmRate(stored);
    }
    return IsPcmLabelRate(stored) ? stored : kDefaultSampleRate;
}

std::uint32_t BufferFramesFor(std::uint32_t rate, std::uint32_t index) noexcept {
    return Lookup(kBufferFrames, rate, index);
}
std::uint32_t InputLatencyFor(std::uint32_t rate, std::uint32_t index) noexcept {
    return Lookup(kInputLatency, rate, index);
}
std::uint32_t OutputLatencyFor(std::uint32_t rate, std::uint32_t index) noexcept {
    return Lookup(kOutputLatency, rate, index);
}
std::uint32_t InputMarginFor(std::uint32_t rate, std::uint32_t index) noexcept {
    return Lookup(kInputMargin, rate, index);
}
std::uint32_t OutputMarginFor(std::uint32_t rate, std::uint32_t index) noexcept {
    return Lookup(kOutputMargin, rate, index);
}

// The rate picks the row as in RowOf, with row 0 for an unlisted one. At 44100 Hz 256 frames are
// offered and 1024 are not.
bool IsOfferedBufferSize(std::uint32_t rate, std::uint32_t frames) noexcept {
    const Row& row = kBufferFrames[RowOf(rate)];
    return std::find(row.begin(), row.end(), frames) != row.end();
}
