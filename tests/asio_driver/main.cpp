// One emulator and one registration of the driver for the whole program; COM on
// the test thread as in a host's main thread.
#include <objbase.h>

#include <gtest/gtest.h>

#include "emulator_fixture.h"
#include "registered_driver.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 2;
    }
    ::testing::AddGlobalTestEnvironment(new TestSupport::CEmulatorEnvironment);
    ::testing::AddGlobalTestEnvironment(new DriverTest::CRegisteredDriverEnvironment);
    const int result = RUN_ALL_TESTS();
    ::CoUninitialize();
    return result;
}
