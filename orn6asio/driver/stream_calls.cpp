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

bool CKyxAsioDriver::TryEnterStreamLock() { return m_streamLock && m_streamLock->TryEnter(); }

void CKyxAsioDriver::LeaveStreamLock() { m_streamLock->Leave(); }

ASIOError CKyxAsioDriver::start() {
    return Enter(AsioCall::Start, [&]() -> ASIOError { return Start(); });
}

ASIOError CKyxAsioDriver::Start() {
    if (!AwaitDevicePower(kPowerWaitMilliseconds)) {
        return ASE_NotPresent;
    }
    std::optional<ResetReason> reset;
    ASIOError result = ASE_NotPresent;
    if (m_streamLock) {
        CCriticalSectionGuard streamLock(*m_streamLock);
        result = StartEngine(true, reset);
    }
    if (reset) {
        RequestReset(*reset);
    }
    return result;
}

ASIOError CKyxAsioDriver::StartEngine(bool fromHost, std::optional<ResetReason>& reset) {
    const long state = m_state.load();
    if ((state != PREPARED && state != SUSPENDED) || m_callbacks.load() == nullptr ||
        m_rateResetPending.load() != 0 || m_hostBuffers.IsEmpty() ||
        // The copies follow the layout the buffers were made for; units whose rate
        // changed it since (formats are per rate) cannot stream into them.
        !m_hostBuffers.FitsUnits(m_deviceSet) ||
        // A new stream cannot start from inside the old one's buffer switch.
        m_engine.IsStreamThread()) {
        Trace(TraceLevel::Error, kTraceMessages, kStartRefused, state, m_rateResetPending.load());
        return ASE_NotPresent;
    }
    if (!IsOfferedBufferSize(m_currentRate, m_bufferFrames)) {
        Trace(TraceLevel::Error, kTraceMessages, kSizeNotOffered, m_bufferFrames, m_currentRate);
        reset = ResetReason::BufferSizeNotOffered;
        return ASE_InvalidMode;
    }
    if (ToHostSamples(CurrentBufferSize()) != m_hostBufferSize) {
        // The panel changed the buffer size: ask the host to take it up; this start goes on.
        Trace(TraceLevel::Information, kTraceMessages, kSizeSettingChanged, m_hostBufferSize);
        reset = ResetReason::BufferSizeSettingChanged;
    }
    if (fromHost) {
        m_engine.RestartPosition();
    }
    if (!m_engine.CreateThread()) {
        return ASE_NotPresent;
    }
    if (!m_deviceSet.StartStreaming()) {
        Trace(TraceLevel::Error, kTraceMessages, kUnitsRefusedStart, GetLastError());
        m_engine.DiscardThread();
        return ASE_HWMalfunction;
    }
    m_state.store(RUNNING);
    m_engine.Run();
    return ASE_OK;
}

ASIOError CKyxAsioDriver::stop() {
    return Enter(AsioCall::Stop, [&]() -> ASIOError { return Stop(); });
}

ASIOError CKyxAsioDriver::Stop() {
    // The stream lock exists only after a successful init; before that there is nothing to stop.
    if (m_streamLock) {
        CCriticalSectionGuard streamLock(*m_streamLock);
        m_engine.SignalStop();
    }
    const HWND window = m_hwnd.load();
    if (window != nullptr) {
        KillTimer(window, kResumePollTimer);
        KillTimer(window, kSuspendedSwitchTimer);
    }
    if (!AwaitDevicePower(kPowerWaitMilliseconds)) {
        return ASE_NotPresent;
    }
    if (!m_streamLock) {
        return ASE_OK;
    }
    std::optional<ResetReason> reset;
    ASIOError result;
    {
        CCriticalSectionGuard streamLock(*m_streamLock);
        result = StopEngine(reset);
    }
    if (reset) {
        RequestReset(*reset);
    }
    return result;
}

ASIOError CKyxAsioDriver::StopEngine(std::optional<ResetReason>& reset) {
    m_engine.RequestStop();
    const long state = m_state.load();
    if (state == SUSPENDED) {
        m_state.store(PREPARED);
        return ASE_OK;
    }
    if (state != RUNNING) {
        Trace(TraceLevel::Information, kTraceMessages, kStopNotRunning, state);
        return ASE_OK;
    }
    m_state.store(PREPARED);
    m_engine.SignalStop();
    if (m_engine.IsStreamThread()) {
        // Called from inside the host's buffer switch: waiting for this thread
        // would wait for ourselves. The loop ends when the callback returns.
        Trace(TraceLevel::Information, kTraceMessages, kStopInsideSwitch);
        m_engine.StopFromStreamThread();
        return ASE_OK;
    }
    if (!m_engine.EndThread(kStreamEndMilliseconds)) {
        Trace(TraceLevel::Error, kTraceMessages, kThreadDidNotEnd);
        reset = ResetReason::StreamDidNotEnd;
        m_deviceSet.CancelAll();
    }
    m_deviceSet.StopStreaming();
    return ASE_OK;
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
