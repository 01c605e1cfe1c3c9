// Faults injected into one unit at run time.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace Emu {

struct CUnitFaults {
    bool refuseRate = false;
    bool noRingMemory = false; // a preparation finds no memory for its rings
    std::map<DWORD, DWORD> failCodes;  // control code -> Win32 error
    std::map<DWORD, DWORD> replySizes; // control code -> byte count reported
    std::set<DWORD> pendingCodes;      // control codes left pending
    std::set<DWORD> stuckCodes;        // control codes left pending that no cancellation ends
    // Capacities written into the ring headers instead of the true ones, now and
    // at every preparation (the service keeps using the true ones).
    std::optional<std::uint32_t> inputCapacityClaim;
    std::optional<std::uint32_t> outputCapacityClaim;
};

} // namespace Emu
