// Sleep and wake-up, on the hidden window thread.
//
// Going to sleep stops a running stream and leaves the driver SUSPENDED, with
// timer 2 moving the sample position by the whole buffers the time since the
// latest buffer switch is worth (the host is not called), so that a host reading
// the position sees time pass at the stream's pace, although a window timer ticks
// no faster than every 10 ms. On waking the units' power is polled every 100 ms
// (timer 1), at most ten times; once they are on, the stream starts again where
// it stopped (same position, same half). Every way this can fail ends in one
// reset request to the host.
#include "driver/kyx_asio_driver.h"
#include "trace/trace.h"

namespace {

// {93E0C5A1-6B2D-4F87-9C14-0A5E7B3D2F61}
constexpr GUID kTraceMessages{0x93e0c5a1, 0x6b2d, 0x4f87, {0x9c, 0x14, 0x0a, 0x5e, 0x7b, 0x3d, 0x2f, 0x61}};

enum Message : USHORT {
    kSuspend = 1,
    kNoSuspendedTimer,
    kResume,
    kPowerQueryFailed,
    kUnitsStillOff,
    kRestarted,
    kRestartFailed,
};

} // namespace

void CKyxAsioDriver::OnSuspend() {
    // Before init has finished nothing runs.
    if (m_state.load() == LOADED) {
        return;
    }
    const HWND window = m_hwnd.load();
    if (m_resumeRetries != 0) {
        KillTimer(window, kResumePollTimer);
    }
    const StreamSettings settings = ReadStreamSettings();
    CDriverLock streamLock = LockStream();
    m_resumeRetries = 0;
    Trace(TraceLevel::Information, kTraceMessages, kSuspend, m_state.load());
    // A host that stops the stream meanwhile, also from inside its buffer switch,
    // leaves it PREPARED: then there is no suspension to keep.
    if (!StopEngine(SUSPENDED) || m_state.load() != SUSPENDED) {
        return;
    }
    if (settings.rate != 0 && m_hostBufferSize != 0) {
        m_engine.BeginSleep(settings.rate);
        SetTimer(window, kSuspendedSwitchTimer, (m_hostBufferSize * 1000 + settings.rate - 1) / settings.rate, nullptr);
    } else {
        Trace(TraceLevel::Error, kTraceMessages, kNoSuspendedTimer, settings.rate, m_hostBufferSize);
    }
}

void CKyxAsioDriver::OnResume() {
    if (m_state.load() == LOADED) {
        return;
    }
    const HWND window = m_hwnd.load();
    const StreamSettings settings = ReadStreamSettings();
    CDriverLock streamLock = LockStream();
    if (m_state.load() != SUSPENDED) {
        KillTimer(window, kSuspendedSwitchTimer);
        KillTimer(window, kResumePollTimer);
        m_resumeRetries = 0;
        return;
    }
    if (m_resumeRetries != 0) {
        KillTimer(window, kResumePollTimer);
    }
    Trace(TraceLevel::Information, kTraceMessages, kResume, m_resumeRetries);
    BOOL on = FALSE;
    if (!m_deviceSet.GetPowerState(on)) {
        Trace(TraceLevel::Error, kTraceMessages, kPowerQueryFailed, GetLastError());
        KillTimer(window, kSuspendedSwitchTimer);
        RequestReset(ResetReason::PowerQueryFailedAfterWake);
        m_resumeRetries = 0;
    } else if (on) {
        KillTimer(window, kSuspendedSwitchTimer);
        const ASIOError started = StartEngine(false, settings);
        if (started != ASE_OK) {
            Trace(TraceLevel::Error, kTraceMessages, kRestartFailed, started);
            RequestReset(ResetReason::RestartAfterWakeFailed);
        } else {
            Trace(TraceLevel::Information, kTraceMessages, kRestarted);
        }
        m_resumeRetries = 0;
    } else if (++m_resumeRetries >= kResumePolls) {
        Trace(TraceLevel::Error, kTraceMessages, kUnitsStillOff, m_resumeRetries);
        KillTimer(window, kSuspendedSwitchTimer);
        RequestReset(ResetReason::UnitsOffAfterWake);
        m_resumeRetries = 0;
    } else {
        SetTimer(window, kResumePollTimer, kResumePollMilliseconds, nullptr);
    }
}

// A tick of timer 2. The host's stop kills the timer from its own thread, which
// a window of another thread may refuse; a tick that finds the suspension over
// ends the timer here, and never moves the position of a stream that runs again.
void CKyxAsioDriver::OnSuspendedTick() {
    if (m_state.load() == LOADED) {
        return;
    }
    CDriverLock streamLock = LockStream();
    if (m_state.load() != SUSPENDED) {
        KillTimer(m_hwnd.load(), kSuspendedSwitchTimer);
        return;
    }
    m_engine.AdvanceAsleep();
}
