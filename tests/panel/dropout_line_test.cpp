// The line that counts a streaming host's dropouts: the real panel beside a host
// of this process that streams a checked loopback through the driver, created as
// hosts create it, on an emulated unit that is made to lose a period.
#include "driver_beside_panel.h"
#include "loopback_host.h"
#include "test_host.h"

namespace PanelTest {
namespace {

class DropoutLine : public CPanelWithDriverTest {};

TEST_F(DropoutLine, CountsFromTheHostsStartAndGoesWithItsStop) {
    // The host may be late by 100 ms on a busy machine without losing anything.
    AddUnitA(L"slack=100");
    StoreSelected(kUnitA);
    CPanelProcess panel;
    ASSERT_TRUE(panel.Open());
    EXPECT_EQ(panel.Text(kDropouts), L"");

    const CComApartment com;
    ASSERT_TRUE(com.IsInitialised());
    DriverTest::CComRef<IASIO> driver;
    ASSERT_EQ(DriverTest::CreateDriver(driver), S_OK);
    ASSERT_EQ(driver->init(nullptr), ASIOTrue) << DriverTest::ErrorMessage(driver.Get());
    // A host that has not started streams nothing.
    EXPECT_TRUE(WaitFor([&] { return !panel.Text(kUnitInUse).empty(); }));
    ::Sleep(500);
    EXPECT_EQ(panel.Text(kDropouts), L"");

    DriverTest::CTestHost::Instance().Reset();
    DriverTest::CLoopbackHost host;
    ASSERT_EQ(host.CreateBuffers(driver.Get()), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    ASSERT_TRUE(host.AwaitVerified(static_cast<std::uint64_t>(host.Rate()))) << "no loopback";
    EXPECT_TRUE(WaitFor([&] { return panel.Text(kDropouts) == L"Dropouts: 0"; })) << panel.Text(kDropouts);

    ASSERT_TRUE(m_emulator.Fault(kUnitA, L"ring-error=input")) << m_emulator.LastReply();
    EXPECT_TRUE(WaitFor([&] { return panel.Text(kDropouts) == L"Dropouts: 1"; })) << panel.Text(kDropouts);
    EXPECT_EQ(DriverTest::CTestHost::Instance().ResyncRequests(), 1);
    EXPECT_EQ(DriverTest::CTestHost::Instance().ResetRequests(), 0);

    ASSERT_EQ(driver->stop(), ASE_OK);
    EXPECT_TRUE(WaitFor([&] { return panel.Text(kDropouts).empty(); })) << panel.Text(kDropouts);
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    driver.Reset();
    EXPECT_TRUE(WaitFor([&] { return panel.Text(kUnitInUse).empty(); }));
    EXPECT_EQ(panel.Text(kDropouts), L"");
    DriverTest::CTestHost::Instance().Reset();
}

} // namespace
} // namespace PanelTest
