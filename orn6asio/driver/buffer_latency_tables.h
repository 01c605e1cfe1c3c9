// What depends on the sample rate and the buffer-size setting: the rates a host
// may choose, and the buffer size and latencies it is told.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kDsdRates[] = {2822400, 5644800,  11289600, 22579200, 45158400,
                                              3072000, 6144000, 12288000, 24576000, 49152000};

inline constexpr std::uint32_t kBufferSizeSteps = 6;

// Unit frames per buffer for `rate` and the buffer-size index; 0 for an index of 6 or more.
std::uint32_t BufferFramesFor(std::uint32_t rate, std::uint32_t bufferSizeIndex);
std::uint32_t InputLatencyFor(std::uint32_t rate, std::uint32_t bufferSizeIndex);
std::uint32_t OutputLatencyFor(std::uint32_t rate, std::uint32_t bufferSizeIndex);
