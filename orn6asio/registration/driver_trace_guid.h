// The control GUID under which the driver DLL registers as a trace provider.
#pragma once

#include <windows.h>

// {4EE3DF36-7579-4EE7-930D-53CBE84C87AF}
inline constexpr GUID kDriverTraceGuid{0x4ee3df36, 0x7579, 0x4ee7, {0x93, 0x0d, 0x53, 0xcb, 0xe8, 0x4c, 0x87, 0xaf}};
