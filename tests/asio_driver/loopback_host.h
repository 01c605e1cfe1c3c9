// A host that streams a checked loopback through the driver, for tests that
// disturb the stream: every output carries a sequence of its own and every input
// frame is checked inside the buffer switch. After a disturbance the check starts
// over: the host plays silence until everything sent before has come back, then
// a fresh sequence, which must return sample-exact.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "host/iasio.h"
#include "loopback_check.h"

namespace DriverTest {

struct LoopbackFigures {
    std::uint64_t verified; // frames that came back right, all channels together
    std::uint64_t wrong;    // frames lost, repeated or changed
    bool lagsAgree;         // every channel's sequence came back, with one lag
};

// Drives the test host's buffer switch (test_host.h); one per process at a time.
class CLoopbackHost {
public:
    CLoopbackHost() = default;
    CLoopbackHost(const CLoopbackHost&) = delete;
    CLoopbackHost& operator=(const CLoopbackHost&) = delete;
    ~CLoopbackHost();

    // createBuffers for every channel of `driver` at its preferred size (32-bit
    // units), with the test host's callbacks; the check begins with the first switch.
    ASIOError CreateBuffers(IASIO* driver);
    // From the next switch on: silence, then a new sequence checked from its first frame.
    void StartOver();
    // Every switch asks the driver for its rate, as some hosts do.
    void AskRateInSwitch(bool on) { m_askRate.store(on); }
    // The next switch, once it has done its loopback work, runs `habit` (on the
    // streaming thread, inside the driver's call) and times it.
    void DoInSwitch(std::function<void()> habit);
    // Waits until the habit has run; false after a hang's time.
    bool AwaitHabit() const;
    bool HabitStarted() const { return m_habitStarted.load(); }
    ULONGLONG HabitTook() const { return m_habitTook.load(); }
    // From the next switch on, each switch wakes a worker thread of the host,
    // which calls outputReady: usually after the switch has returned.
    void CallOutputReadyFromWorker();

    LoopbackFigures Figures() const;
    // Waits until the current sequence has `frames` verified frames; false after a hang's time.
    bool AwaitVerified(std::uint64_t frames) const;
    long BufferSize() const { return m_size; }
    double Rate() const { return m_rate; }

private:
    void Switch(long half);
    void Check(long half, std::uint32_t generation);
    void RunHabit();
    void StopWorker();

    static constexpr std::uint32_t kBytes = 4;
    // Silence before each new sequence: longer than anything the units hold back.
    static constexpr double kGapSeconds = 0.6;

    IASIO* m_driver = nullptr;
    std::vector<ASIOBufferInfo> m_infos;
    long m_size = 0;
    double m_rate = 0;
    std::uint32_t m_channels = 0;
    std::uint64_t m_gapSwitches = 0;
    CLoopbackCheck m_check{0, kBytes, 0};

    // Streaming thread only.
    std::uint64_t m_sequenceSwitches = 0;
    std::uint64_t m_gapLeft = 0;
    std::uint32_t m_seenGeneration = 0;

    // Asked for by the test thread, published by the streaming thread.
    std::atomic<std::uint32_t> m_generation{0};
    std::atomic<bool> m_askRate{false};
    std::atomic<std::uint64_t> m_verified{0};
    std::atomic<std::uint64_t> m_wrong{0};
    std::atomic<bool> m_lagsAgree{false};
    std::atomic<std::uint32_t> m_published{0}; // the sequence the figures belong to

    // A habit armed by the test thread and run once by the streaming thread.
    std::function<void()> m_habit;
    std::atomic<bool> m_habitArmed{false};
    std::atomic<bool> m_habitStarted{false};
    std::atomic<bool> m_habitDone{false};
    std::atomic<ULONGLONG> m_habitTook{0};

    // The host's worker that calls outputReady.
    std::thread m_worker;
    HANDLE m_workerWake = nullptr;
    std::atomic<bool> m_workerOn{false};
    std::atomic<bool> m_workerQuit{false};
};

} // namespace DriverTest
