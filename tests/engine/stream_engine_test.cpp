// The streaming engine on a set of two emulated units: channels are numbered
// across the units, and every host channel carries exactly its own samples
// through both units' rings and back.
#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <string>
#include <vector>

#include "buffer_infos.h"
#include "device/device_set.h"
#include "driver/driver_identity.h"
#include "emulator_fixture.h"
#include "engine/stream_engine.h"
#include "host/host_door.h"
#include "host_callbacks.h"
#include "loopback_check.h"
#include "sync/dropout_section.h"

namespace {

using TestSupport::CEmulatorTest;

const std::wstring kUnits[] = {L"ROOT\\MEDIA\\8&E0", L"ROOT\\MEDIA\\8&E1"};
// The two units' channels together, each way (2 + 3), 24-bit samples.
constexpr long kChannelsEachWay = 5;
constexpr std::uint32_t kSampleBytes = 3;
constexpr std::uint32_t kFrames = 256;
constexpr std::uint32_t kPeriods = 2;
// Enough switches for every sequence to come back many times over.
constexpr std::uint64_t kSwitches = 200;
// Only a hang takes this long.
constexpr ULONGLONG kHangMs = 30000;

// The host: every output carries its channel's sequence, every input is checked.
class CLoopbackSwitches : public CHostCallbacks {
public:
    CLoopbackSwitches(std::vector<ASIOBufferInfo>& infos, CLoopbackCheck& check)
        : CHostCallbacks(HostAnswers{kHostEngineVersion, 0, true, true}), m_infos(infos), m_check(check) {}
    std::uint64_t Switches() const { return m_switches.load(); }
    int Resets() const { return m_resets.load(); }
    int Resyncs() const { return m_resyncs.load(); }

private:
    void OnBufferSwitch(long half, const ASIOTime* /*time*/) override {
        const std::uint64_t first = m_switches.load() * kFrames;
        for (const ASIOBufferInfo& info : m_infos) {
            // Global channel numbers: unit 0's channels first, then unit 1's.
            const auto channel = static_cast<std::uint32_t>(info.channelNum);
            auto* buffer = static_cast<std::uint8_t*>(info.buffers[half]);
            if (info.isInput) {
                m_check.CheckInput(channel, first, kFrames, buffer);
            } else {
                m_check.FillOutput(channel, first, kFrames, buffer);
            }
        }
        ++m_switches;
    }
    void OnResetRequest() override { ++m_resets; }
    void OnResyncRequest() override { ++m_resyncs; }

    std::vector<ASIOBufferInfo>& m_infos;
    CLoopbackCheck& m_check;
    std::atomic<std::uint64_t> m_switches{0};
    std::atomic<int> m_resets{0};
    std::atomic<int> m_resyncs{0};
};

class Engine : public CEmulatorTest {};

TEST_F(Engine, TwoUnitsActAsOneDevice) {
    CDeviceSet units(kDriverName);
    // Both tolerate a streaming thread 100 ms late: on a busy shared machine a
    // thread can be kept from running that long, and the test is about channels.
    const std::wstring settings[] = {L"in=2x24 out=2x24 slack=100", L"in=3x24 out=3x24 slack=100"};
    for (std::size_t i = 0; i < std::size(kUnits); ++i) {
        const std::wstring path = AddUnit(kUnits[i], settings[i]);
        ASSERT_TRUE(units.OpenDevice(path.c_str(), kUnits[i].c_str(), L"ORVANE N6")) << i;
    }
    ASSERT_TRUE(units.Activate());
    std::vector<ASIOBufferInfo> infos = EveryChannel(kChannelsEachWay, kChannelsEachWay);
    BufferShape shape;
    shape.inputCount = kChannelsEachWay;
    shape.outputCount = kChannelsEachWay;
    shape.bufferFrames = kFrames;
    shape.bytesPerSample = kSampleBytes;
    StreamGeometry geometry;
    geometry.m_bufferFrames = kFrames;
    geometry.m_periodFrames = kFrames;
    geometry.m_periodCount = kPeriods;
    geometry.m_hostBufferSize = kFrames;
    geometry.hasInputs = true;
    CHostDoor door;
    CDropoutSection dropouts;
    CStreamEngine engine(units, door, dropouts);
    ASSERT_TRUE(engine.IsReady());
    ASSERT_EQ(engine.Prepare(infos.data(), static_cast<long>(infos.size()), shape, geometry), ASE_OK);
    // Host input 3 is unit 1's input 1: unit 0 has two.
    EXPECT_EQ(engine.Prepared()->m_hostBuffers.m_inputMap[3].unit, 1u);
    EXPECT_EQ(engine.Prepared()->m_hostBuffers.m_inputMap[3].channel, 1u);
    PeriodSetup setup;
    setup.periodCount = kPeriods;
    setup.framesPerPeriod = kFrames;
    setup.bytesPerSample = kSampleBytes;
    setup.hasInput = true;
    setup.hasOutput = true;
    setup.bufferSizePosition = BufferSizePosition(kFrames);
    ASSERT_TRUE(units.PrepareBuffers(setup));

    CLoopbackCheck check(kChannelsEachWay, kSampleBytes, 0);
    CLoopbackSwitches loopback(infos, check);
    ASIOCallbacks* const callbacks = loopback.Callbacks();
    door.Open(*callbacks, CHostDoor::Ask(callbacks));

    ASSERT_EQ(engine.Start(true), StreamStart::Started);
    const ULONGLONG deadline = ::GetTickCount64() + kHangMs;
    while (loopback.Switches() < kSwitches && ::GetTickCount64() < deadline) {
        ::Sleep(10);
    }
    engine.End();
    const CUniqueHandle thread = engine.EndedThreadHandle();
    EXPECT_EQ(::WaitForSingleObject(thread.Get(), kStreamEndMilliseconds), WAIT_OBJECT_0);
    EXPECT_TRUE(engine.ReapEnded());

    EXPECT_GE(loopback.Switches(), kSwitches);
    for (long channel = 0; channel < kChannelsEachWay; ++channel) {
        EXPECT_GE(check.Lag(static_cast<std::uint32_t>(channel)), 0) << "output " << channel << " never came back";
    }
    EXPECT_EQ(check.Lost() + check.Wrong(), 0u);
    EXPECT_GT(check.Verified(), 0u);
    EXPECT_EQ(loopback.Resets(), 0);
    EXPECT_EQ(loopback.Resyncs(), 0);
}

} // namespace
