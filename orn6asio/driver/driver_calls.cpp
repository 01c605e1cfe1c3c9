// The IASIO calls beyond the lifecycle: each first applies the state rules.
#include <cstring>

#include "device/device_channel.h"
#include "driver/bounded_copy.h"
#include "driver/kyx_asio_driver.h"
#include "driver/buffer_latency_tables.h"
#include "driver/sample_type.h"
#include "registration/control_panel_launch.h"
#include "settings/setting_accessors.h"
#include "sync/mutex_guard.h"
#include "trace/trace.h"

namespace {

// {39B0D025-3444-4DA7-8365-7073539013A0}
constexpr GUID kTraceMessages{0x39b0d025, 0x3444, 0x4da7, {0x83, 0x65, 0x70, 0x73, 0x53, 0x90, 0x13, 0xa0}};

// Both stop and setSampleRate hand this wait to AwaitDevicePower at a point where they hold none
// of their locks, so a slow wake-up does not block other callers for that long.
constexpr DWORD kPowerWaitMilliseconds = 3000;
constexpr char kClockName[] = "Internal";
// Equals the size of the name field in the SDK's ASIOClockSource, so the copy in getClockSources
// stays inside that field.
constexpr std::size_t kClockNameBytes = 32;

} // namespace

// Reads the format and the rate limits without locking; canSampleRate and setSampleRate both hold
// the settings mutex when they call it. A DSD rate has to pass two tests: it must be a listed DSD
// rate, and its 32nd part must pass the same range and table tests as a PCM rate.
bool CKyxAsioDriver::IsRateSupported(double rate) const {
    if (m_ioFormat.FormatType == kASIODSDFormat) {
        bool isDsdRate = false;
        for (const std::uint32_t dsdRate : kDsdRates) {
            isDsdRate = isDsdRate || rate == dsdRate;
        }
        if (!isDsdRate) {
            return false;
        }
        // 0.03125 is 1/32, a power of two, so the product is exact and can still be compared with
        // whole numbers below: 2822400 becomes 88200.
        rate *= 0.03125;
    }
    if (rate < m_minRate || rate > m_maxRate) {
        return false;
    }
    // The match is exact, so 44100.5 is refused even when it lies inside the range. A NaN gets
    // past the range test, since both comparisons are false, but equals no entry and ends in the
    // final false.
    for (const std::uint32_t standard : kStandardRates) {
        if (rate == standard) {
            return true;
        }
    }
    return false;
}

std::uint32_t CKyxAsioDriver::CurrentBufferSize() const { return BufferFramesFor(m_currentRate, m_bufferSizeIndex); }

// For DSD sample types one device frame counts as 32 host samples, the same factor that separates
// the DSD rate from the unit's rate: 256 frames are reported as 8192 samples. Other types pass
// through unchanged.
std::uint32_t CKyxAsioDriver::ToHostSamples(std::uint32_t frames) const {
    return IsDsdSampleType(m_sampleType) ? frames * 32 : frames;
}

ASIOError CKyxAsioDriver::getChannels(long* inputChannels, long* outputChannels) {
    if (m_state.load() == LOADED) {
        return ASE_NotPresent;
    }
    if (inputChannels == nullptr || outputChannels == nullptr) {
        return ASE_InvalidParameter;
    }
    CMutexGuard settingsLock(m_settingsMutex.Get());
    *inputChannels = static_cast<long>(m_inputCount);
    *outputChannels = static_cast<long>(m_outputCount);
    // The counts are written even when both are zero; the return value alone tells the host that
    // there are no channels. One direction with channels is enough for ASE_OK.
    return m_inputCount == 0 && m_outputCount == 0 ? ASE_NotPresent : ASE_OK;
}

