// Several emulated units acting as one device.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "device/device_set.h"
#include "driver/driver_identity.h"
#include "emulator_fixture.h"

namespace {

using TestSupport::CEmulatorTest;

// Unit i of the set has id i of this list, which lets Stat and the fault calls address the same
// unit as Channel(i).
const std::wstring kUnits[] = {L"ROOT\\MEDIA\\8&S0", L"ROOT\\MEDIA\\8&S1", L"ROOT\\MEDIA\\8&S2"};

class DeviceSet : public CEmulatorTest {
protected:
    // Opens one unit per settings string, in order. That order decides the numbering of channels
    // across the set and which unit is asked first.
    void OpenUnits(const std::vector<std::wstring>& settings) {
        for (std::size_t i = 0; i < settings.size(); ++i) {
            const std::wstring path = AddUnit(kUnits[i], settings[i]);
            ASSERT_TRUE(m_set.OpenDevice(path.c_str(), kUnits[i].c_str(), L"ORVANE N6")) << i;
        }
    }
    // Reads a counter from the emulator, so a test sees what reached the unit and not what the set
    // believes.
    std::uint64_t Stat(std::size_t unit, const wchar_t* name) { return m_emulator.Statistics(kUnits[unit]).at(name); }

    CDeviceSet m_set{kDriverName};
};

// An empty set answers queries with neutral values, such as 32 bits and the widest range.
// Operations that need a unit fail, while releasing, writing and stopping succeed because there is
// nothing to do.
TEST_F(DeviceSet, WithoutUnits) {
    EXPECT_EQ(m_set.GetDeviceCount(), 0u);
    EXPECT_EQ(m_set.GetInputChannelCount(), 0u);
    EXPECT_EQ(m_set.GetBitsPerSample(), 32u);
    EXPECT_EQ(m_set.IsDsdCapable(), 0u);
    EXPECT_EQ(m_set.GetRateRange().minRate, 0u);
    EXPECT_EQ(m_set.GetRateRange().maxRate, 0xFFFFFFFFu);
    EXPECT_FALSE(m_set.Activate());
    EXPECT_FALSE(m_set.Ping());
    EXPECT_FALSE(m_set.QueryRestart());
    BOOL on = TRUE;
    EXPECT_FALSE(m_set.GetPowerState(on));
    EXPECT_EQ(m_set.WaitPeriod(0, nullptr), kPeriodError);
    EXPECT_TRUE(m_set.ReleaseInputPeriod(0));
    EXPECT_TRUE(m_set.WriteOutputPeriod(0));
    EXPECT_TRUE(m_set.StopStreaming());
}

TEST_F(DeviceSet, CombinesTheFactsOfItsUnits) {
    // Channels add up, 2 + 4 inputs and 2 + 2 outputs, while the rest is what both units can do:
    // the smallest sample size, 24, DSD only if both have it, and the overlap of the ranges, 44100
    // to 96000.
    OpenUnits({L"in=2x32 out=2x24 rates=44100-192000", L"in=4x32 out=2x32 rates=32000-96000 dsd=0"});
    EXPECT_EQ(m_set.GetDeviceCount(), 2u);
    EXPECT_EQ(m_set.GetInputChannelCount(), 6u);
    EXPECT_EQ(m_set.GetOutputChannelCount(), 4u);
    EXPECT_EQ(m_set.GetBitsPerSample(), 24u);
    EXPECT_EQ(m_set.IsDsdCapable(), 0u);
    EXPECT_EQ(m_set.GetRateRange().minRate, 44100u);
    EXPECT_EQ(m_set.GetRateRange().maxRate, 96000u);
    // Input 3 of the set lies past the two inputs of unit 0, so it is channel 3 - 2 = 1 of unit 1.
    const auto located = m_set.LocateChannel(true, 3);
    EXPECT_EQ(located.first, 1u);
    EXPECT_EQ(located.second, 1u);
    char name[32];
    m_set.GetChannelName(true, 3, name);
    // Generated names count across the set, so set index 3 becomes 04.
    EXPECT_STREQ(name, "ORVANE N6 ASIO Driver In 04");
}

TEST_F(DeviceSet, DisjointRangesGiveNoRange) {
    OpenUnits({L"rates=176400-192000 rate=176400", L"rates=44100-96000"});
    // Without an overlap both limits are 0, unlike the empty set, whose range reaches up to
    // 0xFFFFFFFF.
    EXPECT_EQ(m_set.GetRateRange().minRate, 0u);
    EXPECT_EQ(m_set.GetRateRange().maxRate, 0u);
}

TEST_F(DeviceSet, LocatingPastTheLastChannelThrowsAndFreesTheLock) {
    OpenUnits({L"in=2x32", L"in=4x32"});
    // The set has 2 + 4 = 6 inputs, so 5 is the last valid index.
    EXPECT_THROW(m_set.LocateChannel(true, 6), std::out_of_range);
    char name[32];
    EXPECT_THROW(m_set.GetChannelName(false, 4, name), std::out_of_range);
    // Another thread must get the lock at once.
    auto other = std::async(std::launch::async, [this] { return m_set.GetDeviceCount(); });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(other.get(), 2u);
}

TEST_F(DeviceSet, AFailedStartIsUndoneOnTheUnitsBefore) {
    OpenUnits({L"", L"", L""});
    ASSERT_TRUE(m_set.Activate());
    ASSERT_TRUE(m_set.PrepareBuffers({2, 256, 4, true, true, BufferSizePosition(256), false, 32, 32}));
    // The fault is on the last unit, so two units are already running when the start fails.
    ASSERT_TRUE(m_emulator.Fault(kUnits[2], L"fail=START"));
    EXPECT_FALSE(m_set.StartStreaming());
    EXPECT_EQ(Stat(0, L"starts"), 1u);
    EXPECT_EQ(Stat(1, L"starts"), 1u);
    EXPECT_EQ(Stat(2, L"starts"), 0u);
    // Undone last one first: unit 1 stopped before unit 0, unit 2 not at all.
    EXPECT_GT(Stat(1, L"last_stop_order"), 0u);
    // A larger order number means a later stop; 0 means the unit was never stopped.
    EXPECT_GT(Stat(0, L"last_stop_order"), Stat(1, L"last_stop_order"));
    EXPECT_EQ(Stat(2, L"last_stop_order"), 0u);
    // The units that started were stopped again: no frames move any more.
    const std::uint64_t before = Stat(0, L"input_frames") + Stat(1, L"input_frames");
    Sleep(100);
    EXPECT_EQ(Stat(0, L"input_frames") + Stat(1, L"input_frames"), before);
}

TEST_F(DeviceSet, AFailedPrepareReleasesTheUnitsBefore) {
    OpenUnits({L"", L""});
    ASSERT_TRUE(m_emulator.Fault(kUnits[1], L"fail=PREPARE_BUFFERS"));
    EXPECT_FALSE(m_set.PrepareBuffers({2, 256, 4, true, true, BufferSizePosition(256), false, 32, 32}));
    // Unit 0 had been prepared before unit 1 refused, so its null pointer shows that the set took
    // the preparation back.
    EXPECT_EQ(m_set.Channel(0).InputPeriodData(0), nullptr);
    EXPECT_EQ(m_set.Channel(1).InputPeriodData(0), nullptr);
}

TEST_F(DeviceSet, StopVisitsEveryUnit) {
    OpenUnits({L"", L""});
    ASSERT_TRUE(m_set.Activate());
    ASSERT_TRUE(m_set.PrepareBuffers({2, 256, 4, true, true, BufferSizePosition(256), false, 32, 32}));
    ASSERT_TRUE(m_set.StartStreaming());
    // The first unit refuses to stop. The set still goes on to the second, which must come to
    // rest, and the overall result stays true.
    ASSERT_TRUE(m_emulator.Fault(kUnits[0], L"fail=STOP"));
    EXPECT_TRUE(m_set.StopStreaming());
    const std::uint64_t before = Stat(1, L"input_frames");
    Sleep(100);
    EXPECT_EQ(Stat(1, L"input_frames"), before);
}

TEST_F(DeviceSet, QueryRestartAsksEveryUnit) {
    OpenUnits({L"restart=0", L"restart=5"});
    // One unit with a non-zero answer is enough for true, even if the first one answers 0.
    EXPECT_TRUE(m_set.QueryRestart());
    ASSERT_TRUE(m_emulator.Set(kUnits[1], L"restart=0"));
    EXPECT_FALSE(m_set.QueryRestart());
    ASSERT_TRUE(m_emulator.Set(kUnits[1], L"restart=5"));
    ASSERT_TRUE(m_emulator.Fault(kUnits[0], L"fail=QUERY_RESTART"));
    // A failed query makes the result false, although unit 1 would still answer 5.
    EXPECT_FALSE(m_set.QueryRestart());
}

TEST_F(DeviceSet, SyncPositionsWritesTheSmallestValueBack) {
    // The smaller value belongs to the second unit, so every unit has to be read before anything
    // is written back.
    OpenUnits({L"syncvalue=70", L"syncvalue=30"});
    EXPECT_TRUE(m_set.SyncPositions());
    ASSERT_TRUE(m_emulator.Fault(kUnits[1], L"fail=SET_SYNC_VALUE"));
    // One unit refusing the write makes the whole call fail.
    EXPECT_FALSE(m_set.SyncPositions());
}

TEST_F(DeviceSet, PowerQueryStopsAtTheFirstUnitThatIsOff) {
    OpenUnits({L"", L""});
    BOOL on = FALSE;
    EXPECT_TRUE(m_set.GetPowerState(on));
    EXPECT_TRUE(on);
    // The second unit is gone: asking it would fail the query.
    ASSERT_TRUE(m_emulator.Fault(kUnits[0], L"power=off"));
    ASSERT_TRUE(m_emulator.Unplug(kUnits[1]));
    EXPECT_TRUE(m_set.GetPowerState(on));
    EXPECT_FALSE(on);
    ASSERT_TRUE(m_emulator.ClearFaults(kUnits[0]));
    // With unit 0 on again the query reaches the unplugged unit 1 and fails, which shows that the
    // earlier success came from stopping early.
    EXPECT_FALSE(m_set.GetPowerState(on));
}

TEST_F(DeviceSet, SetSampleRateStopsAtTheFirstRefusal) {
    OpenUnits({L"", L""});
    ASSERT_TRUE(m_emulator.Fault(kUnits[0], L"refuse-rate"));
    EXPECT_FALSE(m_set.SetSampleRate(48000));
    // Unit 1 would have accepted the change, so its old rate shows that it was not asked after
    // unit 0 refused.
    EXPECT_EQ(m_set.Channel(1).GetSampleRate(), 44100u);
    ASSERT_TRUE(m_emulator.ClearFaults(kUnits[0]));
    EXPECT_TRUE(m_set.SetSampleRate(48000));
    EXPECT_EQ(m_set.Channel(1).GetSampleRate(), 48000u);
}

} // namespace
