// Typed reads and writes of the three settings, as the driver uses them.
#pragma once

#include "settings/cmn_reg_util.h"

#include <cstddef>
#include <cstdint>

// A failed read yields 0.
std::uint32_t ReadBufferSizeIndex(CmnRegUtil& settings);
std::uint32_t ReadSamplingRate(CmnRegUtil& settings);

// Reads "selected" into `buffer` of `count` characters; returns the read's result
// code. The text ends with a null only when the stored value has one, so callers
// zero a buffer longer than the value's table size or terminate it themselves.
std::int32_t ReadSelected(CmnRegUtil& settings, wchar_t* buffer, std::size_t count);

// Each returns the write's result code; the writes go through the object's
// WriteValue, so the panel's object also notifies a listening driver.
std::int32_t WriteBufferSizeIndex(CmnRegUtil& settings, std::uint32_t index);
std::int32_t WriteSamplingRate(CmnRegUtil& settings, std::uint32_t rate);
// Stores `text` with its terminating null.
std::int32_t WriteSelected(CmnRegUtil& settings, const wchar_t* text);
