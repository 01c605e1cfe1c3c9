// start, stop, the sample position and outputReady: the driver's side of the
// streaming engine (engine/stream_engine).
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
    kOldStreamStillInItsSwitch,
};

} // namespace

ASIOError CKyxAsioDriver::start() {
    return Enter(AsioCall::Start, [&]() -> ASIOError { return Start(); });
}

ASIOError CKyxAsioDriver::Start() {
    if (!m_session.AwaitDevicePower(kPowerWaitMilliseconds)) {
        return ASE_NotPresent;
    }
    return m_path.Run([this] {
        m_path.CountHostIntent();
        return StartStream(true);
    });
}

Outcome<ASIOError> CKyxAsioDriver::StartStream(bool fromHost) {
    const long state = m_path.State();
    const CPreparedStream* const prepared = m_engine.Prepared();
    if ((state != PREPARED && state != SUSPENDED) || prepared == nullptr || !m_door.IsOpen() || m_door.IsGone() ||
        m_door.IsRateResetPending() || prepared->m_hostBuffers.IsEmpty() ||
        // The copies follow the layout the buffers were made for; units whose rate
        // changed it since (formats are per rate) cannot stream into them.
        !prepared->m_hostBuffers.FitsUnits(m_session.Units())) {
        Trace(TraceLevel::Error, kTraceMessages, kStartRefused, state, m_door.IsRateResetPending());
        return Stay(ASE_NotPresent);
    }
    // The thread of a stream that ended inside its own buffer switch is the
    // calling one: a new stream begins once it has left the host's callback.
    if (m_engine.HasThread()) {
        Trace(TraceLevel::Error, kTraceMessages, kOldStreamStillInItsSwitch);
        return Stay(ASE_NotPresent);
    }
    const StreamGeometry& geometry = prepared->m_geometry;
    const std::uint32_t rate = m_session.CurrentRate();
    if (!IsOfferedBufferSize(rate, geometry.m_bufferFrames)) {
        Trace(TraceLevel::Error, kTraceMessages, kSizeNotOffered, geometry.m_bufferFrames, rate);
        m_door.RequestReset(ResetReason::BufferSizeNotOffered);
        return Stay(ASE_InvalidMode);
    }
    if (m_session.ToHostSamples(m_session.CurrentBufferSize()) != geometry.m_hostBufferSize) {
        // The panel changed the buffer size: ask the host to take it up; this start goes on.
        Trace(TraceLevel::Information, kTraceMessages, kSizeSettingChanged, geometry.m_hostBufferSize);
        m_door.RequestReset(ResetReason::BufferSizeSettingChanged);
    }
    switch (m_engine.Start(fromHost)) {
    case StreamStart::Started:
        return MoveTo(RUNNING, ASE_OK);
    case StreamStart::NoThread:
        return Stay(ASE_NotPresent);
    case StreamStart::UnitsRefused:
        break;
    }
    Trace(TraceLevel::Error, kTraceMessages, kUnitsRefusedStart, GetLastError());
    return Stay(ASE_HWMalfunction);
}

ASIOError CKyxAsioDriver::stop() {
    return Enter(AsioCall::Stop, [&]() -> ASIOError { return Stop(); });
}

// A stop always ends a stream in PREPARED, whatever the units answer (asleep,
// off, unplugged): it does not wait for their power, and it returns once the
// stream's thread has left, unless it is that thread (a stop inside the host's
// buffer switch). Without a unit opened there is nothing to stop: ASE_NotPresent.
ASIOError CKyxAsioDriver::Stop() {
    const ASIOError stopped = m_path.Run([this]() -> Outcome<ASIOError> {
        m_path.CountHostIntent();
        const Outcome<ASIOError> ended = EndStream(PREPARED);
        return {m_session.Units().GetDeviceCount() == 0 ? ASE_NotPresent : ASE_OK, ended.state};
    });
    m_path.AwaitEndedStream();
    return stopped;
}

Outcome<ASIOError> CKyxAsioDriver::EndStream(long to) {
    const long state = m_path.State();
    if (state == RUNNING) {
        m_engine.End();
        return MoveTo(to, ASE_OK);
    }
    if (state == SUSPENDED && to == PREPARED) {
        return MoveTo(PREPARED, ASE_OK);
    }
    Trace(TraceLevel::Information, kTraceMessages, kStopNotRunning, state);
    return Stay(ASE_OK);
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
        if (m_path.State() == RUNNING) {
            m_engine.OutputReady();
        }
        return ASE_OK;
    });
}
