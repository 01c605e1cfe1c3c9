// The host process's memory and handle counts, to see that a long run does not grow.
#pragma once

#include <cstdint>

struct ProcessUsage {
    std::uint64_t privateBytes = 0; // committed private memory
    std::uint64_t workingSetBytes = 0;
    std::uint32_t handles = 0;
};

ProcessUsage MeasureProcess();
