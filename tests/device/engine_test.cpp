// The streaming engine on a set of two emulated units: channels are numbered
// across the units, and every host channel carries exactly its own samples
// through both units' rings and back.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "device/device_set.h"
#include "driver_identity.h"
#include "emulator_fixture.h"
#include "engine/host_buffers.h"
#include "engine/stream_engine.h"
#include "loopback_check.h"

namespace {

using TestSupport::CEmulatorTest;

const std::wstring kUnits[] = {L"ROOT\\MEDIA\\8&E0", L"ROOT\\MEDIA\\8&E1"};
constexpr std::uint32_t kFrames = 256;

class CTestStreamHost : public IStreamHost {
public:
    void RequestReset(ResetReason) override { ++resets; }
    void ReportDropout(DropoutCause) override { ++dropouts; }
    bool TryEnterStreamLock() override { return true; }
    void LeaveStreamLock() override {}
    std::atomic<int> resets{0};
    std::atomic<int> dropouts{0};
};

// The engine calls plain functions: they reach the running test through this.
struct CSwitchTarget {
    std::vector<ASIOBufferInfo>* infos;
    CLoopbackCheck* check;
    std::atomic<std::uint64_t> switches{0};
};
CSwitchTarget* g_target = nullptr;

void BufferSwitch(long half, ASIOBool) {
    const std::uint64_t first = g_target->switches * kFrames;
    for (const ASIOBufferInfo& info : *g_target->infos) {
        // Global channel numbers: unit 0's channels first, then unit 1's.
        const auto channel = static_cast<std::uint32_t>(info.channelNum);
        auto* buffer = static_cast<std::uint8_t*>(info.buffers[half]);
        if (info.isInput) {
            g_target->check->CheckInput(channel, first, kFrames, buffer);
        } else {
            g_target->check->FillOutput(channel, first, kFrames, buffer);
        }
    }
    ++g_target->switches;
}
void RateChanged(ASIOSampleRate) {}
long Message(long, long, void*, double*) { return 0; }
ASIOTime* TimedSwitch(ASIOTime*, long, ASIOBool) { return nullptr; }

class Engine : public CEmulatorTest {};

TEST_F(Engine, TwoUnitsActAsOneDevice) {
    CDeviceSet units(kDriverName);
    // Both tolerate a streaming thread 100 ms late: on a busy shared machine a
    // thread can be kept from running that long, and the test is about channels.
    const std::wstring settings[] = {L"in=2x24 out=2x24 slack=100", L"in=3x24 out=3x24 slack=100"};
    for (int i = 0; i < 2; ++i) {
        const std::wstring path = AddUnit(kUnits[i], settings[i]);
        ASSERT_TRUE(units.OpenDevice(path.c_str(), kUnits[i].c_str(), L"ORVANE N6")) << i;
    }
    ASSERT_TRUE(units.Activate());
    std::vector<ASIOBufferInfo> infos;
    for (int direction = 0; direction < 2; ++direction) {
        for (long channel = 0; channel < 5; ++channel) {
            infos.push_back({direction == 0 ? ASIOTrue : ASIOFalse, channel, {}});
        }
    }
    CHostBuffers buffers;
    BufferShape shape;
    shape.inputCount = 5;
    shape.outputCount = 5;
    shape.bufferFrames = kFrames;
    shape.bytesPerSample = 3;
    ASSERT_EQ(buffers.Build(infos.data(), static_cast<long>(infos.size()), shape, units), ASE_OK);
    EXPECT_EQ(buffers.m_inputMap[3].unit, 1u);
    EXPECT_EQ(buffers.m_inputMap[3].channel, 1u);
    PeriodSetup setup;
    setup.periodCount = 2;
    setup.framesPerPeriod = kFrames;
    setup.bytesPerSample = 3;
    setup.hasInput = true;
    setup.hasOutput = true;
    setup.bufferSizePosition = BufferSizePosition(kFrames);
    ASSERT_TRUE(units.PrepareBuffers(setup));

    CTestStreamHost host;
    CStreamEngine engine(units, buffers, host);
    ASSERT_TRUE(engine.IsReady());
    ASIOCallbacks callbacks{&BufferSwitch, &RateChanged, &Message, &TimedSwitch};
    StreamGeometry geometry;
    geometry.bufferFrames = kFrames;
    geometry.periodFrames = kFrames;
    geometry.periodCount = 2;
    geometry.hostBufferSize = kFrames;
    geometry.hasInputs = true;
    engine.Prepare(geometry, &callbacks);
    CLoopbackCheck check(5, 3, 0);
    CSwitchTarget target{&infos, &check};
    g_target = &target;

    engine.RestartPosition();
    ASSERT_TRUE(engine.CreateThread());
    ASSERT_TRUE(engine.StartUnits());
    engine.Run();
    const ULONGLONG deadline = ::GetTickCount64() + 30000;
    while (target.switches < 200 && ::GetTickCount64() < deadline) {
        ::Sleep(10);
    }
    engine.SignalStop();
    EXPECT_TRUE(engine.EndThread(10000));
    g_target = nullptr;

    EXPECT_GE(target.switches.load(), 200u);
    for (std::uint32_t channel = 0; channel < 5; ++channel) {
        EXPECT_GE(check.Lag(channel), 0) << "output " << channel << " never came back";
    }
    EXPECT_EQ(check.Lost() + check.Wrong(), 0u);
    EXPECT_GT(check.Verified(), 0u);
    EXPECT_EQ(host.resets.load(), 0);
    EXPECT_EQ(host.dropouts.load(), 0);
}

} // namespace
