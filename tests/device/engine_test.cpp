// The streaming engine on a set of two emulated units: channels are numbered
// across the units, and every host channel carries exactly its own samples
// through both units' rings and back.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "device/device_set.h"
#include "driver/driver_identity.h"
#include "emulator_fixture.h"
#include "engine/host_buffers.h"
#include "engine/stream_engine.h"
#include "loopback_check.h"

namespace {

using TestSupport::CEmulatorTest;

const std::wstring kUnits[] = {L"ROOT\\MEDIA\\8&E0", L"ROOT\\MEDIA\\8&E1"};
constexpr std::uint32_t kFrames = 256;

// The engine calls plain functions: they reach the running test through this.
struct CSwitchTarget {
    // Both pointers are borrowed from the test body, so the vector and the checker must outlive
    // the last buffer switch.
    std::vector<ASIOBufferInfo>* infos;
    CLoopbackCheck* check;
    // Atomic because the test body polls this count while the engine's callbacks raise it.
    std::atomic<std::uint64_t> switches{0};
    std::atomic<int> resets{0};
    std::atomic<int> resyncs{0};
};
// Set before the engine starts and cleared only after its thread has been reaped. The callbacks
// use it without a null check.
CSwitchTarget* g_target = nullptr;

void BufferSwitch(long half, ASIOBool) {
    // Stream position of this half's first frame, the same for every channel in the switch. With
    // three switches done it is 3 * 256 = 768.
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
    // Counted last, so `first` stays put while the channels are handled and the polling loop sees
    // only finished switches.
    ++g_target->switches;
}
void RateChanged(ASIOSampleRate) {}
// Requests are counted but answered with 0. Only the question whether a selector is supported gets
// 1, whichever selector it asks about.
long Message(long selector, long, void*, double*) {
    if (selector == kAsioResetRequest) {
        ++g_target->resets;
    } else if (selector == kAsioResyncRequest) {
        ++g_target->resyncs;
    }
    return selector == kAsioSelectorSupported ? 1 : 0;
}
// Does no work and counts nothing. If the engine switched through this entry, the count would stay
// at 0 and the test would fail.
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
        // Five channels per direction are the 2 of the first unit plus the 3 of the second. Inputs
        // go into the list first, so each switch checks the inputs before it fills the outputs.
        for (long channel = 0; channel < 5; ++channel) {
            infos.push_back({direction == 0 ? ASIOTrue : ASIOFalse, channel, {}});
        }
    }
    BufferShape shape;
    shape.inputCount = 5;
    shape.outputCount = 5;
    shape.bufferFrames = kFrames;
    shape.bytesPerSample = 3;
    StreamGeometry geometry;
    geometry.m_bufferFrames = kFrames;
    geometry.m_periodFrames = kFrames;
    geometry.m_periodCount = 2;
    geometry.m_hostBufferSize = kFrames;
    geometry.hasInputs = true;
    CHostDoor door;
    CDropoutSection dropouts;
    CStreamEngine engine(units, door, dropouts);
    ASSERT_TRUE(engine.IsReady());
    ASSERT_EQ(engine.Prepare(infos.data(), static_cast<long>(infos.size()), shape, geometry), ASE_OK);
    // Global input 3 belongs to the second unit: channels 0 and 1 are the first unit's, so 3 - 2 =
    // 1 is its number there.
    EXPECT_EQ(engine.Prepared()->m_hostBuffers.m_inputMap[3].unit, 1u);
    EXPECT_EQ(engine.Prepared()->m_hostBuffers.m_inputMap[3].channel, 1u);
    // Repeats the period count, frames and sample width given to the engine above; the two
    // descriptions have to agree.
    PeriodSetup setup;
    setup.periodCount = 2;
    setup.framesPerPeriod = kFrames;
    setup.bytesPerSample = 3;
    setup.hasInput = true;
    setup.hasOutput = true;
    setup.bufferSizePosition = BufferSizePosition(kFrames);
    ASSERT_TRUE(units.PrepareBuffers(setup));

    ASIOCallbacks callbacks{&BufferSwitch, &RateChanged, &Message, &TimedSwitch};
    door.Open(callbacks, CHostDoor::Ask(&callbacks));
    CLoopbackCheck check(5, 3, 0);
    CSwitchTarget target{&infos, &check};
    g_target = &target;

    ASSERT_EQ(engine.Start(true), StreamStart::Started);
    // 200 switches are 51200 frames, little more than a second at 48 kHz. The deadline only keeps
    // a stalled stream from hanging the test.
    const ULONGLONG deadline = ::GetTickCount64() + 30000;
    while (target.switches < 200 && ::GetTickCount64() < deadline) {
        ::Sleep(10);
    }
    // The order matters: end the stream, wait for its thread, reap it, and only then clear the
    // target. A switch arriving after the clearing would go through a null pointer.
    engine.End();
    const CUniqueHandle thread = engine.EndedThreadHandle();
    EXPECT_EQ(::WaitForSingleObject(thread.Get(), kStreamEndMilliseconds), WAIT_OBJECT_0);
    EXPECT_TRUE(engine.ReapEnded());
    g_target = nullptr;

    EXPECT_GE(target.switches.load(), 200u);
    for (std::uint32_t channel = 0; channel < 5; ++channel) {
        EXPECT_GE(check.Lag(channel), 0) << "output " << channel << " never came back";
    }
    EXPECT_EQ(check.Lost() + check.Wrong(), 0u);
    // Without this, a run that compared no samples at all would also show zero lost and wrong
    // ones.
    EXPECT_GT(check.Verified(), 0u);
    EXPECT_EQ(target.resets.load(), 0);
    EXPECT_EQ(target.resyncs.load(), 0);
}

} // namespace
