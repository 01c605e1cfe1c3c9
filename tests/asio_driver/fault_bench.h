// A host streaming a checked loopback through the driver, for the tests that
// disturb it: the driver created through COM as hosts create it, an emulated
// unit that loops its outputs back, every host call timed, and what hosts do
// once something went wrong (start again, make new buffers, load the driver anew).
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "emulator_fixture.h"
#include "loopback_host.h"
#include "registered_driver.h"
#include "test_host.h"
#include "test_waits.h"

namespace DriverTest {

// The unit the host streams on, and a second one for changing units.
inline const std::wstring kBenchUnit = L"ROOT\\MEDIA\\9&F0";
inline const std::wstring kOtherBenchUnit = L"ROOT\\MEDIA\\9&F1";
// Both tolerate a host 300 ms late: on a shared machine without real-time
// scheduling a thread can be kept from running that long (wake-ups of 230 ms
// were seen while a spinning core and two builds shared the two processors),
// and that is not what these tests are about.
inline const std::wstring kBenchUnitSettings = L"slack=300";

// A host call made on a thread of its own, as a host's other threads make them.
class CCallOnThread {
public:
    CCallOnThread(const char* what, std::function<long()> call);
    CCallOnThread(const CCallOnThread&) = delete;
    CCallOnThread& operator=(const CCallOnThread&) = delete;
    // A call that never came back is left behind rather than waited for.
    ~CCallOnThread();

    // Waits for the call up to kPromptMs; a late call fails the test.
    bool AwaitPrompt();
    // Waits for the call up to a hang's time, without judging it.
    bool Await(DWORD limitMs = kHangMs);
    long Result() const { return m_state->result.load(); }

private:
    struct State {
        std::atomic<bool> done{false};
        std::atomic<long> result{0};
        std::atomic<ULONGLONG> took{0};
    };
    const char* m_what;
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::thread m_thread;
};

class CFaultBench : public TestSupport::CEmulatorTest {
public:
    CEmulatorClient& Emulator() { return m_emulator; }
    IASIO* Driver() const { return m_driver.Get(); }
    CComRef<IASIO>& DriverRef() { return m_driver; }
    CLoopbackHost& Host() { return m_host; }

    // Runs one host call and checks that it came back promptly.
    template <class Call>
    auto Timed(const char* what, Call&& call) {
        const ULONGLONG before = ::GetTickCount64();
        auto result = call();
        const ULONGLONG took = ::GetTickCount64() - before;
        EXPECT_LT(took, kPromptMs) << what << " took " << took << " ms";
        return result;
    }

    // Adds the unit (2 in, 2 out, 32 bits, loopback, and `settings`), creates and
    // initialises the driver, creates buffers, starts, and checks that the loopback streams.
    void BringUp(const std::wstring& settings = L"");
    // A new object of the driver, initialised, streaming a checked loopback.
    void StreamWithNewDriver();
    // The loopback begins anew and must come back sample-exact for a second.
    void ExpectSampleExact();

    // What a host does after a fault or a reset request.
    void Restart();  // stop, start
    void Recreate(); // stop, disposeBuffers, createBuffers, start
    void Reinit();   // ReleaseDriver, then StreamWithNewDriver
    void ReleaseDriver(); // stop, disposeBuffers, Release (each timed, results not judged)

    // Sends a power event (PBT_...) to the driver's hidden window as the system does.
    void SendPower(WPARAM event);
    // Posts it, without waiting for the driver to handle it.
    void PostPower(WPARAM event);
    // The thread of the driver's hidden window (0 without one).
    DWORD WindowThread();
    // Hands the test's reference to the driver over to the caller: the host's last one.
    IASIO* TakeDriver() { return m_driver.Detach(); }
    // The driver's sample position in samples.
    double Position();
    long Resets() const { return CTestHost::Instance().ResetRequests(); }
    long Resyncs() const { return CTestHost::Instance().ResyncRequests(); }
    std::uint64_t Switches() const { return CTestHost::Instance().Switches(); }
    bool AwaitResets(long count, DWORD limitMs = kHangMs) {
        return AwaitCondition([&] { return Resets() >= count; }, limitMs);
    }
    bool AwaitSwitches(std::uint64_t count, DWORD limitMs = kHangMs) {
        return AwaitCondition([&] { return Switches() >= count; }, limitMs);
    }
    // Switches the emulator's `fault` on for the bench unit.
    void CauseFault(const wchar_t* fault) {
        ASSERT_TRUE(m_emulator.Fault(kBenchUnit, fault)) << m_emulator.LastReply();
    }
    // A ring error ends the streaming pass; Recovery asks the unit whether to restart.
    void EndThePass();
    // 50 more buffer switches come.
    void ExpectStreamGoesOn();
    // The counter of the bench unit's statistics (0 when absent).
    std::uint64_t Stat(const wchar_t* name, const std::wstring& unit = kBenchUnit);
    // Whether the emulator's listing of the unit contains `text`.
    bool UnitListingHas(const std::wstring& unit, const std::wstring& text);

protected:
    void SetUp() override;
    void TearDown() override;

    CComRef<IASIO> m_driver;
    CLoopbackHost m_host;
};

} // namespace DriverTest
