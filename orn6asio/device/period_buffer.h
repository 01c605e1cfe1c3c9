// One local period of interleaved frames of one direction of one unit.
#pragma once

#include <cstdint>
#include <vector>

struct PERIOD_BUFFER {
    std::uint32_t Size = 0;           // bytes in one period
    std::vector<std::uint32_t> Data;  // ceil(Size / 4) words
    std::uint32_t Filled = 0;         // input periods: bytes received so far

    std::uint8_t* Bytes() { return reinterpret_cast<std::uint8_t*>(Data.data()); }
    const std::uint8_t* Bytes() const { return reinterpret_cast<const std::uint8_t*>(Data.data()); }
};
