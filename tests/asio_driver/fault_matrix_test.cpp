// The fault matrix: one row per thing that goes wrong around a host that streams
// a checked loopback. For every row: nothing crashes, no host call takes more
// than a few seconds, the host receives the reset requests the row names and no
// others, and once the fault is cleared and the host does what hosts do (or
// nothing, where the driver recovers by itself), the loopback comes back
// sample-exact.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fault_bench.h"
#include "second_host_events.h"
#include "settings/setting_table.h"
#include "sync/dropout_section.h"
#include "sync/named_objects.h"
#include "sync/settings_notice.h"
#include "sync/unique_handle.h"

namespace {

using namespace DriverTest;

// What the host does once the fault is cleared.
enum class HostAnswer {
    Nothing,  // the driver recovers by itself
    Restart,  // stop, start
    Recreate, // stop, disposeBuffers, createBuffers, start
    Reinit,   // stop, disposeBuffers, Release, and the driver created and initialised anew
    // The driver may recover by itself or ask for a reset (at most the row's
    // number); the host recreates its buffers when it was asked.
    RecreateIfAsked,
};

class FaultMatrix;

struct FaultRow {
    const char* name;
    const wchar_t* fault;  // the emulator's fault, for the rows that cause it the same way
    void (*cause)(FaultMatrix& bench); // causes the fault, checks the driver's answer, clears the fault
    long resetRequests;                // what the host receives from the fault on
    // The dropouts the driver counts from the fault on: each is one resync request
    // to the host, which takes them (at least as many for RecreateIfAsked).
    long dropouts;
    HostAnswer answer;
    void (*afterwards)(FaultMatrix& bench) = nullptr; // once the loopback is back
    DWORD bufferSizeIndex = 3;
};

void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

class FaultMatrix : public CFaultBench, public ::testing::WithParamInterface<FaultRow> {
public:
    const wchar_t* RowFault() const { return GetParam().fault; }
    void CauseFault() { ASSERT_TRUE(Emulator().Fault(kBenchUnit, RowFault())) << Emulator().LastReply(); }
    void CauseFault(const wchar_t* fault) { CFaultBench::CauseFault(fault); }
    void ClearFault() { ASSERT_TRUE(Emulator().ClearFaults(kBenchUnit)); }
    void AddOtherUnit() { AddUnit(kOtherBenchUnit, kBenchUnitSettings); }
    ASIOSampleRate Rate() {
        ASIOSampleRate rate = 0;
        EXPECT_EQ(Driver()->getSampleRate(&rate), ASE_OK);
        return rate;
    }
    long BufferSize() {
        long minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
        EXPECT_EQ(Driver()->getBufferSize(&minSize, &maxSize, &preferred, &granularity), ASE_OK);
        return preferred;
    }
};

// ---- Sleep and wake-up: the system's messages to the hidden window ----

void SleepAndWakeUnitOnAtOnce(FaultMatrix& m) {
    const std::uint64_t stops = m.Stat(L"request_STOP");
    m.SendPower(PBT_APMSUSPEND);
    EXPECT_GT(m.Stat(L"request_STOP"), stops) << "the stream was not stopped before the sleep";
    const std::uint64_t asleep = m.Switches();
    const double positionAsleep = m.Position();
    ASSERT_NO_FATAL_FAILURE(m.CauseFault(L"power=off"));
    ::Sleep(300);
    EXPECT_EQ(m.Switches(), asleep) << "the host was called while asleep";
    const double beforeWake = m.Position();
    EXPECT_GT(beforeWake, positionAsleep) << "the position stood still while asleep";
    ASSERT_NO_FATAL_FAILURE(m.ClearFault());
    const ULONGLONG wake = ::GetTickCount64();
    m.SendPower(PBT_APMRESUMEAUTOMATIC);
    ASSERT_TRUE(m.AwaitSwitches(asleep + 1, 5000)) << "the stream did not come back";
    const ULONGLONG back = ::GetTickCount64() - wake;
    EXPECT_LT(back, 1500u) << "the stream came back late";
    std::printf("  first buffer switch %llu ms after the wake-up\n", back);
    EXPECT_GE(m.Position(), beforeWake) << "the position started again";
}

void SleepAndWakeUnitStaysOff(FaultMatrix& m) {
    m.SendPower(PBT_APMSUSPEND);
    const std::uint64_t asleep = m.Switches();
    ASSERT_NO_FATAL_FAILURE(m.CauseFault(L"power=off"));
    const ULONGLONG wake = ::GetTickCount64();
    m.SendPower(PBT_APMRESUMEAUTOMATIC);
    ASSERT_TRUE(m.AwaitResets(1, 5000));
    // Ten polls 100 ms apart, the first one at the wake-up.
    const ULONGLONG gaveUp = ::GetTickCount64() - wake;
    EXPECT_GE(gaveUp, 850u) << "the driver gave up before ten polls";
    std::printf("  reset request %llu ms after the wake-up\n", gaveUp);
    const double position = m.Position();
    ::Sleep(300);
    EXPECT_EQ(m.Switches(), asleep);
    EXPECT_EQ(m.Position(), position) << "timer 2 outlived the reset request";
    ASSERT_NO_FATAL_FAILURE(m.ClearFault());
}

// ---- The unit goes away, or its stream breaks ----

void Unplug(FaultMatrix& m) {
    ASSERT_TRUE(m.Emulator().Unplug(kBenchUnit));
    ASSERT_TRUE(m.AwaitResets(1, 5000)) << "the stream did not give up";
    m.ReleaseDriver();
    CComRef<IASIO> next;
    ASSERT_EQ(CreateDriver(next), S_OK);
    EXPECT_EQ(m.Timed("init", [&] { return next->init(nullptr); }), ASIOFalse);
    EXPECT_EQ(ErrorMessage(next.Get()), "No device\n");
    next.Reset();
    ASSERT_TRUE(m.Emulator().Plug(kBenchUnit));
}

void RingErrorOnce(FaultMatrix& m) {
    ASSERT_NO_FATAL_FAILURE(m.EndThePass());
    m.ExpectStreamGoesOn();
}

// Recovery first; a restart that brings no buffer switch back ends in a reset
// request. Whether the output ring is back to sense by then is the unit's race.
void RingCorrupted(FaultMatrix& m) {
    const std::uint64_t asked = m.Stat(L"request_QUERY_RESTART");
    ASSERT_NO_FATAL_FAILURE(m.CauseFault());
    EXPECT_TRUE(AwaitCondition([&] { return m.Stat(L"request_QUERY_RESTART") > asked; }, 5000))
        << "the broken ring went unnoticed";
}

void UnitStalls(FaultMatrix& m) {
    ASSERT_NO_FATAL_FAILURE(m.CauseFault(L"stall"));
    ::Sleep(200);
    const std::uint64_t stalled = m.Switches();
    ::Sleep(200);
    EXPECT_EQ(m.Switches(), stalled) << "a stalled unit delivered periods";
    EXPECT_EQ(m.Timed("stop", [&] { return m.Driver()->stop(); }), ASE_OK);
    ASSERT_NO_FATAL_FAILURE(m.ClearFault());
}

// ---- Requests the unit leaves pending (cancellable) or stuck (never ending) ----

void StartRequestHangs(FaultMatrix& m) {
    ASSERT_EQ(m.Timed("stop", [&] { return m.Driver()->stop(); }), ASE_OK);
    ASSERT_NO_FATAL_FAILURE(m.CauseFault());
    EXPECT_EQ(m.Timed("start", [&] { return m.Driver()->start(); }), ASE_HWMalfunction);
    ASSERT_NO_FATAL_FAILURE(m.ClearFault());
}

void StopRequestHangs(FaultMatrix& m) {
    ASSERT_NO_FATAL_FAILURE(m.CauseFault());
    EXPECT_EQ(m.Timed("stop", [&] { return m.Driver()->stop(); }), ASE_OK);
    ASSERT_NO_FATAL_FAILURE(m.ClearFault());
}

void PrepareRequestFails(FaultMatrix& m) {
    ASSERT_EQ(m.Timed("stop", [&] { return m.Driver()->stop(); }), ASE_OK);
    ASSERT_EQ(m.Timed("disposeBuffers", [&] { return m.Driver()->disposeBuffers(); }), ASE_OK);
    ASSERT_NO_FATAL_FAILURE(m.CauseFault());
    EXPECT_EQ(m.Timed("createBuffers", [&] { return m.Host().CreateBuffers(m.Driver()); }), ASE_HWMalfunction);
    EXPECT_EQ(m.Timed("disposeBuffers", [&] { return m.Driver()->disposeBuffers(); }), ASE_NotPresent)
        << "buffers were left behind";
    ASSERT_NO_FATAL_FAILURE(m.ClearFault());
}

// ARM comes with every new streaming pass; a ring error starts one.
void ArmRequestHangs(FaultMatrix& m) {
    ASSERT_NO_FATAL_FAILURE(m.CauseFault());
    ASSERT_NO_FATAL_FAILURE(m.EndThePass());
    ASSERT_TRUE(m.AwaitResets(1, 5000)) << "the stream neither came back nor gave up";
    ASSERT_NO_FATAL_FAILURE(m.ClearFault());
}

// ---- Replies of the wrong size ----

// The next init after the fault: refused with `text`.
void InitRefused(FaultMatrix& m, const char* text) {
    m.ReleaseDriver();
    ASSERT_NO_FATAL_FAILURE(m.CauseFault());
    CComRef<IASIO> next;
    ASSERT_EQ(CreateDriver(next), S_OK);
    EXPECT_EQ(m.Timed("init", [&] { return next->init(nullptr); }), ASIOFalse);
    EXPECT_EQ(ErrorMessage(next.Get()), text);
    next.Reset();
    ASSERT_NO_FATAL_FAILURE(m.ClearFault());
}

// Discovery asks these: a unit that answers them wrongly is not listed.
void UnitNotListed(FaultMatrix& m) { InitRefused(m, "No device\n"); }
// The driver asks these when it opens the unit: the unit is listed but offers no channel.
void UnitNotOpened(FaultMatrix& m) { InitRefused(m, "No channel\n"); }

// The device value is asked for while a unit opens, and never used.
void DeviceValueWrong(FaultMatrix& m) {
    m.ReleaseDriver();
    ASSERT_NO_FATAL_FAILURE(m.CauseFault());
    CComRef<IASIO> next;
    ASSERT_EQ(CreateDriver(next), S_OK);
    EXPECT_EQ(m.Timed("init", [&] { return next->init(nullptr); }), ASIOTrue) << ErrorMessage(next.Get());
    next.Reset();
    ASSERT_NO_FATAL_FAILURE(m.ClearFault());
}

void QueryRestartWrong(FaultMatrix& m) {
    ASSERT_NO_FATAL_FAILURE(m.CauseFault());
    ASSERT_NO_FATAL_FAILURE(m.EndThePass());
    ASSERT_TRUE(m.AwaitResets(1, 5000)) << "a restart was made on a reply that said nothing";
    ASSERT_NO_FATAL_FAILURE(m.ClearFault());
}

// The synchronisation value comes with every pass; without it none is set.
void SyncValueWrong(FaultMatrix& m) {
    const std::uint64_t sets = m.Stat(L"request_SET_SYNC_VALUE");
    ASSERT_NO_FATAL_FAILURE(m.CauseFault());
    ASSERT_NO_FATAL_FAILURE(m.EndThePass());
    m.ExpectStreamGoesOn();
    EXPECT_EQ(m.Stat(L"request_SET_SYNC_VALUE"), sets) << "a value read from a short reply was set";
    ASSERT_NO_FATAL_FAILURE(m.ClearFault());
}

// ---- The panel changes a setting while the host streams ----

void PanelWritesBufferSize(FaultMatrix& m) {
    StoreBufferSizeIndex(5);
    ASSERT_TRUE(NotifySettingsChanged());
    ASSERT_TRUE(m.AwaitResets(1, 5000));
    m.ExpectStreamGoesOn();
}

void BufferSizeTaken(FaultMatrix& m) { EXPECT_EQ(m.BufferSize(), 512); }

// The rate flag: start waits for disposeBuffers.
void PanelWritesRate(FaultMatrix& m) {
    StoreSamplingRate(48000);
    ASSERT_TRUE(NotifySettingsChanged());
    ASSERT_TRUE(m.AwaitResets(1, 5000));
    EXPECT_EQ(m.Timed("stop", [&] { return m.Driver()->stop(); }), ASE_OK);
    EXPECT_EQ(m.Timed("start", [&] { return m.Driver()->start(); }), ASE_NotPresent);
}

void RateTaken(FaultMatrix& m) {
    EXPECT_EQ(m.Rate(), 48000.0);
    EXPECT_TRUE(m.UnitListingHas(kBenchUnit, L"rate=48000"));
}

// No rate flag: the old buffers may start again.
void PanelWritesUnit(FaultMatrix& m) {
    m.AddOtherUnit();
    StoreSelectedUnit(kOtherBenchUnit);
    ASSERT_TRUE(NotifySettingsChanged());
    ASSERT_TRUE(m.AwaitResets(1, 5000));
    EXPECT_EQ(m.Timed("stop", [&] { return m.Driver()->stop(); }), ASE_OK);
    EXPECT_EQ(m.Timed("start", [&] { return m.Driver()->start(); }), ASE_OK);
}

void UnitTaken(FaultMatrix& m) {
    EXPECT_TRUE(m.UnitListingHas(kOtherBenchUnit, L"streaming=1"));
    EXPECT_TRUE(m.UnitListingHas(kBenchUnit, L"streaming=0"));
}

// ---- Setting values of the wrong type or size, written by hand ----

void StoreRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKeyPath, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(::RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    ::RegCloseKey(key);
}

void WriteByHand(FaultMatrix& m, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    ASSERT_NO_FATAL_FAILURE(StoreRaw(name, type, data, size));
    ASSERT_TRUE(NotifySettingsChanged());
    ASSERT_TRUE(m.AwaitResets(1, 5000));
}

void BufferSizeIndexAsText(FaultMatrix& m) {
    WriteByHand(m, L"buffer_size_index", REG_SZ, L"5", sizeof L"5");
}

void RateAsTwoBytes(FaultMatrix& m) {
    const unsigned char bytes[2] = {0x80, 0xBB};
    WriteByHand(m, L"sampling_rate", REG_BINARY, bytes, sizeof bytes);
}

void RateAsEightByteNumber(FaultMatrix& m) {
    const unsigned long long rate = 48000;
    WriteByHand(m, L"sampling_rate", REG_DWORD, &rate, sizeof rate);
}

void UnitAsNumber(FaultMatrix& m) {
    const DWORD unit = 7;
    WriteByHand(m, L"selected", REG_DWORD, &unit, sizeof unit);
}

void UnitTooLong(FaultMatrix& m) {
    const std::wstring text(300, L'X');
    WriteByHand(m, L"selected", REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void UnitWithoutTerminator(FaultMatrix& m) {
    const std::wstring text(kSelectedSize / sizeof(wchar_t), L'X');
    WriteByHand(m, L"selected", REG_SZ, text.data(), kSelectedSize);
}

// A value the driver cannot read counts as absent: index 0, the units' lowest
// rate, the first unit.
void DefaultBufferSize(FaultMatrix& m) { EXPECT_EQ(m.BufferSize(), 64); }
void DefaultRate(FaultMatrix& m) { EXPECT_EQ(m.Rate(), 44100.0); }
void FirstUnit(FaultMatrix& m) { EXPECT_TRUE(m.UnitListingHas(kBenchUnit, L"streaming=1")); }

// ---- Other host threads and processes ----

void RateChangeFromAnotherThread(FaultMatrix& m) {
    m.Host().AskRateInSwitch(true);
    const std::uint64_t asking = m.Switches();
    ASSERT_TRUE(m.AwaitSwitches(asking + 10, 5000));
    std::atomic<long> result{1};
    std::atomic<ULONGLONG> took{0};
    std::thread other([&] {
        const ULONGLONG before = ::GetTickCount64();
        result = m.Driver()->setSampleRate(48000);
        took = ::GetTickCount64() - before;
    });
    other.join();
    EXPECT_EQ(result.load(), ASE_OK);
    EXPECT_LT(took.load(), kPromptMs) << "the streaming thread had to be terminated";
    EXPECT_EQ(m.Rate(), 48000.0);
    m.ExpectStreamGoesOn();
}

void SecondHostProcess(FaultMatrix& m) {
    const LoopbackFigures before = m.Host().Figures();
    CChildProcess second(L"asio_second_host.exe", kSecondHostTry);
    ASSERT_TRUE(second.IsStarted());
    EXPECT_EQ(second.Wait(), kSecondHostRefused);
    const LoopbackFigures after = m.Host().Figures();
    EXPECT_GT(after.verified, before.verified);
    EXPECT_EQ(after.wrong, 0u) << "the second host disturbed the stream";
}

const FaultRow kRows[] = {
    {"SleepAndWakeUnitOnAtOnce", nullptr, SleepAndWakeUnitOnAtOnce, 0, 0, HostAnswer::Nothing},
    {"SleepAndWakeUnitStaysOff", nullptr, SleepAndWakeUnitStaysOff, 1, 0, HostAnswer::Recreate},
    {"UnitUnplugged", nullptr, Unplug, 1, 1, HostAnswer::Reinit},
    {"RingErrorOnce", nullptr, RingErrorOnce, 0, 1, HostAnswer::Nothing},
    {"InputRingCorrupted", L"ring-corrupt=input", RingCorrupted, 1, 1, HostAnswer::Recreate},
    {"OutputRingCorrupted", L"ring-corrupt=output", RingCorrupted, 1, 1, HostAnswer::RecreateIfAsked},
    {"BothRingsCorrupted", L"ring-corrupt=both", RingCorrupted, 1, 1, HostAnswer::Recreate},
    {"UnitStalls", nullptr, UnitStalls, 0, 0, HostAnswer::Restart},
    {"StartPending", L"pending=START", StartRequestHangs, 0, 0, HostAnswer::Restart},
    {"StartStuck", L"stuck=START", StartRequestHangs, 0, 0, HostAnswer::Recreate},
    {"StopPending", L"pending=STOP", StopRequestHangs, 0, 0, HostAnswer::Restart},
    {"StopStuck", L"stuck=STOP", StopRequestHangs, 0, 0, HostAnswer::Recreate},
    {"PrepareBuffersPending", L"pending=PREPARE_BUFFERS", PrepareRequestFails, 0, 0, HostAnswer::Recreate},
    {"PrepareBuffersStuck", L"stuck=PREPARE_BUFFERS", PrepareRequestFails, 0, 0, HostAnswer::Recreate},
    {"ArmPending", L"pending=ARM", ArmRequestHangs, 1, 1, HostAnswer::Recreate},
    {"ArmStuck", L"stuck=ARM", ArmRequestHangs, 1, 1, HostAnswer::Recreate},
    {"SampleRateReplyShort", L"size=GET_SAMPLE_RATE:2", UnitNotOpened, 0, 0, HostAnswer::Reinit},
    {"RateRangeReplyShort", L"size=GET_RATE_RANGE:4", UnitNotListed, 0, 0, HostAnswer::Reinit},
    {"RateFormatReplyShort", L"size=GET_RATE_FORMAT:16", UnitNotOpened, 0, 0, HostAnswer::Reinit},
    {"DsdSupportReplyShort", L"size=GET_DSD_SUPPORT:2", UnitNotListed, 0, 0, HostAnswer::Reinit},
    {"UnitLabelReplyShort", L"size=GET_UNIT_LABEL:2", UnitNotListed, 0, 0, HostAnswer::Reinit},
    {"UnitValueReplyShort", L"size=GET_UNIT_VALUE:2", UnitNotListed, 0, 0, HostAnswer::Reinit},
    {"DeviceValueReplyShort", L"size=GET_DEVICE_VALUE:2", DeviceValueWrong, 0, 0, HostAnswer::Reinit},
    {"PrepareBuffersReplyEmpty", L"size=PREPARE_BUFFERS:0", PrepareRequestFails, 0, 0, HostAnswer::Recreate},
    {"PrepareBuffersReplyHalf", L"size=PREPARE_BUFFERS:8", PrepareRequestFails, 0, 0, HostAnswer::Recreate},
    {"PrepareBuffersReplyShort", L"size=PREPARE_BUFFERS:12", PrepareRequestFails, 0, 0, HostAnswer::Recreate},
    {"QueryRestartReplyShort", L"size=QUERY_RESTART:2", QueryRestartWrong, 1, 1, HostAnswer::Recreate},
    {"SyncValueReplyShort", L"size=GET_SYNC_VALUE:2", SyncValueWrong, 0, 1, HostAnswer::Nothing},
    {"PanelWritesBufferSize", nullptr, PanelWritesBufferSize, 1, 0, HostAnswer::Reinit, BufferSizeTaken},
    {"PanelWritesRate", nullptr, PanelWritesRate, 1, 0, HostAnswer::Reinit, RateTaken},
    {"PanelWritesUnit", nullptr, PanelWritesUnit, 1, 0, HostAnswer::Reinit, UnitTaken},
    {"BufferSizeIndexAsText", nullptr, BufferSizeIndexAsText, 1, 0, HostAnswer::Reinit, DefaultBufferSize},
    {"RateAsTwoBytes", nullptr, RateAsTwoBytes, 1, 0, HostAnswer::Reinit, DefaultRate},
    {"RateAsEightByteNumber", nullptr, RateAsEightByteNumber, 1, 0, HostAnswer::Reinit, DefaultRate},
    {"UnitAsNumber", nullptr, UnitAsNumber, 1, 0, HostAnswer::Reinit, FirstUnit},
    {"UnitTooLong", nullptr, UnitTooLong, 1, 0, HostAnswer::Reinit, FirstUnit},
    {"UnitWithoutTerminator", nullptr, UnitWithoutTerminator, 1, 0, HostAnswer::Reinit, FirstUnit},
    // Index 5 offers 512 frames at both rates: the buffers stay valid.
    {"RateChangeFromAnotherThread", nullptr, RateChangeFromAnotherThread, 0, 0, HostAnswer::Nothing, RateTaken, 5},
    {"SecondHostProcess", nullptr, SecondHostProcess, 0, 0, HostAnswer::Nothing},
};

TEST_P(FaultMatrix, TheDriverSurvives) {
    const FaultRow& row = GetParam();
    StoreBufferSizeIndex(row.bufferSizeIndex);
    ASSERT_NO_FATAL_FAILURE(BringUp());
    ASSERT_NO_FATAL_FAILURE(row.cause(*this));
    // The row's reset requests, and no more coming.
    if (row.answer == HostAnswer::RecreateIfAsked) {
        ::Sleep(300);
        EXPECT_LE(Resets(), row.resetRequests);
    } else {
        EXPECT_TRUE(AwaitResets(row.resetRequests, 5000));
        ::Sleep(300);
        EXPECT_EQ(Resets(), row.resetRequests);
    }
    // The row's dropouts, each told to the host once, and counted as much where
    // the panel reads them while the driver that streamed lives.
    if (row.answer == HostAnswer::RecreateIfAsked) {
        EXPECT_GE(Resyncs(), row.dropouts);
    } else {
        EXPECT_EQ(Resyncs(), row.dropouts);
    }
    if (Driver() != nullptr) {
        DropoutReading reading;
        ASSERT_TRUE(ReadDropoutSection(reading)) << "the driver publishes no dropouts";
        EXPECT_EQ(static_cast<long>(reading.dropouts), Resyncs());
    }
    switch (row.answer) {
    case HostAnswer::Nothing:
        break;
    case HostAnswer::Restart:
        ASSERT_NO_FATAL_FAILURE(Restart());
        break;
    case HostAnswer::Recreate:
        ASSERT_NO_FATAL_FAILURE(Recreate());
        break;
    case HostAnswer::Reinit:
        ASSERT_NO_FATAL_FAILURE(Reinit());
        break;
    case HostAnswer::RecreateIfAsked:
        if (Resets() != 0) {
            ASSERT_NO_FATAL_FAILURE(Recreate());
        }
        break;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectSampleExact());
    if (row.afterwards != nullptr) {
        row.afterwards(*this);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FaultRow>& info) { return std::string(info.param.name); });

// Each ring error is one dropout, counted where the panel reads it and told to a
// host that takes resync requests, with no reset request; a host that does not
// take them is not told. The count starts anew with the host's next start, and a
// stream the host stopped is not shown as streaming.
class DropoutReports : public CFaultBench, public ::testing::WithParamInterface<bool> {};

TEST_P(DropoutReports, OnePerRingErrorCountedFromTheHostsStart) {
    const bool takesResync = GetParam();
    CTestHost::Instance().Reset(2, 0, true, takesResync);
    ASSERT_NO_FATAL_FAILURE(BringUp());
    DropoutReading reading;
    ASSERT_TRUE(ReadDropoutSection(reading)) << "the driver publishes no dropouts";
    EXPECT_TRUE(reading.streaming);
    EXPECT_EQ(reading.dropouts, 0u);
    for (long event = 1; event <= 3; ++event) {
        ASSERT_NO_FATAL_FAILURE(EndThePass());
        ExpectStreamGoesOn();
        ASSERT_TRUE(ReadDropoutSection(reading));
        EXPECT_EQ(static_cast<long>(reading.dropouts), event);
        EXPECT_EQ(Resyncs(), takesResync ? event : 0);
    }
    EXPECT_EQ(Resets(), 0);

    ASSERT_EQ(Timed("stop", [&] { return Driver()->stop(); }), ASE_OK);
    ASSERT_TRUE(ReadDropoutSection(reading));
    EXPECT_FALSE(reading.streaming);
    ASSERT_EQ(Timed("start", [&] { return Driver()->start(); }), ASE_OK);
    ASSERT_TRUE(ReadDropoutSection(reading));
    EXPECT_TRUE(reading.streaming);
    EXPECT_EQ(reading.dropouts, 0u);
    ExpectSampleExact();
    ASSERT_TRUE(ReadDropoutSection(reading));
    EXPECT_EQ(reading.dropouts, 0u);
    EXPECT_EQ(Resyncs(), takesResync ? 3 : 0);

    ReleaseDriver();
    EXPECT_FALSE(ReadDropoutSection(reading)) << "the section outlived the driver";
}

INSTANTIATE_TEST_SUITE_P(Host, DropoutReports, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "TakesResync" : "DoesNotTakeResync");
                         });

// Only disposeBuffers lifts the rate flag: a later request without it (here
// the panel's buffer size) leaves start refused for buffers of the old rate.
class PanelChanges : public CFaultBench {};

TEST_F(PanelChanges, ARateResetStaysPendingThroughALaterOneWithoutTheRateFlag) {
    BringUp();
    ASSERT_EQ(Timed("stop", [&] { return Driver()->stop(); }), ASE_OK);
    ASSERT_EQ(Timed("setSampleRate", [&] { return Driver()->setSampleRate(48000); }), ASE_OK);
    ASSERT_EQ(Resets(), 1);
    StoreBufferSizeIndex(5);
    ASSERT_TRUE(NotifySettingsChanged());
    ASSERT_TRUE(AwaitResets(2, 5000));
    EXPECT_EQ(Timed("start", [&] { return Driver()->start(); }), ASE_NotPresent);
    ASSERT_NO_FATAL_FAILURE(Recreate());
    ExpectSampleExact();
    EXPECT_EQ(Host().BufferSize(), 512);
}

// A host process killed while it streams: the emulator lets go of the unit, and
// the next host (this process) gets the driver, counting the activity mutex the
// killed host left abandoned as its own.
class KilledHost : public CFaultBench {};

TEST_F(KilledHost, TheNextHostStreams) {
    AddUnit(kBenchUnit, kBenchUnitSettings);
    const CUniqueHandle ready(::CreateEventW(nullptr, TRUE, FALSE, kSecondHostReadyEvent));
    const CUniqueHandle release(::CreateEventW(nullptr, TRUE, FALSE, kSecondHostReleaseEvent));
    ASSERT_TRUE(ready && release);
    CChildProcess other(L"asio_second_host.exe", kSecondHostStream);
    ASSERT_TRUE(other.IsStarted());
    const HANDLE waits[] = {ready.Get(), other.Handle()};
    ASSERT_EQ(::WaitForMultipleObjects(2, waits, FALSE, kHangMs), WAIT_OBJECT_0)
        << "the other host ended with " << other.Wait();
    EXPECT_TRUE(UnitListingHas(kBenchUnit, L"streaming=1"));
    other.Kill();
    EXPECT_TRUE(AwaitCondition([&] { return UnitListingHas(kBenchUnit, L"handles=0"); }, 5000))
        << "the emulator kept the killed host's unit";
    EXPECT_TRUE(UnitListingHas(kBenchUnit, L"streaming=0"));
    ASSERT_NO_FATAL_FAILURE(StreamWithNewDriver());
    const CUniqueHandle active(::OpenEventW(SYNCHRONIZE, FALSE, kDriverActivityEventName));
    ASSERT_TRUE(active);
    EXPECT_EQ(::WaitForSingleObject(active.Get(), 0), WAIT_OBJECT_0) << "the panel is not told of the new host";
    ExpectSampleExact();
    EXPECT_EQ(Resets(), 0);
}

} // namespace
