// Many short connections, one after another and at once from several threads
// and a second process, as hosts that probe a driver and control panels make
// them: every connection and every request must succeed.
#include "child_process.h"
#include "emulator_environment.h"
#include "seam_cycles.h"

namespace EmuTest {
namespace {

class ConnectionStress : public CEmulatorTest {
protected:
    void SetUp() override {
        CEmulatorTest::SetUp();
        m_path = AddUnit(kUnitId);
        ASSERT_FALSE(m_path.empty());
    }
    std::wstring m_path;
};

// Short connections of a lone client are the case in which a service without a
// listening pipe instance looks absent: no other connection keeps the pipe's
// name alive while the serving thread has closed its instance.
TEST_F(ConnectionStress, OneConnectionAfterAnotherNeverFindsTheServiceAbsent) {
    m_emulator.Disconnect();
    const CCycleFailures failures = RunPings(1, 1000);
    EXPECT_EQ(failures.count, 0u) << "first error " << failures.firstError;
}

TEST_F(ConnectionStress, ThreadsAndASecondProcessAtOnceAllSucceed) {
    constexpr unsigned kCycles = 200;
    CChildProcess other(L"emulator_seam_cycles.exe", CEmulatorClient::Quote(m_path) + L" 2 " + std::to_wstring(kCycles));
    ASSERT_TRUE(other.IsStarted());
    const CCycleFailures failures = RunSeamCycles(m_path, 4, kCycles);
    EXPECT_EQ(failures.count, 0u) << "first error " << failures.firstError;
    EXPECT_EQ(other.Wait(), 0u) << "the second process saw failed cycles";
}

} // namespace
} // namespace EmuTest
