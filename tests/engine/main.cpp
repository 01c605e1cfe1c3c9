// One emulator for the whole program: the engine's streaming test adds its units to it.
#include <gtest/gtest.h>

#include "emulator_fixture.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new TestSupport::CEmulatorEnvironment);
    return RUN_ALL_TESTS();
}
