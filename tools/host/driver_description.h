// What a host asks a driver about before it makes buffers: channels, buffer
// sizes, latencies and rate.
#pragma once

#include <cstddef>

#include "host/iasio.h"

// What hosts hand the driver for its texts: getDriverName 32 bytes, getErrorMessage 124.
inline constexpr std::size_t kDriverNameBytes = 32;
inline constexpr std::size_t kErrorTextBytes = 124;

// A DSD buffer size counts samples; the unit frames it moves hold 32 of them in a word.
inline constexpr long kDsdSamplesPerFrame = 32;

struct DriverDescription {
    long inputs = 0;
    long outputs = 0;
    long minSize = 0;
    long maxSize = 0;
    long preferredSize = 0;
    long granularity = 0;
    long inputLatency = 0;
    long outputLatency = 0;
    ASIOSampleRate rate = 0;
};

// Asks `driver`; false when any of the calls fails.
bool DescribeDriver(IASIO* driver, DriverDescription& description);
