// The one place where the driver asks the host to reset; callers name the reason
// (host/reset_reason.h), and the reason decides the rate flag.
//
// A reason waits in the calling thread's slot while the thread holds a lock of
// ours, and goes to the host once it holds none (CDriverLock): a host that calls
// back into the driver from its reset handler, from any thread, or waits there
// for its own buffer switch, finds every lock free.
#include "driver/kyx_asio_driver.h"
#include "trace/trace.h"

namespace {

// {D2A61C3B-8F47-4E0A-B5C9-1E7D3F2A6B84}
constexpr GUID kTraceMessages{0xd2a61c3b, 0x8f47, 0x4e0a, {0xb5, 0xc9, 0x1e, 0x7d, 0x3f, 0x2a, 0x6b, 0x84}};

enum Message : USHORT {
    kResetDecided = 1,
    kNoHostToAsk,
    kResetSent,
};

bool CanAsk(const ASIOCallbacks* callbacks) { return callbacks != nullptr && callbacks->asioMessage != nullptr; }

bool AnyWithRateFlag(std::uint32_t reasons) {
    for (const ResetRule& rule : kResetRules) {
        if (rule.rateFlag && (reasons & (1u << static_cast<unsigned>(rule.reason))) != 0) {
            return true;
        }
    }
    return false;
}

} // namespace

void CKyxAsioDriver::RequestReset(ResetReason reason) {
    Trace(TraceLevel::Information, kTraceMessages, kResetDecided, ResetRuleOf(reason).name);
    ThreadSlot::AddPendingReset(reason);
    // Sent when this scope ends, unless the thread holds a lock of ours.
    const CDriverLock hold = HoldHostCalls();
}

// One request tells the host whatever the thread decided since it last asked. A
// resync request the thread owes goes first: it takes no lock.
// Requests decided by the host's own calls inside its handler wait for the
// handler to return, and then go out as one more.
void CKyxAsioDriver::SendPendingResets() {
    if (ThreadSlot::TakePendingResync()) {
        SendResync();
    }
    for (std::uint32_t reasons = ThreadSlot::TakePendingResets(); reasons != 0;
         reasons = ThreadSlot::TakePendingResets()) {
        ASIOCallbacks* callbacks = nullptr;
        {
            // disposeBuffers clears the callbacks and the rate flag under the same lock.
            CDriverLock settingsLock = LockSettings();
            callbacks = m_callbacks.load();
            if (m_hostGone.load() || !CanAsk(callbacks)) {
                Trace(TraceLevel::Information, kTraceMessages, kNoHostToAsk, reasons);
                continue;
            }
            // Only disposeBuffers clears the flag: a later request without it does
            // not make buffers that no longer fit usable again.
            if (AnyWithRateFlag(reasons)) {
                m_rateResetPending.store(1);
            }
        }
        Trace(TraceLevel::Information, kTraceMessages, kResetSent, reasons);
        ThreadSlot::EnterLock();
        callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
        ThreadSlot::LeaveLock();
    }
}
