// One configuration the bench streams: a rate (PCM, or DSD as the host names
// it), a buffer-size index, the channels each way of each emulated unit and the
// units joined as one device. Period, margins and the units' rate come from the
// rate model, as the driver takes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// All samples are 32 bits wide: PCM at 32 bits, DSD as 32-bit words.
inline constexpr std::uint32_t kSampleBytes = 4;

struct BenchConfig {
    std::uint32_t rate = 48000;
    std::uint32_t index = 0;
    std::uint32_t channels = 2; // each way, on each unit
    std::uint32_t units = 1;

    std::uint32_t TotalChannels() const { return channels * units; }

    bool Dsd() const;
    std::uint32_t UnitRate() const;
    std::uint32_t PeriodFrames() const; // unit frames per period
    std::uint32_t InputMargin() const;
    std::uint32_t OutputMargin() const;
    // Silence is this byte in each byte of a sample.
    std::uint8_t Silence() const { return Dsd() ? 0x96 : 0; }
    std::string Name() const;
};

inline constexpr std::uint32_t kMaxBenchChannels = 64;
inline constexpr std::uint32_t kMaxBenchUnits = 4;

// "RATE/INDEX/CHANNELS", RATE a number of Hz or dsd64, one unit; false when it is not one.
bool ParseConfig(const std::wstring& text, BenchConfig& config);
// 48000 and 96000 Hz at index 0, 44100 at index 3, DSD64 at index 0; 2 and 16 channels each.
std::vector<BenchConfig> DefaultConfigs();
// The cost curve at 48000 Hz, index 0: one unit of 2 to 64 channels, then 1, 2
// and 4 units of 16 channels joined as one device.
std::vector<BenchConfig> ScaleUnitConfigs();
std::vector<BenchConfig> ScaleJoinedConfigs();

// The emulated units the bench adds for a configuration, and their settings
// lines; unit 0 is the one the driver is told to use.
extern const wchar_t kBenchUnitId[];
std::wstring BenchUnitId(std::uint32_t unit);
std::wstring BenchUnitSettings(const BenchConfig& config, std::uint32_t unit, std::uint32_t slackMs);
