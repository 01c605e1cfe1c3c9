// A host that probes the driver several times in a row, as most hosts do when
// they list and open their drivers: every create, init and release finds the
// unit, with nothing else connected to the emulator in between.
#include <gtest/gtest.h>

#include <string>

#include "emulator_fixture.h"
#include "registered_driver.h"

namespace {

using namespace DriverTest;

const std::wstring kUnit = L"ROOT\\MEDIA\\9&C1";
constexpr int kCycles = 100;

using InitCycles = TestSupport::CEmulatorTest;

TEST_F(InitCycles, EveryCreateInitReleaseFindsTheUnit) {
    AddUnit(kUnit);
    StoreSamplingRate(44100);
    // A connection of ours would keep the emulator's pipe alive between the driver's own connections.
    m_emulator.Disconnect();
    int failures = 0;
    std::string firstError;
    for (int i = 0; i < kCycles; ++i) {
        CComRef<IASIO> driver;
        ASSERT_EQ(CreateDriver(driver), S_OK);
        if (driver->init(nullptr) != ASIOTrue && failures++ == 0) {
            firstError = ErrorMessage(driver.Get());
        }
    }
    EXPECT_EQ(failures, 0) << "of " << kCycles << " cycles; the first said " << firstError;
}

} // namespace
