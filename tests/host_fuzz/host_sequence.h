// One seed's sequence of host calls: IASIO calls on the host's main thread and
// on up to four threads at once, with valid arguments most of the time and
// invalid ones some of the time, calls from inside the driver's callbacks (the
// last Release among them), and between them what happens around a host: the
// unit's faults, unplugging, the panel's settings writes, power messages (also
// at the moment the host stops or lets go), another process holding the
// settings mutex or the dropout section, units of 16, 24 and 32 bits with and
// without DSD. Every answer is checked against the model (host_model.h), every
// call against a time bound and the host's memory around it, and what a host
// relies on between the answers against the invariants (host_invariants.h). The
// same seed makes the same sequence.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "fault_bench.h"
#include "host_calls.h"
#include "host_invariants.h"
#include "host_model.h"
#include "squatter_process.h"

namespace HostFuzz {

// No host call may take longer; the longest legal one (a createBuffers that
// waits 3 s for the units' power) takes less.
constexpr ULONGLONG kCallBoundMs = 5000;
// While another process holds the settings mutex, a call may also wait out its
// bounded waits for it (3 s each, at most two in one call).
constexpr ULONGLONG kCallBoundHeldMs = kCallBoundMs + 6000;

struct SequenceFigures {
    std::uint64_t calls = 0;              // made by the host's own threads
    std::uint64_t calloutCalls = 0;       // made from inside the driver's callbacks
    std::uint64_t events = 0;             // faults, plugs, settings writes, power messages, squatters
    std::uint64_t bursts = 0;             // steps with several threads at once
    std::uint64_t releasesInCallback = 0; // the last Release made inside a callback
    std::uint64_t callbacks = 0;          // callbacks the host received
    std::uint64_t checks = 0;             // invariant checks made
};

class CHostSequence {
public:
    CHostSequence(std::uint32_t seed, DriverTest::CFaultBench& bench);
    CHostSequence(const CHostSequence&) = delete;
    CHostSequence& operator=(const CHostSequence&) = delete;
    ~CHostSequence();

    // Runs the sequence and lets go of the driver. The failures say what went
    // outside the model, a bound or an invariant.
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
    // What a host can see of the driver without changing it.
    struct Observed {
        std::vector<long> values;
        std::vector<std::string> texts;
        bool operator==(const Observed& other) const { return values == other.values && texts == other.texts; }
    };

    // The steps.
    void CallAlone(Invocation invocation);
    void Burst();
    void OutsideEvent();
    void WakeAsTheHostStops();
    void UnitGoesAwayDuringStop();
    void Listen(bool running);
    void ReleaseInsideACallback();
    void EndSequence();

    Invocation NextInvocation();
    // Makes the call, timed, and logs it; its answer.
    long Make(const Invocation& invocation, IASIO* driver, const char* thread, bool loaded, CallOutcome& outcome);
    // The same for one call alone, which the checks know may begin a stream
    // while it runs when it is a start or a rate change.
    long MakeOne(const Invocation& invocation, IASIO* driver, const char* thread, bool loaded, CallOutcome& outcome);
    // The driver's callbacks: each may call into the driver or let go of it.
    void Callout(const char* where);
    void CalloutsOff();
    Observed Observe(IASIO* driver);
    // What the host did, for the checks of what happens between the calls.
    void Tell(const Invocation& invocation, long result, bool alone);
    bool Calm() const;

    void Note(const std::string& line);
    void Fail(const std::string& what);
    void Fault(const std::wstring& fault);
    void UnitTrouble();
    void EndSettingsSquatter(bool wait);
    void ShapeTheUnit();
    std::string JoinedLog() const; // with m_lock held
    std::string Step() const;

    std::uint32_t m_seed;
    DriverTest::CFaultBench& m_bench;
    std::mt19937 m_rng;
    CHostModel m_model;
    CInvariantChecks m_checks;
    SequenceFigures m_figures;
    UnitShape m_unit;
    bool m_plugged = true;
    bool m_takesResync = false;
    std::atomic<bool> m_unitTrouble{false}; // the model's, for the callbacks' threads
    std::atomic<std::uint64_t> m_step{0};
    ULONGLONG m_lastEvent = 0;           // the latest panel write, power message or settings squatter's end
    std::uint64_t m_refusalChecks = 0;
    bool m_streamCountKnown = false; // the dropouts since the latest start can be counted
    std::unique_ptr<DriverTest::CSquatterProcess> m_sectionSquatter;
    std::unique_ptr<DriverTest::CSquatterProcess> m_settingsSquatter;
    ULONGLONG m_settingsHeldUntil = 0;

    // The sequence's one reference to the driver; null once it was let go.
    std::atomic<IASIO*> m_driver{nullptr};
    // The reference handed to a callback that is to let go of it, while armed.
    std::atomic<IASIO*> m_releaseInCallback{nullptr};
    std::atomic<bool> m_releasedInCallback{false};

    // Calls from inside callbacks: on while m_calloutsOn, at most m_calloutBudget
    // more, picked in turn from m_calloutChoices (fixed by the seed).
    std::atomic<bool> m_calloutsOn{false};
    ULONGLONG m_calloutsUntil = 0; // main thread: when unused callouts lapse
    std::atomic<long> m_calloutBudget{0};
    std::atomic<long> m_calloutsInside{0};
    std::atomic<std::uint32_t> m_calloutTurn{0};
    std::vector<Invocation> m_calloutChoices;
    std::atomic<std::uint64_t> m_calloutCalls{0};

    std::atomic<ULONGLONG> m_lastProgress{::GetTickCount64()};
    // Main thread: the next stop of a stream is followed by disposeBuffers, whatever the coin says.
    bool m_disposeAfterStop = false;
    mutable std::mutex m_lock; // the log and the failures
    std::vector<std::string> m_log;
    std::vector<std::string> m_failures;
};

} // namespace HostFuzz
