// One opened unit against the emulator: probing at open, requests, buffers and waits.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/device_channel.h"
#include "driver/driver_identity.h"
#include "emulator_fixture.h"

namespace {

using TestSupport::CEmulatorTest;

// The first id contains a hardware id of the name table, so that entry limits the unit's rates and
// supplies channel names. The second matches no entry and shows the behaviour without the table.
constexpr wchar_t kTableUnit[] = L"USB\\VID_7A11&PID_0B01&MI_00\\8&C1&0&0001";
constexpr wchar_t kPlainUnit[] = L"ROOT\\MEDIA\\8&C2";

class DeviceChannel : public CEmulatorTest {
protected:
    // Adds the unit to the emulator first, because the channel is opened by the path that AddUnit
    // returns. Tests that plant a fault between the two steps call Open on the channel directly.
    bool Open(CDeviceChannel& channel, const std::wstring& id, const std::wstring& settings) {
        const std::wstring path = AddUnit(id, settings);
        return channel.Open(path.c_str(), id.c_str(), L"ORVANE N6");
    }
};

// Reduces the formats to their rates in stored order, so one comparison covers content and order.
std::vector<std::uint32_t> Rates(const CDeviceChannel& channel) {
    std::vector<std::uint32_t> rates;
    for (const RATE_FORMAT& format : channel.GetFormats()) {
        rates.push_back(format.rate);
    }
    return rates;
}

TEST_F(DeviceChannel, ProbesTheStandardRatesWithinTheRange) {
    struct Case {
        const wchar_t* id;
        std::wstring settings;
        std::vector<std::uint32_t> rates;
        RATE_RANGE range;
    };
    // The reported range follows from the rates that are kept, not from what the unit claims:
    // 32000-192000 on a table unit shrinks to 44100-96000. With no rate left the range is
    // inverted, minimum 0xFFFFFFFF and maximum 0, so no rate lies inside it.
    const Case cases[] = {
        {kPlainUnit, L"rates=44100-48000", {44100, 48000}, {44100, 48000}},
        {kPlainUnit, L"rates=32000-192000 rate=48000", {32000, 44100, 48000, 88200, 96000, 176400, 192000},
         {32000, 192000}},
        // A unit of the name table offers only the table's rates.
        {kTableUnit, L"rates=32000-192000", {44100, 48000, 88200, 96000}, {44100, 96000}},
        {kTableUnit, L"rates=44100-44100", {44100}, {44100, 44100}},
        // No usable rate at all.
        {kTableUnit, L"rates=176400-192000 rate=176400", {}, {0xFFFFFFFF, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.settings.begin(), c.settings.end()));
        // The cases reuse the same ids, so the emulator has to forget the unit of the case before.
        ASSERT_TRUE(m_emulator.Reset());
        CDeviceChannel channel(kDriverName);
        // A unit without a usable rate still opens; it shows up as an empty format list and zero
        // channels, not as a failure.
        ASSERT_TRUE(Open(channel, c.id, c.settings));
        EXPECT_EQ(Rates(channel), c.rates);
        EXPECT_EQ(channel.GetRateRange().minRate, c.range.minRate);
        EXPECT_EQ(channel.GetRateRange().maxRate, c.range.maxRate);
        if (c.rates.empty()) {
            EXPECT_EQ(channel.GetInputChannels(), 0u);
            EXPECT_EQ(channel.GetOutputChannels(), 0u);
        }
    }
}

TEST_F(DeviceChannel, DerivesTheCurrentFormat) {
    struct Case {
        std::wstring settings;
        std::uint32_t rate, inputs, outputs, bits;
    };
    // In a format setting the output comes before the input. The sample size is the smaller of the
    // two directions, so 2x24 with 2x32 gives 24. A direction without channels does not count:
    // out=4x24 with in=0x16 gives 24, not 16. A unit that reports rate 0 is taken to run at 44100.
    const Case cases[] = {
        {L"rate=0", 44100, 2, 2, 32},
        {L"rate=48000 format=48000:2x24:2x32", 48000, 2, 2, 24},
        {L"rate=48000 format=48000:2x32:2x16", 48000, 2, 2, 16},
        {L"rate=44100 out=4x24 in=0x16", 44100, 0, 4, 24},
        {L"rate=44100 out=0x32 in=6x16", 44100, 6, 0, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.settings.begin(), c.settings.end()));
        ASSERT_TRUE(m_emulator.Reset());
        CDeviceChannel channel(kDriverName);
        ASSERT_TRUE(Open(channel, kPlainUnit, c.settings));
        EXPECT_EQ(channel.GetSampleRate(), c.rate);
        EXPECT_EQ(channel.GetInputChannels(), c.inputs);
        EXPECT_EQ(channel.GetOutputChannels(), c.outputs);
        EXPECT_EQ(channel.GetBitsPerSample(), c.bits);
    }
}

