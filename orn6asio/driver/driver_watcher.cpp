// The settings watcher thread: it tells the control panel that a driver listens,
// and applies the panel's settings changes.
#include "driver/kyx_asio_driver.h"
#include "driver/settings_lock.h"
#include "trace/trace.h"

namespace {
// {B603192A-7ED7-4E0E-9C85-CF5544D08794}
constexpr GUID kTraceMessages{0xb603192a, 0x7ed7, 0x4e0e, {0x9c, 0x85, 0xcf, 0x55, 0x44, 0xd0, 0x87, 0x94}};

enum Message : USHORT {
    kEventsMissing = 1,
    kWaitFailed,
    kRetryLater,
};

// A change that found the settings mutex held too long is handled again after this.
constexpr DWORD kRetryMilliseconds = 500;
} // namespace

DWORD WINAPI CKyxAsioDriver::WatcherThread(LPVOID self) { return static_cast<CKyxAsioDriver*>(self)->RunWatcherThread(); }

DWORD CKyxAsioDriver::RunWatcherThread() {
    if (m_aliveEvent == nullptr || m_changedEvent == nullptr || m_quitEvent == nullptr) {
        Trace(TraceLevel::Error, kTraceMessages, kEventsMissing);
        return static_cast<DWORD>(-1);
    }
    SetEvent(m_aliveEvent);
    DWORD exitCode = 0;
    bool retry = false;
    const HANDLE events[2] = {m_quitEvent, m_changedEvent};
    for (;;) {
        const DWORD result = WaitForMultipleObjects(2, events, FALSE, retry ? kRetryMilliseconds : INFINITE);
        if (result == WAIT_OBJECT_0) {
            ResetEvent(m_aliveEvent);
            return exitCode;
        }
        if (result == WAIT_OBJECT_0 + 1 || result == WAIT_TIMEOUT) {
            retry = !HandleSettingsChange();
            if (retry) {
                Trace(TraceLevel::Information, kTraceMessages, kRetryLater);
            }
        } else {
            Trace(TraceLevel::Error, kTraceMessages, kWaitFailed, result, GetLastError());
            exitCode = static_cast<DWORD>(-2);
        }
    }
}

// With buffers the host is asked to reset (the new index and rate apply to its
// next buffers); without, the driver reloads the settings and reopens the unit.
bool CKyxAsioDriver::HandleSettingsChange() {
    return m_path.Run([this] {
        const long state = m_path.State();
        if (state == LOADED) {
            return Stay(true);
        }
        const CSettingsLock settingsLock(m_session.SettingsMutex());
        if (!settingsLock.IsHeld()) {
            return Stay(false);
        }
        std::uint32_t bufferSizeIndex = 0;
        std::uint32_t rate = 0;
        const std::uint32_t change = m_session.ReadSettingsChange(bufferSizeIndex, rate);
        if (change == 0) {
            return Stay(true);
        }
        if (state != INITIALIZED) {
            m_session.TakeChangeWhileBuffersExist(change, bufferSizeIndex, rate);
            m_door.RequestReset((change & kRateChanged) != 0        ? ResetReason::PanelChangedRate
                                : (change & kSelectionChanged) != 0 ? ResetReason::PanelChangedUnit
                                                                    : ResetReason::PanelChangedBufferSize);
            return Stay(true);
        }
        return Stay(m_session.ReloadSettings());
    });
}
