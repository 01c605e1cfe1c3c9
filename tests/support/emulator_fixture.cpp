/*
 * Starts the emulator once for the whole test program and resets it around each test, so no unit
 * carries over into the next one.
 */
#include "emulator_fixture.h"

namespace TestSupport {

void CEmulatorEnvironment::SetUp() {
    CEmulatorClient client;
    ASSERT_TRUE(client.Start(L"--empty")) << client.LastReply();
}

void CEmulatorEnvironment::TearDown() {
    CEmulatorClient client;
    EXPECT_TRUE(client.Stop());
}

void CEmulatorTest::SetUp() { ASSERT_TRUE(m_emulator.Reset()) << m_emulator.LastReply(); }

void CEmulatorTest::TearDown() { EXPECT_TRUE(m_emulator.Reset()) << m_emulator.LastReply(); }

std::wstring CEmulatorTest::AddUnit(const std::wstring& id, const std::wstring& settings) {
    // EXPECT and not ASSERT, whose bare return does not compile in a function with a result.
    EXPECT_TRUE(m_emulator.AddUnit(L"id=" + CEmulatorClient::Quote(id) + L" " + settings)) << m_emulator.LastReply();
    return m_emulator.ControlPath(id);
}

} // namespace TestSupport
