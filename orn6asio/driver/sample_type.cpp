/*
 * Maps an I/O format and a sample width to one ASIO sample type; an unlisted pair, such as PCM at
 * 20 bits or DSD at 24, gives kNoSampleType.
 */
#include "driver/sample_type.h"

ASIOSampleType SampleTypeFor(ASIOIoFormatType format, std::uint32_t bitsPerSample) {
    if (format == kASIOPCMFormat) {
        switch (bitsPerSample) {
        case 16:
            return ASIOSTInt16LSB;
        case 24:
            return ASIOSTInt24LSB;
        case 32:
            return ASIOSTInt32LSB;
        default:
            return kNoSampleType;
        }
    }
    if (format == kASIODSDFormat && bitsPerSample == 32) {
        return ASIOSTDSDInt8MSB1;
    }
    return kNoSampleType;
}
