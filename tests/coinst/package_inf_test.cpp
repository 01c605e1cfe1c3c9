// The package's INF read by SetupAPI: it must declare exactly the manufacturer
// and model texts the co-installer treats as the package's own drivers.
#include "coinstaller.h"
#include "device_info_set.h"
#include "driver_list_api.h"
#include "driver_ranking.h"
#include "inf_file.h"
#include "package_driver.h"
#include "test_arguments.h"

#include <devguid.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using DriverTexts = std::pair<std::string, std::string>; // manufacturer, description

std::vector<DriverTexts> PackageTexts() {
    std::vector<DriverTexts> texts;
    // The description array ends with a null pointer rather than carrying a count.
    for (const char* const* description = kPackageDescriptions; *description != nullptr; ++description) {
        texts.emplace_back(kPackageManufacturer, *description);
    }
    // Sorted so that the comparison does not depend on the order in which SetupAPI lists the
    // drivers.
    std::sort(texts.begin(), texts.end());
    return texts;
}

// Makes the element's driver search read one INF, or every INF of a folder.
bool SearchDrivers(HDEVINFO set, PSP_DEVINFO_DATA element, const std::wstring& path, bool singleInf) {
    // The current parameters are read first and then changed, so unrelated settings of the element
    // survive. This must run before the driver list is built, because the build reads the path and
    // the flag.
    SP_DEVINSTALL_PARAMS_W params{};
    params.cbSize = sizeof(params);
    // The path needs room for its terminator, so with MAX_PATH at 260 the longest one accepted has
    // 259 characters.
    if (!SetupDiGetDeviceInstallParamsW(set, element, &params) || path.empty() || path.size() >= MAX_PATH) {
        return false;
    }
    path.copy(params.DriverPath, path.size());
    params.DriverPath[path.size()] = L'\0';
    // With the flag, DriverPath names one INF file; without it, the path is a folder whose INFs
    // are all searched.
    if (singleInf) {
        params.Flags |= DI_ENUMSINGLEINF;
    }
    return SetupDiSetDeviceInstallParamsW(set, element, &params) != FALSE;
}

bool UseOnlyPackageInf(HDEVINFO set, PSP_DEVINFO_DATA element) {
    return SearchDrivers(set, element, PackageInfPath(), true);
}

std::vector<SP_DRVINFO_DATA_V2_A> DriverList(HDEVINFO set, PSP_DEVINFO_DATA element, DWORD listType) {
    std::vector<SP_DRVINFO_DATA_V2_A> drivers;
    for (DWORD index = 0;; ++index) {
        SP_DRVINFO_DATA_V2_A driver{};
        driver.cbSize = sizeof(driver);
        // The loop ends at the first failure. Any error other than the normal end of the list
        // marks the test as failed, but the drivers read so far are still returned.
        if (!SetupDiEnumDriverInfoA(set, element, listType, index, &driver)) {
            EXPECT_EQ(GetLastError(), DWORD{ERROR_NO_MORE_ITEMS});
            return drivers;
        }
        drivers.push_back(driver);
    }
}

// A device information element that exists only while the test runs.
class CTestDevice {
public:
    // The set is borrowed, not owned, and the destructor uses it again. Declare the set before the
    // device so that it is destroyed after it.
    CTestDevice(HDEVINFO set, const std::vector<std::wstring>& hardwareIds) : m_set(set) {
        m_element.cbSize = sizeof(m_element);
        // DICD_GENERATE_ID makes the name a base for a generated instance ID, so it need not be
        // unique itself.
        m_created = SetupDiCreateDeviceInfoW(set, L"ORN6COINSTTEST", &GUID_DEVCLASS_MEDIA, nullptr, nullptr,
                                             DICD_GENERATE_ID, &m_element) != FALSE;
        if (!m_created) {
            return;
        }
        // REG_MULTI_SZ: each ID with its terminator, then the list's closing null.
        std::wstring ids;
        for (const std::wstring& id : hardwareIds) {
            ids += id;
            ids.push_back(L'\0');
        }
        ids.push_back(L'\0');
        // The size is in bytes and covers both nulls: a single ID of 27 characters makes 29
        // characters, or 58 bytes.
        m_ready = SetupDiSetDeviceRegistryPropertyW(set, &m_element, SPDRP_HARDWAREID,
                                                    reinterpret_cast<const BYTE*>(ids.data()),
                                                    static_cast<DWORD>(ids.size() * sizeof(wchar_t))) != FALSE;
    }
    CTestDevice(const CTestDevice&) = delete;
    CTestDevice& operator=(const CTestDevice&) = delete;
    ~CTestDevice() {
        // Depends on m_created alone, so an element whose hardware ID could not be written is
        // still removed.
        if (m_created) {
            SetupDiRemoveDevice(m_set, &m_element);
        }
    }
    bool IsReady() const { return m_created && m_ready; }
    // Points into this object, so it is valid only while the device lives; copying is disabled,
    // which keeps one owner per element.
    PSP_DEVINFO_DATA Element() { return &m_element; }

private:
    HDEVINFO m_set;
    SP_DEVINFO_DATA m_element{};
    bool m_created = false;
    bool m_ready = false;
};

