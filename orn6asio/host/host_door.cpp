/*
 * Passes buffer switches and messages to the host through function pointers copied at Open, each
 * call preceded by a check that the door is open and the host not gone. Reset and resync requests
 * first go into the calling thread's slot, and Flush empties it once that thread holds no lock and
 * is outside the host. Each buffer switch ends with a Flush, which sends what was decided during
 * the callback.
 */
#include "host/host_door.h"

#include "host/thread_slot.h"
#include "trace/trace.h"

namespace {

// {D2A61C3B-8F47-4E0A-B5C9-1E7D3F2A6B84}
constexpr GUID kTraceMessages{0xd2a61c3b, 0x8f47, 0x4e0a, {0xb5, 0xc9, 0x1e, 0x7d, 0x3f, 0x2a, 0x6b, 0x84}};

enum Message : USHORT {
    kResetDecided = 1,
    kNoHostToAsk,
    kResetSent,
    kResyncNotTaken,
    kResyncSent,
    kHostAnswers,
};

// Each reason owns the bit at its enum value: a reason of value 2 is tested with 1u << 2 = 4.
bool AnyWithRateFlag(std::uint32_t reasons) {
    for (const ResetRule& rule : kResetRules) {
        if (rule.rateFlag && (reasons & (1u << static_cast<unsigned>(rule.reason))) != 0) {
            return true;
        }
    }
    return false;
}

} // namespace

// While one lives, Flush on this thread returns early and requests stay in the slot.
class CHostDoor::CInsideHost {
public:
    CInsideHost() { ThreadSlot::EnterHost(); }
    CInsideHost(const CInsideHost&) = delete;
    CInsideHost& operator=(const CInsideHost&) = delete;
    ~CInsideHost() { ThreadSlot::LeaveHost(); }
};

CHostDoor::Answers CHostDoor::Ask(const ASIOCallbacks* callbacks) {
    Answers answers;
    if (callbacks != nullptr && callbacks->asioMessage != nullptr) {
        const auto message = callbacks->asioMessage;
        const CInsideHost inside;
        answers.engineVersion = message(kAsioEngineVersion, 0, nullptr, nullptr);
        answers.timeInfo = message(kAsioSupportsTimeInfo, 0, nullptr, nullptr);
        answers.takesResync = message(kAsioSelectorSupported, kAsioResyncRequest, nullptr, nullptr);
    }
    Trace(TraceLevel::Information, kTraceMessages, kHostAnswers, answers.engineVersion, answers.timeInfo,
          answers.takesResync);
    return answers;
}

void CHostDoor::Open(const ASIOCallbacks& callbacks, const Answers& answers) {
    m_bufferSwitch.store(callbacks.bufferSwitch);
    m_bufferSwitchTimeInfo.store(callbacks.bufferSwitchTimeInfo);
    m_asioMessage.store(callbacks.asioMessage);
    m_takesResync.store(answers.takesResync != 0);
    m_rateResetPending.store(false);
    // Stored last, so a thread that finds the door open also finds the new pointers. A host that
    // has let go stays shut out, because m_gone is not reset.
    m_open.store(true);
}

void CHostDoor::Close() {
    m_open.store(false);
    m_rateResetPending.store(false);
    m_takesResync.store(false);
}

void CHostDoor::RequestReset(ResetReason reason) {
    const ResetRule& rule = ResetRuleOf(reason);
    Trace(TraceLevel::Information, kTraceMessages, kResetDecided, rule.name);
    // A request made at a closed door is dropped: it neither raises the flag nor enters the slot.
    if (!Passes() || m_asioMessage.load() == nullptr) {
        Trace(TraceLevel::Information, kTraceMessages, kNoHostToAsk, rule.name);
        return;
    }
    // Only disposeBuffers lowers it: a later request without the flag does not
    // make buffers that no longer fit usable again.
    if (rule.rateFlag) {
        // Raised before Flush: the host may dispose of its buffers inside the reset message, and
        // raising it afterwards would undo Close.
        m_rateResetPending.store(true);
    }
    ThreadSlot::AddPendingReset(reason);
    Flush();
}

void CHostDoor::RequestResync() {
    ThreadSlot::AddPendingResync();
    Flush();
}

void CHostDoor::Flush() {
    // Returning here loses nothing, as the slot is still untouched for a later Flush.
    if (ThreadSlot::HoldsLock() || ThreadSlot::IsInsideHost()) {
        return;
    }
    // Requests decided by the host's own calls inside a handler wait for the
    // handler to return, and then go out as one more.
    for (;;) {
        const bool resync = ThreadSlot::TakePendingResync();
        const std::uint32_t reasons = ThreadSlot::TakePendingResets();
        if (!resync && reasons == 0) {
            return;
        }
        if (resync) {
            SendResync();
        }
        if (reasons != 0) {
            SendResets(reasons);
        }
    }
}

// However many reasons the mask holds, the host gets one message. The door is checked again
// because it may have closed while the request waited.
void CHostDoor::SendResets(std::uint32_t reasons) {
    const auto message = m_asioMessage.load();
    if (!Passes() || message == nullptr) {
        Trace(TraceLevel::Information, kTraceMessages, kNoHostToAsk, AnyWithRateFlag(reasons));
        return;
    }
    Trace(TraceLevel::Information, kTraceMessages, kResetSent, reasons);
    const CInsideHost inside;
    message(kAsioResetRequest, 0, nullptr, nullptr);
}

void CHostDoor::SendResync() {
    const auto message = m_asioMessage.load();
    if (!Passes() || !m_takesResync.load() || message == nullptr) {
        Trace(TraceLevel::Information, kTraceMessages, kResyncNotTaken);
        return;
    }
    Trace(TraceLevel::Information, kTraceMessages, kResyncSent);
    const CInsideHost inside;
    message(kAsioResyncRequest, 0, nullptr, nullptr);
}

// True means the callback ran, even if the door closed during it.
bool CHostDoor::BufferSwitch(long half) {
    const auto bufferSwitch = m_bufferSwitch.load();
    if (!Passes() || bufferSwitch == nullptr) {
        return false;
    }
    {
        // The inner block ends this guard before Flush, which would otherwise send nothing.
        const CInsideHost inside;
        bufferSwitch(half, ASIOTrue);
    }
    Flush();
    return true;
}

bool CHostDoor::BufferSwitchTimeInfo(ASIOTime* time, long half) {
    const auto bufferSwitch = m_bufferSwitchTimeInfo.load();
    if (!Passes() || bufferSwitch == nullptr) {
        return false;
    }
    {
        const CInsideHost inside;
        // The ASIOTime pointer the host returns is ignored.
        bufferSwitch(time, half, ASIOTrue);
    }
    Flush();
    return true;
}
