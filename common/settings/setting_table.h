// The per-user settings the driver and the control panel share: where they live,
// which values exist, and the result codes of the store.
#pragma once

#include <windows.h>
#include <cfgmgr32.h>

#include <array>
#include <cstdint>

// The defaults a new key receives (kDefaultBufferSizeIndex, kDefaultSampleRate).
#include "rates/rate_model.h"

// Under HKEY_CURRENT_USER, always in the 64-bit registry view.
inline constexpr wchar_t kSettingsKeyPath[] = L"SOFTWARE\\ORVANE\\N6 ASIO";

inline constexpr std::int32_t kSettingBufferSizeIndex = 1;
inline constexpr std::int32_t kSettingSamplingRate = 2;
inline constexpr std::int32_t kSettingSelected = 3;

// "selected" holds a device instance ID, which Windows keeps to MAX_DEVICE_ID_LEN
// characters, and the terminating null. The driver and the panel read it whole.
inline constexpr DWORD kSelectedChars = MAX_DEVICE_ID_LEN + 1;
inline constexpr DWORD kSelectedSize = kSelectedChars * sizeof(wchar_t);

// One value of the settings key. `size` is the most a read accepts, in bytes.
struct SettingDescriptor {
    std::int32_t id;
    const wchar_t* name;
    DWORD type;
    DWORD size;
};

inline constexpr std::array<SettingDescriptor, 3> kSettingsTable{{
    {kSettingBufferSizeIndex, L"buffer_size_index", REG_DWORD, 4},
    {kSettingSamplingRate, L"sampling_rate", REG_DWORD, 4},
    {kSettingSelected, L"selected", REG_SZ, kSelectedSize},
}};

// The largest size in the table: the most any read transfers.
inline constexpr DWORD kLargestSettingSize = [] {
    DWORD largest = 0;
    for (const SettingDescriptor& row : kSettingsTable) {
        largest = row.size > largest ? row.size : largest;
    }
    return largest;
}();

// The first row with `id`, or null when the table has none.
const SettingDescriptor* FindSetting(std::int32_t id) noexcept;

// Result codes of the settings store.
inline constexpr std::int32_t kSettingsOk = 0;              // also: identifier not in the table
inline constexpr std::int32_t kSettingsInvalidArgument = -1; // or read buffer smaller than the value's size
inline constexpr std::int32_t kSettingsKeyUnavailable = -2;  // the key cannot be opened
inline constexpr std::int32_t kSettingsKeyNotCreated = -3;   // read: key missing and not creatable
inline constexpr std::int32_t kSettingsValueUnreadable = -4; // read: missing, too large or another type
inline constexpr std::int32_t kSettingsValueNotSet = -5;     // write: the value cannot be set