ASIOError CKyxAsioDriver::getChannelInfo(ASIOChannelInfo* info) {
    if (m_state.load() == LOADED) {
        return ASE_NotPresent;
    }
    CMutexGuard settingsLock(m_settingsMutex.Get());
    // The negative test must come before the cast to unsigned, which would turn -1 into
    // 4294967295.
    if (info == nullptr || info->channel < 0) {
        return ASE_InvalidParameter;
    }
    const auto channel = static_cast<std::uint32_t>(info->channel);
    const bool isInput = info->isInput != ASIOFalse;
    // Channels count from zero within their own direction, so with two inputs only 0 and 1 pass.
    if (channel >= (isInput ? m_inputCount : m_outputCount)) {
        return ASE_InvalidParameter;
    }
    char name[kChannelNameBytes] = {};
    // The name lookup can throw, and a C++ exception must not cross the COM interface into the
    // host. The name goes to a local array first, so a failed lookup leaves the host's structure
    // untouched.
    try {
        m_deviceSet.GetChannelName(isInput, channel, name);
    } catch (const std::exception&) {
        return ASE_InvalidParameter;
    }
    const std::vector<std::uint32_t>& inUse = isInput ? m_inputInUse : m_outputInUse;
    info->type = m_sampleType;
    info->channelGroup = 0;
    // A channel can be active only once the driver has moved past INITIALIZED. The size test comes
    // before the index because the in-use list may be shorter than the channel count.
    info->isActive = m_state.load() != INITIALIZED && channel < inUse.size() && inUse[channel] != 0 ? ASIOTrue
                                                                                                    : ASIOFalse;
    std::memcpy(info->name, name, sizeof info->name);
    return ASE_OK;
}

ASIOError CKyxAsioDriver::getLatencies(long* inputLatency, long* outputLatency) {
    if (m_state.load() == LOADED) {
        return ASE_NotPresent;
    }
    if (inputLatency == nullptr || outputLatency == nullptr) {
        return ASE_InvalidParameter;
    }
    CMutexGuard settingsLock(m_settingsMutex.Get());
    *inputLatency = static_cast<long>(InputLatencyFor(m_currentRate, m_bufferSizeIndex));
    *outputLatency = static_cast<long>(OutputLatencyFor(m_currentRate, m_bufferSizeIndex));
    return ASE_OK;
}

ASIOError CKyxAsioDriver::getBufferSize(long* minSize, long* maxSize, long* preferredSize, long* granularity) {
    if (m_state.load() == LOADED) {
        return ASE_NotPresent;
    }
    if (minSize == nullptr || maxSize == nullptr || preferredSize == nullptr || granularity == nullptr) {
        return ASE_InvalidParameter;
    }
    CMutexGuard settingsLock(m_settingsMutex.Get());
    // Minimum, maximum and preferred size are all this one value, with granularity 0, so the host
    // has no choice of size here; it follows from the current rate and the buffer size index.
    const auto size = static_cast<long>(ToHostSamples(CurrentBufferSize()));
    *minSize = *maxSize = *preferredSize = size;
    *granularity = 0;
    return ASE_OK;
}

ASIOError CKyxAsioDriver::canSampleRate(ASIOSampleRate sampleRate) {
    if (m_state.load() == LOADED) {
        return ASE_NotPresent;
    }
    CMutexGuard settingsLock(m_settingsMutex.Get());
    return IsRateSupported(sampleRate) ? ASE_OK : ASE_NoClock;
}

ASIOError CKyxAsioDriver::getSampleRate(ASIOSampleRate* sampleRate) {
    if (m_state.load() == LOADED) {
        return ASE_NotPresent;
    }
    if (sampleRate == nullptr) {
        return ASE_InvalidParameter;
    }
    // Under the lock, a pending rate that is set and differs from the current one is reported in
    // its place, so the host sees the rate being moved to.
    CMutexGuard settingsLock(m_settingsMutex.Get());
    *sampleRate = m_pendingRate > 0 && m_pendingRate != m_currentRate ? m_pendingRate : m_currentRate;
    return ASE_OK;
}

