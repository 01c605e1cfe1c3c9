// Honest counters of one unit's streaming, written by its clock thread and
// read at any time by the command channel.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace Emu {

class CStreamStatistics {
public:
    // Interval histogram of the clock's wake-ups: 10 µs buckets up to 50 ms.
    static constexpr std::uint32_t kBucketMicroseconds = 10;
    static constexpr std::size_t kBuckets = 5000;

    void Reset();

    void AddInput(std::uint64_t frames, std::uint64_t dropped, std::uint32_t fillAfter);
    void AddOutput(std::uint64_t frames, std::uint64_t silent, std::uint32_t fillBefore);
    void AddWakeInterval(std::uint64_t microseconds);
    void AddSkipped(std::uint64_t frames) { m_skippedFrames.fetch_add(frames, std::memory_order_relaxed); }
    void CountErrorFlag() { m_errorFlags.fetch_add(1, std::memory_order_relaxed); }
    void CountDataEventFailure() { m_dataEventFailures.fetch_add(1, std::memory_order_relaxed); }
    void CountStart() { m_starts.fetch_add(1, std::memory_order_relaxed); }
    void CountArm() { m_arms.fetch_add(1, std::memory_order_relaxed); }
    // `order` numbers the STOP requests of all units, so tests can see which unit was stopped first.
    void RecordStop(std::uint64_t order) { m_lastStopOrder.store(order, std::memory_order_relaxed); }
    void SetPeriodFrames(std::uint32_t frames) { m_periodFrames.store(frames, std::memory_order_relaxed); }

    // key=value lines, one per counter.
    std::wstring Report() const;

private:
    std::uint64_t Percentile(double fraction) const;

    std::atomic<std::uint32_t> m_periodFrames{0};
    std::atomic<std::uint64_t> m_inputFrames{0};
    std::atomic<std::uint64_t> m_outputFrames{0};
    std::atomic<std::uint64_t> m_overrunFrames{0};
    std::atomic<std::uint64_t> m_overrunEvents{0};
    std::atomic<std::uint64_t> m_underrunFrames{0};
    std::atomic<std::uint64_t> m_underrunEvents{0};
    std::atomic<std::uint32_t> m_inputFillMin{UINT32_MAX};
    std::atomic<std::uint32_t> m_inputFillMax{0};
    std::atomic<std::uint32_t> m_outputFillMin{UINT32_MAX};
    std::atomic<std::uint32_t> m_outputFillMax{0};
    std::atomic<std::uint64_t> m_errorFlags{0};
    std::atomic<std::uint64_t> m_dataEventFailures{0}; // SetEvent of the data event failed
    std::atomic<std::uint64_t> m_skippedFrames{0};
    std::atomic<std::uint64_t> m_starts{0};
    std::atomic<std::uint64_t> m_arms{0};
    std::atomic<std::uint64_t> m_lastStopOrder{0};
    std::atomic<std::uint64_t> m_wakes{0};
    std::atomic<std::uint64_t> m_wakeMax{0};
    std::array<std::atomic<std::uint32_t>, kBuckets> m_wakeHistogram{};
};

} // namespace Emu
