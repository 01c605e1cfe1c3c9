// The host habits: what real hosts do besides the polite sequence. They call the
// driver from inside its callbacks, on whichever thread the driver called them
// (the streaming, settings watcher and window threads), let go of it there, call
// it from other threads while a unit stalls or while a buffer switch runs, change
// the rate while streaming, and sleep. One row per habit: every host call has a
// time limit, the row checks what the driver answered and how many reset
// requests the host received, and afterwards the host streams a checked loopback
// again, sample-exact (on a new object when the row let go of the old one).
//
// The program runs with Wine's heap checking (WINEDEBUG=warn+heap): memory the
// driver frees while one of its threads still uses it fails the row with a crash.
#include <windows.h>
#include <mmsystem.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "child_process.h"
#include "fault_bench.h"
#include "second_host_events.h"
#include "squatter_events.h"
#include "squatter_process.h"
#include "sync/dropout_section.h"
#include "sync/mutex_guard.h"
#include "sync/settings_mutex.h"
#include "sync/settings_notice.h"
#include "sync/unique_handle.h"

namespace {

using namespace DriverTest;

// What the host does once the habit is over.
enum class Afterwards {
    Nothing,   // the stream goes on by itself
    Restart,   // start (the habit stopped the stream)
    Recreate,  // stop, disposeBuffers, createBuffers, start
    NewObject, // the habit let go of the driver: a new object, initialised and streaming
};

class HostHabits;

struct HabitRow {
    const char* name;
    void (*habit)(HostHabits& bench);
    long resetRequests; // what the host receives from the habit on
    Afterwards afterwards;
    DWORD bufferSizeIndex = 3;
    DWORD rate = 44100;
    long timeInfo = 0;              // the host's answer to kAsioSupportsTimeInfo
    const wchar_t* unitSettings = L""; // besides the bench's
};

void PrintTo(const HabitRow& row, std::ostream* out) { *out << row.name; }

class HostHabits : public CFaultBench, public ::testing::WithParamInterface<HabitRow> {
public:
    // The habit runs in the next buffer switch, after the host's own work there.
    void InSwitch(std::function<void()> habit) {
        Host().DoInSwitch(std::move(habit));
        ASSERT_TRUE(Host().AwaitHabit()) << "the habit never ran";
        EXPECT_LT(Host().HabitTook(), kPromptMs) << "the calls inside the switch took " << Host().HabitTook() << " ms";
    }
    void ExpectNoMoreSwitches() {
        const std::uint64_t now = Switches();
        ::Sleep(300);
        EXPECT_EQ(Switches(), now) << "buffer switches went on";
    }
    void ClearFault() { ASSERT_TRUE(Emulator().ClearFaults(kBenchUnit)); }
    ASIOSampleRate Rate() {
        ASIOSampleRate rate = 0;
        EXPECT_EQ(Timed("getSampleRate", [&] { return Driver()->getSampleRate(&rate); }), ASE_OK);
        return rate;
    }
    // As the panel writes a setting: under the settings mutex, then the notice.
    template <typename Store>
    void PanelWrites(const Store& store) {
        const CUniqueHandle mutex = CreateSettingsMutex();
        ASSERT_TRUE(mutex);
        const ULONGLONG before = ::GetTickCount64();
        CMutexGuard settingsLock(mutex.Get(), ::WaitForSingleObject(mutex.Get(), static_cast<DWORD>(kPromptMs)));
        ASSERT_TRUE(settingsLock.IsHeld()) << "the panel waited for the settings mutex in vain";
        EXPECT_LT(::GetTickCount64() - before, kPromptMs);
        store();
        settingsLock.Release();
        ASSERT_TRUE(NotifySettingsChanged());
    }
    void PanelWritesBufferSize(DWORD index) {
        PanelWrites([index] { StoreBufferSizeIndex(index); });
    }
    void PanelWritesRate(DWORD rate) {
        PanelWrites([rate] { StoreSamplingRate(rate); });
    }

