// When the emulator made input frames available: after every packet it stores
// into a stream's input ring, the count of input frames stored since START and
// the performance counter (machine-wide) at that moment, kept in a small ring
// of slots in a named section per unit. Benchmarks read it to measure how long
// a client takes to wake up for a period; streaming does not depend on it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace EmuProtocol {

inline constexpr std::uint32_t kPeriodStampSlots = 256;

struct PERIOD_STAMP {
    volatile LONG64 frames;  // input frames stored since START, this packet's included
    volatile LONG64 counter; // QueryPerformanceCounter just before the ring's fill was raised
};

// The writer fills slot `packets % kPeriodStampSlots`, then raises `packets`
// with an interlocked increment; a reader that finds `packets` moved on by a
// whole ring while it read a slot cannot trust that slot.
struct PERIOD_STAMPS {
    volatile LONG64 packets; // packets stamped since START
    PERIOD_STAMP slots[kPeriodStampSlots];
};

// "Local\orn6emu.stamps." followed by the unit's instance ID ('\' becomes '#').
inline std::wstring PeriodStampSectionName(const std::wstring& instanceId) {
    std::wstring name = L"Local\\orn6emu.stamps.";
    for (const wchar_t c : instanceId) {
        name += c == L'\\' ? L'#' : c;
    }
    return name;
}

} // namespace EmuProtocol