TEST_F(DeviceChannel, SetSampleRateFollowsTheUnit) {
    CDeviceChannel channel(kDriverName);
    ASSERT_TRUE(Open(channel, kPlainUnit, L"rate=44100 format=96000:4x24:2x24"));
    // The channel counts and sample size have to be taken anew after a rate change: the unit has
    // two outputs at 44100 but four 24-bit ones at 96000.
    ASSERT_TRUE(channel.SetSampleRate(96000));
    EXPECT_EQ(channel.GetSampleRate(), 96000u);
    EXPECT_EQ(channel.GetOutputChannels(), 4u);
    EXPECT_EQ(channel.GetBitsPerSample(), 24u);
    ASSERT_TRUE(m_emulator.Fault(kPlainUnit, L"refuse-rate"));
    // A refused change must leave the cached rate and format as they were, still describing what
    // the unit is running.
    EXPECT_FALSE(channel.SetSampleRate(44100));
    EXPECT_EQ(channel.GetSampleRate(), 96000u);
    EXPECT_EQ(channel.GetOutputChannels(), 4u);
}

TEST_F(DeviceChannel, OpenFailsWhenAnOpeningRequestFails) {
    for (const wchar_t* fault : {L"fail=GET_SAMPLE_RATE", L"fail=GET_RATE_RANGE", L"size=GET_RATE_RANGE:4",
                                 L"fail=GET_DSD_SUPPORT", L"fail=GET_DEVICE_VALUE"}) {
        SCOPED_TRACE(std::wstring(fault).size());
        ASSERT_TRUE(m_emulator.Reset());
        const std::wstring path = AddUnit(kPlainUnit);
        // Planted after the unit exists and before the channel opens, so that the fault meets the
        // opening requests themselves.
        ASSERT_TRUE(m_emulator.Fault(kPlainUnit, fault));
        CDeviceChannel channel(kDriverName);
        EXPECT_FALSE(channel.Open(path.c_str(), kPlainUnit, L"ORVANE N6"));
        // After a failed open the channel takes no requests, even ones the unit would answer.
        EXPECT_FALSE(channel.Ping());
    }
}

TEST_F(DeviceChannel, APendingRequestFailsAndTheChannelGoesOn) {
    CDeviceChannel channel(kDriverName);
    ASSERT_TRUE(Open(channel, kPlainUnit, L""));
    // A pending request is given up and reported as a failure, but unlike the stuck one further
    // down it does not mark the unit as failed: the next requests go through.
    ASSERT_TRUE(m_emulator.Fault(kPlainUnit, L"pending=PING"));
    EXPECT_FALSE(channel.Ping());
    ASSERT_TRUE(m_emulator.ClearFaults(kPlainUnit));
    EXPECT_TRUE(channel.Ping());
    std::uint32_t value = 0;
    EXPECT_TRUE(channel.QueryRestart(value));
}

TEST_F(DeviceChannel, ChannelNamesFromTheTableThenGenerated) {
    CDeviceChannel channel(kDriverName);
    ASSERT_TRUE(Open(channel, kTableUnit, L"in=3x32 out=2x32"));
    char name[32];
    channel.GetChannelName(true, 0, name, 0);
    EXPECT_STREQ(name, "Input channel - 1");
    channel.GetChannelName(true, 1, name, 0);
    EXPECT_STREQ(name, "Input channel - 2");
    // The table entry names two channels per direction, so the third input gets a generated name.
    channel.GetChannelName(true, 2, name, 0);
    EXPECT_STREQ(name, "ORVANE N6 ASIO Driver In 03");
    channel.GetChannelName(false, 1, name, 0);
    EXPECT_STREQ(name, "Output channel - 2");
    // The unit has three inputs, so index 3 is the first one out of range.
    EXPECT_THROW(channel.GetChannelName(true, 3, name, 0), std::out_of_range);
    // The index is valid here; the null buffer alone causes the exception.
    EXPECT_THROW(channel.GetChannelName(false, 0, nullptr, 0), std::invalid_argument);
}

