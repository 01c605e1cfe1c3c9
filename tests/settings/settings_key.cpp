/*
 * Sets up and inspects the settings key with direct registry calls, so that the tests can store
 * raw types and sizes and see what was really written. Each function opens the key for itself and
 * closes it on return, and they all use the 64-bit view, so 32-bit and 64-bit builds meet the same
 * key.
 */
#include "settings_key.h"

#include "registry/reg_key.h"

namespace {

// The settings key, opened or created with `access`.
CRegKey SettingsKey(REGSAM access, bool create) {
    CRegKey key;
    if (create) {
        key.Create(HKEY_CURRENT_USER, kSettingsKeyPath, access | KEY_WOW64_64KEY);
    } else {
        key.Open(HKEY_CURRENT_USER, kSettingsKeyPath, access | KEY_WOW64_64KEY);
    }
    return key;
}

} // namespace

bool DeleteSettingsKey() {
    // An absent key counts as deleted. A key with subkeys is refused and gives false.
    const LSTATUS status = ::RegDeleteKeyExW(HKEY_CURRENT_USER, kSettingsKeyPath, KEY_WOW64_64KEY, 0);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool SettingsKeyExists() { return SettingsKey(KEY_READ, false).Get() != nullptr; }

void CreateEmptySettingsKey() { SettingsKey(KEY_WRITE, true); }

void SetRawValue(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    const CRegKey key = SettingsKey(KEY_WRITE, true);
    ::RegSetValueExW(key.Get(), name, 0, type, static_cast<const BYTE*>(data), size);
}

void DeleteRawValue(const wchar_t* name) {
    const CRegKey key = SettingsKey(KEY_WRITE, false);
    ::RegDeleteValueW(key.Get(), name);
}

RawValue GetRawValue(const wchar_t* name) {
    const CRegKey key = SettingsKey(KEY_READ, false);
    RawValue value;
    DWORD size = 0;
    if (key.Get() == nullptr ||
        ::RegQueryValueExW(key.Get(), name, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) {
        return value;
    }
    value.bytes.resize(size);
    // The first query gave the size; `present` becomes true only if the data was read as well.
    value.present = ::RegQueryValueExW(key.Get(), name, nullptr, &value.type, value.bytes.data(), &size) ==
                    ERROR_SUCCESS;
    value.bytes.resize(size);
    return value;
}

DWORD SettingsValueCount() {
    const CRegKey key = SettingsKey(KEY_READ, false);
    // Stays 0 when the key cannot be opened, so a missing key and an empty one look alike.
    DWORD count = 0;
    ::RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                       nullptr, nullptr);
    return count;
}
