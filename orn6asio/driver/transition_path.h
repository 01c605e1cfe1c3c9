// The one path of every change of the driver's state: the host's init,
// createBuffers, start, stop, setSampleRate, disposeBuffers, a format change and
// the last Release; the hidden window's sleep, wake-up and its suspended ticks;
// the watcher's settings reload. Each runs as a body under the transition lock,
// one at a time, re-checks the state it finds, and either completes and names
// the state it leaves, or changes nothing.
//
// The rule that makes waiting for the lock safe on every thread: no holder of
// the transition lock waits for a thread of the driver. A stream that a
// transition ends keeps its thread until the thread has left the host's
// callback; the path waits for it with no lock held before it runs the next
// body, and after a stop before the stop returns. A thread never waits for
// itself: the streaming thread, when a host calls in from its buffer switch,
// runs transitions without that wait, and a new stream cannot begin until it
// has left (THREADS.md beside this file).
//
// What the host is told (reset requests) goes out once the lock is left
// (host/host_door.h).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "driver/call_rules.h"
#include "engine/stream_engine.h"
#include "host/host_door.h"
#include "sync/critical_section.h"

// What a body ends with: its answer, and the state it leaves the driver in
// (none: the state stays as it was).
template <class Result>
struct Outcome {
    Result result;
    std::optional<long> state;
};

// The host interface's codes are enumerators; their results are longs (ASIOError, ASIOBool).
template <class Result>
using OutcomeOf = Outcome<std::conditional_t<std::is_enum_v<Result>, long, Result>>;

template <class Result>
OutcomeOf<Result> Stay(Result result) {
    return {result, std::nullopt};
}

template <class Result>
OutcomeOf<Result> MoveTo(long state, Result result) {
    return {result, state};
}

class CTransitionPath {
public:
    CTransitionPath(CStreamEngine& engine, CHostDoor& door) : m_engine(engine), m_door(door) {}
    CTransitionPath(const CTransitionPath&) = delete;
    CTransitionPath& operator=(const CTransitionPath&) = delete;

    // The state as of the latest transition; any thread.
    long State() const { return m_state.load(); }

    // Runs `body` (returning an Outcome) with the transition lock held, once an
    // ended stream's thread has left; applies the state it names.
    template <class Body>
    auto Run(Body&& body) -> decltype(body().result) {
        for (;;) {
            CScope scope(*this);
            if (AwaitEndedThread(scope)) {
                continue;
            }
            auto outcome = body();
            if (outcome.state) {
                m_state.store(*outcome.state);
            }
            return outcome.result;
        }
    }

    // Returns once a stream that a transition ended has left, unless the
    // calling thread is that stream's.
    void AwaitEndedStream() {
        Run([] { return Stay(0); });
    }

    // Every host stop, start, disposeBuffers and the last Release count here:
    // a restart decided before one of them (a running rate change, across the
    // wait for the old stream) does not happen.
    std::uint32_t HostIntent() const { return m_hostIntent; }
    void CountHostIntent() { ++m_hostIntent; }

private:
    // The lock held for one body; leaving it sends what the body decided.
    class CScope {
    public:
        explicit CScope(CTransitionPath& path);
        CScope(const CScope&) = delete;
        CScope& operator=(const CScope&) = delete;
        ~CScope() { Leave(); }
        void Leave();

    private:
        CTransitionPath& m_path;
        bool m_held = true;
    };

    // With the lock held: an ended stream's thread that has not left yet (and
    // is not the calling thread) is waited for with the lock left (true, the
    // body is run again from the start); one past its time is terminated.
    bool AwaitEndedThread(CScope& scope);

    CStreamEngine& m_engine;
    CHostDoor& m_door;
    CCriticalSection m_lock;
    std::atomic<long> m_state{LOADED};
    std::uint32_t m_hostIntent = 0; // under m_lock
};
