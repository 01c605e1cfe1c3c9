// Sleep and wake-up: the system's power messages sent to the driver's hidden
// window while the emulated unit powers off and on, as a laptop does around
// sleep. Checked: the host's callbacks, the sample position and the reset
// requests, and that the loopback comes back sample-exact.
#include <windows.h>

#include <gtest/gtest.h>

#include "fault_bench.h"

namespace {

using namespace DriverTest;

class Power : public CFaultBench {
protected:
    void SetUp() override {
        CFaultBench::SetUp();
        // 512 frames: timer 2's period (12 ms) is one Wine keeps to.
        StoreBufferSizeIndex(5);
    }

    // Goes to sleep: the system's message first, then the unit powers down.
    void GoToSleep() {
        SendPower(PBT_APMSUSPEND);
        m_switchesAsleep = Switches();
        ASSERT_TRUE(Emulator().Fault(kBenchUnit, L"power=off"));
    }

    std::uint64_t m_switchesAsleep = 0;
};

// While asleep, timer 2 moves the position one buffer per buffer period and the
// host is not called; the position stops with the host's stop.
TEST_F(Power, ThePositionMovesWhileAsleepAndStopsWithStop) {
    BringUp();
    ASSERT_NO_FATAL_FAILURE(GoToSleep());
    const double asleep = Position();
    const ULONGLONG since = ::GetTickCount64();
    ::Sleep(600);
    const double later = Position();
    const ULONGLONG elapsed = ::GetTickCount64() - since;
    EXPECT_EQ(Switches(), m_switchesAsleep) << "the host was called while asleep";
    const double buffers = (later - asleep) / Host().BufferSize();
    EXPECT_EQ(buffers, static_cast<double>(static_cast<long long>(buffers))) << "not whole buffers";
    // One buffer per 12 ms at most (a timer does not fire early), and it did run.
    EXPECT_GE(buffers, 10.0);
    EXPECT_LE(buffers, elapsed / 11.0 + 1);

    ASSERT_TRUE(Emulator().ClearFaults(kBenchUnit));
    EXPECT_EQ(Timed("stop", [&] { return Driver()->stop(); }), ASE_OK);
    const double stopped = Position();
    ::Sleep(200);
    EXPECT_EQ(Position(), stopped) << "timer 2 outlived the stop";
    // stop made the driver PREPARED: a wake-up starts nothing, disposeBuffers is legal.
    SendPower(PBT_APMRESUMEAUTOMATIC);
    ::Sleep(300);
    EXPECT_EQ(Switches(), m_switchesAsleep);
    EXPECT_EQ(Timed("disposeBuffers", [&] { return Driver()->disposeBuffers(); }), ASE_OK);
    EXPECT_EQ(Resets(), 0);
}

// The unit comes up a few polls after the wake-up: still no reset request.
TEST_F(Power, AUnitPoweringUpLateIsWaitedFor) {
    BringUp();
    ASSERT_NO_FATAL_FAILURE(GoToSleep());
    const double asleep = Position();
    SendPower(PBT_APMRESUMEAUTOMATIC);
    ::Sleep(450);
    EXPECT_EQ(Switches(), m_switchesAsleep);
    ASSERT_TRUE(Emulator().ClearFaults(kBenchUnit));
    const ULONGLONG on = ::GetTickCount64();
    ASSERT_TRUE(AwaitSwitches(m_switchesAsleep + 1, 2000)) << "the stream did not come back";
    // The next poll is at most 100 ms away.
    EXPECT_LT(::GetTickCount64() - on, 1000u);
    EXPECT_GT(Position(), asleep);
    EXPECT_EQ(Resets(), 0);
    ExpectSampleExact();
}

// A host may start a sleeping driver itself: the stream starts from position 0
// and timer 2 no longer moves the position beside the buffer switches.
TEST_F(Power, AStartWhileAsleepTakesOverFromTimer2) {
    BringUp();
    ASSERT_NO_FATAL_FAILURE(GoToSleep());
    ::Sleep(100);
    ASSERT_TRUE(Emulator().ClearFaults(kBenchUnit));
    ASSERT_EQ(Timed("start", [&] { return Driver()->start(); }), ASE_OK);
    ASSERT_TRUE(AwaitSwitches(m_switchesAsleep + 50));
    ::Sleep(300);
    const std::uint64_t before = Switches();
    const double buffers = Position() / Host().BufferSize();
    const std::uint64_t after = Switches();
    EXPECT_GE(buffers, static_cast<double>(before - m_switchesAsleep));
    EXPECT_LE(buffers, static_cast<double>(after - m_switchesAsleep));
    EXPECT_EQ(Resets(), 0);
    ExpectSampleExact();
}

// A host may let go of a sleeping driver: Release ends promptly and leaves the
// unit to the next host.
TEST_F(Power, ASleepingDriverCanBeReleased) {
    BringUp();
    ASSERT_NO_FATAL_FAILURE(GoToSleep());
    Timed("Release", [&] {
        m_driver.Reset();
        return 0;
    });
    EXPECT_TRUE(AwaitCondition([&] { return UnitListingHas(kBenchUnit, L"handles=0"); }, 5000));
    ASSERT_TRUE(Emulator().ClearFaults(kBenchUnit));
    ASSERT_NO_FATAL_FAILURE(StreamWithNewDriver());
    ExpectSampleExact();
    EXPECT_EQ(Resets(), 0);
}

// Power messages outside a stream do nothing: a prepared driver stays prepared,
// and a wake-up without a sleep starts nothing.
TEST_F(Power, PowerMessagesOutsideAStreamChangeNothing) {
    BringUp();
    ASSERT_EQ(Timed("stop", [&] { return Driver()->stop(); }), ASE_OK);
    const std::uint64_t stopped = Switches();
    const double position = Position();
    SendPower(PBT_APMSUSPEND);
    ::Sleep(200);
    SendPower(PBT_APMRESUMEAUTOMATIC);
    ::Sleep(300);
    EXPECT_EQ(Switches(), stopped);
    EXPECT_EQ(Position(), position);
    EXPECT_EQ(Resets(), 0);
    ASSERT_EQ(Timed("start", [&] { return Driver()->start(); }), ASE_OK);
    SendPower(PBT_APMRESUMEAUTOMATIC);
    ExpectSampleExact();
    EXPECT_EQ(Resets(), 0);
}

} // namespace
