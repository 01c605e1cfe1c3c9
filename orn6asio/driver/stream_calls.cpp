// start, stop, the sample position and outputReady: the driver's side of the
// streaming engine (engine/stream_engine), under the stream lock.
#include "driver/kyx_asio_driver.h"
#include "trace/trace.h"

namespace {

// {6C2E8F1A-5B7D-4E3C-9A10-3F4D5E6A7B8C}
constexpr GUID kTraceMessages{0x6c2e8f1a, 0x5b7d, 0x4e3c, {0x9a, 0x10, 0x3f, 0x4d, 0x5e, 0x6a, 0x7b, 0x8c}};

enum Message : USHORT {
    kStopNotRunning = 1,
    kStartRefused,
    kSizeNotOffered,
    kSizeSettingChanged,
    kUnitsRefusedStart,
    kStopInsideSwitch,
    kThreadDidNotEnd,
};

constexpr DWORD kPowerWaitMilliseconds = 3000;
constexpr DWORD kStreamEndMilliseconds = 10000;

} // namespace

ASIOError CKyxAsioDriver::start() {
    return Enter(AsioCall::Start, [&]() -> ASIOError { return Start(); });
}

CKyxAsioDriver::StreamSettings CKyxAsioDriver::ReadStreamSettings() {
    CDriverLock settingsLock = LockSettings();
    return {m_currentRate, ToHostSamples(CurrentBufferSize())};
}

ASIOError CKyxAsioDriver::Start() {
    if (!AwaitDevicePower(kPowerWaitMilliseconds)) {
        return ASE_NotPresent;
    }
    const StreamSettings settings = ReadStreamSettings();
    CDriverLock streamLock = LockStream();
    return StartEngine(true, settings);
}

ASIOError CKyxAsioDriver::StartEngine(bool fromHost, const StreamSettings& settings) {
    const long state = m_state.load();
    if ((state != PREPARED && state != SUSPENDED) || m_callbacks.load() == nullptr ||
        m_rateResetPending.load() != 0 || m_hostBuffers.IsEmpty() ||
        // The copies follow the layout the buffers were made for; units whose rate
        // changed it since (formats are per rate) cannot stream into them.
        !m_hostBuffers.FitsUnits(m_deviceSet) ||
        // A new stream cannot begin inside the old one's buffer switch.
        m_engine.IsStreamThread()) {
        Trace(TraceLevel::Error, kTraceMessages, kStartRefused, state, m_rateResetPending.load());
        return ASE_NotPresent;
    }
    if (!IsOfferedBufferSize(settings.rate, m_bufferFrames)) {
        Trace(TraceLevel::Error, kTraceMessages, kSizeNotOffered, m_bufferFrames, settings.rate);
        RequestReset(ResetReason::BufferSizeNotOffered);
        return ASE_InvalidMode;
    }
    if (settings.offeredSize != m_hostBufferSize) {
        // The panel changed the buffer size: ask the host to take it up; this start goes on.
        Trace(TraceLevel::Information, kTraceMessages, kSizeSettingChanged, m_hostBufferSize);
        RequestReset(ResetReason::BufferSizeSettingChanged);
    }
    // A stream stopped from inside its own buffer switch may still be on its way out.
    AwaitStreamEnd();
    if (fromHost) {
        m_engine.RestartPosition();
        m_dropouts.RestartCount();
    }
    if (!m_engine.CreateThread()) {
        return ASE_NotPresent;
    }
    if (!m_engine.StartUnits()) {
        Trace(TraceLevel::Error, kTraceMessages, kUnitsRefusedStart, GetLastError());
        m_engine.DiscardThread();
        return ASE_HWMalfunction;
    }
    m_state.store(RUNNING);
    m_dropouts.SetStreaming(true);
    m_engine.Run();
    return ASE_OK;
}

ASIOError CKyxAsioDriver::stop() {
    return Enter(AsioCall::Stop, [&]() -> ASIOError { return Stop(); });
}

ASIOError CKyxAsioDriver::Stop() {
    // From here on no buffer switch reaches the host.
    m_engine.SignalStop();
    const HWND window = m_hwnd.load();
    if (window != nullptr) {
        KillTimer(window, kResumePollTimer);
        KillTimer(window, kSuspendedSwitchTimer);
    }
    if (!AwaitDevicePower(kPowerWaitMilliseconds)) {
        return ASE_NotPresent;
    }
    CDriverLock streamLock = LockStream();
    StopEngine(PREPARED);
    m_dropouts.SetStreaming(false);
    return ASE_OK;
}

// On the streaming thread (a stop inside the host's buffer switch) this runs
// without the stream lock and waits for nothing: the state changes with one
// atomic exchange, the units stop at once (the thread is inside the host's
// callback, away from the rings), and the thread leaves when the callback returns.
bool CKyxAsioDriver::StopEngine(long to) {
    m_engine.SignalStop();
    long state = RUNNING;
    if (!m_state.compare_exchange_strong(state, to)) {
        if (state == SUSPENDED && to == PREPARED) {
            m_state.compare_exchange_strong(state, PREPARED);
        } else {
            Trace(TraceLevel::Information, kTraceMessages, kStopNotRunning, state);
        }
        return false;
    }
    if (m_engine.IsStreamThread()) {
        Trace(TraceLevel::Information, kTraceMessages, kStopInsideSwitch);
    }
    AwaitStreamEnd();
    m_engine.StopUnits();
    return true;
}

void CKyxAsioDriver::AwaitStreamEnd() {
    if (!m_engine.EndThread(kStreamEndMilliseconds)) {
        Trace(TraceLevel::Error, kTraceMessages, kThreadDidNotEnd);
        RequestReset(ResetReason::StreamDidNotEnd);
    }
}

ASIOError CKyxAsioDriver::getSamplePosition(ASIOSamples* position, ASIOTimeStamp* timeStamp) {
    return Enter(AsioCall::GetSamplePosition, [&]() -> ASIOError {
        if (position == nullptr || timeStamp == nullptr) {
            return ASE_InvalidParameter;
        }
        m_engine.GetSamplePosition(*position, *timeStamp);
        return ASE_OK;
    });
}

ASIOError CKyxAsioDriver::outputReady() {
    return Enter(AsioCall::OutputReady, [&]() -> ASIOError {
        if (m_state.load() == RUNNING) {
            m_engine.OutputReady();
        }
        return ASE_OK;
    });
}
