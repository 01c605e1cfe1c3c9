// The package's INF read by SetupAPI: it must declare exactly the manufacturer
// and model texts the co-installer treats as the package's own drivers.
#include "coinstaller.h"
#include "device_info_set.h"
#include "driver_list_api.h"
#include "driver_ranking.h"
#include "package_driver.h"
#include "test_arguments.h"

#include <devguid.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using DriverTexts = std::pair<std::string, std::string>; // manufacturer, description

std::vector<DriverTexts> PackageTexts() {
    std::vector<DriverTexts> texts;
    for (const char* const* description = kPackageDescriptions; *description != nullptr; ++description) {
        texts.emplace_back(kPackageManufacturer, *description);
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

// Points the set (or the element) at the package's INF alone.
bool UseOnlyPackageInf(HDEVINFO set, PSP_DEVINFO_DATA element) {
    SP_DEVINSTALL_PARAMS_W params{};
    params.cbSize = sizeof(params);
    if (!SetupDiGetDeviceInstallParamsW(set, element, &params)) {
        return false;
    }
    const std::wstring inf = PackageInfPath();
    if (inf.empty() || inf.size() >= MAX_PATH) {
        return false;
    }
    inf.copy(params.DriverPath, inf.size());
    params.DriverPath[inf.size()] = L'\0';
    params.Flags |= DI_ENUMSINGLEINF;
    return SetupDiSetDeviceInstallParamsW(set, element, &params) != FALSE;
}

std::vector<SP_DRVINFO_DATA_V2_A> DriverList(HDEVINFO set, PSP_DEVINFO_DATA element, DWORD listType) {
    std::vector<SP_DRVINFO_DATA_V2_A> drivers;
    for (DWORD index = 0;; ++index) {
        SP_DRVINFO_DATA_V2_A driver{};
        driver.cbSize = sizeof(driver);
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
    CTestDevice(HDEVINFO set, const wchar_t* hardwareId) : m_set(set) {
        m_element.cbSize = sizeof(m_element);
        m_created = SetupDiCreateDeviceInfoW(set, L"ORN6COINSTTEST", &GUID_DEVCLASS_MEDIA, nullptr, nullptr,
                                             DICD_GENERATE_ID, &m_element) != FALSE;
        if (!m_created) {
            return;
        }
        // REG_MULTI_SZ: the one hardware ID and the list's closing null.
        std::wstring ids(hardwareId);
        ids.push_back(L'\0');
        ids.push_back(L'\0');
        m_ready = SetupDiSetDeviceRegistryPropertyW(set, &m_element, SPDRP_HARDWAREID,
                                                    reinterpret_cast<const BYTE*>(ids.data()),
                                                    static_cast<DWORD>(ids.size() * sizeof(wchar_t))) != FALSE;
    }
    CTestDevice(const CTestDevice&) = delete;
    CTestDevice& operator=(const CTestDevice&) = delete;
    ~CTestDevice() {
        if (m_created) {
            SetupDiRemoveDevice(m_set, &m_element);
        }
    }
    bool IsReady() const { return m_created && m_ready; }
    PSP_DEVINFO_DATA Element() { return &m_element; }

private:
    HDEVINFO m_set;
    SP_DEVINFO_DATA m_element{};
    bool m_created = false;
    bool m_ready = false;
};

TEST(PackageInf, DeclaresExactlyTheTextsOfThePackageDrivers) {
    const CDeviceInfoSet set(&GUID_DEVCLASS_MEDIA);
    ASSERT_TRUE(set.IsValid());
    CTestDevice device(set.Get(), L"ORN6\\NO_SUCH_DEVICE");
    ASSERT_TRUE(device.IsReady()) << GetLastError();
    ASSERT_TRUE(UseOnlyPackageInf(set.Get(), device.Element())) << GetLastError();
    ASSERT_TRUE(SetupDiBuildDriverInfoList(set.Get(), device.Element(), SPDIT_CLASSDRIVER)) << GetLastError();

    std::vector<DriverTexts> declared;
    for (const SP_DRVINFO_DATA_V2_A& driver : DriverList(set.Get(), device.Element(), SPDIT_CLASSDRIVER)) {
        declared.emplace_back(driver.MfgName, driver.Description);
        EXPECT_TRUE(IsPackageDriver(driver)) << driver.MfgName << " / " << driver.Description;
        EXPECT_STREQ(driver.ProviderName, kPackageManufacturer);
    }
    std::sort(declared.begin(), declared.end());
    EXPECT_EQ(declared, PackageTexts());
}

struct ModelCase {
    const wchar_t* hardwareId;
    const char* description;
};

const ModelCase kModelCases[] = {
    {L"USB\\VID_7A11&PID_0B01&MI_00", "ORVANE N6 Audio Interface"},
    {L"USB\\VID_7A22&PID_0C02&MI_00", "ORVANE N6"},
};

// The rank reads and writes of the walk; the rest of the walk uses SetupAPI
// itself, whose install-parameter calls Wine does not implement.
int g_rankStores = 0;

BOOL WINAPI ReadRank(HDEVINFO, PSP_DEVINFO_DATA, PSP_DRVINFO_DATA_V2_A, PSP_DRVINSTALL_PARAMS params) {
    params->Rank = 0;
    return TRUE;
}

BOOL WINAPI StoreRank(HDEVINFO, PSP_DEVINFO_DATA, PSP_DRVINFO_DATA_V2_A, PSP_DRVINSTALL_PARAMS) {
    ++g_rankStores;
    return TRUE;
}

TEST(PackageInf, EachHardwareIdMatchesItsModelAndTheCoInstallerKeepsIt) {
    for (const ModelCase& model : kModelCases) {
        SCOPED_TRACE(model.description);
        const CDeviceInfoSet set(&GUID_DEVCLASS_MEDIA);
        ASSERT_TRUE(set.IsValid());
        CTestDevice device(set.Get(), model.hardwareId);
        ASSERT_TRUE(device.IsReady()) << GetLastError();
        ASSERT_TRUE(UseOnlyPackageInf(set.Get(), device.Element())) << GetLastError();
        ASSERT_TRUE(SetupDiBuildDriverInfoList(set.Get(), device.Element(), SPDIT_COMPATDRIVER)) << GetLastError();

        const std::vector<SP_DRVINFO_DATA_V2_A> drivers =
            DriverList(set.Get(), device.Element(), SPDIT_COMPATDRIVER);
        ASSERT_EQ(drivers.size(), 1u);
        EXPECT_STREQ(drivers[0].MfgName, kPackageManufacturer);
        EXPECT_STREQ(drivers[0].Description, model.description);

        const CDriverListApi previous = g_driverListApi;
        g_driverListApi.getDriverInstallParams = &ReadRank;
        g_driverListApi.setDriverInstallParams = &StoreRank;
        g_rankStores = 0;
        const DWORD result = CoInstallerEntryPoint(DIF_SELECTBESTCOMPATDRV, set.Get(), device.Element(), nullptr);
        g_driverListApi = previous;
        EXPECT_EQ(result, DWORD{NO_ERROR});
        EXPECT_EQ(g_packageDriverFound, DWORD{1});
        EXPECT_EQ(g_rankStores, 0);
    }
}

} // namespace
