// Registration of emulated units with the SetupAPI of this Windows (or Wine
// prefix): a device instance served by the configured service, with an audio
// device interface carrying the unit's reference string. "Linked" under the
// interface's Control key is what makes the interface present.
#pragma once

#include "service/unit_config.h"

#include <string>

namespace Emu {

inline constexpr wchar_t kReferenceString[] = L"{17C07A80-0C18-4d8f-AC56-3FDC48511002}";

class CDeviceRegistry {
public:
    // Creates (or recreates) the device and its interfaces; returns the
    // control path (lower-case interface path cut before the reference
    // string, plus "\asio"), or an empty text with `error` set. An instance ID
    // of a device that the emulator did not make is refused.
    static std::wstring Register(const CUnitConfig& config, std::wstring& error);
    static bool SetLinked(const std::wstring& instanceId, bool extraInterface, bool linked);
    // Removes a device the emulator made; leaves any other alone.
    static void Remove(const std::wstring& instanceId);
    // Removes the devices left behind by an emulator that did not stop cleanly.
    static void RemoveLeftovers();
};

} // namespace Emu