// The unit each hardware ID stands for, with the model text the package declares for it.
struct ModelCase {
    const wchar_t* hardwareId;
    const char* description;
};

// Pairs units with descriptions by position, so reordering kPackageDescriptions changes which text
// is expected for which ID.
const ModelCase kModelCases[] = {
    {L"USB\\VID_7A11&PID_0B01&MI_00", kPackageDescriptions[0]},
    {L"USB\\VID_7A22&PID_0C02&MI_00", kPackageDescriptions[1]},
};

std::string Narrow(const wchar_t* text) {
    char buffer[LINE_LEN * 2];
    // A length of -1 converts the terminator as well, so the buffer is a complete string. The ANSI
    // code page matches the texts returned by the A versions of the SetupAPI calls.
    if (WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof(buffer), nullptr, nullptr) == 0) {
        return {};
    }
    return buffer;
}

struct Model {
    std::string manufacturer;
    std::string description;
    std::wstring hardwareId;
    // Gives std::sort a total order over all three fields, so equal sets of models end up in the
    // same sequence.
    bool operator<(const Model& other) const {
        return std::tie(manufacturer, description, hardwareId) <
               std::tie(other.manufacturer, other.description, other.hardwareId);
    }
    bool operator==(const Model& other) const {
        return manufacturer == other.manufacturer && description == other.description &&
               hardwareId == other.hardwareId;
    }
};

// GoogleTest finds this overload by argument lookup and uses it to show readable models when a
// comparison fails.
void PrintTo(const Model& model, std::ostream* out) {
    *out << model.manufacturer << " / " << model.description << " / " << Narrow(model.hardwareId.c_str());
}

// Every model line of every manufacturer, with the INF's strings substituted.
std::vector<Model> DeclaredModels(HINF inf) {
    std::vector<Model> models;
    INFCONTEXT manufacturer{};
    for (BOOL found = SetupFindFirstLineW(inf, L"Manufacturer", nullptr, &manufacturer); found;
         found = SetupFindNextLine(&manufacturer, &manufacturer)) {
        // Field 1 is the models section and field 2 its optional decoration; the dot is added only
        // when there is one. Further decorations on the same line are not followed.
        std::wstring section = InfStringField(manufacturer, 1);
        const std::wstring decoration = InfStringField(manufacturer, 2);
        if (!decoration.empty()) {
            section += L"." + decoration;
        }
        INFCONTEXT line{};
        for (BOOL more = SetupFindFirstLineW(inf, section.c_str(), nullptr, &line); more;
             more = SetupFindNextLine(&line, &line)) {
            // Key fields hold the display texts, and field 2 of a model line is its hardware ID.
            // From kGenericInf this would give "(Generic USB Audio)", "USB Audio Device" and the
            // ID ending in MI_00. Any compatible IDs after field 2 are left out.
            models.push_back({Narrow(InfStringField(manufacturer, 0).c_str()), Narrow(InfStringField(line, 0).c_str()),
                              InfStringField(line, 2)});
        }
    }
    std::sort(models.begin(), models.end());
    return models;
}

TEST(PackageInf, DeclaresExactlyThePackageModels) {
    const CInfFile inf(PackageInfPath());
    ASSERT_NE(inf.Get(), INVALID_HANDLE_VALUE) << GetLastError();
    std::vector<Model> expected;
    for (const ModelCase& model : kModelCases) {
        expected.push_back({kPackageManufacturer, model.description, model.hardwareId});
    }
    std::sort(expected.begin(), expected.end());
    // Both sides are sorted vectors, so a model that the INF declares twice also fails the test.
    EXPECT_EQ(DeclaredModels(inf.Get()), expected);
}

