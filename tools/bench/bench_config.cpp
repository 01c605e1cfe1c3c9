#include "bench_config.h"

#include <cstdio>
#include <cwchar>

#include "rates/rate_model.h"

const wchar_t kBenchUnitId[] = L"USB\\VID_7A11&PID_0B01&MI_00\\9&ORN6BENCH&0&0000";

namespace {
constexpr std::uint32_t kDsd64 = 2822400;
}

bool BenchConfig::Dsd() const { return IsDsdRate(rate); }
std::uint32_t BenchConfig::UnitRate() const { return Dsd() ? DsdToPcmRate(rate) : rate; }
std::uint32_t BenchConfig::PeriodFrames() const { return BufferFramesFor(rate, index); }
std::uint32_t BenchConfig::InputMargin() const { return InputMarginFor(rate, index); }
std::uint32_t BenchConfig::OutputMargin() const { return OutputMarginFor(rate, index); }

std::string BenchConfig::Name() const {
    char text[64];
    if (Dsd()) {
        std::snprintf(text, sizeof text, "DSD%u i%u %uch", rate / 44100, index, channels);
    } else {
        std::snprintf(text, sizeof text, "%u i%u %uch", rate, index, channels);
    }
    return text;
}

bool ParseConfig(const std::wstring& text, BenchConfig& config) {
    wchar_t rate[16] = {};
    unsigned index = 0;
    unsigned channels = 0;
    if (std::swscanf(text.c_str(), L"%15l[^/]/%u/%u", rate, &index, &channels) != 3) {
        return false;
    }
    BenchConfig parsed;
    parsed.rate = std::wcscmp(rate, L"dsd64") == 0 ? kDsd64 : static_cast<std::uint32_t>(std::wcstoul(rate, nullptr, 10));
    parsed.index = index;
    parsed.channels = channels;
    if ((!IsStandardRate(parsed.rate) && !parsed.Dsd()) || index >= kBufferSizeSteps || channels == 0 ||
        channels > 16) {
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

std::wstring BenchUnitSettings(const BenchConfig& config, std::uint32_t slackMs) {
    const std::wstring width = std::to_wstring(config.channels) + L"x32";
    return L"id=\"" + std::wstring(kBenchUnitId) + L"\" label=BENCH in=" + width + L" out=" + width +
           L" slack=" + std::to_wstring(slackMs);
}
