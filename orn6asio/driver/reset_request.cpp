// The one place where the driver asks the host to reset; callers name the reason
// (host/reset_reason.h), and the reason decides the rate flag.
#include "driver/kyx_asio_driver.h"
#include "sync/mutex_guard.h"
#include "trace/trace.h"

namespace {

// {D2A61C3B-8F47-4E0A-B5C9-1E7D3F2A6B84}
constexpr GUID kTraceMessages{0xd2a61c3b, 0x8f47, 0x4e0a, {0xb5, 0xc9, 0x1e, 0x7d, 0x3f, 0x2a, 0x6b, 0x84}};

enum Message : USHORT {
    kResetRequested = 1,
    kNoHostToAsk,
};

} // namespace

long CKyxAsioDriver::RequestReset(ResetReason reason) {
    const ResetRule& rule = ResetRuleOf(reason);
    CMutexGuard settingsLock(m_settingsMutex.Get());
    ASIOCallbacks* const callbacks = m_callbacks.load();
    if (callbacks == nullptr || callbacks->asioMessage == nullptr) {
        Trace(TraceLevel::Information, kTraceMessages, kNoHostToAsk, rule.name);
        return 0;
    }
    // Only disposeBuffers clears the flag: a later request without it does not
    // make buffers that no longer fit usable again.
    if (rule.rateFlag) {
        m_rateResetPending.store(1);
    }
    Trace(TraceLevel::Information, kTraceMessages, kResetRequested, rule.name, rule.rateFlag);
    return callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
}
