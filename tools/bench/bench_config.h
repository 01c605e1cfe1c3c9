// One configuration the bench streams: a rate (PCM, or DSD as the host names
// it), a buffer-size index and the channels each way of the emulated unit.
// Period, margins and the unit's rate come from the rate model, as the driver takes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// All samples are 32 bits wide: PCM at 32 bits, DSD as 32-bit words.
inline constexpr std::uint32_t kSampleBytes = 4;

struct BenchConfig {
    std::uint32_t rate = 48000;
    std::uint32_t index = 0;
    std::uint32_t channels = 2;

    bool Dsd() const;
    std::uint32_t UnitRate() const;
    std::uint32_t PeriodFrames() const; // unit frames per period
    std::uint32_t InputMargin() const;
    std::uint32_t OutputMargin() const;
    // Silence is this byte in each byte of a sample.
    std::uint8_t Silence() const { return Dsd() ? 0x96 : 0; }
    std::string Name() const;
};

// "RATE/INDEX/CHANNELS", RATE a number of Hz or dsd64; false when it is not one.
bool ParseConfig(const std::wstring& text, BenchConfig& config);
// 48000 and 96000 Hz at index 0, 44100 at index 3, DSD64 at index 0; 2 and 16 channels each.
std::vector<BenchConfig> DefaultConfigs();

// The emulated unit the bench adds for a configuration, and its settings line.
extern const wchar_t kBenchUnitId[];
std::wstring BenchUnitSettings(const BenchConfig& config, std::uint32_t slackMs);
