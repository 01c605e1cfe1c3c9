// The system time the driver reports to the host (ASIOTimeStamp, in
// nanoseconds): timeGetTime's milliseconds, which hosts compare their own
// readings with, carried on in 64 bits past its wrap after 49.7 days by the
// tick count of the same clock.
#pragma once

#include <cstdint>

// timeGetTime's reading `fine` placed in the 64-bit count `coarse` (GetTickCount64,
// the same milliseconds at a coarser step): the value nearest to `coarse` whose
// low 32 bits are `fine`.
constexpr std::uint64_t UnwrapMilliseconds(std::uint32_t fine, std::uint64_t coarse) noexcept {
    constexpr std::uint64_t kWrap = std::uint64_t{1} << 32;
    constexpr std::uint64_t kHalf = kWrap / 2;
    std::uint64_t value = (coarse & ~(kWrap - 1)) | fine;
    if (value > coarse + kHalf && value >= kWrap) {
        value -= kWrap;
    } else if (value + kHalf < coarse) {
        value += kWrap;
    }
    return value;
}

// Milliseconds since the system started, never wrapping.
std::uint64_t SystemMilliseconds() noexcept;

inline constexpr double kNanosecondsPerMillisecond = 1000000.0;
