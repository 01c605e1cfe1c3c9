/*
 * Reads and writes the bench's three values under the driver's per-user registry key.
 * CKeptSettings copies them with their types when constructed and writes them back when destroyed,
 * so it has to exist before StoreBenchSettings overwrites them.
 */
#include "bench_settings.h"

#include <string>

#include "settings/setting_table.h"

namespace {

constexpr const wchar_t* kValueNames[] = {L"sampling_rate", L"buffer_size_index", L"selected"};

HKEY OpenSettings(REGSAM access) {
    HKEY key = nullptr;
    // Creates the key if it is missing, so a user without settings gets an empty key instead of an
    // error. The caller closes the handle.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKeyPath, 0, nullptr, 0, access | KEY_WOW64_64KEY, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return nullptr;
    }
    return key;
}

void SetDword(HKEY key, const wchar_t* name, DWORD value) {
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

} // namespace

void StoreBenchSettings(const BenchConfig& config) {
    const HKEY key = OpenSettings(KEY_WRITE);
    if (key == nullptr) {
        return;
    }
    SetDword(key, L"sampling_rate", config.UnitRate());
    SetDword(key, L"buffer_size_index", config.index);
    const std::wstring unit = kBenchUnitId;
    // The size is in bytes and includes the terminating null: an id of 4 characters takes (4 + 1)
    // * 2 = 10 bytes.
    RegSetValueExW(key, L"selected", 0, REG_SZ, reinterpret_cast<const BYTE*>(unit.c_str()),
                   static_cast<DWORD>((unit.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

CKeptSettings::CKeptSettings() {
    const HKEY key = OpenSettings(KEY_READ);
    for (const wchar_t* name : kValueNames) {
        Kept kept;
        kept.name = name;
        DWORD size = 0;
        // The first query only asks for the size, the second fetches the data; the value counts as
        // present only if both succeed.
        if (key != nullptr && RegQueryValueExW(key, name, nullptr, &kept.type, nullptr, &size) == ERROR_SUCCESS) {
            kept.data.resize(size);
            kept.present = RegQueryValueExW(key, name, nullptr, &kept.type, kept.data.data(), &size) == ERROR_SUCCESS;
        }
        m_values.push_back(kept);
    }
    if (key != nullptr) {
        RegCloseKey(key);
    }
}

CKeptSettings::~CKeptSettings() {
    const HKEY key = OpenSettings(KEY_WRITE);
    if (key == nullptr) {
        return;
    }
    for (const Kept& kept : m_values) {
        if (kept.present) {
            RegSetValueExW(key, kept.name, 0, kept.type, kept.data.data(), static_cast<DWORD>(kept.data.size()));
        } else {
            // A value that did not exist before is deleted, so the bench's own does not stay
            // behind.
            RegDeleteValueW(key, kept.name);
        }
    }
    RegCloseKey(key);
}
