// Class GUIDs an emulated unit is registered under.
#pragma once

#include <windows.h>

namespace Emu {

// KSCATEGORY_AUDIO, the device interface class discovery enumerates.
inline constexpr GUID kAudioInterfaceClass = {0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// The "Media" device setup class of sound devices.
inline constexpr GUID kMediaDeviceClass = {0x4D36E96C, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

} // namespace Emu
