// Direct access to the settings key for setting up and checking tests, beside the
// store under test.
#pragma once

#include "settings/setting_table.h"

#include <windows.h>

#include <string>
#include <vector>

// Removes the settings key with its values; true when it is gone.
bool DeleteSettingsKey();
bool SettingsKeyExists();

// Creates the key (empty) when missing.
void CreateEmptySettingsKey();

// Stores raw bytes as `name` with `type`.
void SetRawValue(const wchar_t* name, DWORD type, const void* data, DWORD size);
void DeleteRawValue(const wchar_t* name);

struct RawValue {
    bool present = false;
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
};
RawValue GetRawValue(const wchar_t* name);

DWORD SettingsValueCount();

// Bytes of a text with its terminating null.
inline DWORD TextBytes(const std::wstring& text) { return static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)); }
