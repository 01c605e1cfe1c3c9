// One discovered unit and the synchronous control requests on its control path.
#pragma once

#include <windows.h>

#include <cstdint>

#include "device/wire_protocol.h"

inline constexpr std::size_t kPathChars = 260;        // instance ID and control path, with the terminator
inline constexpr std::size_t kDescriptionChars = 128; // description and unit label, with the terminator

// A label length beyond this is not a label but a broken reply.
inline constexpr std::uint32_t kMaxUnitLabelLength = 32767;

class CDeviceEntry {
public:
    wchar_t InstanceId[kPathChars] = {};
    wchar_t Path[kPathChars] = {};
    wchar_t Description[kDescriptionChars] = {};
    RATE_RANGE RateRange = {};
    std::uint32_t DsdSupport = 0;
    wchar_t UnitLabel[kDescriptionChars] = {};
    std::uint32_t UnitValue = 0;

    // Fills the texts (interface path already cut before the reference string)
    // and asks the unit for its rate range, DSD support, label and value. Texts
    // that do not fit their fields fail the entry rather than name another unit.
    bool Initialize(const wchar_t* interfacePath, const wchar_t* description, const wchar_t* instanceId);

    // Each request opens `Path`, sends one request and closes the handle again,
    // waiting for the unit no longer than the time limit of SendTimedRequest.
    // On failure GetLastError holds the error of the failing step: ERROR_TIMEOUT
    // when the unit did not answer in time.
    bool SendRequest(DWORD code, void* input, DWORD inputSize, void* output, DWORD outputSize,
                     DWORD* bytesReturned = nullptr) const;
    bool ReadExact(DWORD code, void* output, DWORD size) const;
    std::uint32_t GetSampleRate() const;
    bool SetSampleRate(std::uint32_t rate) const;
    bool ReadUnitLabel();
};