TEST(PackageInf, DriverListHoldsExactlyThePackageDrivers) {
    const CDeviceInfoSet set(&GUID_DEVCLASS_MEDIA);
    ASSERT_TRUE(set.IsValid());
    std::vector<std::wstring> hardwareIds;
    // One element receives the IDs of both units, so a single compatible-driver list should
    // contain both package models.
    for (const ModelCase& model : kModelCases) {
        hardwareIds.emplace_back(model.hardwareId);
    }
    CTestDevice device(set.Get(), hardwareIds);
    ASSERT_TRUE(device.IsReady()) << GetLastError();
    ASSERT_TRUE(UseOnlyPackageInf(set.Get(), device.Element())) << GetLastError();
    ASSERT_TRUE(SetupDiBuildDriverInfoList(set.Get(), device.Element(), SPDIT_COMPATDRIVER)) << GetLastError();

    std::vector<DriverTexts> listed;
    for (const SP_DRVINFO_DATA_V2_A& driver : DriverList(set.Get(), device.Element(), SPDIT_COMPATDRIVER)) {
        listed.emplace_back(driver.MfgName, driver.Description);
        // Applies the co-installer's own check to records made by SetupAPI, so a difference
        // between its constants and the INF shows up here.
        EXPECT_TRUE(IsPackageDriver(driver)) << driver.MfgName << " / " << driver.Description;
        EXPECT_STREQ(driver.ProviderName, kPackageManufacturer);
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, PackageTexts());
}

// The rank reads and writes of the walk; the rest of the walk uses SetupAPI
// itself, whose install-parameter calls Wine does not implement.
constexpr DWORD kListedRank = 0x00002000;
// Shared by the callbacks and the tests, because the callback signatures have no place for a
// context. SelectWithRealList empties it before each run.
std::vector<std::pair<std::string, DWORD>> g_storedRanks; // description, rank

BOOL WINAPI ReadRank(HDEVINFO, PSP_DEVINFO_DATA, PSP_DRVINFO_DATA_V2_A, PSP_DRVINSTALL_PARAMS params) {
    // Gives all drivers the same starting rank, so a different stored value must come from the
    // co-installer.
    params->Rank = kListedRank;
    return TRUE;
}

BOOL WINAPI StoreRank(HDEVINFO, PSP_DEVINFO_DATA, PSP_DRVINFO_DATA_V2_A driver, PSP_DRVINSTALL_PARAMS params) {
    // Records the write without passing it to SetupAPI, so the real list keeps its ranks.
    g_storedRanks.emplace_back(driver->Description, params->Rank);
    return TRUE;
}

// Runs the co-installer's driver selection over the element's real driver list.
DWORD SelectWithRealList(HDEVINFO set, PSP_DEVINFO_DATA element) {
    // The whole table is saved, but just the two rank entries are replaced; enumeration still goes
    // through whatever was installed before. The table is put back before returning, while
    // g_storedRanks stays filled for the test to inspect.
    const CDriverListApi previous = g_driverListApi;
    g_driverListApi.getDriverInstallParams = &ReadRank;
    g_driverListApi.setDriverInstallParams = &StoreRank;
    g_storedRanks.clear();
    const DWORD result = CoInstallerEntryPoint(DIF_SELECTBESTCOMPATDRV, set, element, nullptr);
    g_driverListApi = previous;
    return result;
}

TEST(PackageInf, EachHardwareIdMatchesItsModelAndTheCoInstallerKeepsIt) {
    for (const ModelCase& model : kModelCases) {
        SCOPED_TRACE(model.description);
        // A new set and element for each model keep the other unit's ID from adding a second
        // driver to the list.
        const CDeviceInfoSet set(&GUID_DEVCLASS_MEDIA);
        ASSERT_TRUE(set.IsValid());
        CTestDevice device(set.Get(), {model.hardwareId});
        ASSERT_TRUE(device.IsReady()) << GetLastError();
        ASSERT_TRUE(UseOnlyPackageInf(set.Get(), device.Element())) << GetLastError();
        ASSERT_TRUE(SetupDiBuildDriverInfoList(set.Get(), device.Element(), SPDIT_COMPATDRIVER)) << GetLastError();

        const std::vector<SP_DRVINFO_DATA_V2_A> drivers =
            DriverList(set.Get(), device.Element(), SPDIT_COMPATDRIVER);
        ASSERT_EQ(drivers.size(), 1u);
        EXPECT_STREQ(drivers[0].MfgName, kPackageManufacturer);
        EXPECT_STREQ(drivers[0].Description, model.description);

        EXPECT_EQ(SelectWithRealList(set.Get(), device.Element()), DWORD{NO_ERROR});
        EXPECT_EQ(g_packageDriverFound, DWORD{1});
        // No write at all is expected: with the package's driver alone in the list, there is
        // nothing to demote.
        EXPECT_TRUE(g_storedRanks.empty());
    }
}

