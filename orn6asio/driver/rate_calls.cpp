// Sample rate, clock source, buffer size and latencies, all answered from the rate model.
#include "driver/bounded_copy.h"
#include "driver/kyx_asio_driver.h"
#include "driver/sample_type.h"
#include "settings/setting_accessors.h"
#include "sync/mutex_guard.h"
#include "trace/trace.h"

namespace {

// {39B0D025-3444-4DA7-8365-7073539013A0}
constexpr GUID kTraceMessages{0x39b0d025, 0x3444, 0x4da7, {0x83, 0x65, 0x70, 0x73, 0x53, 0x90, 0x13, 0xa0}};

enum Message : USHORT {
    kSetSampleRate = 1,
    kNotDsdType,
    kInvalidBufferSize,
    kRunningRateNotRestarted,
};

constexpr DWORD kPowerWaitMilliseconds = 3000;
constexpr char kClockName[] = "Internal";
constexpr std::size_t kClockNameBytes = 32;

// A host's rate as a whole number of hertz, when it is one.
bool AsWholeRate(double rate, std::uint32_t& whole) {
    if (!(rate >= 0 && rate <= 0xFFFFFFFFu)) {
        return false;
    }
    whole = static_cast<std::uint32_t>(rate);
    return whole == rate;
}

} // namespace

bool CKyxAsioDriver::IsRateSupported(double rate) const {
    std::uint32_t whole = 0;
    if (!AsWholeRate(rate, whole)) {
        return false;
    }
    if (m_ioFormat.FormatType == kASIODSDFormat) {
        if (!IsSelectableDsdRate(whole)) {
            return false;
        }
        whole = DsdToPcmRate(whole);
    }
    return whole >= m_minRate && whole <= m_maxRate && IsStandardRate(whole);
}

std::uint32_t CKyxAsioDriver::CurrentBufferSize() const { return BufferFramesFor(m_currentRate, m_bufferSizeIndex); }

bool CKyxAsioDriver::ToDeviceFrames(std::uint32_t hostSamples, std::uint32_t& frames) const {
    if (!IsDsdSampleType(m_sampleType)) {
        frames = hostSamples;
        return true;
    }
    if (!IsWholeDsdWords(hostSamples)) {
        Trace(TraceLevel::Information, kTraceMessages, kInvalidBufferSize, hostSamples);
        return false;
    }
    frames = DsdSamplesToWords(hostSamples);
    return true;
}

std::uint32_t CKyxAsioDriver::ToHostSamples(std::uint32_t frames) const {
    return IsDsdSampleType(m_sampleType) ? WordsToDsdSamples(frames) : frames;
}

ASIOError CKyxAsioDriver::getLatencies(long* inputLatency, long* outputLatency) {
    return Enter(AsioCall::GetLatencies, [&]() -> ASIOError {
        if (inputLatency == nullptr || outputLatency == nullptr) {
            return ASE_InvalidParameter;
        }
        CDriverLock settingsLock = LockSettings();
        *inputLatency = static_cast<long>(InputLatencyFor(m_currentRate, m_bufferSizeIndex));
        *outputLatency = static_cast<long>(OutputLatencyFor(m_currentRate, m_bufferSizeIndex));
        return ASE_OK;
    });
}

ASIOError CKyxAsioDriver::getBufferSize(long* minSize, long* maxSize, long* preferredSize, long* granularity) {
    return Enter(AsioCall::GetBufferSize, [&]() -> ASIOError {
        if (minSize == nullptr || maxSize == nullptr || preferredSize == nullptr || granularity == nullptr) {
            return ASE_InvalidParameter;
        }
        CDriverLock settingsLock = LockSettings();
        const auto size = static_cast<long>(ToHostSamples(CurrentBufferSize()));
        *minSize = *maxSize = *preferredSize = size;
        *granularity = 0;
        return ASE_OK;
    });
}

ASIOError CKyxAsioDriver::canSampleRate(ASIOSampleRate sampleRate) {
    return Enter(AsioCall::CanSampleRate, [&]() -> ASIOError {
        CDriverLock settingsLock = LockSettings();
        return IsRateSupported(sampleRate) ? ASE_OK : ASE_NoClock;
    });
}

ASIOError CKyxAsioDriver::getSampleRate(ASIOSampleRate* sampleRate) {
    return Enter(AsioCall::GetSampleRate, [&]() -> ASIOError {
        if (sampleRate == nullptr) {
            return ASE_InvalidParameter;
        }
        CDriverLock settingsLock = LockSettings();
        *sampleRate = m_pendingRate > 0 && m_pendingRate != m_currentRate ? m_pendingRate : m_currentRate;
        return ASE_OK;
    });
}

