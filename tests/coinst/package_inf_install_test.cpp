// What installing the package's INF puts on the machine: the files in their
// folders and the setup value through which the ASIO driver finds its panel.
#include "inf_file.h"
#include "test_arguments.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Parent of kSetupKey, and therefore the last key to be removed when the registry is put back.
constexpr wchar_t kMakerKey[] = L"SOFTWARE\\ORVANE";
constexpr wchar_t kSetupKey[] = L"SOFTWARE\\ORVANE\\N6 ASIO Setup";
constexpr wchar_t kControlPanelValue[] = L"ControlPanel";

std::wstring Lower(std::wstring text) {
    // Lowers exactly size() characters in the by-value copy, so the caller's text keeps its case.
    // Paths and file names are compared in this form because Windows ignores their case.
    CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// The install section of the package's models on this machine (with its decoration).
std::wstring InstallSection(HINF inf) {
    INFCONTEXT model{};
    if (!SetupFindFirstLineW(inf, L"Manufacturer", nullptr, &model)) {
        return {};
    }
    // Field 1 names the models section and field 2 its decoration, so a line ending in "Generic,
    // NTamd64" gives "Generic.NTamd64". The dot is added whatever field 2 holds, so the INF's
    // first manufacturer line needs a decoration.
    std::wstring section = InfStringField(model, 1) + L"." + InfStringField(model, 2);
    if (!SetupFindFirstLineW(inf, section.c_str(), nullptr, &model)) {
        return {};
    }
    wchar_t actual[MAX_PATH];
    // The context now stands on the first model line, whose field 1 is the undecorated install
    // section. SetupAPI picks the variant that fits this machine. An empty result from this
    // function means that one of the lookups failed.
    if (!SetupDiGetActualSectionToInstallW(inf, InfStringField(model, 1).c_str(), actual, MAX_PATH, nullptr,
                                           nullptr)) {
        return {};
    }
    return actual;
}

// File name (lower case) → target folder (lower case) of every CopyFiles list of the section.
void AddCopiedFiles(HINF inf, const std::wstring& section, std::map<std::wstring, std::wstring>& files) {
    INFCONTEXT copyFiles{};
    // A section may hold several CopyFiles lines, so the walk moves from match to match. A section
    // without such a line, or one that does not exist, adds nothing.
    for (BOOL more = SetupFindFirstLineW(inf, section.c_str(), L"CopyFiles", &copyFiles); more;
         more = SetupFindNextMatchLineW(&copyFiles, L"CopyFiles", &copyFiles)) {
        // Field 0 is the key and is not part of the count, so the last field's number equals the
        // count and the loop includes it.
        for (DWORD field = 1; field <= SetupGetFieldCount(&copyFiles); ++field) {
            const std::wstring list = InfStringField(copyFiles, field);
            wchar_t target[MAX_PATH];
            // Without a line context, the call resolves the folder for the whole list section, so
            // one lookup serves all files in that list.
            if (!SetupGetTargetPathW(inf, nullptr, list.c_str(), target, MAX_PATH, nullptr)) {
                ADD_FAILURE() << "no target folder for a file list: " << GetLastError();
                continue;
            }
            INFCONTEXT file{};
            for (BOOL next = SetupFindFirstLineW(inf, list.c_str(), nullptr, &file); next;
                 next = SetupFindNextLine(&file, &file)) {
                // A file named in two lists keeps the folder of the later one.
                files[Lower(InfStringField(file, 1))] = Lower(target);
            }
        }
    }
}

std::wstring SystemFolder() {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    // The returned length leaves out the terminator, so it is the exact length of the string; a
    // failed call returns 0 and gives an empty text.
    return Lower(std::wstring(folder, length));
}

TEST(PackageInfInstall, CopiesEveryDeliverableToItsFolder) {
    const CInfFile inf(PackageInfPath());
    ASSERT_NE(inf.Get(), INVALID_HANDLE_VALUE) << GetLastError();
    const std::wstring section = InstallSection(inf.Get());
    ASSERT_FALSE(section.empty()) << GetLastError();

    std::map<std::wstring, std::wstring> files;
    AddCopiedFiles(inf.Get(), section, files);
    // The co-installer's files are listed in a section of their own, so both sections feed the
    // same map.
    AddCopiedFiles(inf.Get(), section + L".CoInstallers", files);

    const std::wstring system = SystemFolder();
    const std::map<std::wstring, std::wstring> expected{
        {L"orn6asio.dll", system},
        {L"orn6asiocpl.exe", system},
        {L"orn6coinst.dll", system},
        {L"orn6audio.sys", system + L"\\drivers"},
    };
    // Comparing whole maps also catches a file the INF copies beyond the expected four, not just a
    // missing or misplaced one.
    EXPECT_EQ(files, expected);
}

// Reads the setup value from the 64-bit view; false when it is missing.
bool ReadSetupValue(wchar_t (&value)[MAX_PATH], DWORD* type) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSetupKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
        return false;
    }
    // The size is in bytes. RegGetValueW also makes sure that string data ends with a null, so
    // callers can use the buffer as text.
    DWORD size = sizeof(value);
    const bool read = RegGetValueW(key, nullptr, kControlPanelValue, RRF_RT_ANY, type, value, &size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return read;
}