ASIOError CKyxAsioDriver::setSampleRate(ASIOSampleRate sampleRate) {
    Trace(TraceLevel::Information, kTraceMessages, 1, sampleRate);
    const long state = m_state.load();
    if (state == LOADED) {
        return ASE_NotPresent;
    }
    // In ASIO a rate of 0 asks for external sync, which a driver with only an internal clock
    // cannot offer.
    if (sampleRate == 0) {
        return ASE_InvalidMode;
    }
    if (!AwaitDevicePower(kPowerWaitMilliseconds)) {
        return ASE_NotPresent;
    }
    CMutexGuard settingsLock(m_settingsMutex.Get());
    if (!IsRateSupported(sampleRate)) {
        return ASE_NoClock;
    }
    // Both rates must match before the work is skipped: if the stored rate differs, the setting
    // still has to be written.
    if (sampleRate == m_currentRate && m_currentRate == m_storedRate) {
        return ASE_OK;
    }
    // The cast loses nothing, because IsRateSupported has accepted only values equal to a whole
    // number in one of its tables.
    const auto rate = static_cast<std::uint32_t>(sampleRate);
    if (state == RUNNING) {
        // Changing the rate of a running stream arrives with the streaming engine.
        return ASE_NotPresent;
    }
    std::uint32_t unitRate = rate;
    if (m_ioFormat.FormatType == kASIODSDFormat) {
        if (!IsDsdSampleType(m_sampleType)) {
            return ASE_HWMalfunction;
        }
        // The unit is set to the DSD rate divided by 32, so 2822400 gives 88200, the value
        // IsRateSupported tested. The setting and the rate fields keep the undivided rate.
        unitRate = rate >> 5;
    }
    // The device goes first: if it refuses, the function returns before the setting or the rate
    // fields change, and they still describe the old rate.
    if (!EnsureDevice() || !m_deviceSet.SetSampleRate(unitRate)) {
        return ASE_HWMalfunction;
    }
    // Buffers made in PREPARED were sized for the old rate, since the buffer size depends on the
    // rate, so the host is asked to reset.
    if (state == PREPARED) {
        RequestReset(1);
    }
    WriteSamplingRate(m_settings, rate);
    m_storedRate = m_currentRate = rate;
    return ASE_OK;
}

ASIOError CKyxAsioDriver::getClockSources(ASIOClockSource* clocks, long* sourceCount) {
    if (m_state.load() == LOADED) {
        return ASE_NotPresent;
    }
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
}

ASIOError CKyxAsioDriver::setClockSource(long reference) {
    // Zero is the index of the single source that getClockSources reports; any other reference is
    // refused.
    if (m_state.load() == LOADED || reference != 0) {
        return ASE_NotPresent;
    }
    m_asioTime.timeInfo.flags |= kClockSourceChanged;
    return ASE_OK;
}

ASIOError CKyxAsioDriver::getSamplePosition(ASIOSamples* position, ASIOTimeStamp* timeStamp) {
    if (m_state.load() == LOADED) {
        return ASE_NotPresent;
    }
    if (position == nullptr || timeStamp == nullptr) {
        return ASE_InvalidParameter;
    }
    // No buffer switch has happened yet: both are zero.
    *position = {};
    *timeStamp = {};
    return ASE_OK;
}

ASIOError CKyxAsioDriver::createBuffers(ASIOBufferInfo* /*bufferInfos*/, long /*channelCount*/, long /*bufferSize*/,
                                        ASIOCallbacks* /*callbacks*/) {
    if (m_state.load() != INITIALIZED) {
        return ASE_NotPresent;
    }
    // Buffers arrive with the streaming engine; until then there is nothing to create them on.
    return ASE_NotPresent;
}

ASIOError CKyxAsioDriver::disposeBuffers() {
    if (m_state.load() != PREPARED) {
        return ASE_NotPresent;
    }
    CMutexGuard settingsLock(m_settingsMutex.Get());
    // The callbacks go before the state changes, so a thread that reads INITIALIZED no longer
    // finds the old host's callbacks.
    m_callbacks.store(nullptr);
    m_rateResetPending.store(0);
    m_state.store(INITIALIZED);
    return ASE_OK;
}

ASIOError CKyxAsioDriver::start() {
    if (!AwaitDevicePower(kPowerWaitMilliseconds)) {
        return ASE_NotPresent;
    }
    // Starting needs PREPARED or SUSPENDED with the host's callbacks, which only
    // createBuffers reaches; buffers arrive with the streaming engine.
    return ASE_NotPresent;
}

