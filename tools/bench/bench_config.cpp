/*
 * Describes what the bench can stream: it derives a configuration's figures from the rate model,
 * parses one from text, lists the built-in sets and writes the settings line for an emulated unit.
 * The derived figures are computed on each call, so they follow changes to the fields.
 */
#include "bench_config.h"

#include <cstdio>
#include <cwchar>

#include "rates/rate_model.h"

const wchar_t kBenchUnitId[] = L"USB\\VID_7A11&PID_0B01&MI_00\\9&ORN6BENCH&0&0000";

namespace {
// 64 times 44100 Hz, which is why Name prints this rate as DSD64.
constexpr std::uint32_t kDsd64 = 2822400;
}

bool BenchConfig::Dsd() const { return IsDsdRate(rate); }
std::uint32_t BenchConfig::UnitRate() const { return Dsd() ? DsdToPcmRate(rate) : rate; }
// The buffer size and margins are looked up by the host's rate, not by UnitRate, which differs for
// DSD.
std::uint32_t BenchConfig::PeriodFrames() const { return BufferFramesFor(rate, index); }
std::uint32_t BenchConfig::InputMargin() const { return InputMarginFor(rate, index); }
std::uint32_t BenchConfig::OutputMargin() const { return OutputMarginFor(rate, index); }

// Gives "48000 i0 2ch" for a single unit and "48000 i0 4x16ch" for four joined ones.
std::string BenchConfig::Name() const {
    char rateText[16];
    if (Dsd()) {
        std::snprintf(rateText, sizeof rateText, "DSD%u", rate / 44100);
    } else {
        std::snprintf(rateText, sizeof rateText, "%u", rate);
    }
    char text[64];
    if (units > 1) {
        std::snprintf(text, sizeof text, "%s i%u %ux%uch", rateText, index, units, channels);
    } else {
        std::snprintf(text, sizeof text, "%s i%u %uch", rateText, index, channels);
    }
    return text;
}

bool ParseConfig(const std::wstring& text, BenchConfig& config) {
    wchar_t rate[16] = {};
    unsigned index = 0;
    unsigned channels = 0;
    // The width of 15 leaves room for the terminator in the 16-character array.
    if (std::swscanf(text.c_str(), L"%15l[^/]/%u/%u", rate, &index, &channels) != 3) {
        return false;
    }
    BenchConfig parsed;
    parsed.rate = std::wcscmp(rate, L"dsd64") == 0 ? kDsd64 : static_cast<std::uint32_t>(std::wcstoul(rate, nullptr, 10));
    parsed.index = index;
    parsed.channels = channels;
    // Text that is no number has become rate 0 by now and is left to this test. The caller's
    // config is written after all checks pass, so a failure leaves it as it was.
    if ((!IsStandardRate(parsed.rate) && !parsed.Dsd()) || index >= kBufferSizeSteps || channels == 0 ||
        channels > kMaxBenchChannels) {
        return false;
    }
    config = parsed;
    return true;
}

std::vector<BenchConfig> DefaultConfigs() {
    std::vector<BenchConfig> configs;
    for (const std::uint32_t channels : {2u, 16u}) {
        configs.push_back({48000, 0, channels});
        configs.push_back({96000, 0, channels});
        configs.push_back({44100, 3, channels});
        configs.push_back({kDsd64, 0, channels});
    }
    return configs;
}

std::vector<BenchConfig> ScaleUnitConfigs() {
    std::vector<BenchConfig> configs;
    for (const std::uint32_t channels : {2u, 8u, 16u, 32u, 64u}) {
        configs.push_back({48000, 0, channels, 1});
    }
    return configs;
}

std::vector<BenchConfig> ScaleJoinedConfigs() {
    std::vector<BenchConfig> configs;
    // The totals are 16, 32 and 64 channels, comparable with the single units of those widths in
    // ScaleUnitConfigs.
    for (const std::uint32_t units : {1u, 2u, 4u}) {
        configs.push_back({48000, 0, 16, units});
    }
    return configs;
}

std::wstring BenchUnitId(std::uint32_t unit) {
    // Replaces the final digit, so unit 0 keeps the base id and the units differ in that character
    // alone. One digit suffices for kMaxBenchUnits.
    std::wstring id = kBenchUnitId;
    id.back() = static_cast<wchar_t>(L'0' + unit);
    return id;
}

// The width is per unit, not the joined total: 16 channels give in=16x32 and out=16x32, where 32
// is the bits of a sample.
std::wstring BenchUnitSettings(const BenchConfig& config, std::uint32_t unit, std::uint32_t slackMs) {
    const std::wstring width = std::to_wstring(config.channels) + L"x32";
    return L"id=\"" + BenchUnitId(unit) + L"\" label=BENCH" + std::to_wstring(unit) + L" in=" + width +
           L" out=" + width + L" slack=" + std::to_wstring(slackMs);
}
