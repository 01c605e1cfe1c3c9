/*
 * Carries out what a streaming host does with the driver and checks the stream through a loopback.
 * SetUp stores the settings, BringUp adds the unit, and StreamWithNewDriver takes a new driver
 * object from creation to a verified stream. Tests then disturb that stream and use Restart,
 * Recreate or Reinit to bring it back, with ExpectSampleExact as the final judgement. Host calls
 * run through Timed, which fails the test when one is slow. Helpers with ASSERT checks return
 * early only from themselves, so callers wrap them in ASSERT_NO_FATAL_FAILURE to stop as well.
 */
#include "fault_bench.h"

#include <sstream>

namespace DriverTest {

namespace {

// The driver's hidden window in this process (other processes may have theirs).
HWND FindDriverWindow() {
    HWND window = nullptr;
    // Passing the last window found continues the search behind it; starting over from nullptr
    // would find another process's window again and again.
    while ((window = ::FindWindowExW(nullptr, window, L"orn6asio", nullptr)) != nullptr) {
        DWORD process = 0;
        ::GetWindowThreadProcessId(window, &process);
        if (process == ::GetCurrentProcessId()) {
            return window;
        }
    }
    return nullptr;
}

} // namespace

CCallOnThread::CCallOnThread(const char* what, std::function<long()> call) : m_what(what) {
    // The thread holds its own reference to the state and does not capture `this`, so a call that
    // hangs can still write its result after the object is gone. Whatever `call` refers to must
    // live that long too.
    m_thread = std::thread([state = m_state, call = std::move(call)] {
        const ULONGLONG before = ::GetTickCount64();
        state->result = call();
        state->took = ::GetTickCount64() - before;
        // Set last: whoever sees `done` also sees the final result and duration.
        state->done = true;
    });
}

CCallOnThread::~CCallOnThread() {
    // A std::thread destroyed while joinable ends the process, so one of the two must happen.
    // Joining is quick here because the call has already returned.
    if (m_state->done.load()) {
        m_thread.join();
    } else {
        m_thread.detach();
    }
}

bool CCallOnThread::Await(DWORD limitMs) {
    return AwaitCondition([&] { return m_state->done.load(); }, limitMs);
}

bool CCallOnThread::AwaitPrompt() {
    if (!Await(kPromptMs)) {
        ADD_FAILURE() << m_what << " did not come back within " << kPromptMs << " ms";
        return false;
    }
    // Measured on the calling thread, so a delay in noticing the end does not count. A slow call
    // fails the test but still returns true, as it did come back.
    EXPECT_LT(m_state->took.load(), kPromptMs) << m_what << " took " << m_state->took.load() << " ms";
    return true;
}

void CFaultBench::SetUp() {
    CEmulatorTest::SetUp();
    StoreSamplingRate(44100);
    StoreBufferSizeIndex(3);
    StoreSelectedUnit(kBenchUnit);
    CTestHost::Instance().Reset(2, 0);
}

void CFaultBench::TearDown() {
    // A test may have released or handed over the driver already. Stopping and releasing come
    // before the test host is reset, so the driver no longer calls into it.
    if (m_driver) {
        m_driver->stop();
    }
    m_driver.Reset();
    CTestHost::Instance().Reset();
    CEmulatorTest::TearDown();
}

void CFaultBench::BringUp(const std::wstring& settings) {
    AddUnit(kBenchUnit, settings.empty() ? kBenchUnitSettings : kBenchUnitSettings + L" " + settings);
    ASSERT_NO_FATAL_FAILURE(StreamWithNewDriver());
}

void CFaultBench::StreamWithNewDriver() {
    ASSERT_EQ(Timed("CoCreateInstance", [&] { return CreateDriver(m_driver); }), S_OK);
    ASSERT_EQ(Timed("init", [&] { return m_driver->init(nullptr); }), ASIOTrue) << ErrorMessage(m_driver.Get());
    ASSERT_EQ(Timed("createBuffers", [&] { return m_host.CreateBuffers(m_driver.Get()); }), ASE_OK);
    ASSERT_EQ(Timed("start", [&] { return m_driver->start(); }), ASE_OK);
    // Frames of both channels are counted: 22050 at 44100 Hz is a quarter of a second.
    ASSERT_TRUE(m_host.AwaitVerified(static_cast<std::uint64_t>(m_host.Rate() / 2))) << "no loopback";
    EXPECT_EQ(m_host.Figures().wrong, 0u);
}

void CFaultBench::ExpectSampleExact() {
    m_host.StartOver();
    // One second of both channels.
    const auto second = static_cast<std::uint64_t>(2 * m_host.Rate());
    const std::uint64_t switches = Switches();
    if (!m_host.AwaitVerified(second)) {
        const LoopbackFigures figures = m_host.Figures();
        FAIL() << "the loopback did not come back: " << figures.verified << " frames verified, " << figures.wrong
               << " wrong, " << Switches() - switches << " buffer switches meanwhile, emulator input overruns "
               << Stat(L"input_overruns") << ", output underruns " << Stat(L"output_underruns")
               << ", skipped clock frames " << Stat(L"clock_skipped_frames") << ", units streaming: "
               << UnitListingHas(kBenchUnit, L"streaming=1");
    }
    const LoopbackFigures figures = m_host.Figures();
    EXPECT_EQ(figures.wrong, 0u) << "emulator input overruns " << Stat(L"input_overruns") << ", output underruns "
                                 << Stat(L"output_underruns") << ", skipped clock frames "
                                 << Stat(L"clock_skipped_frames") << ", resync requests " << Resyncs();
    EXPECT_TRUE(figures.lagsAgree);
}

void CFaultBench::EndThePass() {
    // Read before the fault is caused; read afterwards, it could already include the request being
    // waited for.
    const std::uint64_t asked = Stat(L"request_QUERY_RESTART");
    ASSERT_NO_FATAL_FAILURE(CauseFault(L"ring-error=input"));
    ASSERT_TRUE(AwaitCondition([&] { return Stat(L"request_QUERY_RESTART") > asked; }, 5000)) << "no Recovery";
}

void CFaultBench::ExpectStreamGoesOn() {
    const std::uint64_t now = Switches();
    // At 512 frames and 48000 Hz, 50 switches take about 0.53 s, well within the limit.
    EXPECT_TRUE(AwaitSwitches(now + 50, 5000)) << "the stream did not go on";
}

void CFaultBench::Restart() {
    EXPECT_EQ(Timed("stop", [&] { return m_driver->stop(); }), ASE_OK);
    ASSERT_EQ(Timed("start", [&] { return m_driver->start(); }), ASE_OK);
}

void CFaultBench::Recreate() {
    EXPECT_EQ(Timed("stop", [&] { return m_driver->stop(); }), ASE_OK);
    // The buffers may be gone already (the call that failed disposed of them).
    Timed("disposeBuffers", [&] { return m_driver->disposeBuffers(); });
    ASSERT_EQ(Timed("createBuffers", [&] { return m_host.CreateBuffers(m_driver.Get()); }), ASE_OK);
    ASSERT_EQ(Timed("start", [&] { return m_driver->start(); }), ASE_OK);
}

void CFaultBench::ReleaseDriver() {
    // Makes a second release harmless: a fault row may have released the driver before Reinit
    // does.
    if (!m_driver) {
        return;
    }
    Timed("stop", [&] { return m_driver->stop(); });
    Timed("disposeBuffers", [&] { return m_driver->disposeBuffers(); });
    Timed("Release", [&] {
        m_driver.Reset();
        // Timed stores and returns the call's result, so the lambda must return a value.
        return 0;
    });
}

void CFaultBench::Reinit() {
    ReleaseDriver();
    ASSERT_NO_FATAL_FAILURE(StreamWithNewDriver());
}

void CFaultBench::SendPower(WPARAM event) {
    const HWND window = FindDriverWindow();
    ASSERT_NE(window, nullptr) << "no hidden window of the driver";
    // SendMessageW returns only after the window's thread has handled the message, so this times
    // the driver's own handling.
    Timed("WM_POWERBROADCAST", [&] { return ::SendMessageW(window, WM_POWERBROADCAST, event, 0); });
}

void CFaultBench::PostPower(WPARAM event) {
    const HWND window = FindDriverWindow();
    ASSERT_NE(window, nullptr) << "no hidden window of the driver";
    ASSERT_TRUE(::PostMessageW(window, WM_POWERBROADCAST, event, 0));
}

DWORD CFaultBench::WindowThread() {
    const HWND window = FindDriverWindow();
    return window != nullptr ? ::GetWindowThreadProcessId(window, nullptr) : 0;
}

double CFaultBench::Position() {
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    EXPECT_EQ(m_driver->getSamplePosition(&position, &stamp), ASE_OK);
    // Joins the two 32-bit halves: hi 1 and lo 0 give 4294967296. A double holds such counts
    // exactly up to 2^53.
    return position.hi * 4294967296.0 + position.lo;
}

std::uint64_t CFaultBench::Stat(const wchar_t* name, const std::wstring& unit) {
    const auto stats = m_emulator.Statistics(unit);
    const auto found = stats.find(name);
    return found == stats.end() ? 0 : found->second;
}

bool CFaultBench::UnitListingHas(const std::wstring& unit, const std::wstring& text) {
    std::wistringstream listing(m_emulator.Command(L"list"));
    // The closing quote keeps a unit whose id merely begins alike from matching. Only the first
    // line with this id is searched, so another unit's text does not count.
    const std::wstring id = L"id=\"" + unit + L"\"";
    for (std::wstring line; std::getline(listing, line);) {
        if (line.find(id) != std::wstring::npos) {
            return line.find(text) != std::wstring::npos;
        }
    }
    return false;
}

} // namespace DriverTest
