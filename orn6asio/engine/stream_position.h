// The sample position and the system time of the latest buffer switch: written
// by the one thread that runs buffer switches, read by any host thread as a
// consistent pair (a sequence count around the two values, all atomic).
#pragma once

#include <atomic>
#include <cstdint>

#include "host/iasio.h"

class CStreamPosition {
public:
    void Set(double samples, double nanoseconds) noexcept {
        const std::uint32_t sequence = m_sequence.load(std::memory_order_relaxed);
        m_sequence.store(sequence + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        m_samples.store(samples, std::memory_order_relaxed);
        m_nanoseconds.store(nanoseconds, std::memory_order_relaxed);
        m_sequence.store(sequence + 2, std::memory_order_release);
    }

    void Get(double& samples, double& nanoseconds) const noexcept {
        for (;;) {
            const std::uint32_t before = m_sequence.load(std::memory_order_acquire);
            samples = m_samples.load(std::memory_order_relaxed);
            nanoseconds = m_nanoseconds.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if ((before & 1) == 0 && m_sequence.load(std::memory_order_relaxed) == before) {
                return;
            }
        }
    }

    // The samples as ASIOSamples and the time as an ASIOTimeStamp: hi holds the
    // value divided by 2^32, lo the rest, both truncated.
    void Get(ASIOSamples& samples, ASIOTimeStamp& time) const noexcept {
        double position = 0;
        double nanoseconds = 0;
        Get(position, nanoseconds);
        Split(position, samples.hi, samples.lo);
        Split(nanoseconds, time.hi, time.lo);
    }

private:
    static void Split(double value, unsigned long& hi, unsigned long& lo) noexcept {
        constexpr double kTwoPow32 = 4294967296.0;
        if (value >= kTwoPow32) {
            hi = static_cast<unsigned long>(value / kTwoPow32);
            lo = static_cast<unsigned long>(value - static_cast<double>(hi) * kTwoPow32);
        } else {
            hi = 0;
            lo = value > 0 ? static_cast<unsigned long>(value) : 0;
        }
    }

    std::atomic<std::uint32_t> m_sequence{0};
    std::atomic<double> m_samples{0};
    std::atomic<double> m_nanoseconds{0};
};