// Runs `call` on a thread of its own and waits `waitMs` for its result. A call
// still running then is left behind (with whatever it uses) and reported.
template <class Result, class Call>
std::optional<Result> ResultWithin(DWORD waitMs, Call call) {
    // The promise is shared with the thread because a call that overruns sets its result after
    // this function has returned.
    auto result = std::make_shared<std::promise<Result>>();
    std::future<Result> future = result->get_future();
    // Detached, since joining would wait for the very call that may hang, and destroying a
    // joinable std::thread ends the process. The future of std::async would not do either: its
    // destructor waits for the call.
    std::thread([result, call] { result->set_value(call()); }).detach();
    if (future.wait_for(std::chrono::milliseconds(waitMs)) != std::future_status::ready) {
        return std::nullopt;
    }
    return future.get();
}

// Far beyond the bounded wait for a cancelled request; only a hang reaches it.
constexpr DWORD kHangMs = 20000;

TEST_F(DeviceChannel, ARequestThatNeverEndsFailsTheUnitInsteadOfHanging) {
    // Left behind, not destroyed, should the request hang: its thread still uses it.
    auto* channel = new CDeviceChannel(kDriverName);
    const std::wstring path = AddUnit(kPlainUnit);
    ASSERT_TRUE(channel->Open(path.c_str(), kPlainUnit, L"ORVANE N6"));
    ASSERT_TRUE(m_emulator.Fault(kPlainUnit, L"stuck=PING"));
    const std::optional<bool> pinged = ResultWithin<bool>(kHangMs, [channel] { return channel->Ping(); });
    // Leaves the test without deleting the channel, which the detached thread is still using in
    // that case.
    ASSERT_TRUE(pinged.has_value()) << "the cancelled request hung the channel";
    EXPECT_FALSE(*pinged);
    EXPECT_TRUE(channel->HasFailed());
    // The unit stays failed: its slot may still be written by the request.
    ASSERT_TRUE(m_emulator.ClearFaults(kPlainUnit));
    std::uint32_t value = 0;
    // Removing the fault does not revive the unit; requests are refused until it is opened again.
    EXPECT_FALSE(channel->QueryRestart(value));
    // Closing does not wait for the request either, and a new open works again.
    const std::optional<bool> reopened = ResultWithin<bool>(kHangMs, [channel, path] {
        return channel->Open(path.c_str(), kPlainUnit, L"ORVANE N6") && channel->Ping();
    });
    ASSERT_TRUE(reopened.has_value()) << "closing waited for the request";
    EXPECT_TRUE(*reopened);
    // Opening again clears the failed state, so a unit can recover without a new channel object.
    EXPECT_FALSE(channel->HasFailed());
    delete channel;
}

