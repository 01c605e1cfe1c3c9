// init, its clean-up, and how the driver finds, opens and re-checks its unit.
#include <cwchar>

#include "driver/bounded_copy.h"
#include "driver/kyx_asio_driver.h"
#include "driver/sample_type.h"
#include "settings/setting_accessors.h"
#include "driver/driver_thread.h"
#include "trace/trace.h"

namespace {

// {E9AF6A15-E0A3-4B0F-BDC4-071CBBE3CD5A}
constexpr GUID kTraceMessages{0xe9af6a15, 0xe0a3, 0x4b0f, {0xbd, 0xc4, 0x07, 0x1c, 0xbb, 0xe3, 0xcd, 0x5a}};

enum Message : USHORT {
    kInitStart = 1,
    kSettingsMutexFailed,
    kEventHandlesMissing,
    kWatcherNotStarted,
    kStopEventFailed,
    kInitFailed,
    kInitDone,
    kSelectedNotFound,
    kNoRateRange,
    kNotDsdType,
    kRateRefused,
    kActivateFailed,
    kPowerQueryFailed,
    kPowerTimeout,
    kUnitLayout,
};

constexpr char kNoResource[] = "No sufficient system resource\n";
constexpr char kNoDevice[] = "No device\n";
constexpr char kNoChannel[] = "No channel\n";
constexpr char kUnsupportedBits[] = "Unsupported bits per sample.\n";

constexpr DWORD kPowerPollMilliseconds = 100;

} // namespace

void CKyxAsioDriver::FailInit(const char* text) {
    CDriverLock settingsLock = LockSettings();
    CopyBounded(m_errorText, text, kErrorTextBytes);
}

ASIOBool CKyxAsioDriver::init(void* /*systemHandle*/) {
    return Enter(AsioCall::Init, [this]() -> ASIOBool { return Init(); });
}

ASIOBool CKyxAsioDriver::Init() {
    // Another thread may have passed the legality check at the same moment.
    const CDriverLock initLock(*this, &m_initLock);
    if (m_state.load() != LOADED) {
        FailInit(RuleOf(AsioCall::Init).refusalText);
        return ASIOFalse;
    }
    Trace(TraceLevel::Information, kTraceMessages, kInitStart, m_state.load());
    {
        CDriverLock settingsLock = LockSettings();
        m_pendingRate = 0;
    }

    // Each step either succeeds or leaves its reason (if any) in m_errorText.
    const auto initialise = [this]() {
        if (!m_settingsMutex) {
            Trace(TraceLevel::Error, kTraceMessages, kSettingsMutexFailed, 0u);
            FailInit(kNoResource);
            return false;
        }
        m_windowReady.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!m_windowReady) {
            FailInit(kNoResource);
            return false;
        }
        m_hwnd.store(nullptr);
        m_windowThread.Reset(StartDriverThread(&CKyxAsioDriver::WindowThread, this, 0, nullptr));
        if (!m_windowThread) {
            FailInit(kNoResource);
            return false;
        }
        WaitForSingleObject(m_windowReady.Get(), INFINITE);
        if (m_hwnd.load() == nullptr) {
            return false; // the window thread stored its reason
        }
        // Only the driver of the one host publishes its dropouts; one that could
        // not runs without (traced).
        m_dropouts.Create();
        if (!m_settings.CreateEvents()) {
            FailInit(kNoResource);
            return false;
        }
        {
            CDriverLock settingsLock = LockSettings();
            ReloadSettings();
            if (m_devices.Size() == 0) {
                FailInit(kNoDevice);
                return false;
            }
            // A unit whose width gives no sample type counts as having no channels;
            // it is refused for its width.
            if (m_sampleType == kNoSampleType) {
                FailInit(kUnsupportedBits);
                return false;
            }
            if (m_inputCount == 0 && m_outputCount == 0) {
                FailInit(kNoChannel);
                return false;
            }
        }
        SettingsEventHandles events{};
        if (!m_settings.GetHandles(events)) {
            Trace(TraceLevel::Error, kTraceMessages, kEventHandlesMissing);
            return false;
        }
        m_aliveEvent = events.presenceEvent;
        m_changedEvent = events.changeEvent;
        m_quitEvent = events.stopEvent;
        if (!m_engine.IsReady()) {
            Trace(TraceLevel::Error, kTraceMessages, kStopEventFailed, 0u);
            return false;
        }
        m_watcherThread.Reset(StartDriverThread(&CKyxAsioDriver::WatcherThread, this, 0, nullptr));
        if (!m_watcherThread) {
            Trace(TraceLevel::Error, kTraceMessages, kWatcherNotStarted, GetLastError());
            return false;
        }
        return true;
    };

    if (!initialise()) {
        EndWindowThread();
        m_windowReady.Reset();
        EndWatcherThread();
        m_settings.CloseEvents();
        m_dropouts.Close();
        m_aliveEvent = m_changedEvent = m_quitEvent = nullptr;
        CDriverLock settingsLock = LockSettings();
        // A failed init leaves no unit open, as before the attempt.
        m_deviceSet.CloseAll();
        m_inputCount = m_outputCount = 0;
        Trace(TraceLevel::Error, kTraceMessages, kInitFailed, m_errorText);
        return ASIOFalse;
    }
    CDriverLock settingsLock = LockSettings();
    m_ioFormat.FormatType = kASIOPCMFormat;
    m_dsdCapable = m_deviceSet.IsDsdCapable();
    m_state.store(INITIALIZED);
    Trace(TraceLevel::Information, kTraceMessages, kInitDone, m_dsdCapable);
    return ASIOTrue;
}

