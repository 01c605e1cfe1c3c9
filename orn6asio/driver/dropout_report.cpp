// Audio the host lost or hears twice: the streaming engine finds it (one dropout
// per gap, engine/stream_engine.cpp), and the driver counts it for the control
// panel (sync/dropout_section.h), traces it with its cause, and tells a host
// that said it takes kAsioResyncRequest. The request waits in the thread's slot
// like a reset request and goes out with no lock of ours held; the streaming
// thread holds none when it finds a dropout, so it goes out at once, with no
// lock taken, nothing allocated and no wait.
#include "driver/kyx_asio_driver.h"
#include "trace/trace.h"

namespace {

// {8D3F6A2C-1B5E-4C97-A0D8-7E2F9B4C6A15}
constexpr GUID kTraceMessages{0x8d3f6a2c, 0x1b5e, 0x4c97, {0xa0, 0xd8, 0x7e, 0x2f, 0x9b, 0x4c, 0x6a, 0x15}};

enum Message : USHORT {
    kDropout = 1,
    kResyncNotTaken,
    kResyncSent,
};

} // namespace

void CKyxAsioDriver::ReportDropout(DropoutCause cause) {
    const std::uint32_t count = m_dropouts.Add();
    Trace(TraceLevel::Warning, kTraceMessages, kDropout, DropoutCauseName(cause), count);
    ThreadSlot::AddPendingResync();
    // Sent when this scope ends, unless the thread holds a lock of ours.
    const CDriverLock hold = HoldHostCalls();
}

// Only the streaming thread finds dropouts, and disposeBuffers clears the
// callbacks only once that thread has ended: they are the host's still.
void CKyxAsioDriver::SendResync() {
    ASIOCallbacks* const callbacks = m_callbacks.load();
    if (m_hostGone.load() || !m_hostTakesResync.load() || callbacks == nullptr || callbacks->asioMessage == nullptr) {
        Trace(TraceLevel::Information, kTraceMessages, kResyncNotTaken);
        return;
    }
    Trace(TraceLevel::Information, kTraceMessages, kResyncSent);
    ThreadSlot::EnterLock();
    callbacks->asioMessage(kAsioResyncRequest, 0, nullptr, nullptr);
    ThreadSlot::LeaveLock();
}
