/*
 * Reads and writes the settings key under HKEY_CURRENT_USER by direct registry calls. The number
 * and text helpers go through StoreValue and Stored, which open and close the key on each call,
 * while StoredValues lists the whole key. The environment takes that list in SetUp, before the
 * tests run, and in TearDown deletes the key and writes the list back. Writers report failures to
 * GoogleTest; readers return nullopt or an empty list.
 */
#include "stored_settings.h"

#include "settings/setting_table.h"

namespace PanelTest {

namespace {

constexpr REGSAM kView = KEY_WOW64_64KEY;

std::optional<std::vector<BYTE>> Stored(const wchar_t* name, DWORD type) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKeyPath, 0, KEY_READ | kView, &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    BYTE data[1024] = {};
    DWORD size = sizeof(data);
    DWORD storedType = REG_NONE;
    const LSTATUS status = ::RegQueryValueExW(key, name, nullptr, &storedType, data, &size);
    ::RegCloseKey(key);
    // A value over 1024 bytes fails with ERROR_MORE_DATA, so it reads as nullopt, just like a
    // missing value or one of another type.
    if (status != ERROR_SUCCESS || storedType != type) {
        return std::nullopt;
    }
    return std::vector<BYTE>(data, data + size);
}

} // namespace

void StoreValue(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKeyPath, 0, nullptr, 0, KEY_WRITE | kView, nullptr, &key,
                                nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(::RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    ::RegCloseKey(key);
}

void DeleteValue(const wchar_t* name) {
    HKEY key = nullptr;
    // The key itself has to exist; only a missing value is accepted below.
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKeyPath, 0, KEY_WRITE | kView, &key), ERROR_SUCCESS);
    const LSTATUS status = ::RegDeleteValueW(key, name);
    EXPECT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
    ::RegCloseKey(key);
}

void StoreNumber(const wchar_t* name, DWORD value) { StoreValue(name, REG_DWORD, &value, sizeof(value)); }

std::optional<DWORD> StoredNumber(const wchar_t* name) {
    const auto bytes = Stored(name, REG_DWORD);
    if (!bytes || bytes->size() != sizeof(DWORD)) {
        return std::nullopt;
    }
    return *reinterpret_cast<const DWORD*>(bytes->data());
}

void StoreSelected(const std::wstring& instanceId) {
    // The size counts bytes and includes the null: "ABC" is stored as (3 + 1) * 2 = 8 bytes.
    StoreValue(kSelectedValue, REG_SZ, instanceId.c_str(), static_cast<DWORD>((instanceId.size() + 1) * sizeof(wchar_t)));
}

std::optional<std::wstring> StoredSelected() {
    const auto bytes = Stored(kSelectedValue, REG_SZ);
    if (!bytes) {
        return std::nullopt;
    }
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes->data()), bytes->size() / sizeof(wchar_t));
    // Registry text may come with or without a null, so the text is cut at the first one, if there
    // is one: 8 bytes give 4 units, and "ABC" remains.
    text.resize(text.find(L'\0') == std::wstring::npos ? text.size() : text.find(L'\0'));
    return text;
}

std::vector<StoredValue> StoredValues() {
    std::vector<StoredValue> values;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKeyPath, 0, KEY_READ | kView, &key) != ERROR_SUCCESS) {
        return values;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        // Both lengths are set anew on each pass, because RegEnumValueW overwrites them with the
        // lengths it found.
        DWORD nameLength = 256;
        BYTE data[1024];
        DWORD size = sizeof(data);
        DWORD type = REG_NONE;
        if (::RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) {
            break;
        }
        values.push_back({name, type, std::vector<BYTE>(data, data + size)});
    }
    ::RegCloseKey(key);
    return values;
}

void CSettingsKeyEnvironment::SetUp() {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKeyPath, 0, KEY_READ | kView, &key) == ERROR_SUCCESS) {
        ::RegCloseKey(key);
        // m_saved stays nullopt when there was no key, and TearDown then only deletes.
        m_saved = StoredValues();
    }
}

// The key is deleted before the restore so that values added by tests do not survive; StoreValue
// creates it again.
void CSettingsKeyEnvironment::TearDown() {
    ::RegDeleteKeyExW(HKEY_CURRENT_USER, kSettingsKeyPath, kView, 0);
    if (m_saved) {
        for (const StoredValue& value : *m_saved) {
            StoreValue(value.name.c_str(), value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
        }
    }
}

} // namespace PanelTest
