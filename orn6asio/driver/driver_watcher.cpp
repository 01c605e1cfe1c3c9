// The settings watcher thread: it tells the control panel that a driver listens,
// and applies the panel's settings changes.
#include <cwchar>

#include "driver/kyx_asio_driver.h"
#include "settings/setting_accessors.h"
#include "trace/trace.h"

namespace {
// {B603192A-7ED7-4E0E-9C85-CF5544D08794}
constexpr GUID kTraceMessages{0xb603192a, 0x7ed7, 0x4e0e, {0x9c, 0x85, 0xcf, 0x55, 0x44, 0xd0, 0x87, 0x94}};

enum Message : USHORT {
    kEventsMissing = 1,
    kWaitFailed,
    kSettingsChanged,
};

constexpr std::uint32_t kBufferSizeChanged = 1;
constexpr std::uint32_t kRateChanged = 8;
constexpr std::uint32_t kSelectionChanged = 16;
} // namespace

DWORD WINAPI CKyxAsioDriver::WatcherThread(LPVOID self) { return static_cast<CKyxAsioDriver*>(self)->RunWatcherThread(); }

DWORD CKyxAsioDriver::RunWatcherThread() {
    if (m_aliveEvent == nullptr || m_changedEvent == nullptr || m_quitEvent == nullptr) {
        Trace(TraceLevel::Error, kTraceMessages, kEventsMissing);
        return static_cast<DWORD>(-1);
    }
    SetEvent(m_aliveEvent);
    DWORD exitCode = 0;
    const HANDLE events[2] = {m_quitEvent, m_changedEvent};
    for (;;) {
        const DWORD result = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (result == WAIT_OBJECT_0) {
            ResetEvent(m_aliveEvent);
            return exitCode;
        }
        if (result == WAIT_OBJECT_0 + 1) {
            HandleSettingsChange();
        } else {
            Trace(TraceLevel::Error, kTraceMessages, kWaitFailed, result, GetLastError());
            exitCode = static_cast<DWORD>(-2);
        }
    }
}

void CKyxAsioDriver::HandleSettingsChange() {
    CDriverLock settingsLock = LockSettings();
    const std::uint32_t bufferSizeIndex = ReadBufferSizeIndex(m_settings);
    const std::uint32_t rate = ReadSamplingRate(m_settings);
    wchar_t selected[kSelectedDeviceChars + 1] = {};
    ReadSelected(m_settings, selected, kSelectedDeviceChars);

    std::uint32_t flags = 0;
    if (bufferSizeIndex != m_bufferSizeIndex) {
        flags |= kBufferSizeChanged;
    }
    if (rate != m_currentRate) {
        flags |= kRateChanged;
    }
    if (std::wmemcmp(selected, m_selectedDevice, kSelectedDeviceChars) != 0) {
        flags |= kSelectionChanged;
    }
    Trace(TraceLevel::Information, kTraceMessages, kSettingsChanged, flags);
    if (flags == 0) {
        return;
    }
    if (m_callbacks.load() != nullptr) {
        if (flags & kBufferSizeChanged) {
            m_bufferSizeIndex = bufferSizeIndex;
        }
        if (flags & kRateChanged) {
            m_storedRate = rate;
        }
        RequestReset((flags & kRateChanged) != 0        ? ResetReason::PanelChangedRate
                     : (flags & kSelectionChanged) != 0 ? ResetReason::PanelChangedUnit
                                                        : ResetReason::PanelChangedBufferSize);
    } else {
        ReloadSettings();
    }
}
