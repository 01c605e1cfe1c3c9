/*
 * Matches a unit's instance ID against a fixed table and takes channel names and permitted rates
 * from the entry found. FindUnitNameEntry returns a pointer into that static table, which the
 * other two functions read. With or without an entry, FormatChannelName ends in CopyCut, which
 * keeps the name within 32 bytes.
 */
#include "device/unit_name_table.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>

#include "trace/trace.h"

namespace {

// {5EF63A04-3CF5-4A22-B7AC-D15318565EC2}
constexpr GUID kTraceMessages{0x5ef63a04, 0x3cf5, 0x4a22, {0xb7, 0xac, 0xd1, 0x53, 0x18, 0x56, 0x5e, 0xc2}};

enum Message : USHORT {
    kNameMissing = 1,
};

// The search stops at the first match, so an ID contained in a longer one must stand after it. The
// counts bound the reads and must not exceed the array sizes.
constexpr UnitNameEntry kUnitNameTable[] = {
    {L"USB\\VID_7A11&PID_0B01&MI_00",
     2, {L"Input channel - 1", L"Input channel - 2"},
     2, {L"Output channel - 1", L"Output channel - 2"},
     4, {44100, 48000, 88200, 96000}},
    {L"USB\\VID_7A22&PID_0C02&MI_00",
     2, {L"Input channel - 1", L"Input channel - 2"},
     2, {L"Output channel - 1", L"Output channel - 2"},
     4, {44100, 48000, 88200, 96000}},
};

// Copies `text` into the name buffer, cut to fit with its terminator.
void CopyCut(char* name, const char* text) {
    std::strncpy(name, text, kChannelNameBytes - 1);
    name[kChannelNameBytes - 1] = '\0';
}

void GeneratedName(const char* stem, bool isInput, std::uint32_t number, char* name) {
    std::string text(stem);
    // Leading digits, dashes and spaces go: "2- USB Audio" as input 3 becomes "USB Audio In 03". A
    // stem made of nothing else is kept whole.
    const std::size_t start = text.find_first_not_of("0123456789- ");
    if (start != std::string::npos) {
        text.erase(0, start);
    }
    // 7 is the length of " Out 01". A stem of 25 or more characters becomes 21 plus three dots,
    // and 24 + 7 = 31 leaves room for the terminator.
    if (text.size() + 7 >= kChannelNameBytes) {
        text.resize(21);
        text += "...";
    }
    char formatted[64];
    std::snprintf(formatted, sizeof formatted, "%s %s %02u", text.c_str(), isInput ? "In" : "Out",
                  static_cast<unsigned>(number));
    CopyCut(name, formatted);
}

} // namespace

const UnitNameEntry* FindUnitNameEntry(const wchar_t* instanceId) {
    for (const UnitNameEntry& entry : kUnitNameTable) {
        if (std::wcsstr(instanceId, entry.hardwareId) != nullptr) {
            return &entry;
        }
    }
    return nullptr;
}

bool UnitNameEntryAllowsRate(const UnitNameEntry& entry, std::uint32_t rate) {
    const std::uint32_t* end = entry.rates + entry.rateCount;
    return std::find(entry.rates, end, rate) != end;
}

void FormatChannelName(const UnitNameEntry* entry, const char* stem, bool isInput, std::uint32_t localIndex,
                       std::uint32_t baseNumber, char* name) {
    if (entry != nullptr) {
        const std::size_t count = isInput ? entry->inputNameCount : entry->outputNameCount;
        const wchar_t* const* names = isInput ? entry->inputNames : entry->outputNames;
        if (localIndex < count && names[localIndex] != nullptr) {
            // Zeroed, with the last byte withheld from the conversion, so the text is terminated
            // even when the conversion fails.
            char converted[256] = {};
            WideCharToMultiByte(CP_ACP, 0, names[localIndex], -1, converted, sizeof converted - 1, nullptr,
                                nullptr);
            CopyCut(name, converted);
            return;
        }
        Trace(TraceLevel::Error, kTraceMessages, kNameMissing, isInput, localIndex);
    }
    GeneratedName(stem, isInput, baseNumber + localIndex + 1, name);
}
