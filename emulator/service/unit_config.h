// What describes one emulated unit: its identity for discovery and its answers
// to the control requests. Units are described by key=value settings, on the
// emulator's command line, in a configuration file or with the add command.
#pragma once

#include "device/wire_protocol.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Emu {

enum class ESignal { Loopback, Counter, Silence };

struct CUnitConfig {
    std::wstring instanceId;
    std::wstring description = L"ORVANE N6";
    std::wstring label = L"N6";
    std::wstring service = L"orn6audio";
    // Adds a second audio interface of the same device without the reference string.
    bool extraInterface = false;
    RATE_RANGE range{44100, 192000};
    // Format of every rate in the range unless a per-rate format replaces it.
    RATE_FORMAT defaultFormat{0, 2, 32, 2, 32};
    std::map<std::uint32_t, RATE_FORMAT> rateFormats;
    bool dsd = true;
    ESignal signal = ESignal::Loopback;
    std::uint32_t loopbackLatency = 64; // frames between playing and capturing a sample
    // How late the client or the emulator's clock may be without a glitch; sizes the rings.
    std::uint32_t slackMs = 20;
    std::uint32_t rate = 44100;
    bool plugged = true;
    std::uint32_t unitValue = 1;
    std::uint32_t deviceValue = 0x0600;
    std::uint32_t syncValue = 0;
    std::uint32_t restartAnswer = 1;
    // A rate change from another handle while a stream runs: refused with
    // ERROR_BUSY, as a real unit does, unless this is set; then the running
    // stream is re-clocked and keeps the layout it was prepared with.
    bool reclockOtherStreams = false;

    // Format reported for a rate within the range.
    RATE_FORMAT FormatAt(std::uint32_t rate) const;
    // Rates the unit can run at: the standard rates within its range and every
    // rate with a format of its own.
    bool SupportsRate(std::uint32_t rate) const;
    // The highest of those rates; 0 when there is none.
    std::uint32_t HighestRate() const;
};

// Applies settings ("key=value" words) to a configuration; on failure returns
// false with a message naming the offending word.
bool ApplyUnitSettings(CUnitConfig& config, const std::vector<std::wstring>& words, std::wstring& error);

// Builds a label of `length` code units ("N6-000..."), for label tests.
std::wstring MakeLabel(std::size_t length);

const wchar_t* SignalName(ESignal signal);

} // namespace Emu
