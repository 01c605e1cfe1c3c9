// Streaming through the shared rings, counted by the emulator's statistics,
// and a unit left ready after a client closes or dies mid-stream.
#include "emulator_environment.h"
#include "test_stream.h"

#include <cstdio>
#include <string>

namespace EmuTest {
namespace {

// Gives each test a fresh unit with two 32-bit channels in each direction; m_path is the control
// path that the tests open.
class Streaming : public CEmulatorTest {
protected:
    void SetUp() override {
        CEmulatorTest::SetUp();
        m_path = AddUnit(kUnitId, L"in=2x32 out=2x32 rates=44100-192000 latency=48");
        ASSERT_FALSE(m_path.empty());
    }

    // Polls the listing until the unit has no open handle left (the service
    // notices a closed or dead client on its own thread).
    bool WaitUntilNoHandles() {
        // 250 polls 20 ms apart give the service about five seconds. The search covers the whole
        // reply, so the answer is about this unit only while no other one is listed.
        for (int i = 0; i < 250; ++i) {
            m_emulator.Run(L"list");
            if (m_emulator.LastReply().find(L"handles=0 streaming=0") != std::wstring::npos) {
                return true;
            }
            Sleep(20);
        }
        return false;
    }

    std::wstring m_path;
};

TEST_F(Streaming, LoopbackLosesDoublesOrReordersNoFrame) {
    // Generous slack: this checks the rings, not the machine's load (orn6emubench measures that).
    ASSERT_TRUE(m_emulator.Set(kUnitId, L"slack=100"));
    m_emulator.Statistics(kUnitId, true);
    CTestStream stream(m_path, 96000, 64, 24, 51);
    std::string why;
    ASSERT_TRUE(stream.Open(why)) << why;
    const CStreamOutcome outcome = stream.Run(ECheck::Loopback, 2500);
    auto stats = m_emulator.Statistics(kUnitId);

    EXPECT_FALSE(outcome.failed);
    EXPECT_EQ(outcome.badFrames, 0u);
    EXPECT_EQ(outcome.outputOverflows, 0u);
    // 2500 ms at 96000 Hz is 240000 frames; asking for more than 96000 leaves room for the start,
    // yet proves that over a second of signal came back.
    EXPECT_GT(outcome.signalFrames, 96000u);
    EXPECT_EQ(stats[L"input_overrun_frames"], 0u);
    EXPECT_EQ(stats[L"output_underrun_frames"], 0u);
    EXPECT_EQ(stats[L"error_flags_raised"], 0u);
    // Every frame is accounted for: moved by the unit = taken by the client + still in the ring.
    EXPECT_EQ(stats[L"input_frames"] * CTestStream::kFrameBytes, outcome.bytesRead + outcome.finalInputFill);
    // What the client wrote less what is still in the ring is what the unit took. This is exact
    // because Run reads the final fills after STOP.
    EXPECT_EQ(stats[L"output_frames"] * CTestStream::kFrameBytes,
              outcome.framesWritten * CTestStream::kFrameBytes - outcome.finalOutputFill);
    // The stream was opened with periods of 64 frames, so 6400 frames must have been counted as
    // 100 periods.
    EXPECT_EQ(stats[L"input_periods"], stats[L"input_frames"] / 64);
    if (HasFailure()) {
        for (const auto& [name, value] : stats) {
            std::printf("%ls=%llu\n", name.c_str(), static_cast<unsigned long long>(value));
        }
    }
}

TEST_F(Streaming, AStalledClientIsCountedAsOverrunsAndUnderruns) {
    ASSERT_TRUE(m_emulator.Set(kUnitId, L"signal=counter"));
    m_emulator.Statistics(kUnitId, true);
    CTestStream stream(m_path, 48000, 256, 48, 102);
    std::string why;
    ASSERT_TRUE(stream.Open(why)) << why;
    // The client sleeps once, 400 ms into the run, for 300 ms. At 48000 Hz that is 14400 frames,
    // about 56 periods of 256, which the rings must be too small to bridge for the counts below to
    // rise.
    const CStreamOutcome outcome = stream.Run(ECheck::Counter, 1500, 400, 300);
    auto stats = m_emulator.Statistics(kUnitId);

    EXPECT_FALSE(outcome.failed);
    EXPECT_EQ(outcome.badFrames, 0u);
    EXPECT_GT(stats[L"input_overruns"], 0u);
    EXPECT_GT(stats[L"output_underruns"], 0u);
    // The frames missing from the counter are exactly the ones the unit dropped.
    EXPECT_EQ(outcome.skippedFrames, stats[L"input_overrun_frames"]);
    EXPECT_EQ(stats[L"output_frames"] * CTestStream::kFrameBytes,
              outcome.framesWritten * CTestStream::kFrameBytes - outcome.finalOutputFill);
}

// A unit without inputs: the client writes its periods ahead, then one more
// each time the event says the unit made room.
TEST_F(Streaming, OutputOnlyStreamIsPacedByRoomInTheOutputRing) {
    const std::wstring path = AddUnit(kSecondUnitId, L"in=0x32 out=2x32");
    CUnitHandle unit(path, true);
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    BUFFER_SETUP setup = MakeSetup(128, event, 0, 0);
    setup.hasInput = 0;
    RING_POINTERS rings{};
    ASSERT_TRUE(unit.ActivateAndPrepare(setup, rings));
    auto* output = reinterpret_cast<RING_HEADER*>(static_cast<std::uintptr_t>(rings.outputRing));
    const std::uint32_t periodBytes = 128 * CTestStream::kFrameBytes;
    std::uint64_t written = 0;
    // Queues one period by moving the offset and the fill only. No samples are stored, since this
    // test checks amounts and not content. The fill goes up last, and atomically, because the unit
    // changes it at the same time.
    auto write = [&] {
        output->writeOffset = (output->writeOffset + periodBytes) % output->capacity;
        InterlockedExchangeAdd(&output->fill, static_cast<LONG>(periodBytes));
        ++written;
    };
    // Two periods, 256 frames, are queued before START so that the unit finds data at once and the
    // underrun count can stay 0.
    write();
    write();
    ASSERT_TRUE(unit.Request(IOCTL_ASIO_START));
    const ULONGLONG start = GetTickCount64();
    bool starved = false;
    while (GetTickCount64() - start < 1000 && !starved) {
        // The event was created signalled, so the first wait returns immediately. Later a wait of
        // two seconds without a signal ends the loop as starved.
        starved = WaitForSingleObject(event, 2000) != WAIT_OBJECT_0;
        // Reset before the room is checked: a signal that comes after this line stays set for the
        // next wait. Resetting after the check could wipe out the news of room made in between.
        ResetEvent(event);
        // Only a whole period is written, and only if it fits, so the fill never exceeds the
        // capacity. If there is less room, the loop goes back to waiting.
        if (output->capacity - static_cast<std::uint32_t>(InterlockedCompareExchange(&output->fill, 0, 0)) >=
            periodBytes) {
            write();
        }
    }
    ASSERT_TRUE(unit.Request(IOCTL_ASIO_STOP));
    EXPECT_FALSE(starved) << "the unit stopped signalling room";
    auto stats = m_emulator.Statistics(kSecondUnitId);
    EXPECT_GT(stats[L"output_frames"], 0u);
    EXPECT_EQ(stats[L"output_underrun_frames"], 0u);
    EXPECT_EQ(stats[L"input_frames"], 0u);
    // The unit has been stopped, so the fill stands still and the sum must match to the byte.
    EXPECT_EQ(stats[L"output_frames"] * CTestStream::kFrameBytes,
              written * periodBytes - static_cast<std::uint32_t>(InterlockedCompareExchange(&output->fill, 0, 0)));
    CloseHandle(event);
}

TEST_F(Streaming, RaisedRingErrorFlagEndsThePass) {
    CTestStream stream(m_path, 44100, 128, 0, 0);
    std::string why;
    ASSERT_TRUE(stream.Open(why)) << why;
    // Open has already started the stream, so the flag is raised on a running unit. ReadPeriod
    // finds it in the input ring and ends the run as failed.
    ASSERT_TRUE(m_emulator.Fault(kUnitId, L"ring-error=input"));
    const CStreamOutcome outcome = stream.Run(ECheck::Loopback, 2000);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(m_emulator.Statistics(kUnitId)[L"error_flags_raised"], 1u);
}

TEST_F(Streaming, UnplugDuringStreamingRaisesBothErrorFlags) {
    CTestStream stream(m_path, 44100, 128, 0, 0);
    std::string why;
    ASSERT_TRUE(stream.Open(why)) << why;
    ASSERT_TRUE(m_emulator.Unplug(kUnitId));
    EXPECT_TRUE(stream.Run(ECheck::Loopback, 2000).failed);
    // One flag for each ring, input and output; the injected ring error in the test above counts
    // only one.
    EXPECT_EQ(m_emulator.Statistics(kUnitId)[L"error_flags_raised"], 2u);
    m_emulator.Run(L"list");
    EXPECT_NE(m_emulator.LastReply().find(L"streaming=0"), std::wstring::npos);
}

TEST_F(Streaming, AClientScribblingOnTheRingHeadersCannotHurtTheEmulator) {
    CUnitHandle unit(m_path);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    BUFFER_SETUP setup = MakeSetup(64, event, 0, 0);
    RING_POINTERS rings{};
    ASSERT_TRUE(unit.ActivateAndPrepare(setup, rings));
    for (const std::uint64_t address : {rings.inputRing, rings.outputRing}) {
        auto* ring = reinterpret_cast<RING_HEADER*>(static_cast<std::uintptr_t>(address));
        // The forged values agree with each other: both offsets and the fill lie below the forged
        // capacity, so comparing the header's fields among themselves would not expose them. They
        // are in place before START, so the first period already meets them.
        ring->capacity = 0xFFFFFFF0u;
        ring->readOffset = 0x7FFFFFF0u;
        ring->writeOffset = 0x7FFFFFF0u;
        InterlockedExchange(&ring->fill, 0x40000000);
    }
    ASSERT_TRUE(unit.Request(IOCTL_ASIO_START));
    // The unit must go on signalling, answering commands and counting output frames in spite of
    // the headers, so it cannot depend on what the client left in them.
    EXPECT_EQ(WaitForSingleObject(event, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    Sleep(100);
    EXPECT_TRUE(m_emulator.Run(L"ping"));
    EXPECT_GT(m_emulator.Statistics(kUnitId)[L"output_frames"], 0u);
    EXPECT_TRUE(unit.Request(IOCTL_ASIO_STOP));
    CloseHandle(event);
}

TEST_F(Streaming, SleepStopsTheStreamUntilItIsStartedAgain) {
    CUnitHandle unit(m_path);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    BUFFER_SETUP setup = MakeSetup(256, event, 0, 0);
    RING_POINTERS rings{};
    ASSERT_TRUE(unit.ActivateAndPrepare(setup, rings));
    ASSERT_TRUE(unit.Request(IOCTL_ASIO_START));
    ASSERT_TRUE(m_emulator.Fault(kUnitId, L"power=off"));
    m_emulator.Run(L"list");
    EXPECT_NE(m_emulator.LastReply().find(L"power=off rate=44100 handles=1 streaming=0"), std::wstring::npos)
        << m_emulator.LastReply();
    // The refusal is expected while the power is off. The START after power=on comes without a new
    // PREPARE_BUFFERS, which is how the test shows that the buffers were kept.
    EXPECT_FALSE(unit.Request(IOCTL_ASIO_START)) << "a sleeping unit refuses requests";
    ASSERT_TRUE(m_emulator.Fault(kUnitId, L"power=on"));
    ASSERT_TRUE(unit.Request(IOCTL_ASIO_START)) << "the buffers survive the sleep";
    m_emulator.Run(L"list");
    EXPECT_NE(m_emulator.LastReply().find(L"streaming=1"), std::wstring::npos);
    CloseHandle(event);
}

TEST_F(Streaming, AStalledUnitDeliversNothingUntilReleased) {
    CUnitHandle unit(m_path);
    // Created unsignalled, unlike the event of the output-only test: an event that starts out set
    // would end the 200 ms wait below at once.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    BUFFER_SETUP setup = MakeSetup(256, event, 0, 0);
    RING_POINTERS rings{};
    ASSERT_TRUE(unit.ActivateAndPrepare(setup, rings));
    auto* input = reinterpret_cast<RING_HEADER*>(static_cast<std::uintptr_t>(rings.inputRing));
    // The stall comes before START so that not even one period slips through. At 44100 Hz, 200 ms
    // would otherwise bring 8820 frames, about 34 periods of 256.
    ASSERT_TRUE(m_emulator.Fault(kUnitId, L"stall"));
    ASSERT_TRUE(unit.Request(IOCTL_ASIO_START));
    EXPECT_EQ(WaitForSingleObject(event, 200), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(InterlockedCompareExchange(&input->fill, 0, 0), 0);
    ASSERT_TRUE(m_emulator.ClearFaults(kUnitId));
    EXPECT_EQ(WaitForSingleObject(event, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_GT(InterlockedCompareExchange(&input->fill, 0, 0), 0);
    CloseHandle(event);
}

TEST_F(Streaming, DsdStreamsCarryDsdSilence) {
    ASSERT_TRUE(m_emulator.Set(kUnitId, L"signal=silence"));
    CUnitHandle unit(m_path);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    BUFFER_SETUP setup = MakeSetup(64, event, 0, 0);
    setup.isDsd = 1;
    RING_POINTERS rings{};
    DWORD bytes = 0;
    DWORD error = 0;
    // Each channel's 32-bit sample carries 32 DSD bits: 88200 * 32 = 2822400 bits a second.
    const std::uint32_t rate = 88200; // a 2.8224 MHz DSD stream
    ASSERT_TRUE(unit.Request(IOCTL_ASIO_SET_SAMPLE_RATE, &rate, sizeof(rate), nullptr, 0, bytes, error));
    ASSERT_TRUE(unit.Request(IOCTL_ASIO_ACTIVATE));
    ASSERT_TRUE(unit.Request(IOCTL_ASIO_PREPARE_BUFFERS, &setup, sizeof(setup), &rings, sizeof(rings), bytes, error));
    auto* input = reinterpret_cast<RING_HEADER*>(static_cast<std::uintptr_t>(rings.inputRing));
    ASSERT_TRUE(unit.Request(IOCTL_ASIO_START));
    ASSERT_EQ(WaitForSingleObject(event, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    // The samples begin right behind the ring's header.
    const auto* data = reinterpret_cast<const unsigned char*>(input + 1);
    ASSERT_GE(InterlockedCompareExchange(&input->fill, 0, 0), 8);
    for (int i = 0; i < 8; ++i) {
        // 0x96 is 10010110 in binary: as many ones as zeros, which DSD plays as silence. All-zero
        // bytes would be silence only in PCM.
        EXPECT_EQ(data[i], 0x96);
    }
    CloseHandle(event);

    unit.Close();
    // The service notices the close on its own thread, so the unit's setting is changed only once
    // the first handle is really gone.
    ASSERT_TRUE(WaitUntilNoHandles());
    ASSERT_TRUE(m_emulator.Set(kUnitId, L"dsd=0"));
    CUnitHandle plain(m_path);
    HANDLE other = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The setup is used again with isDsd still 1; only its event is replaced, because the first
    // one has been closed.
    setup.dataEvent = reinterpret_cast<std::uintptr_t>(other);
    ASSERT_TRUE(plain.Request(IOCTL_ASIO_ACTIVATE));
    // Activation still succeeds without DSD support; it is the buffer setup that must be refused.
    EXPECT_FALSE(plain.Request(IOCTL_ASIO_PREPARE_BUFFERS, &setup, sizeof(setup), &rings, sizeof(rings), bytes, error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    CloseHandle(other);
}

TEST_F(Streaming, AHandleClosedWhileStreamingLeavesTheUnitReady) {
    {
        CTestStream first(m_path, 48000, 128, 0, 0);
        std::string why;
        ASSERT_TRUE(first.Open(why)) << why;
        // Destroyed without STOP or RELEASE_BUFFERS: only the handle closes.
    }
    ASSERT_TRUE(WaitUntilNoHandles()) << m_emulator.LastReply();
    CTestStream second(m_path, 48000, 128, 0, 0);
    std::string why;
    ASSERT_TRUE(second.Open(why)) << why;
    EXPECT_FALSE(second.Run(ECheck::Loopback, 300).failed);
}

TEST_F(Streaming, AKilledClientLeavesTheUnitReady) {
    wchar_t program[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring helper(program, length);
    // The helper is expected beside the test program: C:\bin\tests.exe leads to
    // C:\bin\emulator_stream_client.exe.
    helper = helper.substr(0, helper.find_last_of(L"\\/") + 1) + L"emulator_stream_client.exe";
    const std::wstring readyName = L"Local\\orn6emu-test-client-ready";
    // Must exist before the process starts, because the client only opens the event by name and
    // does not create it.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
    // Kept in a modifiable string, since CreateProcessW may write to the command line it is given.
    // The paths are quoted in case they contain spaces.
    std::wstring commandLine = L"\"" + helper + L"\" \"" + m_path + L"\" " + readyName;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(helper.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process));
    // Waiting on the process as well ends the wait early when the client exits by itself; the
    // result is then WAIT_OBJECT_0 + 1 and the check fails without using up the 20 seconds.
    const HANDLE waits[] = {ready, process.hProcess};
    EXPECT_EQ(WaitForMultipleObjects(2, waits, FALSE, 20000), static_cast<DWORD>(WAIT_OBJECT_0))
        << "the client did not start streaming";
    m_emulator.Run(L"list");
    EXPECT_NE(m_emulator.LastReply().find(L"streaming=1"), std::wstring::npos) << m_emulator.LastReply();
    TerminateProcess(process.hProcess, 9);
    // TerminateProcess returns before the process is gone, so its end is awaited before the unit
    // is polled for open handles.
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(ready);

    ASSERT_TRUE(WaitUntilNoHandles()) << m_emulator.LastReply();
    CTestStream next(m_path, 44100, 256, 0, 0);
    std::string why;
    ASSERT_TRUE(next.Open(why)) << why;
    EXPECT_FALSE(next.Run(ECheck::Loopback, 300).failed);
}

} // namespace
} // namespace EmuTest