// A folder of INFs that exists only while the test runs.
class CInfFolder {
public:
    CInfFolder() {
        wchar_t temp[MAX_PATH];
        const DWORD length = GetTempPathW(MAX_PATH, temp);
        // GetTempPathW returns 0 on failure and the needed size when the buffer is too small; both
        // leave m_path empty, which tells the test that there is no folder.
        if (length == 0 || length >= MAX_PATH) {
            return;
        }
        // The temp path already ends in a backslash. The process ID keeps test processes running
        // at the same time apart.
        m_path = std::wstring(temp) + L"orn6coinst-test-" + std::to_wstring(GetCurrentProcessId());
        if (!CreateDirectoryW(m_path.c_str(), nullptr)) {
            // Creation also fails when the folder exists. Clearing the path then keeps the
            // destructor from removing a folder this object did not create.
            m_path.clear();
        }
    }
    CInfFolder(const CInfFolder&) = delete;
    CInfFolder& operator=(const CInfFolder&) = delete;
    ~CInfFolder() {
        // Files go first, because RemoveDirectoryW removes only an empty directory.
        for (const std::wstring& file : m_files) {
            DeleteFileW(file.c_str());
        }
        if (!m_path.empty()) {
            RemoveDirectoryW(m_path.c_str());
        }
    }
    const std::wstring& Path() const { return m_path; }

    bool Copy(const std::wstring& source, const wchar_t* name) {
        const std::wstring target = m_path + L"\\" + name;
        m_files.push_back(target);
        // TRUE makes the copy fail rather than overwrite a file of the same name.
        return !m_path.empty() && CopyFileW(source.c_str(), target.c_str(), TRUE);
    }
    bool Write(const wchar_t* name, const std::string& text) {
        const std::wstring target = m_path + L"\\" + name;
        // Noted before the file is created, so a partly written one is still deleted at the end.
        m_files.push_back(target);
        const HANDLE file =
            CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return false;
        }
        DWORD written = 0;
        // A short write counts as failure too, since a truncated INF could still be parsed and
        // mislead the test.
        const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                        written == text.size();
        // The file was opened without sharing, so it must be closed before SetupAPI can read it.
        CloseHandle(file);
        return ok;
    }

private:
    std::wstring m_path;
    std::vector<std::wstring> m_files;
};

// Another maker's class driver that matches the same unit.
const char kGenericInf[] = R"INF(
[Version]
Signature = "$Windows NT$"
Class     = MEDIA
ClassGuid = {4d36e96c-e325-11ce-bfc1-08002be10318}
Provider  = "Generic"

[Manufacturer]
"(Generic USB Audio)" = Generic, NTamd64

[Generic.NTamd64]
"USB Audio Device" = GenericAudio.Install, USB\VID_7A11&PID_0B01&MI_00

[GenericAudio.Install.NTamd64]
)INF";

TEST(PackageInf, CoInstallerDemotesAnotherMakersDriverInTheRealList) {
    CInfFolder folder;
    ASSERT_FALSE(folder.Path().empty()) << GetLastError();
    ASSERT_TRUE(folder.Copy(PackageInfPath(), L"orn6audio.inf")) << GetLastError();
    ASSERT_TRUE(folder.Write(L"generic.inf", kGenericInf)) << GetLastError();
    const CDeviceInfoSet set(&GUID_DEVCLASS_MEDIA);
    ASSERT_TRUE(set.IsValid());
    CTestDevice device(set.Get(), {kModelCases[0].hardwareId});
    ASSERT_TRUE(device.IsReady()) << GetLastError();
    ASSERT_TRUE(SearchDrivers(set.Get(), device.Element(), folder.Path(), false)) << GetLastError();
    ASSERT_TRUE(SetupDiBuildDriverInfoList(set.Get(), device.Element(), SPDIT_COMPATDRIVER)) << GetLastError();
    // Makes sure both INFs matched the unit; without the rival driver in the list, the demotion
    // below would not be tested.
    ASSERT_EQ(DriverList(set.Get(), device.Element(), SPDIT_COMPATDRIVER).size(), 2u);

    EXPECT_EQ(SelectWithRealList(set.Get(), device.Element()), DWORD{NO_ERROR});

    EXPECT_EQ(g_packageDriverFound, DWORD{1});
    // Exactly one write is expected, for the generic driver. A write for the package's own driver
    // would add a second pair and fail the comparison.
    const std::vector<std::pair<std::string, DWORD>> expected{{"USB Audio Device", kWorstRank}};
    EXPECT_EQ(g_storedRanks, expected);
}

} // namespace
