// The sample rates the control panel offers by name, and the DSD rates a unit
// runs at one thirty-second of.
#pragma once

#include <array>
#include <cstdint>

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

// A unit streaming DSD runs at one thirty-second of the DSD rate, with 32-bit words.
inline constexpr std::uint32_t kDsdRateDivisor = 32;

bool IsDsdRate(std::uint32_t rate) noexcept;
bool IsPcmLabelRate(std::uint32_t rate) noexcept;

constexpr std::uint32_t DsdToPcmRate(std::uint32_t dsdRate) noexcept { return dsdRate / kDsdRateDivisor; }
