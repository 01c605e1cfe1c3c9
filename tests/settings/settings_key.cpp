#include "settings_key.h"

namespace {

class CTestKey {
public:
    CTestKey(REGSAM access, bool create) {
        if (create) {
            ::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKeyPath, 0, nullptr, 0, access | KEY_WOW64_64KEY, nullptr,
                              &m_key, nullptr);
        } else {
            ::RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKeyPath, 0, access | KEY_WOW64_64KEY, &m_key);
        }
    }
    CTestKey(const CTestKey&) = delete;
    CTestKey& operator=(const CTestKey&) = delete;
    ~CTestKey() {
        if (m_key != nullptr) {
            ::RegCloseKey(m_key);
        }
    }
    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

} // namespace

bool DeleteSettingsKey() {
    const LSTATUS status = ::RegDeleteKeyExW(HKEY_CURRENT_USER, kSettingsKeyPath, KEY_WOW64_64KEY, 0);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool SettingsKeyExists() { return CTestKey(KEY_READ, false).Get() != nullptr; }

void CreateEmptySettingsKey() { CTestKey(KEY_WRITE, true); }

void SetRawValue(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    const CTestKey key(KEY_WRITE, true);
    ::RegSetValueExW(key.Get(), name, 0, type, static_cast<const BYTE*>(data), size);
}

void DeleteRawValue(const wchar_t* name) {
    const CTestKey key(KEY_WRITE, false);
    ::RegDeleteValueW(key.Get(), name);
}

RawValue GetRawValue(const wchar_t* name) {
    const CTestKey key(KEY_READ, false);
    RawValue value;
    DWORD size = 0;
    if (key.Get() == nullptr ||
        ::RegQueryValueExW(key.Get(), name, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) {
        return value;
    }
    value.bytes.resize(size);
    value.present = ::RegQueryValueExW(key.Get(), name, nullptr, &value.type, value.bytes.data(), &size) ==
                    ERROR_SUCCESS;
    value.bytes.resize(size);
    return value;
}

DWORD SettingsValueCount() {
    const CTestKey key(KEY_READ, false);
    DWORD count = 0;
    ::RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                       nullptr, nullptr);
    return count;
}