// Rings that cannot serve a wait are refused at preparation, and a header whose
// capacity changes afterwards is a streaming error: in every case WaitPeriod
// answers 2 instead of blocking.
TEST_F(DeviceChannel, RingsThatCannotServeAWaitAreAStreamingError) {
    constexpr std::uint32_t kFrames = 256;
    // Two 32-bit channels each way: a period is 2048 bytes, the input threshold
    // 4 bytes x 32 frames x 2 channels = 256 bytes.
    struct Case {
        const char* what;
        const wchar_t* units;
        bool hasInput;
        const wchar_t* faultBefore; // applied before preparation, or null
        const wchar_t* faultAfter;  // applied after preparation, or null
        // The result expected from PrepareBuffers.
        bool prepares;
        // The result expected from WriteOutputPeriod after the failed wait. It can be true,
        // because a bad input ring does not stop the output from being written.
        bool outputWritable;
    };
    // An output ring of 2044 bytes is one 4-byte sample short of a period. An input ring of
    // exactly 256 bytes is refused too, so its capacity has to exceed the threshold. After
    // preparation even a larger capacity such as 65536 is an error, since it no longer matches the
    // one accepted earlier.
    const Case cases[] = {
        {"output capacity below one period", L"", true, L"ring-capacity=output:2044", nullptr, false, false},
        {"input capacity at the threshold", L"", true, L"ring-capacity=input:256", nullptr, false, false},
        {"input capacity below the threshold", L"", true, L"ring-capacity=input:100", nullptr, false, false},
        {"input capacity changed after preparation", L"", true, nullptr, L"ring-capacity=input:65536", true, true},
        {"output capacity changed after preparation", L"in=0x32", false, nullptr, L"ring-capacity=output:4096",
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(m_emulator.Reset());
        // On the heap so that it can be left behind if the wait blocks, as the thread would still
        // be using it.
        auto* channel = new CDeviceChannel(kDriverName);
        ASSERT_TRUE(Open(*channel, kPlainUnit, std::wstring(L"rate=48000 ") + c.units));
        ASSERT_TRUE(channel->Activate());
        if (c.faultBefore != nullptr) {
            ASSERT_TRUE(m_emulator.Fault(kPlainUnit, c.faultBefore)) << m_emulator.LastReply();
        }
        // Expected rather than asserted, because the cases go on after a refused preparation:
        // WaitPeriod must answer with an error there as well.
        EXPECT_EQ(channel->PrepareBuffers({2, kFrames, 4, c.hasInput, true, BufferSizePosition(kFrames), false, 32,
                                           32}),
                  c.prepares);
        if (c.faultAfter != nullptr) {
            ASSERT_TRUE(m_emulator.Fault(kPlainUnit, c.faultAfter)) << m_emulator.LastReply();
        }
        // Not signalled during the wait, so an answer of "stopped" cannot hide a missing error.
        const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        const std::optional<int> waited =
            ResultWithin<int>(kHangMs, [channel, stop] { return channel->WaitPeriod(0, stop); });
        if (!waited.has_value()) {
            // Let the blocked wait end (it answers 1) before failing the case.
            SetEvent(stop);
            ADD_FAILURE() << "WaitPeriod blocked";
            // Skips closing the event and deleting the channel, since the waiting thread may still
            // touch both.
            continue;
        }
        EXPECT_EQ(*waited, kPeriodError);
        EXPECT_EQ(channel->WriteOutputPeriod(0), c.outputWritable);
        CloseHandle(stop);
        delete channel;
    }
}

// Gives each test an active unit with two prepared periods of 256 frames in both directions.
// Streaming has not begun, so tests that need moving data call Start themselves.
class PreparedChannel : public DeviceChannel {
protected:
    void SetUp() override {
        // The base fixture comes first, since opening a unit needs the emulator.
        DeviceChannel::SetUp();
        ASSERT_TRUE(Open(m_channel, kPlainUnit, L"rate=48000"));
        ASSERT_TRUE(m_channel.Activate());
        ASSERT_TRUE(m_channel.PrepareBuffers({2, kFrames, 4, true, true, BufferSizePosition(kFrames), false, 32, 32}));
        // Manual reset, so once set it stays signalled for later waits too.
        m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    void TearDown() override {
        CloseHandle(m_stop);
        // Closes the channel while the emulator fixture is still up; the member's destructor would
        // run only after TearDown.
        m_channel.Close();
        DeviceChannel::TearDown();
    }
    static constexpr std::uint32_t kFrames = 256;
    CDeviceChannel m_channel{kDriverName};
    HANDLE m_stop = nullptr;
};

TEST_F(PreparedChannel, PeriodsArriveWhileStreaming) {
    ASSERT_TRUE(m_channel.Start());
    ASSERT_TRUE(m_channel.Arm());
    for (std::uint32_t i = 0; i < 40; ++i) {
        // The two periods take turns: even rounds use period 0, odd rounds period 1.
        const std::uint32_t period = i % 2;
        // Asserted so that a stalled stream ends the test at the first bad wait. Each round then
        // hands the input back before it writes the output of the same period.
        ASSERT_EQ(m_channel.WaitPeriod(period, m_stop), kPeriodReady) << i;
        ASSERT_TRUE(m_channel.ReleaseInputPeriod(period));
        ASSERT_TRUE(m_channel.WriteOutputPeriod(period));
    }
    EXPECT_TRUE(m_channel.Stop());
    const auto stats = m_emulator.Statistics(kPlainUnit);
    EXPECT_EQ(stats.at(L"input_overruns"), 0u);
    // At least 40 * 256 = 10240 frames; the unit may have delivered more between the last wait and
    // Stop, so an exact count would be wrong.
    EXPECT_GE(stats.at(L"input_frames"), 40u * kFrames);
}

TEST_F(PreparedChannel, TheStopEventEndsAWait) {
    // Set before the wait and without streaming, so the stop event is the only thing that can end
    // it.
    SetEvent(m_stop);
    EXPECT_EQ(m_channel.WaitPeriod(0, m_stop), kPeriodStopped);
}

TEST_F(PreparedChannel, ARaisedErrorFlagIsAStreamingErrorOnce) {
    ASSERT_TRUE(m_channel.Start());
    ASSERT_TRUE(m_emulator.Fault(kPlainUnit, L"ring-error=input"));
    EXPECT_EQ(m_channel.WaitPeriod(0, m_stop), kPeriodError);
    ASSERT_TRUE(m_emulator.ClearFaults(kPlainUnit));
    // Releasing the period succeeds after the failed wait, and the next wait on the same period is
    // normal again: the error is reported once and does not stick.
    ASSERT_TRUE(m_channel.ReleaseInputPeriod(0));
    EXPECT_EQ(m_channel.WaitPeriod(0, m_stop), kPeriodReady);
}

TEST_F(PreparedChannel, ACorruptRingHeaderIsAStreamingError) {
    ASSERT_TRUE(m_channel.Start());
    // Damages both headers, so the wait and the output write each have to detect it.
    ASSERT_TRUE(m_emulator.Fault(kPlainUnit, L"ring-corrupt=both")) << m_emulator.LastReply();
    EXPECT_EQ(m_channel.WaitPeriod(0, m_stop), kPeriodError);
    EXPECT_FALSE(m_channel.WriteOutputPeriod(0));
}

TEST_F(PreparedChannel, ReleaseBuffersFreesThePeriodsEvenWhenRefused) {
    ASSERT_TRUE(m_emulator.Fault(kPlainUnit, L"fail=RELEASE_BUFFERS"));
    // The unit's refusal is passed on as false, yet the periods are gone: the pointers are null
    // and later waits, releases and writes fail instead of using freed buffers.
    EXPECT_FALSE(m_channel.ReleaseBuffers());
    EXPECT_EQ(m_channel.InputPeriodData(0), nullptr);
    EXPECT_EQ(m_channel.OutputPeriodData(0), nullptr);
    EXPECT_EQ(m_channel.WaitPeriod(0, m_stop), kPeriodError);
    EXPECT_FALSE(m_channel.ReleaseInputPeriod(0));
    EXPECT_FALSE(m_channel.WriteOutputPeriod(0));
}

TEST_F(PreparedChannel, PeriodIndexesOutsideThePeriodsFail) {
    EXPECT_NE(m_channel.InputPeriodData(1), nullptr);
    // With two periods, index 2 is the first invalid one. It yields null or a failure, not an
    // exception as with channel names.
    EXPECT_EQ(m_channel.InputPeriodData(2), nullptr);
    EXPECT_EQ(m_channel.WaitPeriod(2, m_stop), kPeriodError);
    EXPECT_FALSE(m_channel.ReleaseInputPeriod(2));
    EXPECT_FALSE(m_channel.WriteOutputPeriod(2));
}

TEST_F(PreparedChannel, SilenceFillsThePeriods) {
    std::uint8_t* output = m_channel.OutputPeriodData(0);
    ASSERT_NE(output, nullptr);
    output[0] = 0x55;
    m_channel.FillSilence();
    EXPECT_EQ(output[0], 0x00);
    // Prepares again without a release in between, now with the seventh value true, which changes
    // the silence byte from 0x00 to 0x96.
    ASSERT_TRUE(m_channel.PrepareBuffers({2, kFrames, 4, true, true, BufferSizePosition(kFrames), true, 32, 32}));
    // The last byte of the second period, at 256 * 8 - 1 = 2047. No FillSilence call precedes it,
    // so preparation itself has to fill the periods to their end.
    EXPECT_EQ(m_channel.OutputPeriodData(1)[kFrames * 8 - 1], 0x96);
}

} // namespace
