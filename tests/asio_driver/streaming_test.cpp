// The streaming engine through the driver loaded as hosts load it, against
// emulated units: buffer switches and their time information, start and stop,
// the output rules, Recovery, stops and rate changes from inside a buffer
// switch, sample widths, and the sample-exact loopback.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "buffer_infos.h"
#include "driver_description.h"
#include "emulator_fixture.h"
#include "fault_bench.h"
#include "loopback_check.h"
#include "registered_driver.h"
#include "sync/settings_notice.h"
#include "test_host.h"

namespace {

using namespace DriverTest;

const std::wstring kUnit = L"ROOT\\MEDIA\\9&S0";
// The buffer-size setting's first and last steps.
constexpr DWORD kSmallestIndex = 0;
constexpr DWORD kLargestIndex = 5;
constexpr double kDsd64Rate = 2822400;
// The emulated units' samples are 32 bits wide unless a test says otherwise.
constexpr std::uint32_t kSampleBytes = 4;
// Each channel's double buffer.
constexpr std::uint32_t kHalves = 2;
// Silence in each byte of a sample.
constexpr std::uint8_t kPcmSilence = 0x00;
constexpr std::uint8_t kDsdSilence = 0x96;
// Tests that check every sample use a unit that tolerates a late host as the
// fault tests' units do (20 ms by default): on a shared machine without
// real-time scheduling a thread can be kept from running for hundreds of
// milliseconds, and that is not what they measure.
const std::wstring kTolerantUnit = kBenchUnitSettings;
// The rate every test starts at.
constexpr DWORD kRate = 44100;
// The time code runs this far ahead of the sample position.
constexpr unsigned long kTimeCodeLeadSeconds = 600;
// The time flags of every switch: system time, sample position and rate valid.
constexpr unsigned long kTimeFlags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;

class Streaming : public TestSupport::CEmulatorTest {
protected:
    void SetUp() override {
        CEmulatorTest::SetUp();
        StoreSamplingRate(kRate);
        StoreBufferSizeIndex(3);
        CTestHost::Instance().Reset();
    }
    void TearDown() override {
        if (m_driver) {
            m_driver->stop();
        }
        m_driver.Reset();
        CTestHost::Instance().Reset();
        CEmulatorTest::TearDown();
    }

    void Init(const std::wstring& unitSettings = L"") {
        AddUnit(kUnit, unitSettings);
        ASSERT_EQ(CreateDriver(m_driver), S_OK);
        ASSERT_EQ(m_driver->init(nullptr), ASIOTrue) << ErrorMessage(m_driver.Get());
    }

    long PreferredSize() {
        long minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
        EXPECT_EQ(m_driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity), ASE_OK);
        return preferred;
    }

    // Buffers for every channel at the preferred size (or `size`).
    void CreateAll(long size = 0) {
        long inputs = 0, outputs = 0;
        ASSERT_EQ(m_driver->getChannels(&inputs, &outputs), ASE_OK);
        m_inputs = inputs;
        m_infos = EveryChannel(inputs, outputs);
        CreateFor(m_infos, size);
    }

    void CreateFor(std::vector<ASIOBufferInfo>& infos, long size = 0) {
        m_size = size != 0 ? size : PreferredSize();
        ASSERT_EQ(m_driver->createBuffers(infos.data(), static_cast<long>(infos.size()), m_size,
                                          CTestHost::Instance().Callbacks()),
                  ASE_OK);
    }

    // Waits until the host has seen `count` switches in all.
    bool AwaitSwitches(std::uint64_t count) {
        return AwaitCondition([count] { return CTestHost::Instance().Switches() >= count; });
    }

    std::uint64_t Stat(const wchar_t* name) {
        const auto stats = m_emulator.Statistics(kUnit);
        const auto found = stats.find(name);
        return found == stats.end() ? 0 : found->second;
    }

    CComRef<IASIO> m_driver;
    std::vector<ASIOBufferInfo> m_infos;
    long m_inputs = 0;
    long m_size = 0;
};

double Samples(const ASIOSamples& samples) { return samples.hi * 4294967296.0 + samples.lo; }

