// The host-call fuzzer: for each seed, a sequence of host calls, callbacks that
// call back in and outside events (host_sequence.h) against the registered
// driver and an emulated unit, judged by a model of the answers
// (host_model.h) and by what a host relies on between them
// (host_invariants.h); then a new object of the driver must stream a
// sample-exact loopback. The program runs with Wine's heap checking, so memory
// the driver frees under one of its threads crashes it; a crash or a hang prints
// the seed and the sequence so far, and --seed=S replays a sequence.
//
//   asio_host_fuzz.exe DLL                          the fixed seeds of the suite
//   asio_host_fuzz.exe DLL --seed=S                 one seed
//   asio_host_fuzz.exe DLL --first-seed=S --seconds=N   seeds S, S+1, … for N seconds
//   --log                                           prints every sequence, not only failing ones
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulator_fixture.h"
#include "fault_bench.h"
#include "host_sequence.h"
#include "registered_driver.h"
#include "registration/control_panel_launch.h"

namespace {

using namespace DriverTest;

// Seeds that together reach every kind of step (among them the last Release
// inside a callback, calls from inside callbacks, bursts that make the same
// transition on several threads, an unplugged unit, units of 16, 24 and 32
// bits with DSD, time code, resync requests, another process holding the
// settings mutex or the dropout section, a wake-up as the host stops or lets
// go, the system sleeping across a stop, the unit going away during a stop,
// DSD256), in about a minute.
const std::vector<std::uint32_t> kSuiteSeeds = {1, 2, 4, 15, 16, 21, 30, 32, 33, 36};

struct FuzzOptions {
    std::vector<std::uint32_t> seeds = kSuiteSeeds;
    std::uint32_t firstSeed = 0;
    ULONGLONG seconds = 0; // 0: the listed seeds
    bool log = false;
};
FuzzOptions g_options;

// No step takes this long unless something hangs.
constexpr ULONGLONG kHangLimitMs = 75000;

// What the program is doing, for the watchdog and the crash handler.
std::mutex g_watchLock;
HostFuzz::CHostSequence* g_sequence = nullptr; // while its Run runs
std::uint32_t g_seed = 0;
const char* g_phase = "starting";
ULONGLONG g_phaseStarted = 0;

void EnterPhase(std::uint32_t seed, const char* phase, HostFuzz::CHostSequence* sequence = nullptr) {
    std::lock_guard<std::mutex> guard(g_watchLock);
    g_seed = seed;
    g_phase = phase;
    g_sequence = sequence;
    g_phaseStarted = ::GetTickCount64();
}

void PrintWhereItWas(const char* what) {
    std::fprintf(stderr, "%s: seed %u, %s\n", what, g_seed, g_phase);
    if (g_sequence != nullptr) {
        std::fprintf(stderr, "the sequence so far:\n%s", g_sequence->TryLog().c_str());
    }
    std::fprintf(stderr, "replay it with --seed=%u\n", g_seed);
    std::fflush(stderr);
}

void Watch() {
    for (;;) {
        ::Sleep(1000);
        std::lock_guard<std::mutex> guard(g_watchLock);
        ULONGLONG last = g_phaseStarted;
        if (g_sequence != nullptr && g_sequence->LastProgress() > last) {
            last = g_sequence->LastProgress();
        }
        if (g_phaseStarted != 0 && ::GetTickCount64() - last > kHangLimitMs) {
            PrintWhereItWas("hang: nothing came back for 75 s");
            ::TerminateProcess(::GetCurrentProcess(), 3);
        }
    }
}

LONG WINAPI EndOnCrash(EXCEPTION_POINTERS* exception) {
    std::fprintf(stderr, "crash: exception 0x%08lx\n", exception->ExceptionRecord->ExceptionCode);
    std::unique_lock<std::mutex> guard(g_watchLock, std::try_to_lock);
    PrintWhereItWas("crash");
    ::TerminateProcess(::GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_CONTINUE_SEARCH;
}

class HostCallFuzz : public CFaultBench {
protected:
    // controlPanel goes through its whole launch, to a program that is not there.
    static void PanelProgramNowhere() {
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSetupKeyPath, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY,
                                    nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const wchar_t path[] = L"C:\\no-such-folder\\orn6asiocpl.exe";
        ::RegSetValueExW(key, kControlPanelValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path);
        ::RegCloseKey(key);
    }

    // The unit and the settings as a sequence found them, then a new object of
    // the driver streams a sample-exact loopback and is let go of.
    void ExpectADriverThatStreams(std::uint32_t seed) {
        EnterPhase(seed, "a new object of the driver streams a checked loopback");
        Emulator().ClearFaults(kBenchUnit);
        if (UnitListingHas(kBenchUnit, L"plugged=0")) {
            Emulator().Plug(kBenchUnit);
        }
        StoreSamplingRate(44100);
        StoreBufferSizeIndex(3);
        CTestHost::Instance().Reset(2, 0);
        StreamWithNewDriver();
        if (!HasFatalFailure()) {
            ExpectSampleExact();
        }
        ReleaseDriver();
        EXPECT_TRUE(AwaitCondition([] { return CanUnloadNow() == S_OK; }, 10000)) << "an object lives on";
    }
};

TEST_F(HostCallFuzz, SequencesStayInsideTheModel) {
    ASSERT_NO_FATAL_FAILURE(PanelProgramNowhere());
    AddUnit(kBenchUnit, kBenchUnitSettings);
    const ::testing::TestResult* const result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    HostFuzz::SequenceFigures totals;
    std::uint64_t sequences = 0;
    std::vector<std::uint32_t> failed;
    const ULONGLONG started = ::GetTickCount64();
    for (std::size_t i = 0;; ++i) {
        std::uint32_t seed = 0;
        if (g_options.seconds != 0) {
            if (::GetTickCount64() - started >= g_options.seconds * 1000) {
                break;
            }
            seed = g_options.firstSeed + static_cast<std::uint32_t>(i);
        } else if (i < g_options.seeds.size()) {
            seed = g_options.seeds[i];
        } else {
            break;
        }
        const int partsBefore = result->total_part_count();
        const ULONGLONG before = ::GetTickCount64();
        {
            HostFuzz::CHostSequence sequence(seed, *this);
            EnterPhase(seed, "the sequence", &sequence);
            sequence.Run();
            EnterPhase(seed, "the sequence has ended");
            for (const std::string& failure : sequence.Failures()) {
                ADD_FAILURE() << "seed " << seed << ": " << failure;
            }
            if (g_options.log || !sequence.Failures().empty()) {
                std::printf("seed %u, the sequence:\n%s", seed, sequence.Log().c_str());
            }
            const HostFuzz::SequenceFigures& figures = sequence.Figures();
            std::printf("seed %u: %llu calls (+%llu inside callbacks), %llu events, %llu bursts, %llu callbacks, "
                        "%llu invariant checks%s, %llu ms\n",
                        seed, static_cast<unsigned long long>(figures.calls),
                        static_cast<unsigned long long>(figures.calloutCalls),
                        static_cast<unsigned long long>(figures.events),
                        static_cast<unsigned long long>(figures.bursts),
                        static_cast<unsigned long long>(figures.callbacks),
                        static_cast<unsigned long long>(figures.checks),
                        figures.releasesInCallback != 0 ? ", let go of inside a callback" : "",
                        ::GetTickCount64() - before);
            totals.calls += figures.calls;
            totals.calloutCalls += figures.calloutCalls;
            totals.events += figures.events;
            totals.bursts += figures.bursts;
            totals.releasesInCallback += figures.releasesInCallback;
            totals.callbacks += figures.callbacks;
            totals.checks += figures.checks;
        }
        ExpectADriverThatStreams(seed);
        ++sequences;
        if (result->total_part_count() != partsBefore) {
            failed.push_back(seed);
            std::printf("seed %u FAILED (replay with --seed=%u)\n", seed, seed);
        }
        std::fflush(stdout);
    }
    EnterPhase(0, "done");
    std::printf("%llu sequences, %llu calls (+%llu inside callbacks), %llu events, %llu bursts, %llu let go of "
                "inside a callback, %llu callbacks, %llu invariant checks, in %llu s; %zu failing seeds",
                static_cast<unsigned long long>(sequences), static_cast<unsigned long long>(totals.calls),
                static_cast<unsigned long long>(totals.calloutCalls),
                static_cast<unsigned long long>(totals.events), static_cast<unsigned long long>(totals.bursts),
                static_cast<unsigned long long>(totals.releasesInCallback),
                static_cast<unsigned long long>(totals.callbacks), static_cast<unsigned long long>(totals.checks),
                (::GetTickCount64() - started) / 1000, failed.size());
    for (const std::uint32_t seed : failed) {
        std::printf(" %u", seed);
    }
    std::printf("\n");
    EXPECT_GT(sequences, 0u);
}

// The model judges a start by whether the host's buffer size is one the rate
// offers, which depends on the format: a size learned while the format is not
// known (after calls on several threads that could set it) decides nothing,
// while a size known in its format is judged exactly.
TEST(HostModel, JudgesTheBufferSizeOnlyInAKnownFormat) {
    using namespace HostFuzz;
    const auto setFormat = [](long type) {
        Arguments arguments;
        arguments.selector = kAsioSetIoFormat;
        arguments.formatType = type;
        return arguments;
    };
    const auto rate = [](double hz) {
        Arguments arguments;
        arguments.rate = hz;
        return arguments;
    };
    const auto size = [](long samples) {
        Arguments arguments;
        arguments.bufferSize = samples;
        return arguments;
    };
    CHostModel model;
    model.Begin(UnitShape{}, 44100);
    ASSERT_TRUE(model.Observe(HostCall::Init, Arguments{}, ASIOTrue));
    ASSERT_TRUE(model.Observe(HostCall::Future, setFormat(1), ASE_SUCCESS));
    ASSERT_TRUE(model.Observe(HostCall::SetSampleRate, rate(5644800), ASE_OK));
    model.AllowAny({HostCall::Future});
    // 512 words of 32 DSD samples: a period DSD128 offers.
    ASSERT_TRUE(model.Observe(HostCall::CreateBuffers, size(512 * 32), ASE_OK));
    EXPECT_TRUE(model.Allows(HostCall::Start, Arguments{}, ASE_OK));

    model.Begin(UnitShape{}, 48000);
    ASSERT_TRUE(model.Observe(HostCall::Init, Arguments{}, ASIOTrue));
    // 100 frames: a period the units take, but no setting offers it at 48 kHz.
    ASSERT_TRUE(model.Observe(HostCall::CreateBuffers, size(100), ASE_OK));
    EXPECT_FALSE(model.Allows(HostCall::Start, Arguments{}, ASE_OK));
    EXPECT_TRUE(model.Allows(HostCall::Start, Arguments{}, ASE_InvalidMode));
}

bool ParseNumber(const char* arg, const char* name, unsigned long long& value) {
    const std::size_t length = std::strlen(name);
    if (std::strncmp(arg, name, length) != 0) {
        return false;
    }
    value = std::strtoull(arg + length, nullptr, 10);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    ::SetUnhandledExceptionFilter(&EndOnCrash);
    ::testing::InitGoogleTest(&argc, argv);
    bool seedGiven = false;
    for (int i = 2; i < argc; ++i) {
        unsigned long long value = 0;
        if (ParseNumber(argv[i], "--seed=", value)) {
            if (!seedGiven) {
                g_options.seeds.clear();
                seedGiven = true;
            }
            g_options.seeds.push_back(static_cast<std::uint32_t>(value));
        } else if (ParseNumber(argv[i], "--first-seed=", value)) {
            g_options.firstSeed = static_cast<std::uint32_t>(value);
        } else if (ParseNumber(argv[i], "--seconds=", value)) {
            g_options.seconds = value;
        } else if (std::strcmp(argv[i], "--log") == 0) {
            g_options.log = true;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        return 2;
    }
    std::thread(&Watch).detach();
    ::testing::AddGlobalTestEnvironment(new TestSupport::CEmulatorEnvironment);
    ::testing::AddGlobalTestEnvironment(new DriverTest::CRegisteredDriverEnvironment);
    const int result = RUN_ALL_TESTS();
    ::CoUninitialize();
    return result;
}
