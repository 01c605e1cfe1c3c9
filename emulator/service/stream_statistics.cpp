/*
 * Collects counters about a stream and prints them as key=value lines. The Add methods update
 * relaxed atomics, so recording takes no lock and Report may run at the same time. Each value is
 * then sound by itself, but the lines are not one snapshot: a frame total may be slightly newer
 * than the fill beside it. Wake intervals go into a fixed histogram, from which Percentile derives
 * its figures.
 */
#include "service/stream_statistics.h"

#include <cwchar>

namespace Emu {

namespace {
void LowerTo(std::atomic<std::uint32_t>& value, std::uint32_t candidate) {
    std::uint32_t current = value.load(std::memory_order_relaxed);
    // A failed exchange loads the present value into `current`, so the loop tests again and ends
    // as soon as another thread has stored something as low.
    while (candidate < current && !value.compare_exchange_weak(current, candidate, std::memory_order_relaxed)) {
    }
}

template <class T> void RaiseTo(std::atomic<T>& value, T candidate) {
    T current = value.load(std::memory_order_relaxed);
    while (candidate > current && !value.compare_exchange_weak(current, candidate, std::memory_order_relaxed)) {
    }
}

void AppendLine(std::wstring& text, const wchar_t* key, unsigned long long value) {
    // Apart from the key, a line needs at most 23 characters ('=', 20 digits, the newline and the
    // terminator), which leaves 73 for the key.
    wchar_t line[96];
    std::swprintf(line, 96, L"%ls=%llu\n", key, value);
    text += line;
}
} // namespace

// The fields are cleared one by one, so an Add running at the same time may survive in part. The
// period length is not touched, and Report can still divide by it afterwards.
void CStreamStatistics::Reset() {
    m_inputFrames = 0;
    m_outputFrames = 0;
    m_overrunFrames = 0;
    m_overrunEvents = 0;
    m_underrunFrames = 0;
    m_underrunEvents = 0;
    // The highest value stands for "nothing recorded yet": any real fill lowers it, and Report
    // prints it as 0.
    m_inputFillMin = UINT32_MAX;
    m_inputFillMax = 0;
    m_outputFillMin = UINT32_MAX;
    m_outputFillMax = 0;
    m_errorFlags = 0;
    m_dataEventFailures = 0;
    m_skippedFrames = 0;
    m_starts = 0;
    m_lastStopOrder = 0;
    m_arms = 0;
    m_wakes = 0;
    m_wakeMax = 0;
    for (auto& bucket : m_wakeHistogram) {
        bucket.store(0, std::memory_order_relaxed);
    }
}

// An event is one call that dropped something, whatever the amount: three calls dropping 10 frames
// each add 30 overrun frames and 3 overruns. The fill is taken after the move, when the input ring
// is at its fullest.
void CStreamStatistics::AddInput(std::uint64_t frames, std::uint64_t dropped, std::uint32_t fillAfter) {
    m_inputFrames.fetch_add(frames, std::memory_order_relaxed);
    if (dropped != 0) {
        m_overrunFrames.fetch_add(dropped, std::memory_order_relaxed);
        m_overrunEvents.fetch_add(1, std::memory_order_relaxed);
    }
    LowerTo(m_inputFillMin, fillAfter);
    RaiseTo(m_inputFillMax, fillAfter);
}

// Mirrors AddInput, but takes the fill before the move, when the output ring still holds all that
// the client had supplied.
void CStreamStatistics::AddOutput(std::uint64_t frames, std::uint64_t silent, std::uint32_t fillBefore) {
    m_outputFrames.fetch_add(frames, std::memory_order_relaxed);
    if (silent != 0) {
        m_underrunFrames.fetch_add(silent, std::memory_order_relaxed);
        m_underrunEvents.fetch_add(1, std::memory_order_relaxed);
    }
    LowerTo(m_outputFillMin, fillBefore);
    RaiseTo(m_outputFillMax, fillBefore);
}

void CStreamStatistics::AddWakeInterval(std::uint64_t microseconds) {
    m_wakes.fetch_add(1, std::memory_order_relaxed);
    RaiseTo(m_wakeMax, microseconds);
    std::size_t bucket = static_cast<std::size_t>(microseconds / kBucketMicroseconds);
    if (bucket >= kBuckets) {
        // The last bucket also takes every longer interval. m_wakeMax keeps the exact value of the
        // longest.
        bucket = kBuckets - 1;
    }
    m_wakeHistogram[bucket].fetch_add(1, std::memory_order_relaxed);
}

// Finds the first bucket at which the running count exceeds fraction * total and returns its upper
// edge, so the result is rounded up to the bucket width. With 10 wakes and 0.50 the target is 5,
// and the bucket holding the sixth shortest interval decides.
std::uint64_t CStreamStatistics::Percentile(double fraction) const {
    const std::uint64_t total = m_wakes.load(std::memory_order_relaxed);
    if (total == 0) {
        return 0;
    }
    const auto target = static_cast<std::uint64_t>(fraction * static_cast<double>(total));
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < kBuckets; ++i) {
        seen += m_wakeHistogram[i].load(std::memory_order_relaxed);
        if (seen > target) {
            return (i + 1) * kBucketMicroseconds;
        }
    }
    // Reached when the buckets add up to no more than the target, which can happen when a wake has
    // been counted in m_wakes but not yet in its bucket.
    return kBuckets * kBucketMicroseconds;
}

