// One seed's sequence of host calls: IASIO calls on the host's main thread and
// on up to four threads at once, with valid arguments most of the time and
// invalid ones some of the time, calls from inside the driver's callbacks (the
// last Release among them), and between them what happens around a host: the
// unit's faults, unplugging, the panel's settings writes and power messages.
// Every answer is checked against the call model and every call against a time
// bound. The same seed makes the same sequence.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "call_model.h"
#include "host_calls.h"
#include "fault_bench.h"

namespace HostFuzz {

// No host call may take longer; the longest legal one (a stop that waits 3 s for
// the unit's power) takes less.
constexpr ULONGLONG kCallBoundMs = 5000;

struct SequenceFigures {
    std::uint64_t calls = 0;         // made by the host's own threads
    std::uint64_t calloutCalls = 0;  // made from inside the driver's callbacks
    std::uint64_t events = 0;        // faults, plugs, settings writes, power messages
    std::uint64_t bursts = 0;        // steps with several threads at once
    std::uint64_t releasesInCallback = 0; // the last Release made inside a callback
};

class CHostSequence {
public:
    CHostSequence(std::uint32_t seed, DriverTest::CFaultBench& bench);
    CHostSequence(const CHostSequence&) = delete;
    CHostSequence& operator=(const CHostSequence&) = delete;
    ~CHostSequence();

    // Runs the sequence and lets go of the driver. The failures say what went
    // outside the model or the bound.
    void Run();

    const std::vector<std::string>& Failures() const { return m_failures; }
    const SequenceFigures& Figures() const { return m_figures; }
    // The sequence so far, one line per call or event.
    std::string Log() const;
    // As Log, for a crash handler: gives up rather than wait for the log's lock.
    std::string TryLog() const;
    // When the sequence last made progress (a call came back, an event was made).
    ULONGLONG LastProgress() const { return m_lastProgress.load(); }

private:
    // The steps.
    void CallAlone();
    void Burst();
    void OutsideEvent();
    void ReleaseInsideACallback();
    void EndSequence();

    Invocation NextInvocation();
    // Makes the call, timed, and logs it; its answer.
    long Make(const Invocation& invocation, IASIO* driver, const char* thread);
    // The driver's callbacks: each may call into the driver or let go of it.
    void Callout(const char* where);
    void CalloutsOff();

    void Note(const std::string& line);
    void Fail(const std::string& what);
    void Fault(const std::wstring& fault);
    void UnitMayBeGone();
    std::string JoinedLog() const; // with m_lock held

    std::uint32_t m_seed;
    DriverTest::CFaultBench& m_bench;
    std::mt19937 m_rng;
    CCallModel m_model;
    SequenceFigures m_figures;
    bool m_plugged = true;
    std::atomic<bool> m_unitGone{false}; // the model's, for the callbacks' threads

    // The sequence's one reference to the driver; null once it was let go.
    std::atomic<IASIO*> m_driver{nullptr};
    // The reference handed to a callback that is to let go of it, while armed.
    std::atomic<IASIO*> m_releaseInCallback{nullptr};
    std::atomic<bool> m_releasedInCallback{false};

    // Calls from inside callbacks: on while m_calloutsOn, at most m_calloutBudget
    // more, picked in turn from m_calloutChoices (fixed by the seed).
    std::atomic<bool> m_calloutsOn{false};
    std::atomic<long> m_calloutBudget{0};
    std::atomic<long> m_calloutsInside{0};
    std::atomic<std::uint32_t> m_calloutTurn{0};
    std::vector<Invocation> m_calloutChoices;
    std::atomic<std::uint64_t> m_calloutCalls{0};

    std::atomic<ULONGLONG> m_lastProgress{::GetTickCount64()};
    mutable std::mutex m_lock; // the log and the failures
    std::vector<std::string> m_log;
    std::vector<std::string> m_failures;
};

} // namespace HostFuzz
