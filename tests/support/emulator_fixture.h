// Tests against the unit emulator: one emulator service per test program,
// emptied before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "client/emulator_client.h"

namespace TestSupport {

// Register with ::testing::AddGlobalTestEnvironment in the program's main.
class CEmulatorEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
};

class CEmulatorTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Adds a unit described by `settings` (without its id) and returns its control path.
    std::wstring AddUnit(const std::wstring& id, const std::wstring& settings = L"");

    CEmulatorClient m_emulator;
};

} // namespace TestSupport
