// The sample type every channel reports, from the I/O format and the sample width.
#pragma once

#include <cstdint>

#include "host/iasio.h"

inline constexpr ASIOSampleType kNoSampleType = -1;

ASIOSampleType SampleTypeFor(ASIOIoFormatType format, std::uint32_t bitsPerSample);

inline bool IsDsdSampleType(ASIOSampleType type) {
    return type == ASIOSTDSDInt8LSB1 || type == ASIOSTDSDInt8MSB1 || type == ASIOSTDSDInt8NER8;
}
