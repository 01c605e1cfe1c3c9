// How the driver names itself: to hosts, and as a trace provider.
#pragma once

#include <windows.h>

inline constexpr char kDriverName[] = "ORVANE N6 ASIO Driver";
inline constexpr long kDriverVersion = 1;

// {4EE3DF36-7579-4EE7-930D-53CBE84C87AF}: the control GUID under which the driver DLL traces.
inline constexpr GUID kDriverTraceGuid{0x4ee3df36, 0x7579, 0x4ee7, {0x93, 0x0d, 0x53, 0xcb, 0xe8, 0x4c, 0x87, 0xaf}};
