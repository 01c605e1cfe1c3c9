/*
 * Judges the driver's callbacks, on the threads they arrive on, against what the sequence says the
 * host did. Atomic flags carry starts, stops and the last Release over to the callbacks, while
 * m_lock guards the last position, the last time and the list of late threads. A broken rule goes
 * to the handler given at construction together with the step in progress. The caller has to
 * announce a possible start before making the call, and a stop after it has returned, or
 * legitimate callbacks would be reported.
 */
#include "host_invariants.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "sync/dropout_section.h"

namespace HostFuzz {

namespace {

constexpr double kTwoPow32 = 4294967296.0;
// The time code runs ten minutes ahead of the sample position.
constexpr double kTimeCodeSeconds = 600;

// Doubles hold whole numbers exactly up to 2^53, so positions below that can be compared with ==.
// For example, hi 1 and lo 5 give 4294967301.
double Value(unsigned long hi, unsigned long lo) { return hi * kTwoPow32 + lo; }

std::string Text(double value) {
    std::ostringstream text;
    // The default six digits would print 1234567 as 1.23457e+06 and hide a step that is off by a
    // few samples.
    text.precision(17);
    text << value;
    return text.str();
}

} // namespace

CInvariantChecks::CInvariantChecks(std::function<void(const std::string&)> fail, std::function<std::string()> step)
    : m_fail(std::move(fail)), m_step(std::move(step)) {}

void CInvariantChecks::Fail(const std::string& what) { m_fail(what + " (at " + m_step() + ")"); }

void CInvariantChecks::StreamMayBegin() {
    // Taken before the call, so resync requests that arrive while it runs count for the new
    // stream. StartSucceeded adopts this base; after a failed start the old one stays.
    m_pendingBase.store(m_resyncs.load());
    ++m_beginCalls;
    m_mayBegin.store(true);
    m_stopped.store(false);
}

void CInvariantChecks::Stopped() {
    m_stopped.store(true);
    m_mayBegin.store(false);
}

void CInvariantChecks::ReleaseBegins() { m_releasing.store(true); }

void CInvariantChecks::ReleaseEnded() { m_released.store(true); }

void CInvariantChecks::CheckNotAfterRelease(const char* what) {
    ++m_checks;
    if (m_released.load()) {
        Fail(std::string(what) + " after the host's last Release had returned and the driver was gone");
        return;
    }
    if (!m_releasing.load()) {
        return;
    }
    // One callback per thread may have been on its way in when Release began.
    const DWORD thread = ::GetCurrentThreadId();
    // Released on return, before SwitchEntered takes the same non-recursive mutex.
    std::lock_guard<std::mutex> guard(m_lock);
    if (std::find(m_lateThreads.begin(), m_lateThreads.end(), thread) != m_lateThreads.end()) {
        Fail(std::string(what) + " after the host's last Release had begun");
        return;
    }
    m_lateThreads.push_back(thread);
}

void CInvariantChecks::SwitchEntered(long index, const ASIOTime* time) {
    ++m_callbacks;
    CheckNotAfterRelease(time != nullptr ? "bufferSwitchTimeInfo" : "bufferSwitch");
    ++m_checks;
    if (m_stopped.load()) {
        Fail(std::string(time != nullptr ? "bufferSwitchTimeInfo" : "bufferSwitch") + " after the host's stop had returned");
        return;
    }
    if (index != 0 && index != 1) {
        Fail("a buffer switch for half " + std::to_string(index));
    }
    if (time == nullptr) {
        return;
    }
    const double position = Value(time->timeInfo.samplePosition.hi, time->timeInfo.samplePosition.lo);
    const double systemTime = Value(time->timeInfo.systemTime.hi, time->timeInfo.systemTime.lo);
    const double buffer = static_cast<double>(m_bufferSize.load());
    std::lock_guard<std::mutex> guard(m_lock);
    const bool mayBegin = m_mayBegin.load();
    // The exchange uses the allowance up, so one announced jump excuses one switch.
    const bool mayJump = m_mayJump.exchange(false);
    // The old stream may switch on while the call that begins a new one waits.
    if (m_beginCalls.load() == 0) {
        // The local copy still lets this switch begin a stream; the next one may not.
        m_mayBegin.store(false);
    }
    if (buffer > 0 && m_lastPosition >= 0) {
        ++m_checks;
        // With a buffer of 512, 1024 to 1536 is always right, 1024 to 512 needs a possible start,
        // and 1024 to 2560 (three buffers) needs an announced jump.
        const double step = position - m_lastPosition;
        const bool oneBuffer = step == buffer;
        const bool begins = mayBegin && position == buffer;
        if (begins) {
            m_mayBegin.store(false);
        }
        const bool jumps = mayJump && step > 0 && std::fmod(step, buffer) == 0;
        if (!oneBuffer && !begins && !jumps) {
            Fail("the sample position went from " + Text(m_lastPosition) + " to " + Text(position) + " (buffer " +
                 Text(buffer) + ")");
        }
    }
    if (m_lastTime >= 0) {
        ++m_checks;
        if (systemTime < m_lastTime) {
            Fail("the system time went back from " + Text(m_lastTime) + " to " + Text(systemTime) + " ns");
        }
    }
    // Stored after a failure too, so a single wrong jump is not reported again at the next switch.
    m_lastPosition = position;
    m_lastTime = systemTime;
    if (m_timeCodeRead.load() != 0 && (time->timeCode.flags & kTcValid) != 0) {
        ++m_checks;
        const double code = Value(time->timeCode.timeCodeSamples.hi, time->timeCode.timeCodeSamples.lo);
        // At 48000 Hz and position 512 this is 28800512.
        const double expected = time->timeInfo.sampleRate * kTimeCodeSeconds + position;
        if (code != expected) {
            Fail("the time code is " + Text(code) + ", not " + Text(expected) + " (position " + Text(position) +
                 ", rate " + Text(time->timeInfo.sampleRate) + ")");
        }
    }
}

void CInvariantChecks::MessageEntered(long selector, long /*value*/) {
    ++m_callbacks;
    CheckNotAfterRelease("asioMessage");
    if (selector == kAsioResyncRequest) {
        ++m_checks;
        ++m_resyncs;
        if (m_stopped.load()) {
            Fail("a resync request after the host's stop had returned");
        }
    }
}

void CInvariantChecks::CheckDropouts(bool takesResync, bool sectionIsTheDrivers) {
    ++m_checks;
    // With 5 requests in all and 3 before the start, 2 are compared.
    const std::uint64_t resyncs = m_resyncs.load() - m_countBase.load();
    if (!takesResync && resyncs != 0) {
        Fail(std::to_string(resyncs) + " resync requests to a host that does not take them");
        return;
    }
    DropoutReading reading;
    if (!takesResync || !sectionIsTheDrivers || !ReadDropoutSection(reading)) {
        return;
    }
    if (reading.dropouts != resyncs) {
        Fail("the driver published " + std::to_string(reading.dropouts) + " dropouts; the host had " +
             std::to_string(resyncs) + " resync requests");
    }
}

} // namespace HostFuzz