    // What the habit left the host with.
    std::atomic<long> m_results[2]{};
    // How long the host's call inside its reset request took (0 until it came back).
    std::atomic<ULONGLONG> m_took{0};
    std::atomic<DWORD> m_askedThread{0}; // where the host was asked
    // The thread the habit's reset request came on.
    DWORD m_resetThread = 0;

protected:
    void SetUp() override {
        CFaultBench::SetUp();
        const HabitRow& row = GetParam();
        StoreBufferSizeIndex(row.bufferSizeIndex);
        StoreSamplingRate(row.rate);
        CTestHost::Instance().Reset(2, row.timeInfo);
    }
};

// ---- The host lets go of the driver inside a callback ----

// The driver is let go inside the buffer switch (bufferSwitch or
// bufferSwitchTimeInfo, by the row's host): no switch follows.
void ReleaseInsideTheSwitchOnly(HostHabits& m) {
    IASIO* const driver = m.TakeDriver();
    ASSERT_NO_FATAL_FAILURE(m.InSwitch([driver] { driver->Release(); }));
}

void ReleaseInsideTheSwitch(HostHabits& m) {
    ASSERT_NO_FATAL_FAILURE(ReleaseInsideTheSwitchOnly(m));
    m.ExpectNoMoreSwitches();
}

// The host creates the driver anew as soon as it has let go of the old one
// inside the switch, while the old one is still being torn down.
void ReleaseInsideTheSwitchAndCreateAtOnce(HostHabits& m) {
    ASSERT_NO_FATAL_FAILURE(ReleaseInsideTheSwitchOnly(m));
    const ULONGLONG before = ::GetTickCount64();
    ASSERT_NO_FATAL_FAILURE(m.StreamWithNewDriver());
    std::printf("  the new object streamed %llu ms after the old one was let go\n", ::GetTickCount64() - before);
}

// Inside asioMessage(kAsioResetRequest), on the thread the driver asked on.
void ReleaseInsideTheResetRequest(HostHabits& m, void (*cause)(HostHabits&)) {
    IASIO* const driver = m.TakeDriver();
    CTestHost::Instance().OnReset([&m, driver] {
        const ULONGLONG before = ::GetTickCount64();
        driver->Release();
        m.m_took = ::GetTickCount64() - before + 1;
    });
    ASSERT_NO_FATAL_FAILURE(cause(m));
    ASSERT_TRUE(AwaitCondition([&] { return m.m_took.load() != 0; })) << "Release never came back";
    EXPECT_LT(m.m_took.load(), kPromptMs);
    m.m_resetThread = CTestHost::Instance().ResetThread();
    m.ExpectNoMoreSwitches();
}

// Recovery gives up on a unit that will not restart: the streaming thread asks.
void UnitGivesUp(HostHabits& m) {
    ASSERT_NO_FATAL_FAILURE(m.CauseFault(L"ring-error=input"));
    ASSERT_TRUE(m.AwaitResets(1, 5000));
}

void PanelWritesAndTheWatcherAsks(HostHabits& m) {
    ASSERT_NO_FATAL_FAILURE(m.PanelWritesBufferSize(5));
    ASSERT_TRUE(m.AwaitResets(1, 5000));
}

// Asleep, and the unit does not come back: the window thread asks after ten polls.
void WakeWithoutTheUnit(HostHabits& m) {
    m.SendPower(PBT_APMSUSPEND);
    ASSERT_NO_FATAL_FAILURE(m.CauseFault(L"power=off"));
    m.SendPower(PBT_APMRESUMEAUTOMATIC);
    ASSERT_TRUE(m.AwaitResets(1, 5000));
}

void ReleaseInsideTheStreamingThreadsResetRequest(HostHabits& m) {
    const DWORD streaming = CTestHost::Instance().SwitchThread();
    ReleaseInsideTheResetRequest(m, UnitGivesUp);
    EXPECT_EQ(m.m_resetThread, streaming) << "the request came on another thread";
}

void ReleaseInsideTheWatchersResetRequest(HostHabits& m) {
    const DWORD streaming = CTestHost::Instance().SwitchThread();
    const DWORD window = m.WindowThread();
    ReleaseInsideTheResetRequest(m, PanelWritesAndTheWatcherAsks);
    EXPECT_NE(m.m_resetThread, streaming);
    EXPECT_NE(m.m_resetThread, window);
    EXPECT_NE(m.m_resetThread, ::GetCurrentThreadId());
}

void ReleaseInsideTheWindowsResetRequest(HostHabits& m) {
    const DWORD window = m.WindowThread();
    ReleaseInsideTheResetRequest(m, WakeWithoutTheUnit);
    EXPECT_EQ(m.m_resetThread, window) << "the request came on another thread";
    ASSERT_NO_FATAL_FAILURE(m.ClearFault());
}

// Another host process lets go inside its buffer switch and unloads the DLL at
// once, as soon as the driver says it may: the process must end cleanly.
void ReleaseInsideTheSwitchAndUnload(HostHabits& m) {
    m.ReleaseDriver();
    CChildProcess other(L"asio_second_host.exe", kSecondHostReleaseInSwitch);
    ASSERT_TRUE(other.IsStarted());
    ASSERT_EQ(::WaitForSingleObject(other.Handle(), kHangMs), WAIT_OBJECT_0) << "the other host hangs";
    EXPECT_EQ(other.Wait(), kSecondHostOk);
}

// ---- The host ends, restarts or reshapes the stream inside its buffer switch ----

void StopInsideTheSwitch(HostHabits& m) {
    ASSERT_NO_FATAL_FAILURE(m.InSwitch([&m] { m.m_results[0] = m.Driver()->stop(); }));
    EXPECT_EQ(m.m_results[0].load(), ASE_OK);
    m.ExpectNoMoreSwitches();
    EXPECT_TRUE(AwaitCondition([&] { return m.UnitListingHas(kBenchUnit, L"streaming=0"); }, 5000));
}

// A new stream cannot begin inside the old one's buffer switch: start says so.
void StopAndStartInsideTheSwitch(HostHabits& m) {
    ASSERT_NO_FATAL_FAILURE(m.InSwitch([&m] {
        m.m_results[0] = m.Driver()->stop();
        m.m_results[1] = m.Driver()->start();
    }));
    EXPECT_EQ(m.m_results[0].load(), ASE_OK);
    EXPECT_EQ(m.m_results[1].load(), ASE_NotPresent);
    m.ExpectNoMoreSwitches();
}

// The rate changes, but the stream cannot start again from inside its own
// switch: the host is told with the answer and with a reset request.
void SetSampleRateInsideTheSwitch(HostHabits& m) {
    ASSERT_NO_FATAL_FAILURE(m.InSwitch([&m] { m.m_results[0] = m.Driver()->setSampleRate(48000); }));
    EXPECT_EQ(m.m_results[0].load(), ASE_NotPresent);
    m.ExpectNoMoreSwitches();
    EXPECT_EQ(m.Rate(), 48000.0);
    EXPECT_TRUE(m.UnitListingHas(kBenchUnit, L"rate=48000"));
}

void DisposeBuffersInsideTheSwitch(HostHabits& m) {
    ASSERT_NO_FATAL_FAILURE(m.InSwitch([&m] {
        m.m_results[0] = m.Driver()->stop();
        m.m_results[1] = m.Driver()->disposeBuffers();
    }));
    EXPECT_EQ(m.m_results[0].load(), ASE_OK);
    EXPECT_EQ(m.m_results[1].load(), ASE_OK);
    m.ExpectNoMoreSwitches();
    EXPECT_TRUE(AwaitCondition([&] { return m.UnitListingHas(kBenchUnit, L"streaming=0"); }, 5000));
}

// The host stops the stream inside the watcher's reset request while its buffer
// switch asks for the rate, which takes the settings mutex: the stop waits for
// the switch to end.
void StopInsideTheResetRequestWhileTheSwitchAsksTheRate(HostHabits& m) {
    CTestHost::Instance().OnReset([&m] {
        m.Host().DoInSwitch([&m] {
            ASIOSampleRate rate = 0;
            m.m_results[1] = m.Driver()->getSampleRate(&rate);
        });
        AwaitCondition([&] { return m.Host().HabitStarted(); }, 2000);
        // The switch is in getSampleRate now, or has been.
        ::Sleep(50);
        const ULONGLONG before = ::GetTickCount64();
        m.m_results[0] = m.Driver()->stop();
        m.m_took = ::GetTickCount64() - before + 1;
    });
    ASSERT_NO_FATAL_FAILURE(PanelWritesAndTheWatcherAsks(m));
    ASSERT_TRUE(AwaitCondition([&] { return m.m_took.load() != 0; })) << "stop never came back";
    EXPECT_LT(m.m_took.load(), kPromptMs);
    EXPECT_EQ(m.m_results[0].load(), ASE_OK);
    ASSERT_TRUE(m.Host().AwaitHabit());
    EXPECT_EQ(m.m_results[1].load(), ASE_OK);
}

// Inside asioMessage(kAsioResyncRequest), which a ring error brings on the
// streaming thread, outside any buffer switch: the host stops the stream there.
void StopInsideTheResyncRequest(HostHabits& m) {
    const DWORD streaming = CTestHost::Instance().SwitchThread();
    CTestHost::Instance().OnResync([&m] {
        m.m_askedThread = ::GetCurrentThreadId();
        const ULONGLONG before = ::GetTickCount64();
        m.m_results[0] = m.Driver()->stop();
        m.m_took = ::GetTickCount64() - before + 1;
    });
    ASSERT_NO_FATAL_FAILURE(m.CauseFault(L"ring-error=input"));
    ASSERT_TRUE(AwaitCondition([&] { return m.m_took.load() != 0; })) << "stop never came back";
    EXPECT_LT(m.m_took.load(), kPromptMs);
    EXPECT_EQ(m.m_results[0].load(), ASE_OK);
    EXPECT_EQ(m.m_askedThread.load(), streaming) << "the resync request came on another thread";
    m.ExpectNoMoreSwitches();
}

// ... and lets go of the driver there.
void ReleaseInsideTheResyncRequest(HostHabits& m) {
    IASIO* const driver = m.TakeDriver();
    CTestHost::Instance().OnResync([&m, driver] {
        const ULONGLONG before = ::GetTickCount64();
        driver->Release();
        m.m_took = ::GetTickCount64() - before + 1;
    });
    ASSERT_NO_FATAL_FAILURE(m.CauseFault(L"ring-error=input"));
    ASSERT_TRUE(AwaitCondition([&] { return m.m_took.load() != 0; })) << "Release never came back";
    EXPECT_LT(m.m_took.load(), kPromptMs);
    m.ExpectNoMoreSwitches();
}

// The host stops inside its switch just as the system goes to sleep, which
// stops the stream from the window thread: the host's stop wins, and a wake-up
// starts nothing.
void StopInsideTheSwitchWhileTheDriverGoesToSleep(HostHabits& m) {
    std::atomic<bool> inSwitch{false};
    m.Host().DoInSwitch([&] {
        inSwitch = true;
        // Time for the window thread to begin stopping the stream.
        ::Sleep(300);
        m.m_results[0] = m.Driver()->stop();
    });
    ASSERT_TRUE(AwaitCondition([&] { return inSwitch.load(); }));
    ASSERT_NO_FATAL_FAILURE(m.PostPower(PBT_APMSUSPEND));
    ASSERT_TRUE(m.Host().AwaitHabit());
    EXPECT_LT(m.Host().HabitTook(), kPromptMs) << "stop took " << m.Host().HabitTook() << " ms";
    EXPECT_EQ(m.m_results[0].load(), ASE_OK);
    m.ExpectNoMoreSwitches();
    m.SendPower(PBT_APMRESUMEAUTOMATIC);
    m.ExpectNoMoreSwitches();
}

// ---- Other host threads ----

// While the unit delivers nothing the streaming thread waits for it; the host's
// other threads, and the panel, must still get through.
void ControlCallsWhileTheUnitStalls(HostHabits& m) {
    ASSERT_NO_FATAL_FAILURE(m.CauseFault(L"stall"));
    ::Sleep(200);
    IASIO* const driver = m.Driver();
    {
        CCallOnThread channelInfo("getChannelInfo", [driver] {
            ASIOChannelInfo info{};
            info.channel = 1;
            info.isInput = ASIOTrue;
            return driver->getChannelInfo(&info);
        });
        ::Sleep(100);
        CCallOnThread rate("getSampleRate", [driver] {
            ASIOSampleRate rate = 0;
            return driver->getSampleRate(&rate);
        });
        CCallOnThread panel("the panel's settings write", [&m] {
            m.PanelWritesBufferSize(5);
            return 0L;
        });
        const bool prompt = channelInfo.AwaitPrompt() & rate.AwaitPrompt() & panel.AwaitPrompt();
        if (!prompt) {
            // Let the calls end, so that the row can go on.
            m.ClearFault();
            driver->stop();
        }
        EXPECT_EQ(channelInfo.Result(), ASE_OK);
        EXPECT_EQ(rate.Result(), ASE_OK);
        channelInfo.Await();
        rate.Await();
        panel.Await();
    }
    CCallOnThread setRate("setSampleRate(48000)", [driver] { return driver->setSampleRate(48000); });
    if (!setRate.AwaitPrompt()) {
        m.ClearFault();
        setRate.Await();
    }
    EXPECT_EQ(setRate.Result(), ASE_OK);
    ASSERT_NO_FATAL_FAILURE(m.ClearFault());
    EXPECT_EQ(m.Rate(), 48000.0);
}

// A host whose worker thread calls outputReady, mostly after the switch has
// returned: each half reaches the units once.
void OutputReadyFromAWorkerThread(HostHabits& m) {
    m.Host().CallOutputReadyFromWorker();
    m.ExpectStreamGoesOn();
    const std::uint64_t underruns = m.Stat(L"output_underruns");
    ASSERT_NO_FATAL_FAILURE(m.ExpectSampleExact());
    EXPECT_EQ(m.Stat(L"output_underruns"), underruns);
}

// ---- Rate changes while running ----

// At 48000 Hz the unit has four channels each way: the host's buffers no longer fit.
void RunningRateChangeToAnotherLayout(HostHabits& m) {
    EXPECT_EQ(m.Timed("setSampleRate", [&] { return m.Driver()->setSampleRate(48000); }), ASE_NotPresent);
    m.ExpectNoMoreSwitches();
    EXPECT_EQ(m.Rate(), 48000.0);
}

void RunningRateChangeTheUnitWillNotStartAt(HostHabits& m) {
    ASSERT_NO_FATAL_FAILURE(m.CauseFault(L"fail=START"));
    EXPECT_EQ(m.Timed("setSampleRate", [&] { return m.Driver()->setSampleRate(48000); }), ASE_HWMalfunction);
    m.ExpectNoMoreSwitches();
    EXPECT_EQ(m.Rate(), 48000.0);
    ASSERT_NO_FATAL_FAILURE(m.ClearFault());
}

// After a running change the time information carries the new rate, the time
// code is computed from it, and the first switch says the rate changed.
void TimeInfoFollowsARunningRateChange(HostHabits& m) {
    EXPECT_EQ(m.Driver()->future(kAsioEnableTimeCodeRead, nullptr), ASE_SUCCESS);
    CTestHost::Instance().ClearRecord();
    ASSERT_EQ(m.Timed("setSampleRate", [&] { return m.Driver()->setSampleRate(48000); }), ASE_OK);
    const std::uint64_t restarted = m.Switches();
    ASSERT_TRUE(m.AwaitSwitches(restarted + 10));
    const std::vector<SwitchRecord> record = CTestHost::Instance().Recorded();
    const double buffer = m.Host().BufferSize();
    // The first switch of the new stream reports one buffer.
    std::size_t first = 0;
    while (first < record.size() && record[first].time.timeInfo.samplePosition.lo != buffer) {
        ++first;
    }
    ASSERT_LT(first + 5, record.size()) << "no switch of the restarted stream recorded";
    for (std::size_t i = first; i < record.size(); ++i) {
        const ASIOTime& time = record[i].time;
        ASSERT_TRUE(record[i].withTimeInfo);
        EXPECT_EQ(time.timeInfo.sampleRate, 48000.0) << "switch " << i - first;
        EXPECT_EQ((time.timeInfo.flags & kSampleRateChanged) != 0, i == first) << "switch " << i - first;
        EXPECT_EQ(time.timeCode.timeCodeSamples.lo, 48000u * 600 + time.timeInfo.samplePosition.lo);
    }
}

// getSampleRate reports the rate in force after running and prepared changes,
// and after disposeBuffers.
void RateAfterChangesWhileRunningAndPrepared(HostHabits& m) {
    IASIO* const driver = m.Driver();
    EXPECT_EQ(m.Timed("setSampleRate", [&] { return driver->setSampleRate(48000); }), ASE_OK);
    EXPECT_EQ(m.Timed("stop", [&] { return driver->stop(); }), ASE_OK);
    EXPECT_EQ(m.Timed("setSampleRate", [&] { return driver->setSampleRate(44100); }), ASE_OK);
    EXPECT_EQ(m.Rate(), 44100.0);
    EXPECT_TRUE(m.UnitListingHas(kBenchUnit, L"rate=44100"));
    EXPECT_EQ(m.Timed("disposeBuffers", [&] { return driver->disposeBuffers(); }), ASE_OK);
    ASSERT_EQ(m.Timed("createBuffers", [&] { return m.Host().CreateBuffers(driver); }), ASE_OK);
    ASSERT_EQ(m.Timed("start", [&] { return driver->start(); }), ASE_OK);
    EXPECT_EQ(m.Timed("setSampleRate", [&] { return driver->setSampleRate(48000); }), ASE_OK);
    EXPECT_EQ(m.Timed("stop", [&] { return driver->stop(); }), ASE_OK);
    EXPECT_EQ(m.Timed("disposeBuffers", [&] { return driver->disposeBuffers(); }), ASE_OK);
    EXPECT_EQ(m.Timed("setSampleRate", [&] { return driver->setSampleRate(44100); }), ASE_OK);
    EXPECT_EQ(m.Rate(), 44100.0);
    EXPECT_TRUE(m.UnitListingHas(kBenchUnit, L"rate=44100"));
}

// ---- Two host threads make the same transition at once ----

// Two calls released together, each on a thread of its own, as two threads of a
// host that does not serialise its calls make them.
void AtOnce(const char* what1, std::function<long()> call1, const char* what2, std::function<long()> call2,
            long& result1, long& result2) {
    const CUniqueHandle go(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const HANDLE event = go.Get();
    CCallOnThread first(what1, [event, call1] {
        ::WaitForSingleObject(event, INFINITE);
        return call1();
    });
    CCallOnThread second(what2, [event, call2] {
        ::WaitForSingleObject(event, INFINITE);
        return call2();
    });
    ::Sleep(20);
    ::SetEvent(event);
    first.AwaitPrompt();
    second.AwaitPrompt();
    ASSERT_TRUE(first.Await() && second.Await()) << "a call hangs";
    result1 = first.Result();
    result2 = second.Result();
}

constexpr int kRaces = 5;

// Both inits are let in; one initialises, the other is told the driver already is.
void InitOnTwoThreadsAtOnce(HostHabits& m) {
    for (int race = 0; race < kRaces; ++race) {
        m.ReleaseDriver();
        CComRef<IASIO>& driver = m.DriverRef();
        ASSERT_EQ(CreateDriver(driver), S_OK);
        IASIO* const raw = driver.Get();
        long first = 0;
        long second = 0;
        ASSERT_NO_FATAL_FAILURE(AtOnce(
            "init", [raw] { return static_cast<long>(raw->init(nullptr)); }, "init",
            [raw] { return static_cast<long>(raw->init(nullptr)); }, first, second));
        EXPECT_EQ(first + second, 1L) << "race " << race << ": init answered " << first << " and " << second;
    }
    ASSERT_EQ(m.Timed("createBuffers", [&] { return m.Host().CreateBuffers(m.Driver()); }), ASE_OK);
    ASSERT_EQ(m.Timed("start", [&] { return m.Driver()->start(); }), ASE_OK);
}

// One set of buffers is made; the other call is refused as made in the wrong state.
void CreateBuffersOnTwoThreadsAtOnce(HostHabits& m) {
    IASIO* const driver = m.Driver();
    EXPECT_EQ(m.Timed("stop", [&] { return driver->stop(); }), ASE_OK);
    for (int race = 0; race < kRaces; ++race) {
        EXPECT_EQ(m.Timed("disposeBuffers", [&] { return driver->disposeBuffers(); }), ASE_OK) << "race " << race;
        const auto create = [driver] {
            ASIOBufferInfo infos[2] = {{ASIOTrue, 0, {}}, {ASIOFalse, 0, {}}};
            long minSize = 0;
            long maxSize = 0;
            long preferred = 0;
            long granularity = 0;
            driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity);
            return driver->createBuffers(infos, 2, preferred, CTestHost::Instance().Callbacks());
        };
        long first = 0;
        long second = 0;
        ASSERT_NO_FATAL_FAILURE(AtOnce("createBuffers", create, "createBuffers", create, first, second));
        EXPECT_TRUE((first == ASE_OK) != (second == ASE_OK))
            << "race " << race << ": createBuffers answered " << first << " and " << second;
        EXPECT_TRUE(first == ASE_NotPresent || second == ASE_NotPresent) << "race " << race;
    }
}

// Whichever comes first wins, and neither waits for the other: a stream that
// starts under a disposeBuffers is not waited for as if it were ending.
void DisposeBuffersWhileAnotherThreadStarts(HostHabits& m) {
    IASIO* const driver = m.Driver();
    for (int race = 0; race < kRaces; ++race) {
        EXPECT_EQ(m.Timed("stop", [&] { return driver->stop(); }), ASE_OK);
        long started = 0;
        long disposed = 0;
        ASSERT_NO_FATAL_FAILURE(AtOnce(
            "start", [driver] { return driver->start(); }, "disposeBuffers",
            [driver] { return driver->disposeBuffers(); }, started, disposed));
        EXPECT_TRUE((started == ASE_OK && disposed == ASE_NotPresent) ||
                    (started == ASE_NotPresent && disposed == ASE_OK))
            << "race " << race << ": start answered " << started << ", disposeBuffers " << disposed;
        if (disposed == ASE_OK) {
            ASSERT_EQ(m.Timed("createBuffers", [&] { return m.Host().CreateBuffers(driver); }), ASE_OK);
        }
    }
}

// ---- Sleep ----

// While asleep the position follows the time that passes, in whole buffers,
// although the window's timer ticks no faster than every 10 ms: each reading's
// position and time stamp agree with the stream's rate, and the position keeps
// up with the clock (a busy machine may delay a tick, not the time it counts).
void PositionAcrossASimulatedSleep(HostHabits& m) {
    m.SendPower(PBT_APMSUSPEND);
    ASSERT_NO_FATAL_FAILURE(m.CauseFault(L"power=off"));
    const auto read = [&m](double& samples, double& stampMs) {
        ASIOSamples position{};
        ASIOTimeStamp stamp{};
        EXPECT_EQ(m.Driver()->getSamplePosition(&position, &stamp), ASE_OK);
        samples = position.hi * 4294967296.0 + position.lo;
        stampMs = (stamp.hi * 4294967296.0 + stamp.lo) / 1000000.0;
    };
    const double buffer = m.Host().BufferSize();
    const double bufferMs = buffer / 48.0;
    double before = 0;
    double beforeMs = 0;
    read(before, beforeMs);
    ::Sleep(1000);
    double after = 0;
    double afterMs = 0;
    // The time stamps count timeGetTime milliseconds.
    const bool caughtUp = AwaitCondition(
        [&] {
            read(after, afterMs);
            return static_cast<double>(::timeGetTime()) - afterMs <= bufferMs + 20;
        },
        2000);
    EXPECT_TRUE(caughtUp) << "the position stays behind the clock by " << ::timeGetTime() - afterMs << " ms";
    const double frames = after - before;
    EXPECT_EQ(frames / buffer, static_cast<double>(static_cast<long long>(frames / buffer))) << "not whole buffers";
    EXPECT_NEAR(frames, (afterMs - beforeMs) * 48.0, 1.0) << "the position does not follow the time stamps";
    std::printf("  %.0f frames in %.0f ms asleep at 48000 Hz\n", frames, afterMs - beforeMs);
    ASSERT_NO_FATAL_FAILURE(m.ClearFault());
    m.SendPower(PBT_APMRESUMEAUTOMATIC);
    m.ExpectStreamGoesOn();
}

// ---- Sleep, wake-up and a unit that is gone, against the host's own calls ----

// The host lets go of the driver while its hidden window is waking it up: the
// last Release is prompt and no callback begins once it has begun (one already
// on its way in may still arrive).
void ReleaseWhileTheWindowWakesTheDriver(HostHabits& m) {
    m.SendPower(PBT_APMSUSPEND);
    ASSERT_NO_FATAL_FAILURE(m.PostPower(PBT_APMRESUMEAUTOMATIC));
    IASIO* const driver = m.TakeDriver();
    const std::uint64_t before = m.Switches();
    const ULONGLONG started = ::GetTickCount64();
    driver->Release();
    const ULONGLONG took = ::GetTickCount64() - started;
    const std::uint64_t during = m.Switches() - before;
    EXPECT_LT(took, kPromptMs) << "the last Release took " << took << " ms";
    EXPECT_LE(during, 1u) << during << " buffer switches began while the last Release ran";
    m.ExpectNoMoreSwitches();
}

// Asleep, the unit stays off: the host's stop still ends the stream, promptly,
// and leaves the driver where its buffers can be disposed of; the wake-up that
// follows restarts nothing.
void StopWhileAsleepWithTheUnitOff(HostHabits& m) {
    m.SendPower(PBT_APMSUSPEND);
    ASSERT_NO_FATAL_FAILURE(m.CauseFault(L"power=off"));
    EXPECT_EQ(m.Timed("stop", [&] { return m.Driver()->stop(); }), ASE_OK);
    DropoutReading reading;
    EXPECT_TRUE(ReadDropoutSection(reading));
    EXPECT_FALSE(reading.streaming) << "the panel is told that a host streams";
    EXPECT_EQ(m.Timed("disposeBuffers", [&] { return m.Driver()->disposeBuffers(); }), ASE_OK);
    ASSERT_NO_FATAL_FAILURE(m.ClearFault());
    m.SendPower(PBT_APMRESUMEAUTOMATIC);
    m.ExpectNoMoreSwitches();
}

// The unit is unplugged while streaming: the host is asked to reset, and its
// stop and disposeBuffers work although the unit answers nothing.
void StopOnceTheUnitIsUnplugged(HostHabits& m) {
    ASSERT_TRUE(m.Emulator().Unplug(kBenchUnit));
    ASSERT_TRUE(m.AwaitResets(1, 5000));
    EXPECT_EQ(m.Timed("stop", [&] { return m.Driver()->stop(); }), ASE_OK);
    EXPECT_EQ(m.Timed("disposeBuffers", [&] { return m.Driver()->disposeBuffers(); }), ASE_OK);
    m.ExpectNoMoreSwitches();
    ASSERT_TRUE(m.Emulator().Plug(kBenchUnit));
}

// ---- Two host threads: a stop against a running rate change ----

// The rate change waits for a buffer switch that the host holds up; meanwhile
// another thread of the host stops the stream. Whichever way they are ordered,
// once both have returned no stream runs.
void StopWhileARunningRateChangeWaitsForTheSwitch(HostHabits& m) {
    IASIO* const driver = m.Driver();
    m.Host().DoInSwitch([] { ::Sleep(400); });
    ASSERT_TRUE(AwaitCondition([&] { return m.Host().HabitStarted(); }));
    CCallOnThread rate("setSampleRate(48000)", [driver] { return driver->setSampleRate(48000); });
    ::Sleep(100);
    CCallOnThread stop("stop", [driver] { return driver->stop(); });
    rate.AwaitPrompt();
    stop.AwaitPrompt();
    EXPECT_EQ(rate.Result(), ASE_OK);
    EXPECT_EQ(stop.Result(), ASE_OK);
    m.ExpectNoMoreSwitches();
    EXPECT_EQ(m.Rate(), 48000.0);
}

// ---- Time information ----

// At DSD256 the time code passes 2^32 at once: both of its words count.
void TimeCodeAtDsd256(HostHabits& m) {
    IASIO* const driver = m.Driver();
    EXPECT_EQ(m.Timed("stop", [&] { return driver->stop(); }), ASE_OK);
    EXPECT_EQ(m.Timed("disposeBuffers", [&] { return driver->disposeBuffers(); }), ASE_OK);
    ASIOIoFormat format{};
    format.FormatType = kASIODSDFormat;
    ASSERT_EQ(driver->future(kAsioSetIoFormat, &format), ASE_SUCCESS);
    constexpr double kDsd256 = 11289600;
    ASSERT_EQ(m.Timed("setSampleRate", [&] { return driver->setSampleRate(kDsd256); }), ASE_OK);
    EXPECT_EQ(driver->future(kAsioEnableTimeCodeRead, nullptr), ASE_SUCCESS);
    long minSize = 0;
    long maxSize = 0;
    long size = 0;
    long granularity = 0;
    ASSERT_EQ(driver->getBufferSize(&minSize, &maxSize, &size, &granularity), ASE_OK);
    // The loopback host checks 32-bit PCM: these DSD buffers are only handed out.
    CTestHost::Instance().OnSwitch(nullptr);
    ASIOBufferInfo infos[2] = {{ASIOTrue, 0, {}}, {ASIOFalse, 0, {}}};
    ASSERT_EQ(m.Timed("createBuffers",
                      [&] { return driver->createBuffers(infos, 2, size, CTestHost::Instance().Callbacks()); }),
              ASE_OK);
    CTestHost::Instance().ClearRecord();
    ASSERT_EQ(m.Timed("start", [&] { return driver->start(); }), ASE_OK);
    ASSERT_TRUE(m.AwaitSwitches(m.Switches() + 8));
    const std::vector<SwitchRecord> record = CTestHost::Instance().Recorded();
    ASSERT_FALSE(record.empty());
    for (std::size_t i = 0; i < record.size(); ++i) {
        const ASIOTime& time = record[i].time;
        ASSERT_TRUE(record[i].withTimeInfo);
        const double position = time.timeInfo.samplePosition.hi * 4294967296.0 + time.timeInfo.samplePosition.lo;
        // The documented time code: ten minutes ahead of the sample position.
        const double expected = kDsd256 * 600.0 + position;
        const double code = time.timeCode.timeCodeSamples.hi * 4294967296.0 + time.timeCode.timeCodeSamples.lo;
        EXPECT_EQ(code, expected) << "switch " << i << " at position " << position;
    }
    EXPECT_EQ(m.Timed("stop", [&] { return driver->stop(); }), ASE_OK);
    EXPECT_EQ(m.Timed("disposeBuffers", [&] { return driver->disposeBuffers(); }), ASE_OK);
    format.FormatType = kASIOPCMFormat;
    ASSERT_EQ(driver->future(kAsioSetIoFormat, &format), ASE_SUCCESS);
    ASSERT_EQ(m.Timed("setSampleRate", [&] { return driver->setSampleRate(44100); }), ASE_OK);
    ASSERT_EQ(m.Timed("createBuffers", [&] { return m.Host().CreateBuffers(driver); }), ASE_OK);
    ASSERT_EQ(m.Timed("start", [&] { return driver->start(); }), ASE_OK);
}

// ---- A format the units cannot give ----

// At 48000 Hz the unit has 24-bit channels: DSD, which needs 32-bit words, can
// be neither done nor set there, and the refusal changes nothing.
void RefusedIoFormatChangesNothing(HostHabits& m) {
    IASIO* const driver = m.Driver();
    EXPECT_EQ(m.Timed("stop", [&] { return driver->stop(); }), ASE_OK);
    EXPECT_EQ(m.Timed("disposeBuffers", [&] { return driver->disposeBuffers(); }), ASE_OK);
    ASSERT_EQ(m.Timed("setSampleRate", [&] { return driver->setSampleRate(48000); }), ASE_OK);
    ASIOIoFormat dsd{};
    dsd.FormatType = kASIODSDFormat;
    EXPECT_EQ(driver->future(kAsioCanDoIoFormat, &dsd), ASE_InvalidParameter);
    EXPECT_EQ(driver->future(kAsioSetIoFormat, &dsd), ASE_InvalidParameter);
    ASIOIoFormat now{};
    now.FormatType = static_cast<ASIOIoFormatType>(7);
    EXPECT_EQ(driver->future(kAsioGetIoFormat, &now), ASE_SUCCESS);
    EXPECT_EQ(now.FormatType, kASIOPCMFormat);
    ASIOChannelInfo info{};
    info.channel = 0;
    info.isInput = ASIOTrue;
    EXPECT_EQ(driver->getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.type, ASIOSTInt24LSB);
    ASSERT_EQ(m.Timed("setSampleRate", [&] { return driver->setSampleRate(44100); }), ASE_OK);
    ASSERT_EQ(m.Timed("createBuffers", [&] { return m.Host().CreateBuffers(driver); }), ASE_OK);
    ASSERT_EQ(m.Timed("start", [&] { return driver->start(); }), ASE_OK);
}

// ---- Other processes and the driver's named objects ----

// Another process made the dropout section before the driver: the driver does
// not take it over (nor write into it), and streams on.
void AnotherProcessMadeTheDropoutSection(HostHabits& m) {
    m.ReleaseDriver();
    CSquatterProcess squatter(kSquatDropouts);
    ASSERT_TRUE(squatter.IsHolding());
    ASSERT_NO_FATAL_FAILURE(m.StreamWithNewDriver());
    ASSERT_NO_FATAL_FAILURE(m.ExpectSampleExact());
    m.ReleaseDriver();
    DropoutReading reading;
    ASSERT_TRUE(ReadDropoutSection(reading));
    EXPECT_TRUE(reading.streaming) << "the driver wrote into the other process's section";
    EXPECT_EQ(reading.dropouts, static_cast<std::uint32_t>(kSquatterDropouts));
    EXPECT_EQ(squatter.Release(), kSquatterOk);
    ASSERT_NO_FATAL_FAILURE(m.StreamWithNewDriver());
}

// The streaming thread gives up on the unit while another process holds the
// settings mutex: the reset request reaches the host at once, and the host's
// stop is prompt.
void TheStreamGivesUpWhileAnotherProcessHoldsTheSettingsMutex(HostHabits& m) {
    CSquatterProcess squatter(std::wstring(kSquatSettingsMutex) + L" 20000");
    ASSERT_TRUE(squatter.IsHolding());
    ASSERT_NO_FATAL_FAILURE(m.CauseFault(L"ring-error=input"));
    EXPECT_TRUE(m.AwaitResets(1, 3000)) << "the reset request waits for the settings mutex";
    EXPECT_EQ(m.Timed("stop", [&] { return m.Driver()->stop(); }), ASE_OK);
    squatter.Release();
}

// The host asks for the rate inside its buffer switch while another process
// holds the settings mutex: the switch does not wait for it, and the host's stop
// and last Release are prompt.
void TheSwitchAsksTheRateWhileAnotherProcessHoldsTheSettingsMutex(HostHabits& m) {
    CSquatterProcess squatter(std::wstring(kSquatSettingsMutex) + L" 20000");
    ASSERT_TRUE(squatter.IsHolding());
    ASSERT_NO_FATAL_FAILURE(m.InSwitch([&m] {
        ASIOSampleRate rate = 0;
        m.m_results[0] = m.Driver()->getSampleRate(&rate);
    }));
    EXPECT_EQ(m.m_results[0].load(), ASE_OK);
    EXPECT_EQ(m.Timed("stop", [&] { return m.Driver()->stop(); }), ASE_OK);
    m.Timed("Release", [&] {
        m.TakeDriver()->Release();
        return 0;
    });
    squatter.Release();
}

// getClockSources writes no more clock sources than the host has room for.
void ClockSourcesIntoTooSmallAnArray(HostHabits& m) {
    struct Guarded {
        unsigned char before[16];
        ASIOClockSource clocks[1];
        unsigned char after[16];
    };
    for (const long capacity : {0L, 1L}) {
        Guarded memory;
        std::memset(&memory, 0xA5, sizeof memory);
        long count = capacity;
        EXPECT_EQ(m.Driver()->getClockSources(memory.clocks, &count), ASE_OK);
        EXPECT_EQ(count, 1) << "capacity " << capacity;
        const auto* bytes = reinterpret_cast<const unsigned char*>(&memory);
        const std::size_t room = capacity * sizeof(ASIOClockSource);
        for (std::size_t i = 0; i < sizeof memory; ++i) {
            const bool mayWrite = i >= offsetof(Guarded, clocks) && i < offsetof(Guarded, clocks) + room;
            if (!mayWrite) {
                ASSERT_EQ(bytes[i], 0xA5) << "capacity " << capacity << ": byte " << i << " was written";
            }
        }
        if (capacity == 1) {
            EXPECT_STREQ(memory.clocks[0].name, "Internal");
        }
    }
}

// Without buffers, each of the panel's writes makes the driver reload its
// settings, closing the unit and opening it again at the stored rate: a host's
// call meanwhile still finds the unit.
void CallsWhileThePanelsWritesReloadTheSettings(HostHabits& m) {
    ASSERT_EQ(m.Driver()->stop(), ASE_OK);
    ASSERT_EQ(m.Driver()->disposeBuffers(), ASE_OK);
    for (int write = 0; write < 20; ++write) {
        const DWORD rate = write % 2 == 0 ? 48000 : 44100;
        ASSERT_NO_FATAL_FAILURE(m.PanelWritesRate(rate));
        for (int call = 0; call < 30; ++call) {
            ASSERT_EQ(m.Driver()->setSampleRate(rate), ASE_OK) << "write " << write << ", call " << call;
            ::Sleep(1);
        }
    }
}

const HabitRow kRows[] = {
    {"ReleaseInsideBufferSwitch", ReleaseInsideTheSwitch, 0, Afterwards::NewObject},
    {"ReleaseInsideBufferSwitchTimeInfo", ReleaseInsideTheSwitch, 0, Afterwards::NewObject, 3, 44100, 1},
    {"ReleaseInsideBufferSwitchAndCreateAtOnce", ReleaseInsideTheSwitchAndCreateAtOnce, 0, Afterwards::Nothing},
    {"ReleaseInsideTheResetRequestOnTheStreamingThread", ReleaseInsideTheStreamingThreadsResetRequest, 1,
     Afterwards::NewObject, 3, 44100, 0, L"restart=0"},
    {"ReleaseInsideTheResetRequestOnTheWatcherThread", ReleaseInsideTheWatchersResetRequest, 1,
     Afterwards::NewObject},
    {"ReleaseInsideTheResetRequestOnTheWindowThread", ReleaseInsideTheWindowsResetRequest, 1,
     Afterwards::NewObject},
    {"ReleaseInsideTheSwitchAndUnloadTheDll", ReleaseInsideTheSwitchAndUnload, 0, Afterwards::NewObject},
    {"StopInsideTheResyncRequest", StopInsideTheResyncRequest, 0, Afterwards::Restart},
    {"ReleaseInsideTheResyncRequest", ReleaseInsideTheResyncRequest, 0, Afterwards::NewObject},
    {"StopInsideTheSwitch", StopInsideTheSwitch, 0, Afterwards::Restart},
    {"StopAndStartInsideTheSwitch", StopAndStartInsideTheSwitch, 0, Afterwards::Restart},
    // Index 5 offers 512 frames at both rates: a reset request only for the restart.
    {"SetSampleRateInsideTheSwitch", SetSampleRateInsideTheSwitch, 1, Afterwards::Recreate, 5},
    {"DisposeBuffersInsideTheSwitch", DisposeBuffersInsideTheSwitch, 0, Afterwards::Recreate},
    {"StopInsideTheResetRequestWhileTheSwitchAsksTheRate", StopInsideTheResetRequestWhileTheSwitchAsksTheRate, 1,
     Afterwards::Recreate},
    {"StopInsideTheSwitchWhileTheDriverGoesToSleep", StopInsideTheSwitchWhileTheDriverGoesToSleep, 0,
     Afterwards::Restart},
    {"ControlCallsWhileTheUnitStalls", ControlCallsWhileTheUnitStalls, 0, Afterwards::Nothing, 5},
    {"OutputReadyFromAWorkerThread", OutputReadyFromAWorkerThread, 0, Afterwards::Nothing},
    {"RunningRateChangeToAnotherLayout", RunningRateChangeToAnotherLayout, 1, Afterwards::Recreate, 5, 44100, 0,
     L"format=48000:4x32:4x32"},
    {"RunningRateChangeTheUnitWillNotStartAt", RunningRateChangeTheUnitWillNotStartAt, 1, Afterwards::Recreate, 5},
    {"TimeInfoFollowsARunningRateChange", TimeInfoFollowsARunningRateChange, 0, Afterwards::Nothing, 5, 44100, 1},
    // The change while prepared asks for a reset (the buffers were made for 48000 Hz).
    {"RateAfterChangesWhileRunningAndPrepared", RateAfterChangesWhileRunningAndPrepared, 1, Afterwards::Recreate,
     5},
    {"InitOnTwoThreadsAtOnce", InitOnTwoThreadsAtOnce, 0, Afterwards::Nothing},
    {"CreateBuffersOnTwoThreadsAtOnce", CreateBuffersOnTwoThreadsAtOnce, 0, Afterwards::Recreate},
    {"DisposeBuffersWhileAnotherThreadStarts", DisposeBuffersWhileAnotherThreadStarts, 0, Afterwards::Recreate},
    // 128 frames at 48000 Hz: a buffer lasts less than the window's timer can tick.
    {"PositionAcrossASimulatedSleep", PositionAcrossASimulatedSleep, 0, Afterwards::Nothing, 3, 48000},
    {"ReleaseWhileTheWindowWakesTheDriver", ReleaseWhileTheWindowWakesTheDriver, 0, Afterwards::NewObject},
    {"StopWhileAsleepWithTheUnitOff", StopWhileAsleepWithTheUnitOff, 0, Afterwards::Recreate},
    {"StopOnceTheUnitIsUnplugged", StopOnceTheUnitIsUnplugged, 1, Afterwards::Recreate},
    // The host takes up the new rate with new buffers.
    {"StopWhileARunningRateChangeWaitsForTheSwitch", StopWhileARunningRateChangeWaitsForTheSwitch, 0,
     Afterwards::Recreate, 5},
    {"TimeCodeAtDsd256", TimeCodeAtDsd256, 0, Afterwards::Nothing, 3, 44100, 1, L"rates=44100-352800"},
    {"RefusedIoFormatChangesNothing", RefusedIoFormatChangesNothing, 0, Afterwards::Nothing, 3, 44100, 0,
     L"format=48000:2x24:2x24"},
    {"AnotherProcessMadeTheDropoutSection", AnotherProcessMadeTheDropoutSection, 0, Afterwards::Nothing},
    {"TheStreamGivesUpWhileAnotherProcessHoldsTheSettingsMutex",
     TheStreamGivesUpWhileAnotherProcessHoldsTheSettingsMutex, 1, Afterwards::Recreate, 3, 44100, 0, L"restart=0"},
    {"TheSwitchAsksTheRateWhileAnotherProcessHoldsTheSettingsMutex",
     TheSwitchAsksTheRateWhileAnotherProcessHoldsTheSettingsMutex, 0, Afterwards::NewObject},
    {"ClockSourcesIntoTooSmallAnArray", ClockSourcesIntoTooSmallAnArray, 0, Afterwards::Nothing},
    {"CallsWhileThePanelsWritesReloadTheSettings", CallsWhileThePanelsWritesReloadTheSettings, 0, Afterwards::Recreate},
};

TEST_P(HostHabits, TheDriverCopes) {
    const HabitRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(BringUp(row.unitSettings));
    ASSERT_NO_FATAL_FAILURE(row.habit(*this));
    EXPECT_TRUE(AwaitResets(row.resetRequests, 5000));
    ::Sleep(300);
    EXPECT_EQ(Resets(), row.resetRequests);
    CTestHost::Instance().OnReset(nullptr);
    CTestHost::Instance().OnResync(nullptr);
    switch (row.afterwards) {
    case Afterwards::Nothing:
        break;
    case Afterwards::Restart:
        ASSERT_EQ(Timed("start", [&] { return Driver()->start(); }), ASE_OK);
        break;
    case Afterwards::Recreate:
        ASSERT_NO_FATAL_FAILURE(Recreate());
        break;
    case Afterwards::NewObject:
        ASSERT_NO_FATAL_FAILURE(StreamWithNewDriver());
        break;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectSampleExact());
    // Let go of means gone: once the host lets go of its object too, nothing of
    // the driver is left, the unit is free and the DLL may be unloaded.
    ReleaseDriver();
    EXPECT_TRUE(AwaitCondition([] { return CanUnloadNow() == S_OK; }, 5000)) << "an object lives on";
    EXPECT_TRUE(AwaitCondition([&] { return UnitListingHas(kBenchUnit, L"handles=0"); }, 5000))
        << "the unit is still held";
}

INSTANTIATE_TEST_SUITE_P(Habits, HostHabits, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<HabitRow>& info) { return std::string(info.param.name); });

} // namespace