std::wstring CStreamStatistics::Report() const {
    const std::uint64_t period = m_periodFrames.load(std::memory_order_relaxed);
    const std::uint64_t inputFrames = m_inputFrames.load(std::memory_order_relaxed);
    const std::uint64_t outputFrames = m_outputFrames.load(std::memory_order_relaxed);
    const std::uint32_t inputMin = m_inputFillMin.load(std::memory_order_relaxed);
    const std::uint32_t outputMin = m_outputFillMin.load(std::memory_order_relaxed);
    std::wstring text;
    AppendLine(text, L"period_frames", period);
    AppendLine(text, L"input_frames", inputFrames);
    // Counts whole periods only: 1000 frames at 256 per period give 3. A period of 0, before any
    // length is set, gives 0 instead of a division by zero.
    AppendLine(text, L"input_periods", period == 0 ? 0 : inputFrames / period);
    AppendLine(text, L"output_frames", outputFrames);
    AppendLine(text, L"output_periods", period == 0 ? 0 : outputFrames / period);
    AppendLine(text, L"input_overrun_frames", m_overrunFrames.load(std::memory_order_relaxed));
    AppendLine(text, L"input_overruns", m_overrunEvents.load(std::memory_order_relaxed));
    AppendLine(text, L"output_underrun_frames", m_underrunFrames.load(std::memory_order_relaxed));
    AppendLine(text, L"output_underruns", m_underrunEvents.load(std::memory_order_relaxed));
    AppendLine(text, L"input_fill_min_bytes", inputMin == UINT32_MAX ? 0 : inputMin);
    AppendLine(text, L"input_fill_max_bytes", m_inputFillMax.load(std::memory_order_relaxed));
    AppendLine(text, L"output_fill_min_bytes", outputMin == UINT32_MAX ? 0 : outputMin);
    AppendLine(text, L"output_fill_max_bytes", m_outputFillMax.load(std::memory_order_relaxed));
    AppendLine(text, L"error_flags_raised", m_errorFlags.load(std::memory_order_relaxed));
    AppendLine(text, L"data_event_failures", m_dataEventFailures.load(std::memory_order_relaxed));
    AppendLine(text, L"starts", m_starts.load(std::memory_order_relaxed));
    AppendLine(text, L"arms", m_arms.load(std::memory_order_relaxed));
    AppendLine(text, L"last_stop_order", m_lastStopOrder.load(std::memory_order_relaxed));
    AppendLine(text, L"clock_skipped_frames", m_skippedFrames.load(std::memory_order_relaxed));
    AppendLine(text, L"clock_wakes", m_wakes.load(std::memory_order_relaxed));
    AppendLine(text, L"wake_interval_p50_us", Percentile(0.50));
    AppendLine(text, L"wake_interval_p90_us", Percentile(0.90));
    AppendLine(text, L"wake_interval_p99_us", Percentile(0.99));
    AppendLine(text, L"wake_interval_p999_us", Percentile(0.999));
    AppendLine(text, L"wake_interval_max_us", m_wakeMax.load(std::memory_order_relaxed));
    return text;
}

} // namespace Emu
