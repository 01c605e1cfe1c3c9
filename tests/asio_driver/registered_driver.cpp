/*
 * Puts the driver in place for the whole test program and gives tests access to its stored
 * settings. The environment saves two registry keys, registers the DLL and loads it; at the end it
 * unloads, unregisters and then restores the keys. The Store functions write straight into the
 * settings key in between, so what they leave behind is undone by that restore. The module handle
 * is shared by the environment and the helpers that look up exports.
 */
#include "registered_driver.h"

#include <objbase.h>

#include "registration/control_panel_launch.h"
#include "driver_access.h"
#include "driver_description.h"
#include "driver_dll.h"
#include "settings/setting_table.h"

namespace DriverTest {

namespace {

// Holds the program's own reference to the DLL, from SetUp to TearDown; DriverModule lends it out
// without adding another.
HMODULE g_driverModule = nullptr;

// Room for the names and data of the values the settings and setup keys hold.
constexpr DWORD kValueNameChars = 256;
constexpr DWORD kValueDataBytes = 1024;

bool KeyOpens(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    // Any failure to open, not only a missing key, counts as absent.
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
        return false;
    }
    ::RegCloseKey(key);
    return true;
}

} // namespace

// m_parentExisted is computed from the member m_parent, since the parameter has been moved from;
// this relies on m_parent being declared before it.
CSavedKey::CSavedKey(HKEY root, std::wstring path, std::wstring parent)
    : m_root(root), m_path(std::move(path)), m_parent(std::move(parent)), m_parentExisted(KeyOpens(root, m_parent)) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(m_root, m_path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
        // Leaving m_values without a vector records that there was no key to put back.
        return;
    }
    // A key that exists but holds no values gets an empty vector, so the destructor still creates
    // it again.
    m_values.emplace();
    for (DWORD index = 0;; ++index) {
        wchar_t name[kValueNameChars];
        // Both lengths are in-out parameters: the call overwrites them with the actual sizes, so
        // they are set to full capacity again for each value.
        DWORD nameLength = kValueNameChars;
        BYTE data[kValueDataBytes];
        DWORD size = sizeof data;
        DWORD type = REG_NONE;
        if (::RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) {
            break;
        }
        m_values->push_back({name, type, std::vector<BYTE>(data, data + size)});
    }
    ::RegCloseKey(key);
}

// Deletes the key with all it gained, then rebuilds it from the saved values; merely writing the
// old values back would leave added ones behind. The parent is removed only if neither it nor the
// key could be opened at the start.
CSavedKey::~CSavedKey() {
    ::RegDeleteTreeW(m_root, m_path.c_str());
    ::RegDeleteKeyExW(m_root, m_path.c_str(), KEY_WOW64_64KEY, 0);
    if (m_values.has_value()) {
        HKEY key = nullptr;
        if (::RegCreateKeyExW(m_root, m_path.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key,
                              nullptr) == ERROR_SUCCESS) {
            for (const SavedValue& value : *m_values) {
                ::RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(),
                                 static_cast<DWORD>(value.data.size()));
            }
            ::RegCloseKey(key);
        }
    } else if (!m_parentExisted) {
        // Fails, as wanted, when something else lives under the parent.
        ::RegDeleteKeyExW(m_root, m_parent.c_str(), KEY_WOW64_64KEY, 0);
    }
}

void CRegisteredDriverEnvironment::SetUp() {
    // Both keys are saved before registration, so that the saved state predates anything regsvr32
    // or the tests write.
    m_settingsKey.emplace(HKEY_CURRENT_USER, kSettingsKeyPath, L"SOFTWARE\\ORVANE");
    m_setupKey.emplace(HKEY_LOCAL_MACHINE, kSetupKeyPath, L"SOFTWARE\\ORVANE");
    const std::wstring dll = BuiltDriverDllPath();
    ASSERT_EQ(RunRegsvr32(L"", dll), 0u) << "regsvr32 could not register the driver";
    g_driverModule = ::LoadLibraryW(dll.c_str());
    ASSERT_NE(g_driverModule, nullptr) << ::GetLastError();
}

void CRegisteredDriverEnvironment::TearDown() {
    // The handle is null when SetUp stopped at a failed assertion, yet the rest of the teardown
    // must still run.
    if (g_driverModule != nullptr) {
        ::FreeLibrary(g_driverModule);
        g_driverModule = nullptr;
    }
    EXPECT_EQ(RunRegsvr32(L"/u", BuiltDriverDllPath()), 0u) << "regsvr32 could not unregister the driver";
    // Restored after unregistering, so that changes made by that step are undone as well.
    m_setupKey.reset();
    m_settingsKey.reset();
}

HMODULE DriverModule() { return g_driverModule; }

HRESULT CanUnloadNow() {
    const auto canUnloadNow = DriverExport<DllCanUnloadNowFunction>("DllCanUnloadNow");
    // E_UNEXPECTED marks a missing export, which keeps it apart from the S_OK or S_FALSE of a real
    // answer.
    return canUnloadNow != nullptr ? canUnloadNow() : E_UNEXPECTED;
}

// Receive lets go of a driver already held in `driver` before the new one is created.
HRESULT CreateDriver(CComRef<IASIO>& driver) { return CreateDriverObject(CLSID_Orn6AsioDriver, driver.Receive()); }

std::string ErrorMessage(IASIO* driver) {
    // Zeroed first, so a driver that writes nothing yields an empty string. getErrorMessage is
    // given no length, so its text must fit this buffer.
    char text[kErrorTextBytes] = {};
    driver->getErrorMessage(text);
    return text;
}

std::optional<DWORD> StoredSamplingRate() {
    DWORD rate = 0;
    DWORD size = sizeof rate;
    // The type filter makes a value of another type fail like a missing one, and both give
    // nullopt.
    if (::RegGetValueW(HKEY_CURRENT_USER, kSettingsKeyPath, L"sampling_rate", RRF_RT_REG_DWORD,
                       nullptr, &rate, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return rate;
}

void StoreSamplingRate(DWORD rate) {
    HKEY key = nullptr;
    // Creates the key if needed and keeps its other values. A failed assertion returns only from
    // this function, so the calling test goes on unless it checks for fatal failures.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKeyPath, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(::RegSetValueExW(key, L"sampling_rate", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&rate), sizeof rate),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
}

// Takes an index, not a frame count: the power tests store 5 to get 512 frames.
void StoreBufferSizeIndex(DWORD index) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKeyPath, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(::RegSetValueExW(key, L"buffer_size_index", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&index),
                               sizeof index),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
}

void StoreSelectedUnit(const std::wstring& instanceId) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKeyPath, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminator, as REG_SZ data should: a 15-character
    // identifier is stored as 16 * 2 = 32 bytes.
    EXPECT_EQ(::RegSetValueExW(key, L"selected", 0, REG_SZ, reinterpret_cast<const BYTE*>(instanceId.c_str()),
                               static_cast<DWORD>((instanceId.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
}

} // namespace DriverTest
