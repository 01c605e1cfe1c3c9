// Tells the top-level windows that an audio device interface arrived or went,
// as Windows does with WM_DEVICECHANGE.
#pragma once

#include <string>

namespace Emu {

// `interfacePath` is the interface path the discovery sees (with reference string).
void BroadcastInterfaceChange(bool arrival, const std::wstring& interfacePath);

} // namespace Emu
