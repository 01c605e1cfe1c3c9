// Units this driver knows by hardware ID: their channel names and the rates they may offer.
#pragma once

#include <cstddef>
#include <cstdint>

struct UnitNameEntry {
    const wchar_t* hardwareId;
    std::size_t inputNameCount;
    const wchar_t* inputNames[2];
    std::size_t outputNameCount;
    const wchar_t* outputNames[2];
    std::size_t rateCount;
    std::uint32_t rates[4];
};

inline constexpr std::size_t kChannelNameBytes = 32;

// The first entry whose hardware ID occurs in `instanceId` (case-sensitive), or null.
const UnitNameEntry* FindUnitNameEntry(const wchar_t* instanceId);

bool UnitNameEntryAllowsRate(const UnitNameEntry& entry, std::uint32_t rate);

// Writes the name of a channel into `name` (32 bytes with the terminator): the
// entry's name for local channel `localIndex` when it has one, else a name made
// from `stem` (the driver's name), "In"/"Out" and the number baseNumber + localIndex + 1.
void FormatChannelName(const UnitNameEntry* entry, const char* stem, bool isInput, std::uint32_t localIndex,
                       std::uint32_t baseNumber, char* name);