// Works in two steps: it first raises the stop request and wakes whoever waits on the stop event,
// then waits for device power, and only then lets StopEngine move the state. If the power wait
// fails, the request stays raised but the state is unchanged.
ASIOError CKyxAsioDriver::stop() {
    // The stream lock exists only after a successful init; before that there is nothing to stop.
    if (m_streamLock) {
        // This guard ends with the block, so the stream lock is free during the power wait and is
        // taken again for StopEngine.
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

// Expects the caller to hold the stream lock whenever it exists. Stopping when nothing runs is no
// error: SUSPENDED falls back to PREPARED, and other states except RUNNING stay as they are, with
// ASE_OK.
ASIOError CKyxAsioDriver::StopEngine() {
    m_stopRequested.store(1);
    if (m_state.load() == SUSPENDED) {
        m_state.store(PREPARED);
        return ASE_OK;
    }
    if (m_state.load() != RUNNING) {
        Trace(TraceLevel::Information, kTraceMessages, 2, m_state.load());
        return ASE_OK;
    }
    // The state is stored before the event is set, so a thread woken by it already reads PREPARED.
    m_state.store(PREPARED);
    SetEvent(m_stopEvent.Get());
    return ASE_OK;
}

ASIOError CKyxAsioDriver::controlPanel() {
    Trace(TraceLevel::Information, kTraceMessages, 3);
    // A failed launch shows up only in the trace; the host gets ASE_OK either way.
    if (LaunchControlPanel() == 0) {
        Trace(TraceLevel::Error, kTraceMessages, 4);
    }
    return ASE_OK;
}

// In ASIO, success here is ASE_SUCCESS, a different value from ASE_OK; a host that checks for it
// would take ASE_OK as a refusal.
ASIOError CKyxAsioDriver::future(long selector, void* option) {
    switch (selector) {
    case kAsioEnableTimeCodeRead:
        m_timeCodeRead = 1;
        return ASE_SUCCESS;
    case kAsioDisableTimeCodeRead:
        m_timeCodeRead = 0;
        return ASE_SUCCESS;
    case kAsioSetInputMonitor:
    case kAsioCanInputMonitor:
        return ASE_NotPresent;
    case kAsioCanTimeInfo:
    case kAsioCanTimeCode:
        return ASE_SUCCESS;
    case kAsioGetIoFormat: {
        if (option == nullptr) {
            return ASE_InvalidParameter;
        }
        CMutexGuard settingsLock(m_settingsMutex.Get());
        std::memcpy(option, &m_ioFormat, sizeof m_ioFormat);
        return ASE_SUCCESS;
    }
    case kAsioCanDoIoFormat: {
        if (option == nullptr) {
            return ASE_InvalidParameter;
        }
        const ASIOIoFormatType type = static_cast<const ASIOIoFormat*>(option)->FormatType;
        // PCM is accepted on every unit, DSD only if the unit is marked capable. This only answers
        // the question and changes nothing; kAsioSetIoFormat applies the same test before it
        // switches.
        return type == kASIOPCMFormat || (type == kASIODSDFormat && m_dsdCapable != 0) ? ASE_SUCCESS
                                                                                        : ASE_InvalidParameter;
    }
    case kAsioSetIoFormat: {
        if (option == nullptr) {
            return ASE_InvalidParameter;
        }
        CMutexGuard settingsLock(m_settingsMutex.Get());
        // Kept because the copy below overwrites the format, and the reset decision needs the old
        // type to tell a real change from a repeat of the same format.
        const ASIOIoFormatType previous = m_ioFormat.FormatType;
        const auto* format = static_cast<const ASIOIoFormat*>(option);
        if (format->FormatType != kASIOPCMFormat &&
            !(format->FormatType == kASIODSDFormat && m_dsdCapable != 0)) {
            return ASE_InvalidParameter;
        }
        std::memcpy(&m_ioFormat, format, sizeof m_ioFormat);
        m_sampleType = SampleTypeFor(m_ioFormat.FormatType, m_bitsPerSample);
        if (m_sampleType == kNoSampleType) {
            return ASE_InvalidParameter;
        }
        // Only a host that already has buffers needs the reset, as they were made for the previous
        // sample type.
        if (m_state.load() == PREPARED && m_ioFormat.FormatType != previous) {
            RequestReset(1);
        }
        return ASE_SUCCESS;
    }
    default:
        Trace(TraceLevel::Information, kTraceMessages, 5, selector);
        return ASE_InvalidParameter;
    }
}

ASIOError CKyxAsioDriver::outputReady() { return ASE_OK; }
