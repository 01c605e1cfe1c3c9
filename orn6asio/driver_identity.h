// How the driver names itself to hosts.
#pragma once

inline constexpr char kDriverName[] = "ORVANE N6 ASIO Driver";
inline constexpr long kDriverVersion = 1;