TEST_F(Streaming, SwitchesAlternateHalvesAndAdvanceOneBufferEach) {
    CTestHost::Instance().Reset(kHostEngineVersion, 1);
    Init();
    CreateAll();
    ASSERT_EQ(m_driver->start(), ASE_OK);
    ASSERT_TRUE(AwaitSwitches(8));
    ASSERT_EQ(m_driver->stop(), ASE_OK);
    const std::vector<SwitchRecord> record = CTestHost::Instance().Recorded();
    ASSERT_GE(record.size(), 8u);
    for (std::size_t i = 0; i < record.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(record[i].withTimeInfo);
        EXPECT_EQ(record[i].index, static_cast<long>(i % 2));
        EXPECT_EQ(Samples(record[i].time.timeInfo.samplePosition), static_cast<double>((i + 1) * m_size));
        EXPECT_EQ(record[i].time.timeInfo.flags, kTimeFlags);
        EXPECT_EQ(record[i].time.timeInfo.sampleRate, static_cast<double>(kRate));
    }
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    ASSERT_EQ(m_driver->getSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_GE(Samples(position), static_cast<double>(record.size() * m_size));
    EXPECT_GT(stamp.lo + stamp.hi, 0u);
}

TEST_F(Streaming, AHostWithoutTimeInfoGetsBufferSwitch) {
    CTestHost::Instance().Reset(kHostEngineVersion, 0);
    Init();
    CreateAll();
    ASSERT_EQ(m_driver->start(), ASE_OK);
    ASSERT_TRUE(AwaitSwitches(4));
    ASSERT_EQ(m_driver->stop(), ASE_OK);
    const std::vector<SwitchRecord> record = CTestHost::Instance().Recorded();
    for (std::size_t i = 0; i < record.size(); ++i) {
        EXPECT_FALSE(record[i].withTimeInfo) << i;
        EXPECT_EQ(record[i].index, static_cast<long>(i % 2)) << i;
    }
}

TEST_F(Streaming, ClockSourceChangeIsReportedOnce) {
    CTestHost::Instance().Reset(kHostEngineVersion, 1);
    Init();
    CreateAll();
    ASSERT_EQ(m_driver->setClockSource(0), ASE_OK);
    ASSERT_EQ(m_driver->start(), ASE_OK);
    ASSERT_TRUE(AwaitSwitches(3));
    ASSERT_EQ(m_driver->stop(), ASE_OK);
    const std::vector<SwitchRecord> record = CTestHost::Instance().Recorded();
    EXPECT_EQ(record[0].time.timeInfo.flags, kTimeFlags | kClockSourceChanged);
    EXPECT_EQ(record[1].time.timeInfo.flags, kTimeFlags);
    EXPECT_EQ(record[2].time.timeInfo.flags, kTimeFlags);
}

TEST_F(Streaming, TheTimeCodeRunsTenMinutesAhead) {
    CTestHost::Instance().Reset(kHostEngineVersion, 1);
    Init();
    CreateAll();
    ASSERT_EQ(m_driver->future(kAsioEnableTimeCodeRead, nullptr), ASE_SUCCESS);
    ASSERT_EQ(m_driver->start(), ASE_OK);
    ASSERT_TRUE(AwaitSwitches(3));
    ASSERT_EQ(m_driver->stop(), ASE_OK);
    for (const SwitchRecord& switched : CTestHost::Instance().Recorded()) {
        EXPECT_EQ(switched.time.timeCode.timeCodeSamples.hi, 0u);
        EXPECT_EQ(switched.time.timeCode.timeCodeSamples.lo,
                  kRate * kTimeCodeLeadSeconds + switched.time.timeInfo.samplePosition.lo);
        EXPECT_EQ(switched.time.timeCode.flags, static_cast<unsigned long>(kTcValid | kTcRunning));
    }
}

// A time code is valid only while the host reads it: before it asks for it and
// after it turns reading off, no switch may pass a code off as current.
TEST_F(Streaming, TheTimeCodeIsValidOnlyWhileTheHostReadsIt) {
    CTestHost::Instance().Reset(kHostEngineVersion, 1);
    Init();
    CreateAll();
    ASSERT_EQ(m_driver->start(), ASE_OK);
    ASSERT_TRUE(AwaitSwitches(4));
    // Switches counted before a call began it entirely before the call; those
    // after the count once it returned begin after it; the ones between may go
    // either way.
    const auto around = [](auto&& call) {
        const std::uint64_t before = CTestHost::Instance().Switches();
        call();
        return std::make_pair(before, CTestHost::Instance().Switches());
    };
    const auto enabled = around([&] { EXPECT_EQ(m_driver->future(kAsioEnableTimeCodeRead, nullptr), ASE_SUCCESS); });
    ASSERT_TRUE(AwaitSwitches(enabled.second + 5));
    const auto disabled = around([&] { EXPECT_EQ(m_driver->future(kAsioDisableTimeCodeRead, nullptr), ASE_SUCCESS); });
    ASSERT_TRUE(AwaitSwitches(disabled.second + 5));
    ASSERT_EQ(m_driver->stop(), ASE_OK);
    const std::vector<SwitchRecord> record = CTestHost::Instance().Recorded();
    ASSERT_GE(record.size(), disabled.second + 5);
    for (std::size_t i = 0; i < record.size(); ++i) {
        const bool either = (i >= enabled.first && i <= enabled.second) || (i >= disabled.first && i <= disabled.second);
        if (either) {
            continue;
        }
        const ASIOTime& time = record[i].time;
        const bool valid = (time.timeCode.flags & kTcValid) != 0;
        EXPECT_EQ(valid, i > enabled.second && i < disabled.first) << "switch " << i;
        if (valid) {
            EXPECT_EQ(time.timeCode.timeCodeSamples.lo, kRate * kTimeCodeLeadSeconds + time.timeInfo.samplePosition.lo)
                << "switch " << i;
        }
    }
}

TEST_F(Streaming, StopWhilePreparedChangesNothingAndStartBeginsAtZero) {
    CTestHost::Instance().Reset(kHostEngineVersion, 1);
    Init();
    CreateAll();
    EXPECT_EQ(m_driver->stop(), ASE_OK);
    ASSERT_EQ(m_driver->start(), ASE_OK);
    ASSERT_TRUE(AwaitSwitches(6));
    ASSERT_EQ(m_driver->stop(), ASE_OK);
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    ASSERT_EQ(m_driver->getSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_GE(Samples(position), 6.0 * m_size);

    CTestHost::Instance().Reset(kHostEngineVersion, 1);
    ASSERT_EQ(m_driver->start(), ASE_OK);
    ASSERT_TRUE(AwaitSwitches(1));
    ASSERT_EQ(m_driver->stop(), ASE_OK);
    const std::vector<SwitchRecord> record = CTestHost::Instance().Recorded();
    EXPECT_EQ(record[0].index, 0);
    EXPECT_EQ(Samples(record[0].time.timeInfo.samplePosition), static_cast<double>(m_size));
}

TEST_F(Streaming, AnOutputOnlyUnitGetsItsPeriodsBeforeTheFirstWait) {
    // 64 frames at 96000 Hz: three periods hold 2 ms.
    StoreSamplingRate(96000);
    StoreBufferSizeIndex(0);
    Init(L"in=0x32 out=2x32");
    CreateAll();
    ASSERT_EQ(m_size, 64);
    std::vector<std::uint64_t> armsSeen;
    CTestHost::Instance().OnSwitch([&](long) {
        if (armsSeen.size() < 6) {
            armsSeen.push_back(Stat(L"request_ARM"));
        }
    });
    ASSERT_EQ(m_driver->start(), ASE_OK);
    ASSERT_TRUE(AwaitSwitches(6));
    ASSERT_EQ(m_driver->stop(), ASE_OK);
    ASSERT_EQ(armsSeen.size(), 6u);
    EXPECT_EQ(armsSeen[0], 0u);
    EXPECT_EQ(armsSeen[1], 0u);
    EXPECT_EQ(armsSeen[2], 0u);
    EXPECT_EQ(armsSeen[3], 1u) << "the fourth switch follows the first wait";
}

// Runs a loopback check over every channel pair for `milliseconds`.
struct LoopbackRun {
    LoopbackRun(IASIO* driver, std::vector<ASIOBufferInfo>& infos, std::uint32_t channels, std::uint32_t frames,
                std::uint32_t bytes, std::uint8_t silence, bool callOutputReady)
        : driver(driver), infos(infos), frames(frames), check(channels, bytes, silence),
          outputReady(callOutputReady) {}

    void Switch(long half) {
        const std::uint64_t first = switches * frames;
        for (const ASIOBufferInfo& info : infos) {
            auto* buffer = static_cast<std::uint8_t*>(info.buffers[half]);
            if (info.isInput) {
                check.CheckInput(static_cast<std::uint32_t>(info.channelNum), first, frames, buffer);
            } else {
                check.FillOutput(static_cast<std::uint32_t>(info.channelNum), first, frames, buffer);
            }
        }
        ++switches;
        if (outputReady) {
            driver->outputReady();
        }
    }

    IASIO* driver;
    std::vector<ASIOBufferInfo>& infos;
    std::uint32_t frames;
    CLoopbackCheck check;
    bool outputReady;
    std::uint64_t switches = 0;
};

// Both output halves carry a marker before start. A host that never calls
// outputReady has the half it filled in the previous switch sent, so the units
// first hear the marker of half 1 (filled "before" the first switch), then the
// host's sequence; one that calls outputReady has the half just filled sent,
// so no marker is ever heard.
class StreamingOutputReady : public Streaming, public ::testing::WithParamInterface<bool> {};

TEST_P(StreamingOutputReady, SendsTheHalfJustFilled) {
    const bool callsOutputReady = GetParam();
    // Channels from kMarkerChannel up of the check are sequences no output sends.
    constexpr std::uint32_t kMarkerChannel = 8;
    constexpr std::uint32_t kHeardPeriods = 4;
    CTestHost::Instance().Reset(kHostEngineVersion, 0);
    Init(kTolerantUnit);
    CreateAll();
    const auto frames = static_cast<std::uint32_t>(m_size);
    const CLoopbackCheck marker(2 * kMarkerChannel, kSampleBytes, kPcmSilence);
    for (const ASIOBufferInfo& info : m_infos) {
        if (!info.isInput) {
            for (std::uint32_t half = 0; half < kHalves; ++half) {
                marker.FillOutput(static_cast<std::uint32_t>(info.channelNum) + kMarkerChannel, half * frames, frames,
                                  static_cast<std::uint8_t*>(info.buffers[half]));
            }
        }
    }
    LoopbackRun run(m_driver.Get(), m_infos, static_cast<std::uint32_t>(m_inputs), frames, kSampleBytes, kPcmSilence,
                    callsOutputReady);
    // The first non-silent frames on input 0, kept aside before the check sees them.
    std::vector<std::uint32_t> heard;
    heard.reserve(kHeardPeriods * frames);
    CTestHost::Instance().OnSwitch([&](long half) {
        const auto* input = static_cast<const std::uint32_t*>(m_infos[0].buffers[half]);
        for (std::uint32_t i = 0; i < frames && heard.size() < kHeardPeriods * frames; ++i) {
            if (input[i] != 0 || !heard.empty()) {
                heard.push_back(input[i]);
            }
        }
        run.Switch(half);
    });
    ASSERT_EQ(m_driver->start(), ASE_OK);
    ASSERT_TRUE(AwaitSwitches(200));
    ASSERT_EQ(m_driver->stop(), ASE_OK);
    ASSERT_EQ(heard.size(), kHeardPeriods * frames);
    std::uint32_t markerFrames = 0;
    while (markerFrames < heard.size() &&
           heard[markerFrames] == marker.Sample(kMarkerChannel, frames + markerFrames)) {
        ++markerFrames;
    }
    EXPECT_EQ(markerFrames, callsOutputReady ? 0u : frames);
    EXPECT_EQ(heard[markerFrames], run.check.Sample(0, 0)) << "the host's sequence does not follow";
    if (!callsOutputReady) {
        // The check counted the marker as wrong samples: count only from the sequence on.
        return;
    }
    EXPECT_TRUE(run.check.LagsAgree());
    EXPECT_EQ(run.check.Lost() + run.check.Wrong(), 0u);
    EXPECT_GT(run.check.Verified(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Hosts, StreamingOutputReady, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& host) {
                             return std::string(host.param ? "CallsOutputReady" : "NeverCallsOutputReady");
                         });

TEST_F(Streaming, OutputChannelsWithoutBuffersStaySilent) {
    CTestHost::Instance().Reset(kHostEngineVersion, 0);
    Init(kTolerantUnit);
    std::vector<ASIOBufferInfo> infos = {{ASIOTrue, 0, {}}, {ASIOTrue, 1, {}}, {ASIOFalse, 0, {}}};
    CreateFor(infos);
    LoopbackRun run(m_driver.Get(), infos, 1, static_cast<std::uint32_t>(m_size), 4, 0, false);
    bool secondInputSilent = true;
    CTestHost::Instance().OnSwitch([&](long half) {
        const auto* second = static_cast<const std::uint8_t*>(infos[1].buffers[half]);
        for (long i = 0; i < m_size * 4; ++i) {
            secondInputSilent = secondInputSilent && second[i] == 0;
        }
        // Input 1 is not checked against a sequence: nothing was sent on output 1.
        run.check.CheckInput(0, run.switches * m_size, static_cast<std::uint32_t>(m_size),
                             static_cast<std::uint8_t*>(infos[0].buffers[half]));
        run.check.FillOutput(0, run.switches * m_size, static_cast<std::uint32_t>(m_size),
                             static_cast<std::uint8_t*>(infos[2].buffers[half]));
        ++run.switches;
    });
    ASSERT_EQ(m_driver->start(), ASE_OK);
    ASSERT_TRUE(AwaitSwitches(100));
    ASSERT_EQ(m_driver->stop(), ASE_OK);
    EXPECT_GE(run.check.Lag(0), 0) << "output 0 never came back";
    EXPECT_EQ(run.check.Lost() + run.check.Wrong(), 0u);
    EXPECT_TRUE(secondInputSilent) << "output 1 carried something";
}

TEST_F(Streaming, ARingErrorRestartsTheStream) {
    Init();
    CreateAll();
    ASSERT_EQ(m_driver->start(), ASE_OK);
    ASSERT_TRUE(AwaitSwitches(20));
    const std::uint64_t startsBefore = Stat(L"starts");
    ASSERT_TRUE(m_emulator.Fault(kUnit, L"ring-error=input"));
    const std::uint64_t switchesAtError = CTestHost::Instance().Switches();
    ASSERT_TRUE(AwaitSwitches(switchesAtError + 50)) << "the stream did not come back";
    EXPECT_GE(Stat(L"request_QUERY_RESTART"), 1u);
    EXPECT_GE(Stat(L"request_STOP"), 1u);
    EXPECT_GT(Stat(L"starts"), startsBefore);
    EXPECT_EQ(CTestHost::Instance().ResetRequests(), 0);
    EXPECT_EQ(m_driver->stop(), ASE_OK);
}

TEST_F(Streaming, AUnitThatWillNotRestartAsksTheHostToReset) {
    Init(L"restart=0");
    CreateAll();
    ASSERT_EQ(m_driver->start(), ASE_OK);
    ASSERT_TRUE(AwaitSwitches(20));
    ASSERT_TRUE(m_emulator.Fault(kUnit, L"ring-error=input"));
    ASSERT_TRUE(AwaitCondition([] { return CTestHost::Instance().ResetRequests() >= 1; }));
    ::Sleep(200);
    EXPECT_EQ(CTestHost::Instance().ResetRequests(), 1);
    const std::uint64_t after = CTestHost::Instance().Switches();
    ::Sleep(200);
    EXPECT_EQ(CTestHost::Instance().Switches(), after) << "switches went on after the reset request";
    EXPECT_EQ(m_driver->stop(), ASE_OK);
    // The reset request carried the rate flag: start waits for disposeBuffers.
    EXPECT_EQ(m_driver->start(), ASE_NotPresent);
}

TEST_F(Streaming, StopReturnsPromptlyFromAStalledUnit) {
    Init();
    CreateAll();
    ASSERT_EQ(m_driver->start(), ASE_OK);
    ASSERT_TRUE(AwaitSwitches(10));
    ASSERT_TRUE(m_emulator.Fault(kUnit, L"stall"));
    ::Sleep(100);
    const ULONGLONG before = ::GetTickCount64();
    EXPECT_EQ(m_driver->stop(), ASE_OK);
    EXPECT_LT(::GetTickCount64() - before, kPromptMs);
    EXPECT_EQ(CTestHost::Instance().ResetRequests(), 0) << "the streaming thread had to be terminated";
}

TEST_F(Streaming, StopFromInsideTheBufferSwitchReturnsPromptly) {
    Init();
    CreateAll();
    std::atomic<ULONGLONG> stopTook{0};
    std::atomic<long> stopResult{1};
    CTestHost::Instance().OnSwitch([&](long) {
        if (CTestHost::Instance().Switches() == 5) {
            const ULONGLONG before = ::GetTickCount64();
            stopResult = m_driver->stop();
            stopTook = ::GetTickCount64() - before + 1;
        }
    });
    ASSERT_EQ(m_driver->start(), ASE_OK);
    ASSERT_TRUE(AwaitCondition([&] { return stopTook.load() != 0; }));
    EXPECT_EQ(stopResult.load(), ASE_OK);
    EXPECT_LT(stopTook.load(), kPromptMs);
    ::Sleep(200);
    EXPECT_EQ(CTestHost::Instance().Switches(), 5u) << "switches went on after the stop";
    // The stream can start again, from another thread.
    CTestHost::Instance().Reset();
    ASSERT_EQ(m_driver->start(), ASE_OK);
    EXPECT_TRUE(AwaitSwitches(5));
    EXPECT_EQ(m_driver->stop(), ASE_OK);
    EXPECT_EQ(m_driver->disposeBuffers(), ASE_OK);
}

TEST_F(Streaming, ARateChangeWhileRunningDoesNotWaitForTheHostsLockedCalls) {
    CTestHost::Instance().Reset(kHostEngineVersion, 0);
    // Index 5 offers 512 frames at both rates: the new rate needs no other buffers.
    StoreBufferSizeIndex(5);
    Init();
    CreateAll();
    std::atomic<long> rateCalls{0};
    CTestHost::Instance().OnSwitch([&](long) {
        ASIOSampleRate rate = 0;
        m_driver->getSampleRate(&rate);
        ++rateCalls;
    });
    ASSERT_EQ(m_driver->start(), ASE_OK);
    ASSERT_TRUE(AwaitSwitches(10));
    const ULONGLONG before = ::GetTickCount64();
    EXPECT_EQ(m_driver->setSampleRate(48000), ASE_OK);
    EXPECT_LT(::GetTickCount64() - before, kPromptMs);
    EXPECT_EQ(CTestHost::Instance().ResetRequests(), 0) << "the streaming thread had to be terminated";
    ASIOSampleRate rate = 0;
    EXPECT_EQ(m_driver->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 48000.0);
    EXPECT_EQ(StoredSamplingRate(), 48000u);
    // The stream runs again at the new rate.
    const std::uint64_t restarted = CTestHost::Instance().Switches();
    EXPECT_TRUE(AwaitSwitches(restarted + 10));
    EXPECT_EQ(m_driver->stop(), ASE_OK);
}

TEST_F(Streaming, StartRefusesABufferSizeTheRateDoesNotOffer) {
    Init();
    // 192 frames appear in no row.
    CreateAll(192);
    EXPECT_EQ(m_driver->start(), ASE_InvalidMode);
    EXPECT_EQ(CTestHost::Instance().ResetRequests(), 1);
}

TEST_F(Streaming, AChangedBufferSizeSettingAsksForAResetAndStillRuns) {
    Init();
    CreateAll();
    ASSERT_EQ(m_size, 256);
    StoreBufferSizeIndex(5);
    ASSERT_TRUE(NotifySettingsChanged());
    ASSERT_TRUE(AwaitCondition([] { return CTestHost::Instance().ResetRequests() >= 1; }));
    ASSERT_EQ(m_driver->start(), ASE_OK);
    EXPECT_EQ(CTestHost::Instance().ResetRequests(), 2);
    EXPECT_TRUE(AwaitSwitches(10));
    EXPECT_EQ(m_driver->stop(), ASE_OK);
}

TEST_F(Streaming, StartRefusesUnitsWhoseLayoutChangedUnderTheBuffers) {
    // A host without asioMessage never learns of the rate change.
    CTestHost::Instance().Reset(kHostEngineVersion, 0, false);
    Init(L"format=48000:4x32:4x32");
    CreateAll();
    ASSERT_EQ(m_driver->setSampleRate(48000), ASE_OK);
    EXPECT_EQ(m_driver->start(), ASE_NotPresent);
    ASSERT_EQ(m_driver->setSampleRate(kRate), ASE_OK);
    EXPECT_EQ(m_driver->start(), ASE_OK);
    EXPECT_TRUE(AwaitSwitches(5));
}

// Each width, both ways. The counter signal (input channel c of frame n carries
// n + c in the sample's width) shows every input buffer holds its channel's
// numbers, consecutive; the loopback signal shows every output's samples reach
// the units' channel of the same number, byte for byte.
class StreamingWidth : public Streaming, public ::testing::WithParamInterface<std::uint32_t> {
protected:
    static constexpr long kChannels = 3;
    std::uint32_t Bytes() const { return GetParam() / kBitsPerByte; }
    // The unit's channels at the row's width.
    std::wstring Layout() const {
        const std::wstring channels = std::to_wstring(kChannels) + L"x" + std::to_wstring(GetParam());
        return L"in=" + channels + L" out=" + channels;
    }

    static constexpr std::uint32_t kBitsPerByte = 8;
};

TEST_P(StreamingWidth, EveryInputBufferHoldsItsChannelsSamples) {
    const std::uint32_t bits = GetParam();
    const std::uint32_t bytes = Bytes();
    Init(L"signal=counter " + Layout() + L" " + kTolerantUnit);
    CreateAll();
    const std::uint64_t mask = bits == 32 ? 0xFFFFFFFFull : (1ull << bits) - 1;
    std::uint64_t wrong = 0;
    std::uint64_t checked = 0;
    CTestHost::Instance().OnSwitch([&](long half) {
        std::uint64_t first = 0;
        for (long c = 0; c < m_inputs; ++c) {
            const auto* buffer = static_cast<const std::uint8_t*>(m_infos[c].buffers[half]);
            for (long i = 0; i < m_size; ++i) {
                std::uint64_t value = 0;
                std::memcpy(&value, buffer + i * bytes, bytes);
                if (c == 0 && i == 0) {
                    first = value;
                }
                wrong += value != ((first + i + c) & mask) ? 1 : 0;
                ++checked;
            }
        }
    });
    ASSERT_EQ(m_driver->start(), ASE_OK);
    ASSERT_TRUE(AwaitSwitches(20));
    ASSERT_EQ(m_driver->stop(), ASE_OK);
    EXPECT_EQ(wrong, 0u) << "counter";
    EXPECT_GT(checked, 0u);
}

TEST_P(StreamingWidth, EveryOutputReachesItsChannelByteForByte) {
    Init(Layout() + L" " + kTolerantUnit);
    CreateAll();
    LoopbackRun run(m_driver.Get(), m_infos, kChannels, static_cast<std::uint32_t>(m_size), Bytes(), kPcmSilence,
                    false);
    CTestHost::Instance().OnSwitch([&run](long half) { run.Switch(half); });
    ASSERT_EQ(m_driver->start(), ASE_OK);
    ASSERT_TRUE(AwaitSwitches(60));
    ASSERT_EQ(m_driver->stop(), ASE_OK);
    EXPECT_TRUE(run.check.LagsAgree()) << "loopback";
    EXPECT_EQ(run.check.Lost() + run.check.Wrong(), 0u) << "loopback";
    EXPECT_GT(run.check.Verified(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Widths, StreamingWidth, ::testing::Values(16u, 24u, 32u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& width) {
                             return "Bits" + std::to_string(width.param);
                         });

// Every output channel carries a sequence of its own; every input must return
// it sample-exact, every frame once, in order, with one lag, for 10 s, while
// the units count no overrun and no underrun.
struct LoopbackCase {
    const char* name; // the row's name in the test's name
    const char* what;
    DWORD rate;
    DWORD index;
    bool dsd;
};

const LoopbackCase kLoopbackCases[] = {
    {"Pcm44100Smallest", "44100 Hz, smallest buffer", 44100, kSmallestIndex, false},
    {"Pcm48000Smallest", "48000 Hz, smallest buffer", 48000, kSmallestIndex, false},
    {"Pcm96000Smallest", "96000 Hz, smallest buffer", 96000, kSmallestIndex, false},
    {"Pcm88200Largest", "88200 Hz, largest buffer", 88200, kLargestIndex, false},
    {"Dsd64Smallest", "DSD64, smallest buffer", 44100, kSmallestIndex, true},
};

void PrintTo(const LoopbackCase& c, std::ostream* out) { *out << c.what; }

class StreamingLoopback : public Streaming, public ::testing::WithParamInterface<LoopbackCase> {};

TEST_P(StreamingLoopback, IsSampleExact) {
    const LoopbackCase& c = GetParam();
    constexpr DWORD kRunMs = 10000;
    CTestHost::Instance().Reset(kHostEngineVersion, 1);
    StoreSamplingRate(c.rate);
    StoreBufferSizeIndex(c.index);
    Init(kTolerantUnit);
    if (c.dsd) {
        ASIOIoFormat format{};
        format.FormatType = kASIODSDFormat;
        ASSERT_EQ(m_driver->future(kAsioSetIoFormat, &format), ASE_SUCCESS);
        ASSERT_EQ(m_driver->setSampleRate(kDsd64Rate), ASE_OK);
    }
    CreateAll();
    const std::uint32_t frames = static_cast<std::uint32_t>(c.dsd ? m_size / kDsdSamplesPerFrame : m_size);
    LoopbackRun run(m_driver.Get(), m_infos, static_cast<std::uint32_t>(m_inputs), frames, kSampleBytes,
                    c.dsd ? kDsdSilence : kPcmSilence, false);
    CTestHost::Instance().OnSwitch([&run](long half) { run.Switch(half); });
    m_emulator.Statistics(kUnit, true);
    ASSERT_EQ(m_driver->start(), ASE_OK);
    ::Sleep(kRunMs);
    ASSERT_EQ(m_driver->stop(), ASE_OK);
    const auto stats = m_emulator.Statistics(kUnit);
    const double unitRate = c.dsd ? kDsd64Rate / kDsdSamplesPerFrame : c.rate;
    // Every frame of the run on both channels, less what was still on its way back.
    const double expected = 2 * unitRate * kRunMs / 1000.0;
    EXPECT_EQ(run.check.Lost() + run.check.Wrong(), 0u);
    EXPECT_TRUE(run.check.LagsAgree());
    EXPECT_GT(static_cast<double>(run.check.Verified()), 0.8 * expected);
    EXPECT_EQ(stats.at(L"input_overruns"), 0u);
    EXPECT_EQ(stats.at(L"output_underruns"), 0u);
    std::printf("  %s: lag %lld frames, %llu frames verified, %llu switches, %llu restarts, "
                "%llu overruns, %llu underruns\n",
                c.what, static_cast<long long>(run.check.Lag(0)),
                static_cast<unsigned long long>(run.check.Verified()),
                static_cast<unsigned long long>(run.switches),
                static_cast<unsigned long long>(Stat(L"request_QUERY_RESTART")),
                static_cast<unsigned long long>(stats.at(L"input_overruns")),
                static_cast<unsigned long long>(stats.at(L"output_underruns")));
    // What a glitch looked like, if there was one.
    PrintDepartures(c.what, run.check);
}

INSTANTIATE_TEST_SUITE_P(Rows, StreamingLoopback, ::testing::ValuesIn(kLoopbackCases),
                         [](const ::testing::TestParamInfo<LoopbackCase>& row) { return std::string(row.param.name); });

} // namespace
