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

// Only the window's own thread sets and kills its timers.
void CKyxAsioDriver::KillTimers() {
    const HWND window = m_hwnd.load();
    KillTimer(window, kSuspendedSwitchTimer);
    KillTimer(window, kResumePollTimer);
    m_resumeRetries = 0;
}

// The stream ends as a stop ends it; once its thread has left, the position
// runs on from where it stopped.
void CKyxAsioDriver::OnSuspend() {
    const bool suspended = m_path.Run([this] {
        KillTimer(m_hwnd.load(), kResumePollTimer);
        m_resumeRetries = 0;
        Trace(TraceLevel::Information, kTraceMessages, kSuspend, m_path.State());
        if (m_path.State() != RUNNING) {
            return Stay(false);
        }
        EndStream(SUSPENDED);
        return MoveTo(SUSPENDED, true);
    });
    if (!suspended) {
        return;
    }
    m_path.AwaitEndedStream();
    m_path.Run([this] {
        // A host that stopped the stream meanwhile left it PREPARED: no suspension to keep.
        const CPreparedStream* const prepared = m_engine.Prepared();
        if (m_path.State() != SUSPENDED || prepared == nullptr) {
            return Stay(0);
        }
        const std::uint32_t rate = m_session.CurrentRate();
        const std::uint32_t buffer = prepared->m_geometry.m_hostBufferSize;
        if (rate != 0 && buffer != 0) {
            m_engine.BeginSleep(rate);
            SetTimer(m_hwnd.load(), kSuspendedSwitchTimer, (buffer * 1000 + rate - 1) / rate, nullptr);
        } else {
            Trace(TraceLevel::Error, kTraceMessages, kNoSuspendedTimer, rate, buffer);
        }
        return Stay(0);
    });
}

// The host's stop, or its letting go, ends a suspension: nothing starts again then.
void CKyxAsioDriver::OnResume() {
    m_path.Run([this]() -> Outcome<int> {
        if (m_path.State() != SUSPENDED || m_door.IsGone()) {
            KillTimers();
            return Stay(0);
        }
        const HWND window = m_hwnd.load();
        KillTimer(window, kResumePollTimer);
        Trace(TraceLevel::Information, kTraceMessages, kResume, m_resumeRetries);
        BOOL on = FALSE;
        if (!m_session.Units().GetPowerState(on)) {
            Trace(TraceLevel::Error, kTraceMessages, kPowerQueryFailed, GetLastError());
            KillTimers();
            m_door.RequestReset(ResetReason::PowerQueryFailedAfterWake);
            return Stay(0);
        }
        if (on) {
            KillTimers();
            const Outcome<ASIOError> started = StartStream(false);
            if (started.result != ASE_OK) {
                Trace(TraceLevel::Error, kTraceMessages, kRestartFailed, started.result);
                m_door.RequestReset(ResetReason::RestartAfterWakeFailed);
                return Stay(0);
            }
            Trace(TraceLevel::Information, kTraceMessages, kRestarted);
            return MoveTo(RUNNING, 0);
        }
        if (++m_resumeRetries >= kResumePolls) {
            Trace(TraceLevel::Error, kTraceMessages, kUnitsStillOff, m_resumeRetries);
            KillTimers();
            m_door.RequestReset(ResetReason::UnitsOffAfterWake);
            return Stay(0);
        }
        SetTimer(window, kResumePollTimer, kResumePollMilliseconds, nullptr);
        return Stay(0);
    });
}

// A tick of timer 2. A tick that finds the suspension over ends the timer, and
// never moves the position of a stream that runs again.
void CKyxAsioDriver::OnSuspendedTick() {
    m_path.Run([this] {
        if (m_path.State() != SUSPENDED) {
            KillTimer(m_hwnd.load(), kSuspendedSwitchTimer);
        } else {
            m_engine.AdvanceAsleep();
        }
        return Stay(0);
    });
}