void CKyxAsioDriver::EndWindowThread() {
    if (!m_windowThread) {
        return;
    }
    const HWND window = m_hwnd.exchange(nullptr);
    if (window != nullptr) {
        PostMessageW(window, WM_QUIT, 0, 0);
    }
    WaitForSingleObject(m_windowThread.Get(), INFINITE);
    m_windowThread.Reset();
}

void CKyxAsioDriver::EndWatcherThread() {
    if (!m_watcherThread) {
        return;
    }
    if (m_quitEvent != nullptr) {
        SetEvent(m_quitEvent);
        WaitForSingleObject(m_watcherThread.Get(), INFINITE);
    } else {
        TerminateThread(m_watcherThread.Get(), 0);
    }
    m_watcherThread.Reset();
}

void CKyxAsioDriver::ReloadSettings() {
    CDriverLock settingsLock = LockSettings();
    std::wmemset(m_selectedDevice, L'\0', kSelectedDeviceChars + 1);
    ReadSelected(m_settings, m_selectedDevice, kSelectedDeviceChars);
    m_selectedDevice[kSelectedDeviceChars] = L'\0';
    m_deviceSet.CloseAll();
    m_devices.Enumerate();
    if (m_devices.Size() == 0) {
        m_bufferSizeIndex = kDefaultBufferSizeIndex;
        m_minRate = m_maxRate = 0;
        m_selectedDevice[0] = L'\0';
        AdoptUnitLayout();
        return;
    }
    m_bufferSizeIndex = ReadBufferSizeIndex(m_settings);
    m_currentRate = m_storedRate = ReadSamplingRate(m_settings);
    if (m_devices.FindByInstanceId(m_selectedDevice) == m_devices.Size()) {
        std::wcsncpy(m_selectedDevice, m_devices[0].InstanceId, kSelectedDeviceChars);
        m_selectedDevice[kSelectedDeviceChars] = L'\0';
        WriteSelected(m_settings, m_selectedDevice);
    }
    OpenSelectedDevice();
}

bool CKyxAsioDriver::OpenSelectedDevice() {
    CDriverLock settingsLock = LockSettings();
    const auto open = [this]() {
        m_deviceSet.CloseAll();
        const std::size_t index = m_devices.FindByInstanceId(m_selectedDevice);
        if (index == m_devices.Size()) {
            Trace(TraceLevel::Error, kTraceMessages, kSelectedNotFound, m_selectedDevice);
            return false;
        }
        const CDeviceEntry& entry = m_devices[index];
        if (!m_deviceSet.OpenDevice(entry.Path, entry.InstanceId, entry.Description)) {
            return false;
        }
        const RATE_RANGE range = m_deviceSet.GetRateRange();
        m_minRate = range.minRate;
        m_maxRate = range.maxRate;
        if (m_minRate == 0 || m_maxRate == 0) {
            Trace(TraceLevel::Error, kTraceMessages, kNoRateRange, m_minRate, m_maxRate);
            return false;
        }
        const bool dsd = m_ioFormat.FormatType == kASIODSDFormat;
        if (dsd && !IsDsdSampleType(m_sampleType)) {
            Trace(TraceLevel::Error, kTraceMessages, kNotDsdType, m_sampleType);
            return false;
        }
        std::uint32_t rate = dsd ? DsdToPcmRate(m_currentRate) : m_currentRate;
        rate = rate < m_minRate ? m_minRate : (rate < m_maxRate ? rate : m_maxRate);
        if (!m_deviceSet.SetSampleRate(rate)) {
            Trace(TraceLevel::Error, kTraceMessages, kRateRefused, rate);
            return false;
        }
        m_currentRate = dsd ? PcmToDsdRate(rate) : rate;
        AdoptUnitLayout();
        if (!m_deviceSet.Activate()) {
            Trace(TraceLevel::Error, kTraceMessages, kActivateFailed);
            return false;
        }
        return true;
    };
    if (open()) {
        return true;
    }
    m_deviceSet.CloseAll();
    AdoptUnitLayout();
    return false;
}

// Wherever the units change (opened, or switched to another rate, whose format
// may differ), the driver takes their channel counts and width and derives the
// sample type again; a width without a type leaves the units without channels.
void CKyxAsioDriver::AdoptUnitLayout() {
    CDriverLock settingsLock = LockSettings();
    m_inputCount = m_deviceSet.GetInputChannelCount();
    m_outputCount = m_deviceSet.GetOutputChannelCount();
    m_bitsPerSample = m_deviceSet.GetBitsPerSample();
    m_bytesPerSample = m_bitsPerSample / 8;
    m_sampleType = SampleTypeFor(m_ioFormat.FormatType, m_bitsPerSample);
    if (m_sampleType == kNoSampleType) {
        m_inputCount = m_outputCount = 0;
    }
    Trace(TraceLevel::Information, kTraceMessages, kUnitLayout, m_inputCount, m_outputCount, m_bitsPerSample,
          m_sampleType);
}

bool CKyxAsioDriver::AwaitDevicePower(DWORD milliseconds) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        BOOL on = FALSE;
        if (!m_deviceSet.GetPowerState(on)) {
            Trace(TraceLevel::Error, kTraceMessages, kPowerQueryFailed, GetLastError());
            return false;
        }
        if (on) {
            return true;
        }
        if (GetTickCount64() - start >= milliseconds) {
            Trace(TraceLevel::Error, kTraceMessages, kPowerTimeout, milliseconds);
            return false;
        }
        Sleep(kPowerPollMilliseconds);
    }
}

bool CKyxAsioDriver::EnsureDevice() {
    const long state = m_state.load();
    if (state == LOADED) {
        return false;
    }
    if (m_deviceSet.Ping()) {
        return true;
    }
    if (state == INITIALIZED) {
        return OpenSelectedDevice();
    }
    RequestReset(ResetReason::UnitStoppedAnswering);
    return false;
}
