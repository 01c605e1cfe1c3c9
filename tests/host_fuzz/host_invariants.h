// What a host relies on between the answers, checked on every callback as it
// enters and after the steps that settle something:
//   - no buffer switch and no resync request once the host's stop has returned
//     (until it starts again), and no callback at all once its last Release has
//     begun (one already on its way in on a thread may still arrive);
//   - the sample position steps by exactly one buffer from switch to switch (a
//     new start begins at one buffer; a sleep moves it by whole buffers), the
//     system time never goes back, and the time code is the sample position plus
//     ten minutes at the stream's rate, in both of its words;
//   - the dropouts the driver publishes are the resync requests a host that
//     takes them received.
// The sequence tells the checker what the host did; the checker tells the
// sequence what broke, with the step it broke at.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "test_host.h"

namespace HostFuzz {

class CInvariantChecks : public DriverTest::ICallbackWatch {
public:
    // `fail` receives a broken invariant's description; `step` names the step in progress.
    CInvariantChecks(std::function<void(const std::string&)> fail, std::function<std::string()> step);

    // ---- What the host did (its own threads) ----
    // A call that may begin a stream (a start, a running rate change) is under
    // way: while it runs, and at the first switch after it returned, the
    // position may begin again at one buffer. Each is followed by BeginCallReturned.
    void StreamMayBegin();
    void BeginCallReturned() { --m_beginCalls; }
    // The host's start (or running rate change) succeeded: the dropouts count from it.
    void StartSucceeded() { m_countBase.store(m_pendingBase.load()); }
    // A host's stop returned: nothing of the stream may come any more.
    void Stopped();
    // The host made buffers of `size` host samples (0: not known).
    void BuffersMade(long size) { m_bufferSize.store(size); }
    long BufferSize() const { return m_bufferSize.load(); }
    // The system slept or woke up, or the unit lost periods: the position may jump by whole buffers.
    void PositionMayJump() { m_mayJump.store(true); }
    void TimeCodeRead(bool on) { m_timeCodeRead.store(on ? 1 : 0); }
    void ReleaseBegins();
    void ReleaseEnded();

    // ---- At a calm point: no stream, nothing else going on ----
    // The dropouts the driver published since the host's latest start, against
    // the resync requests the host received meanwhile.
    void CheckDropouts(bool takesResync, bool sectionIsTheDrivers);

    std::uint64_t Checks() const { return m_checks.load(); }
    std::uint64_t Callbacks() const { return m_callbacks.load(); }

    // DriverTest::ICallbackWatch, on the thread the callback arrives on.
    void SwitchEntered(long index, const ASIOTime* time) override;
    void MessageEntered(long selector, long value) override;

private:
    void Fail(const std::string& what);
    // A callback after the host let go of the driver.
    void CheckNotAfterRelease(const char* what);

    std::function<void(const std::string&)> m_fail;
    std::function<std::string()> m_step;

    std::atomic<bool> m_stopped{true};       // the host stopped, and has not started since
    std::atomic<bool> m_mayBegin{false};     // a start is under way, or has just returned
    std::atomic<int> m_beginCalls{0};        // calls that may begin a stream, under way
    std::atomic<bool> m_mayJump{false};
    std::atomic<long> m_bufferSize{0};
    std::atomic<std::uint32_t> m_timeCodeRead{0};
    std::atomic<bool> m_releasing{false};
    std::atomic<bool> m_released{false};
    std::atomic<std::uint64_t> m_resyncs{0};     // all the host received
    std::atomic<std::uint64_t> m_pendingBase{0}; // m_resyncs when a start was asked for
    std::atomic<std::uint64_t> m_countBase{0};   // ... when the latest start succeeded
    std::atomic<std::uint64_t> m_checks{0};
    std::atomic<std::uint64_t> m_callbacks{0};

    // The streaming thread's view of the stream (switches come on one thread at a time).
    std::mutex m_lock;
    double m_lastPosition = -1;
    double m_lastTime = -1;
    std::vector<DWORD> m_lateThreads; // threads with a callback already under way when Release began
};

} // namespace HostFuzz
