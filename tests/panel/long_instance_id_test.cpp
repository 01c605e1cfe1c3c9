// Units whose instance IDs are as long as Windows makes them: the panel keeps
// the stored unit selected, and the driver, created as a host creates it, opens
// that same unit.
#include "driver_beside_panel.h"
#include "sync/settings_notice.h"

namespace PanelTest {
namespace {

// An instance ID of `length` characters in the form a USB unit's has.
std::wstring InstanceIdOfLength(std::size_t length) {
    std::wstring id = L"USB\\VID_7A11&PID_0B01&MI_00\\7&";
    for (std::size_t i = 0; id.size() < length; ++i) {
        id += static_cast<wchar_t>(L'0' + i % 10);
    }
    return id;
}

class LongInstanceId : public CPanelWithDriverTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(LongInstanceId, StaysSelectedAndIsTheUnitTheDriverOpens) {
    const std::wstring id = InstanceIdOfLength(GetParam());
    ASSERT_EQ(id.size(), GetParam());
    // Unit A comes first in the list: the unit a reader that misses the stored ID falls back to.
    AddUnitA();
    AddUnit(id, L"label=B desc=\"" + std::wstring(kUnitBDescription) + L"\"");
    StoreSelected(id);

    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());
    EXPECT_EQ(panel.ListTexts(), (std::vector<std::wstring>{kUnitADescription, kUnitBDescription}));
    EXPECT_EQ(panel.ListSelection(), 1);
    EXPECT_EQ(panel.Text(kBufferSizeLabel), SamplesLabel(44100, 3));
    // A write elsewhere makes the panel look at "selected" again; it finds the unit.
    StoreNumber(kBufferSizeIndexValue, 2);
    EXPECT_TRUE(WaitFor([&] { return panel.Text(kBufferSizeLabel) == SamplesLabel(44100, 2); }));
    EXPECT_EQ(StoredSelected(), id);

    const CComApartment com;
    ASSERT_TRUE(com.IsInitialised());
    DriverTest::CComRef<IASIO> driver;
    ASSERT_EQ(DriverTest::CreateDriver(driver), S_OK);
    ASSERT_EQ(driver->init(nullptr), ASIOTrue) << DriverTest::ErrorMessage(driver.Get());
    // The driver keeps its unit open; the panel's own requests open a unit only for a moment.
    const auto driverHolds = [&](const std::wstring& unit, const std::wstring& other) {
        return WaitFor([&] { return UnitHandles(unit) == 1u && UnitHandles(other) == 0u; });
    };
    EXPECT_TRUE(driverHolds(id, kUnitA));
    EXPECT_EQ(StoredSelected(), id);
    EXPECT_TRUE(WaitFor([&] { return panel.Text(kUnitInUse) == L"In use by an ASIO host: ORVANE N6 B"; }))
        << panel.Text(kUnitInUse);
    EXPECT_EQ(panel.ListSelection(), 1);

    // Without buffers the driver follows "selected" to another unit and back,
    // told as the panel tells it.
    StoreSelected(kUnitA);
    ASSERT_TRUE(NotifySettingsChanged());
    EXPECT_TRUE(driverHolds(kUnitA, id));
    StoreSelected(id);
    ASSERT_TRUE(NotifySettingsChanged());
    EXPECT_TRUE(driverHolds(id, kUnitA));
    driver.Reset();
    EXPECT_TRUE(WaitFor([&] { return UnitHandles(id) == 0u; }));
}

// 63 characters and the terminator take 128 bytes, 64 take more; 199 and the
// terminator are the most a device instance ID takes (MAX_DEVICE_ID_LEN).
INSTANTIATE_TEST_SUITE_P(Characters, LongInstanceId, ::testing::Values(63, 64, 90, 199),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::to_string(info.param);
                         });

} // namespace
} // namespace PanelTest