ASIOError CKyxAsioDriver::setSampleRate(ASIOSampleRate sampleRate) {
    return Enter(AsioCall::SetSampleRate, [&]() -> ASIOError {
        Trace(TraceLevel::Information, kTraceMessages, kSetSampleRate, sampleRate);
        return ChangeSampleRate(sampleRate);
    });
}

bool CKyxAsioDriver::SetDeviceRate(std::uint32_t rate) {
    if (m_ioFormat.FormatType == kASIODSDFormat) {
        if (!IsDsdSampleType(m_sampleType)) {
            Trace(TraceLevel::Error, kTraceMessages, kNotDsdType, m_sampleType);
            return false;
        }
        rate = DsdToPcmRate(rate);
    }
    if (!EnsureDevice() || !m_deviceSet.SetSampleRate(rate)) {
        return false;
    }
    AdoptUnitLayout();
    return true;
}

ASIOError CKyxAsioDriver::ChangeSampleRate(ASIOSampleRate sampleRate) {
    const long state = m_state.load();
    if (state == LOADED) {
        return ASE_NotPresent;
    }
    if (sampleRate == 0) {
        return ASE_InvalidMode;
    }
    if (!AwaitDevicePower(kPowerWaitMilliseconds)) {
        return ASE_NotPresent;
    }
    CDriverLock settingsLock = LockSettings();
    if (!IsRateSupported(sampleRate)) {
        return ASE_NoClock;
    }
    if (sampleRate == m_currentRate && m_currentRate == m_storedRate) {
        return ASE_OK;
    }
    const auto rate = static_cast<std::uint32_t>(sampleRate);
    if (state == RUNNING) {
        WriteSamplingRate(m_settings, rate);
        m_storedRate = rate;
        m_pendingRate = rate;
        settingsLock.Release();
        return ChangeRunningRate(rate);
    }
    if (!SetDeviceRate(rate)) {
        return ASE_HWMalfunction;
    }
    if (state == PREPARED) {
        // The host's buffers were made for the old rate.
        RequestReset(ResetReason::RateChangedWhilePrepared);
    }
    WriteSamplingRate(m_settings, rate);
    m_storedRate = m_currentRate = rate;
    // A suspended stream starts again at this rate.
    m_engine.ChangeRate(rate);
    return ASE_OK;
}

// Stops the stream, switches the units and starts again. The settings mutex is
// not held across the stop and the start: a host that calls a locking method
// from inside its buffer switch meanwhile must not wait for the rate change,
// which waits for that very buffer switch to end.
//
// A stream that cannot start again (the units' layout at the new rate does not
// fit the host's buffers, the units refuse to start, or the change was made
// inside the stream's own buffer switch, where no new stream can begin) leaves
// the units at the new rate: the host gets the start's error and one reset request.
ASIOError CKyxAsioDriver::ChangeRunningRate(std::uint32_t rate) {
    // The stop's, the start's and our own reset requests go to the host as one, at the end.
    const CDriverLock hold = HoldHostCalls();
    Stop();
    {
        CDriverLock settingsLock = LockSettings();
        m_pendingRate = 0;
        if (!SetDeviceRate(rate)) {
            RequestReset(ResetReason::RunningRateRefused);
            WriteSamplingRate(m_settings, m_currentRate);
            m_storedRate = m_currentRate;
            return ASE_NotPresent;
        }
        m_currentRate = rate;
        m_engine.ChangeRate(rate);
    }
    const ASIOError started = Start();
    if (started != ASE_OK) {
        Trace(TraceLevel::Error, kTraceMessages, kRunningRateNotRestarted, rate, started);
        RequestReset(ResetReason::RunningRateNotRestarted);
    }
    return started;
}

ASIOError CKyxAsioDriver::getClockSources(ASIOClockSource* clocks, long* sourceCount) {
    return Enter(AsioCall::GetClockSources, [&]() -> ASIOError {
        if (clocks == nullptr || sourceCount == nullptr) {
            return ASE_InvalidParameter;
        }
        clocks[0].index = 0;
        clocks[0].associatedChannel = -1;
        clocks[0].associatedGroup = -1;
        clocks[0].isCurrentSource = ASIOTrue;
        CopyBounded(clocks[0].name, kClockName, kClockNameBytes);
        *sourceCount = 1;
        return ASE_OK;
    });
}

ASIOError CKyxAsioDriver::setClockSource(long reference) {
    return Enter(AsioCall::SetClockSource, [&]() -> ASIOError {
        if (reference != 0) {
            return ASE_NotPresent;
        }
        // The next bufferSwitchTimeInfo reports the change, once.
        m_engine.MarkClockSourceChanged();
        return ASE_OK;
    });
}
