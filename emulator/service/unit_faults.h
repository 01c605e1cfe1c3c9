// Faults injected into one unit at run time.
#pragma once

#include <windows.h>

#include <map>
#include <set>

namespace Emu {

struct CUnitFaults {
    bool refuseRate = false;
    // A real unit refuses rate changes while another application streams.
    bool refuseRateWhileOtherStreams = false;
    std::map<DWORD, DWORD> failCodes;  // control code -> Win32 error
    std::map<DWORD, DWORD> replySizes; // control code -> byte count reported
    std::set<DWORD> pendingCodes;      // control codes left pending
};

} // namespace Emu
