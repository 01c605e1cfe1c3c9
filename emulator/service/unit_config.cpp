/*
 * Turns key=value words into a CUnitConfig and answers which rates and formats that configuration
 * allows. Each word is split and handed to ApplySetting, which picks the field by its key and
 * checks the value with the small parsers. Whether the rate fits the range and the per-rate
 * formats is decided only after the last word, so the order of the words does not matter for that
 * check. SupportsRate is the one test of a rate, used here and by the requests that set a rate or
 * size a stream.
 */
#include "service/unit_config.h"

#include "service/command_line.h"

#include <cfgmgr32.h>

#include <algorithm>
#include <array>

namespace Emu {

namespace {

// Kept in ascending order: ApplyUnitSettings takes the first supported entry as the lowest rate.
constexpr std::array<std::uint32_t, 13> kStandardRates{32000,  44100,  48000,  88200,   96000,   176400, 192000,
                                                        352800, 384000, 705600, 768000, 1411200, 1536000};

// 8 bits stands for a width that drivers may meet but not support.
bool IsSampleWidth(unsigned long long bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// "CHANNELSxBITS", for example 2x24.
bool ParseDirection(const std::wstring& text, std::uint32_t& channels, std::uint32_t& bits) {
    const auto x = text.find(L'x');
    unsigned long long count = 0;
    unsigned long long width = 0;
    // The missing x is tested first, because the substr calls need a valid position. A count of 0
    // passes and means that the unit lacks this direction.
    if (x == std::wstring::npos || !ParseNumber(text.substr(0, x), count) || !ParseNumber(text.substr(x + 1), width) ||
        count > 0xFFFF || !IsSampleWidth(width)) {
        return false;
    }
    // Written only once both halves have passed, so a bad text leaves the caller's values as they
    // were.
    channels = static_cast<std::uint32_t>(count);
    bits = static_cast<std::uint32_t>(width);
    return true;
}

// "RATE:OUTxBITS:INxBITS", for example 48000:2x24:2x32.
bool ParseRateFormat(const std::wstring& text, RATE_FORMAT& format) {
    const auto first = text.find(L':');
    // In 48000:2x24:2x32 the colons are at 5 and 10, so the output part is the 4 characters from
    // position 6 and the input part starts at 11.
    const auto second = first == std::wstring::npos ? std::wstring::npos : text.find(L':', first + 1);
    unsigned long long rate = 0;
    if (second == std::wstring::npos || !ParseNumber(text.substr(0, first), rate) || rate == 0 || rate > 0xFFFFFFFFull) {
        return false;
    }
    format.rate = static_cast<std::uint32_t>(rate);
    // Output comes first in the text. On failure the format may be half filled, which is why the
    // caller parses into a local.
    return ParseDirection(text.substr(first + 1, second - first - 1), format.outputChannels, format.outputBits) &&
           ParseDirection(text.substr(second + 1), format.inputChannels, format.inputBits);
}

// Matching is exact and case-sensitive; with other text the flag keeps its value.
bool ParseFlag(const std::wstring& text, bool& flag) {
    if (text == L"1" || text == L"yes" || text == L"on") {
        flag = true;
        return true;
    }
    if (text == L"0" || text == L"no" || text == L"off") {
        flag = false;
        return true;
    }
    return false;
}

bool ParseU32(const std::wstring& text, std::uint32_t& value) {
    unsigned long long number = 0;
    if (!ParseNumber(text, number) || number > 0xFFFFFFFFull) {
        return false;
    }
    value = static_cast<std::uint32_t>(number);
    return true;
}

// Accepts equal ends, for example 48000-48000 for a unit with a single rate. The bounds are stored
// before they are compared, so range is meaningful only after a true result.
bool ParseRange(const std::wstring& text, RATE_RANGE& range) {
    const auto dash = text.find(L'-');
    return dash != std::wstring::npos && ParseU32(text.substr(0, dash), range.minRate) &&
           ParseU32(text.substr(dash + 1), range.maxRate) && range.minRate <= range.maxRate;
}

// Returns false both for an unknown key and for a refused value; the caller reports the two alike.
// Some fields are assigned before their check, so a configuration is not to be used after a
// failure.
bool ApplySetting(CUnitConfig& config, const std::wstring& key, const std::wstring& value) {
    if (key == L"id") {
        // Windows keeps a device instance ID with its terminator to
        // MAX_DEVICE_ID_LEN characters; discovery, the driver and the panel read
        // no longer ones.
        config.instanceId = value;
        // size() leaves out the terminator, hence the strict comparison: with a limit of 200, the
        // longest accepted ID has 199 characters.
        return !value.empty() && value.size() < MAX_DEVICE_ID_LEN;
    }
    if (key == L"desc") {
        // Longer than a description field holds: discovery must skip such a unit.
        config.description = value;
        return value.size() < 1024;
    }
    if (key == L"label") {
        config.label = value;
        return true;
    }
    if (key == L"labellen") {
        std::uint32_t length = 0;
        // Up to twice what a label can sensibly be, so absurd lengths reach discovery.
        if (!ParseU32(value, length) || length > 65536) {
            return false;
        }
        config.label = MakeLabel(length);
        return true;
    }
    if (key == L"service") {
        config.service = value;
        return true;
    }
    if (key == L"extra-interface") {
        return ParseFlag(value, config.extraInterface);
    }
    if (key == L"rates") {
        return ParseRange(value, config.range);
    }
    if (key == L"in" || key == L"out") {
        // References into defaultFormat, so one ParseDirection call serves both keys and writes
        // straight into the chosen pair.
        std::uint32_t& channels = key == L"in" ? config.defaultFormat.inputChannels : config.defaultFormat.outputChannels;
        std::uint32_t& bits = key == L"in" ? config.defaultFormat.inputBits : config.defaultFormat.outputBits;
        return ParseDirection(value, channels, bits);
    }
    if (key == L"format") {
        RATE_FORMAT format{};
        if (!ParseRateFormat(value, format)) {
            return false;
        }
        // Keyed by rate: a second format word for the same rate replaces the first.
        config.rateFormats[format.rate] = format;
        return true;
    }
    if (key == L"dsd") {
        return ParseFlag(value, config.dsd);
    }
    if (key == L"signal") {
        if (value == L"loopback") {
            config.signal = ESignal::Loopback;
        } else if (value == L"counter") {
            config.signal = ESignal::Counter;
        } else if (value == L"silence") {
            config.signal = ESignal::Silence;
        } else {
            return false;
        }
        return true;
    }
    if (key == L"latency") {
        return ParseU32(value, config.loopbackLatency) && config.loopbackLatency <= 65536;
    }
    if (key == L"slack") {
        return ParseU32(value, config.slackMs) && config.slackMs >= 2 && config.slackMs <= 1000;
    }
    if (key == L"rate") {
        // Not compared with the range here, since a later rates or format word may still change
        // what is supported.
        return ParseU32(value, config.rate);
    }
    if (key == L"plugged") {
        return ParseFlag(value, config.plugged);
    }
    if (key == L"unitvalue") {
        return ParseU32(value, config.unitValue);
    }
    if (key == L"devicevalue") {
        return ParseU32(value, config.deviceValue);
    }
    if (key == L"syncvalue") {
        return ParseU32(value, config.syncValue);
    }
    if (key == L"restart") {
        return ParseU32(value, config.restartAnswer);
    }
    if (key == L"rate-while-streaming") {
        if (value != L"busy" && value != L"reclock") {
            return false;
        }
        config.reclockOtherStreams = value == L"reclock";
        return true;
    }
    return false;
}

} // namespace

// Does no range check; callers that need one make it first. The default format carries rate 0, so
// the asked rate is filled into the copy.
RATE_FORMAT CUnitConfig::FormatAt(std::uint32_t rate) const {
    auto found = rateFormats.find(rate);
    if (found != rateFormats.end()) {
        return found->second;
    }
    RATE_FORMAT format = defaultFormat;
    format.rate = rate;
    return format;
}

bool CUnitConfig::SupportsRate(std::uint32_t rate) const {
    // The range comes before the per-rate formats: with rates=44100-96000, a format given for
    // 192000 does not make that rate supported.
    if (rate < range.minRate || rate > range.maxRate) {
        return false;
    }
    if (rateFormats.count(rate) != 0) {
        return true;
    }
    for (std::uint32_t standard : kStandardRates) {
        if (standard == rate) {
            return true;
        }
    }
    return false;
}

// Goes through both sources because a per-rate format may name a rate outside the standard list,
// such as 50000. With the default settings the result is 192000.
std::uint32_t CUnitConfig::HighestRate() const {
    std::uint32_t highest = 0;
    for (std::uint32_t standard : kStandardRates) {
        if (SupportsRate(standard)) {
            highest = std::max(highest, standard);
        }
    }
    for (const auto& [rate, format] : rateFormats) {
        if (SupportsRate(rate)) {
            highest = std::max(highest, rate);
        }
    }
    return highest;
}

// Words are applied in order, so a repeated key takes its last value. The first bad word ends the
// work, and the words before it stay applied.
bool ApplyUnitSettings(CUnitConfig& config, const std::vector<std::wstring>& words, std::wstring& error) {
    bool rateGiven = false;
    for (const auto& word : words) {
        const auto [key, value] = SplitSetting(word);
        if (!ApplySetting(config, key, value)) {
            error = L"bad setting: " + word;
            return false;
        }
        // Remembers an explicit rate: an unsupported one is then an error, while an unsupported
        // default is quietly replaced below.
        rateGiven = rateGiven || key == L"rate";
    }
    // Rate 0: a unit that does not report its current rate.
    if (config.SupportsRate(config.rate) || (rateGiven && config.rate == 0)) {
        return true;
    }
    if (rateGiven) {
        error = L"the unit cannot run at rate " + std::to_wstring(config.rate);
        return false;
    }
    // A new range without a rate: the unit runs at the lowest rate it can.
    for (std::uint32_t rate : kStandardRates) {
        // With rates=88200-192000 and no rate word, the default 44100 is out of range and the unit
        // gets 88200.
        if (config.SupportsRate(rate)) {
            config.rate = rate;
            return true;
        }
    }
    // Reached when no standard rate lies in the range. The map is ordered, so its first key is the
    // lowest rate with its own format.
    if (!config.rateFormats.empty() && config.SupportsRate(config.rateFormats.begin()->first)) {
        config.rate = config.rateFormats.begin()->first;
    }
    return true;
}

std::wstring MakeLabel(std::size_t length) {
    std::wstring label;
    const wchar_t pattern[] = L"N6-0123456789";
    for (std::size_t i = 0; i < length; ++i) {
        // The array's size includes the terminator, so 1 is taken off to repeat 13 characters: a
        // length of 15 gives N6-0123456789N6.
        label += pattern[i % (std::size(pattern) - 1)];
    }
    return label;
}

// Gives the same words that the signal setting accepts, as literals the caller must not free.
const wchar_t* SignalName(ESignal signal) {
    switch (signal) {
    case ESignal::Loopback:
        return L"loopback";
    case ESignal::Counter:
        return L"counter";
    case ESignal::Silence:
        return L"silence";
    }
    return L"?";
}

} // namespace Emu