// Looks in the same 64-bit view that the restoring code deletes from; otherwise the answer could
// describe a different key.
bool KeyExists(const wchar_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// Leaves the prefix's setup key as it was before the test installed the INF's value.
class CSavedSetupValue {
public:
    CSavedSetupValue() : m_makerKeyExisted(KeyExists(kMakerKey)), m_setupKeyExisted(KeyExists(kSetupKey)) {
        DWORD type = 0;
        // Read after both key checks and before the INF is installed, so the saved state is the
        // machine's own.
        m_valueExisted = ReadSetupValue(m_value, &type) && type == REG_SZ;
    }
    CSavedSetupValue(const CSavedSetupValue&) = delete;
    CSavedSetupValue& operator=(const CSavedSetupValue&) = delete;
    ~CSavedSetupValue() {
        // Works from the inside out: first the value, then the setup key, then its parent.
        // RegDeleteKeyExW refuses a key that still has subkeys, so the parent cannot go first.
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSetupKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
            if (m_valueExisted) {
                // The byte count includes the terminator: a path of 10 characters is stored as 22
                // bytes.
                RegSetValueExW(key, kControlPanelValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(m_value),
                               static_cast<DWORD>((wcslen(m_value) + 1) * sizeof(wchar_t)));
            } else {
                RegDeleteValueW(key, kControlPanelValue);
            }
            RegCloseKey(key);
        }
        if (!m_setupKeyExisted) {
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kSetupKey, KEY_WOW64_64KEY, 0);
        }
        if (!m_makerKeyExisted) {
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kMakerKey, KEY_WOW64_64KEY, 0);
        }
    }

private:
    bool m_makerKeyExisted;
    bool m_setupKeyExisted;
    bool m_valueExisted = false;
    wchar_t m_value[MAX_PATH] = {};
};

TEST(PackageInfInstall, PointsTheSetupValueAtTheInstalledPanel) {
    const CInfFile inf(PackageInfPath());
    ASSERT_NE(inf.Get(), INVALID_HANDLE_VALUE) << GetLastError();
    const std::wstring section = InstallSection(inf.Get());
    ASSERT_FALSE(section.empty()) << GetLastError();
    // Created before the installation, so the registry is restored even when a later ASSERT leaves
    // the test early.
    const CSavedSetupValue saved;

    // SPINST_REGISTRY limits the installation to registry entries; no files are copied, and the
    // panel need not exist for the test to pass.
    ASSERT_TRUE(SetupInstallFromInfSectionW(nullptr, inf.Get(), section.c_str(), SPINST_REGISTRY, nullptr, nullptr,
                                            0, nullptr, nullptr, nullptr, nullptr))
        << GetLastError();

    wchar_t path[MAX_PATH];
    DWORD type = 0;
    ASSERT_TRUE(ReadSetupValue(path, &type));
    EXPECT_EQ(type, DWORD{REG_SZ});
    EXPECT_EQ(Lower(path), SystemFolder() + L"\\orn6asiocpl.exe");
}

// A key of the test's own under HKCU, deleted with everything in it.
class CScratchKey {
public:
    CScratchKey() {
        // Clears what an interrupted earlier run may have left, so the test cannot read an old
        // value. A missing key is no problem.
        RegDeleteTreeW(HKEY_CURRENT_USER, kPath);
        RegCreateKeyExW(HKEY_CURRENT_USER, kPath, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &m_key,
                        nullptr);
    }
    CScratchKey(const CScratchKey&) = delete;
    CScratchKey& operator=(const CScratchKey&) = delete;
    ~CScratchKey() {
        // The handle stays null when creation failed, and then there is nothing to close or
        // delete.
        if (m_key != nullptr) {
            RegCloseKey(m_key);
            RegDeleteTreeW(HKEY_CURRENT_USER, kPath);
        }
    }
    HKEY Get() const { return m_key; }

private:
    static constexpr wchar_t kPath[] = L"Software\\ORN6 co-installer test";
    HKEY m_key = nullptr;
};

TEST(PackageInfInstall, RegistersTheExportedEntryPointAsCoInstaller) {
    const CInfFile inf(PackageInfPath());
    ASSERT_NE(inf.Get(), INVALID_HANDLE_VALUE) << GetLastError();
    const std::wstring section = InstallSection(inf.Get()) + L".CoInstallers";
    // Stands for the device's driver key, which HKR names during a real installation.
    const CScratchKey driverKey;
    ASSERT_NE(driverKey.Get(), nullptr);

    ASSERT_TRUE(SetupInstallFromInfSectionW(nullptr, inf.Get(), section.c_str(), SPINST_REGISTRY, driverKey.Get(),
                                            nullptr, 0, nullptr, nullptr, nullptr, nullptr))
        << GetLastError();

    wchar_t coInstallers[MAX_PATH] = {};
    // RegQueryValueExW does not add missing terminators, so the last two characters are kept out
    // of its reach and stay zero: 520 bytes less 4 leaves 516.
    DWORD size = sizeof(coInstallers) - sizeof(wchar_t) * 2;
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExW(driverKey.Get(), L"CoInstallers32", nullptr, &type,
                               reinterpret_cast<BYTE*>(coInstallers), &size),
              LONG{ERROR_SUCCESS});
    EXPECT_EQ(type, DWORD{REG_MULTI_SZ});
    // One entry, then the list's closing null.
    EXPECT_EQ(std::wstring(coInstallers), L"orn6coinst.dll,CoInstallerEntryPoint");
    // The entry has 36 characters, so its terminator is at index 36 and a second entry would begin
    // at index 37.
    EXPECT_EQ(coInstallers[wcslen(coInstallers) + 1], L'\0');
}

} // namespace
