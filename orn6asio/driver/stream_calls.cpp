// start, stop, the sample position and outputReady.
#include "driver/kyx_asio_driver.h"
#include "trace/trace.h"

namespace {

// {6C2E8F1A-5B7D-4E3C-9A10-3F4D5E6A7B8C}
constexpr GUID kTraceMessages{0x6c2e8f1a, 0x5b7d, 0x4e3c, {0x9a, 0x10, 0x3f, 0x4d, 0x5e, 0x6a, 0x7b, 0x8c}};

enum Message : USHORT {
    kStopNotRunning = 1,
};

constexpr DWORD kPowerWaitMilliseconds = 3000;

} // namespace

ASIOError CKyxAsioDriver::start() {
    return Enter(AsioCall::Start, [&]() -> ASIOError {
        if (!AwaitDevicePower(kPowerWaitMilliseconds)) {
            return ASE_NotPresent;
        }
        // Starting needs the host's callbacks, which only createBuffers sets;
        // buffers arrive with the streaming engine.
        return ASE_NotPresent;
    });
}

ASIOError CKyxAsioDriver::stop() {
    return Enter(AsioCall::Stop, [&]() -> ASIOError { return Stop(); });
}

ASIOError CKyxAsioDriver::Stop() {
    // The stream lock exists only after a successful init; before that there is nothing to stop.
    if (m_streamLock) {
        CCriticalSectionGuard streamLock(*m_streamLock);
        m_stopRequested.store(1);
        if (m_stopEvent) {
            SetEvent(m_stopEvent.Get());
        }
    }
    if (!AwaitDevicePower(kPowerWaitMilliseconds)) {
        return ASE_NotPresent;
    }
    if (!m_streamLock) {
        return StopEngine();
    }
    CCriticalSectionGuard streamLock(*m_streamLock);
    return StopEngine();
}

ASIOError CKyxAsioDriver::StopEngine() {
    m_stopRequested.store(1);
    if (m_state.load() == SUSPENDED) {
        m_state.store(PREPARED);
        return ASE_OK;
    }
    if (m_state.load() != RUNNING) {
        Trace(TraceLevel::Information, kTraceMessages, kStopNotRunning, m_state.load());
        return ASE_OK;
    }
    m_state.store(PREPARED);
    SetEvent(m_stopEvent.Get());
    return ASE_OK;
}

ASIOError CKyxAsioDriver::getSamplePosition(ASIOSamples* position, ASIOTimeStamp* timeStamp) {
    return Enter(AsioCall::GetSamplePosition, [&]() -> ASIOError {
        if (position == nullptr || timeStamp == nullptr) {
            return ASE_InvalidParameter;
        }
        // No buffer switch has happened yet: both are zero.
        *position = {};
        *timeStamp = {};
        return ASE_OK;
    });
}

ASIOError CKyxAsioDriver::outputReady() {
    return Enter(AsioCall::OutputReady, []() -> ASIOError { return ASE_OK; });
}
