/*
 * Runs a background thread that alternates between two waits: for the activity mutex to come free,
 * then for the activity event to be set. Each passed wait is posted to the dialog, and the idle
 * one first converts a stored DSD rate. Start opens the handles the thread waits on, so Stop must
 * end the thread before closing them. IsHostActive polls the event from outside, without the
 * thread.
 */
#include "dialog/driver_activity_watcher.h"

#include "dialog/control_panel_dlg.h"
#include "dialog/panel_messages.h"
#include "rates/rate_model.h"
#include "settings/setting_accessors.h"
#include "sync/mutex_guard.h"
#include "sync/named_objects.h"
#include "trace/trace.h"

namespace {

// {7F75D1D4-401C-47EE-B346-EAC004F895AD}
constexpr GUID kMessageGuid{0x7f75d1d4, 0x401c, 0x47ee, {0xb3, 0x46, 0xea, 0xc0, 0x04, 0xf8, 0x95, 0xad}};

enum Message : USHORT {
    kSetUpFailed = 1,
    kStopped,
    kMutexWaitFailed,
    kEventWaitFailed,
    kHostStarted,
    kRateConverted,
};

} // namespace

bool DriverActivityWatcher::Start(CAsioControlPanelDlg* owner) {
    m_pOwner = owner;
    m_hActivityEvent = CreateDriverActivityEvent();
    // Each step runs only if the one before gave a handle, so an empty m_hThread below stands for
    // a failure at any of them.
    if (m_hActivityEvent) {
        m_hActivityMutex = CreateDriverActivityMutex();
    }
    if (m_hActivityMutex) {
        // Manual reset keeps the stop signalled until the thread reaches whichever of its two
        // waits comes next.
        m_hStopEvent.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    }
    if (m_hStopEvent) {
        m_hThread.Reset(::CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr));
    }
    if (!m_hThread) {
        Trace(TraceLevel::Error, kMessageGuid, kSetUpFailed, ::GetLastError());
        Stop();
        return false;
    }
    return true;
}

void DriverActivityWatcher::Stop() {
    if (m_hThread) {
        if (m_hStopEvent) {
            ::SetEvent(m_hStopEvent.Get());
            ::WaitForSingleObject(m_hThread.Get(), INFINITE);
        } else {
            ::TerminateThread(m_hThread.Get(), 0);
        }
        m_hThread.Reset();
    }
    m_hStopEvent.Reset();
    m_hActivityMutex.Reset();
    m_hActivityEvent.Reset();
}

bool DriverActivityWatcher::IsHostActive() const {
    // A zero timeout only polls, and a manual-reset event stays set after a successful wait, so
    // asking does not hide a host from Run.
    return m_hActivityEvent && ::WaitForSingleObject(m_hActivityEvent.Get(), 0) == WAIT_OBJECT_0;
}

DWORD WINAPI DriverActivityWatcher::ThreadMain(LPVOID parameter) {
    static_cast<DriverActivityWatcher*>(parameter)->Run();
    return 0;
}

void DriverActivityWatcher::Run() {
    for (;;) {
        // Phase A: the mutex comes free only while no host holds the driver.
        const HANDLE idleOrStop[] = {m_hActivityMutex.Get(), m_hStopEvent.Get()};
        // If both are signalled the lower index wins: the idle work is done first, and the stop is
        // then met in phase B.
        const DWORD idle = ::WaitForMultipleObjects(2, idleOrStop, FALSE, INFINITE);
        if (CMutexGuard::IsAcquired(idle)) {
            {
                const CMutexGuard activity(m_hActivityMutex.Get(), idle);
                NormaliseStoredRate();
                // A host that ended without tidying left the event set.
                ::ResetEvent(m_hActivityEvent.Get());
            }
            // Posted after the block, so the dialog's refresh finds the converted rate and the
            // cleared event.
            TellOwner();
        } else if (idle == WAIT_OBJECT_0 + 1) {
            Trace(TraceLevel::Information, kMessageGuid, kStopped);
            return;
        } else {
            Trace(TraceLevel::Warning, kMessageGuid, kMutexWaitFailed, idle, ::GetLastError());
        }

        // Phase B: wait for a host to start.
        const HANDLE activeOrStop[] = {m_hActivityEvent.Get(), m_hStopEvent.Get()};
        const DWORD active = ::WaitForMultipleObjects(2, activeOrStop, FALSE, INFINITE);
        if (active == WAIT_OBJECT_0) {
            Trace(TraceLevel::Information, kMessageGuid, kHostStarted);
            TellOwner();
        } else if (active == WAIT_OBJECT_0 + 1) {
            Trace(TraceLevel::Information, kMessageGuid, kStopped);
            return;
        } else {
            Trace(TraceLevel::Warning, kMessageGuid, kEventWaitFailed, active, ::GetLastError());
        }
    }
}

// Posting does not wait for the dialog's thread, which may itself be waiting in Stop for this one
// to end.
void DriverActivityWatcher::TellOwner() const {
    const HWND window = m_pOwner->Window();
    if (window != nullptr) {
        ::PostMessageW(window, WM_APP, kAppHostActivity, 0);
    }
}

void DriverActivityWatcher::NormaliseStoredRate() {
    // Held from the read to the write, so no other holder of this mutex can change the rate in
    // between. A stored 2822400 becomes 88200; a PCM rate is left alone.
    const CMutexGuard settings(m_pOwner->SettingsMutex());
    CCplRegUtil& store = m_pOwner->Settings();
    const std::uint32_t rate = ReadSamplingRate(store);
    if (IsDsdRate(rate)) {
        const std::uint32_t pcmRate = DsdToPcmRate(rate);
        Trace(TraceLevel::Information, kMessageGuid, kRateConverted, rate, pcmRate);
        WriteSamplingRate(store, pcmRate);
    }
}
