// Everything that depends on the sample rate and the buffer-size setting, in one
// place for the driver and the control panel: the rates a unit is probed at and
// a host may choose, the DSD rates and how they map to the units' own rate, the
// two label tables the panel shows, and the per-rate tables of buffer size,
// latencies and ring margins indexed by the buffer-size setting.
#pragma once

#include <array>
#include <cstdint>

// ---- Rates ----

// The standard PCM rates, in the order a unit is probed at when it is opened.
inline constexpr std::array<std::uint32_t, 13> kStandardRates{32000,  44100,  48000,  88200,   96000,
                                                              176400, 192000, 352800, 384000, 705600,
                                                              768000, 1411200, 1536000};

// The rates a host may choose in DSD format, in this order.
inline constexpr std::array<std::uint32_t, 10> kDsdRates{2822400, 5644800,  11289600, 22579200, 45158400,
                                                         3072000, 6144000, 12288000, 24576000, 49152000};

// What a unit runs at when it reports no rate, and what an unusable stored rate becomes.
inline constexpr std::uint32_t kDefaultSampleRate = 44100;

bool IsStandardRate(std::uint32_t rate) noexcept;
// One of the ten rates of kDsdRates.
bool IsSelectableDsdRate(std::uint32_t rate) noexcept;

// ---- DSD: one unit frame is one 32-bit word per channel carrying 32 one-bit samples ----

inline constexpr std::uint32_t kDsdSamplesPerWord = 32;
// A unit streaming DSD runs at one thirty-second of the DSD rate.
inline constexpr std::uint32_t kDsdRateDivisor = kDsdSamplesPerWord;

constexpr std::uint32_t DsdToPcmRate(std::uint32_t dsdRate) noexcept { return dsdRate / kDsdRateDivisor; }
constexpr std::uint32_t PcmToDsdRate(std::uint32_t unitRate) noexcept { return unitRate * kDsdRateDivisor; }
// Host DSD samples per channel to unit frames; only whole words convert.
constexpr bool IsWholeDsdWords(std::uint32_t samples) noexcept { return samples % kDsdSamplesPerWord == 0; }
constexpr std::uint32_t DsdSamplesToWords(std::uint32_t samples) noexcept { return samples / kDsdSamplesPerWord; }
constexpr std::uint32_t WordsToDsdSamples(std::uint32_t words) noexcept { return words * kDsdSamplesPerWord; }

// ---- Label tables: what the panel offers by name ----

struct RateLabel {
    std::uint32_t rate;
    const wchar_t* label;
};

inline constexpr std::array<RateLabel, 11> kPcmRateLabels{{
    {32000, L"32000 Hz"},
    {44100, L"44100 Hz"},
    {48000, L"48000 Hz"},
    {88200, L"88200 Hz"},
    {96000, L"96000 Hz"},
    {176400, L"176400 Hz"},
    {192000, L"192000 Hz"},
    {352800, L"352800 Hz"},
    {384000, L"384000 Hz"},
    {705600, L"705600 Hz"},
    {768000, L"768000 Hz"},
}};

inline constexpr std::array<RateLabel, 8> kDsdRateLabels{{
    {2822400, L"2.8224MHz"},
    {3072000, L"3.0720MHz"},
    {5644800, L"5.6448MHz"},
    {6144000, L"6.1440MHz"},
    {11289600, L"11.2896MHz"},
    {12288000, L"12.2880MHz"},
    {22579200, L"22.5792MHz"},
    {24576000, L"24.5760MHz"},
}};

// A DSD rate in the sense of the stored setting: one of the DSD label table.
bool IsDsdRate(std::uint32_t rate) noexcept;
bool IsPcmLabelRate(std::uint32_t rate) noexcept;

// The stored rate a driver leaves behind: a DSD rate becomes its unit rate, a
// labelled PCM rate stays, anything else becomes the default rate.
std::uint32_t NormalisedStoredRate(std::uint32_t stored) noexcept;

// ---- Tables by rate row and buffer-size index ----
//
// One row for each of 44100, 48000, 88200 and 96000 Hz; every other rate, DSD
// rates included, uses the 44100 row. An index of kBufferSizeSteps or more
// yields 0 from every table.

inline constexpr std::uint32_t kBufferSizeSteps = 6;
// The index a fresh profile stores and a driver without a unit uses.
inline constexpr std::uint32_t kDefaultBufferSizeIndex = 3;

// Unit frames per buffer (per period).
std::uint32_t BufferFramesFor(std::uint32_t rate, std::uint32_t bufferSizeIndex) noexcept;
// Latencies reported to the host, in samples.
std::uint32_t InputLatencyFor(std::uint32_t rate, std::uint32_t bufferSizeIndex) noexcept;
std::uint32_t OutputLatencyFor(std::uint32_t rate, std::uint32_t bufferSizeIndex) noexcept;
// Frames per channel the units keep back in their rings, passed with the buffer request.
std::uint32_t InputMarginFor(std::uint32_t rate, std::uint32_t bufferSizeIndex) noexcept;
std::uint32_t OutputMarginFor(std::uint32_t rate, std::uint32_t bufferSizeIndex) noexcept;
// Whether `frames` is one of the buffer sizes of the rate's row.
bool IsOfferedBufferSize(std::uint32_t rate, std::uint32_t frames) noexcept;
