// What the host learns about channels, and its double buffers.
#include <algorithm>
#include <cstring>

#include "driver/kyx_asio_driver.h"
#include "sync/mutex_guard.h"
#include "trace/trace.h"

namespace {

// {7A1C3E55-2B9D-4C60-8F14-6D2E3F4A5B6C}
constexpr GUID kTraceMessages{0x7a1c3e55, 0x2b9d, 0x4c60, {0x8f, 0x14, 0x6d, 0x2e, 0x3f, 0x4a, 0x5b, 0x6c}};

enum Message : USHORT {
    kBufferSizeRefused = 1,
    kPrepareRefused,
    kReleaseRefused,
    kBuffersCreated,
    kHostAnswers,
};

constexpr DWORD kPowerWaitMilliseconds = 3000;
constexpr std::uint8_t kDsdSilence = 0x96;
constexpr std::uint8_t kPcmSilence = 0x00;
// Unit-side periods together hold at least this long of audio.
constexpr std::uint32_t kPeriodsMilliseconds = 2;

// What the host answers to asioMessage's questions about itself.
struct HostAnswers {
    long engineVersion = 0;
    long timeInfo = 0;
    long takesResync = 0; // kAsioSelectorSupported for kAsioResyncRequest
};

// A host without asioMessage (or without callbacks: createBuffers refuses it) answers nothing.
HostAnswers AskHost(const ASIOCallbacks* callbacks) {
    HostAnswers answers;
    if (callbacks != nullptr && callbacks->asioMessage != nullptr) {
        answers.engineVersion = callbacks->asioMessage(kAsioEngineVersion, 0, nullptr, nullptr);
        answers.timeInfo = callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr);
        answers.takesResync = callbacks->asioMessage(kAsioSelectorSupported, kAsioResyncRequest, nullptr, nullptr);
    }
    Trace(TraceLevel::Information, kTraceMessages, kHostAnswers, answers.engineVersion, answers.timeInfo,
          answers.takesResync);
    return answers;
}

// The number of periods that holds kPeriodsMilliseconds at `rate`, rounded up, at least 2.
std::uint32_t PeriodCountFor(std::uint32_t periodFrames, std::uint32_t rate) {
    // 64-bit: a huge buffer size must not overflow into a division by zero.
    const std::uint64_t periodMs = std::uint64_t{periodFrames} * 1000;
    const std::uint64_t count = (periodMs + std::uint64_t{kPeriodsMilliseconds} * rate - 1) / periodMs;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(2, count));
}

} // namespace

ASIOError CKyxAsioDriver::getChannels(long* inputChannels, long* outputChannels) {
    return Enter(AsioCall::GetChannels, [&]() -> ASIOError {
        if (inputChannels == nullptr || outputChannels == nullptr) {
            return ASE_InvalidParameter;
        }
        CDriverLock settingsLock = LockSettings();
        *inputChannels = static_cast<long>(m_inputCount);
        *outputChannels = static_cast<long>(m_outputCount);
        return m_inputCount == 0 && m_outputCount == 0 ? ASE_NotPresent : ASE_OK;
    });
}

ASIOError CKyxAsioDriver::getChannelInfo(ASIOChannelInfo* info) {
    return Enter(AsioCall::GetChannelInfo, [&]() -> ASIOError {
        CDriverLock settingsLock = LockSettings();
        if (info == nullptr || info->channel < 0) {
            return ASE_InvalidParameter;
        }
        const auto channel = static_cast<std::uint32_t>(info->channel);
        const bool isInput = info->isInput != ASIOFalse;
        if (channel >= (isInput ? m_inputCount : m_outputCount)) {
            return ASE_InvalidParameter;
        }
        char name[kChannelNameBytes] = {};
        try {
            m_deviceSet.GetChannelName(isInput, channel, name);
        } catch (const std::exception&) {
            return ASE_InvalidParameter;
        }
        info->type = m_sampleType;
        info->channelGroup = 0;
        info->isActive =
            m_state.load() != INITIALIZED && m_hostBuffers.IsActive(isInput, channel) ? ASIOTrue : ASIOFalse;
        std::memcpy(info->name, name, sizeof info->name);
        return ASE_OK;
    });
}

ASIOError CKyxAsioDriver::createBuffers(ASIOBufferInfo* bufferInfos, long channelCount, long bufferSize,
                                        ASIOCallbacks* callbacks) {
    return Enter(AsioCall::CreateBuffers, [&]() -> ASIOError {
        return CreateBuffers(bufferInfos, channelCount, bufferSize, callbacks);
    });
}

ASIOError CKyxAsioDriver::CreateBuffers(ASIOBufferInfo* bufferInfos, long channelCount, long bufferSize,
                                        ASIOCallbacks* callbacks) {
    if (!AwaitDevicePower(kPowerWaitMilliseconds)) {
        return ASE_NotPresent;
    }
    // The host's answers do not depend on the buffers; asked before the settings
    // mutex is taken, as no call into the host is made with a lock of ours held.
    const HostAnswers answers = AskHost(callbacks);
    CDriverLock settingsLock = LockSettings();
    // Another thread may have made buffers since the legality check.
    if (m_state.load() != INITIALIZED || !EnsureDevice()) {
        return ASE_NotPresent;
    }
    if (bufferInfos == nullptr || callbacks == nullptr || channelCount <= 0 ||
        static_cast<unsigned long>(channelCount) > m_inputCount + m_outputCount) {
        return ASE_InvalidParameter;
    }
    // After a reset request for a change that invalidates buffers, the host disposes first.
    if (m_rateResetPending.load() != 0) {
        return ASE_InvalidParameter;
    }
    if (m_currentRate != m_storedRate) {
        const ASIOError changed = ChangeSampleRate(m_currentRate);
        if (changed != ASE_OK) {
            return changed;
        }
    } else if (!SetDeviceRate(m_currentRate)) {
        return ASE_NoClock;
    }
    // A size of 0, or a DSD size below one word, would have no period at all.
    std::uint32_t frames = 0;
    if (bufferSize <= 0 || !ToDeviceFrames(static_cast<std::uint32_t>(bufferSize), frames) || frames == 0) {
        Trace(TraceLevel::Information, kTraceMessages, kBufferSizeRefused, bufferSize);
        return ASE_InvalidParameter;
    }
    m_bufferFrames = frames;
    m_hostBufferSize = static_cast<std::uint32_t>(bufferSize);
    m_periodFrames = m_bufferFrames;
    // Periods count unit frames, so the 2 ms are counted at the units' rate (a
    // DSD rate is 32 times the rate its frames arrive at).
    const bool dsd = m_ioFormat.FormatType == kASIODSDFormat;
    m_periodCount = PeriodCountFor(m_periodFrames, dsd ? DsdToPcmRate(m_currentRate) : m_currentRate);
    m_pendingRate = 0;

    BufferShape shape;
    shape.inputCount = m_inputCount;
    shape.outputCount = m_outputCount;
    shape.bufferFrames = m_bufferFrames;
    shape.bytesPerSample = m_bytesPerSample;
    shape.silence = dsd ? kDsdSilence : kPcmSilence;
    const ASIOError built = m_hostBuffers.Build(bufferInfos, channelCount, shape, m_deviceSet);
    if (built != ASE_OK) {
        FreeBuffers();
        return built;
    }

    PeriodSetup setup;
    setup.periodCount = m_periodCount;
    setup.framesPerPeriod = m_periodFrames;
    setup.bytesPerSample = m_bytesPerSample;
    setup.hasInput = m_inputCount != 0;
    setup.hasOutput = m_outputCount != 0;
    setup.bufferSizePosition = BufferSizePosition(m_bufferFrames);
    setup.dsd = dsd;
    setup.inputMargin = InputMarginFor(m_currentRate, m_bufferSizeIndex);
    setup.outputMargin = OutputMarginFor(m_currentRate, m_bufferSizeIndex);
    if (!m_deviceSet.PrepareBuffers(setup)) {
        Trace(TraceLevel::Error, kTraceMessages, kPrepareRefused, GetLastError());
        FreeBuffers();
        CHostBuffers::ForgetAddresses(bufferInfos, channelCount);
        return ASE_HWMalfunction;
    }

    StreamGeometry geometry;
    geometry.bufferFrames = m_bufferFrames;
    geometry.periodFrames = m_periodFrames;
    geometry.periodCount = m_periodCount;
    geometry.hostBufferSize = m_hostBufferSize;
    geometry.hasInputs = m_inputCount != 0;
    m_engine.Prepare(geometry, callbacks);
    if (answers.engineVersion < 2) {
        m_engine.ForgetOutputReady();
    }
    if (answers.timeInfo != 0) {
        m_engine.UseTimeInfo(m_currentRate);
    }
    m_hostTakesResync.store(answers.takesResync != 0);
    m_callbacks.store(callbacks);
    m_state.store(PREPARED);
    Trace(TraceLevel::Information, kTraceMessages, kBuffersCreated, m_bufferFrames, m_periodCount,
          m_engine.UsesTimeInfo());
    return ASE_OK;
}

ASIOError CKyxAsioDriver::disposeBuffers() {
    return Enter(AsioCall::DisposeBuffers, [&]() -> ASIOError { return DisposeBuffers(); });
}

ASIOError CKyxAsioDriver::DisposeBuffers() {
    // A stream stopped from inside its own buffer switch may still be on its way
    // out. It is waited for before the settings mutex is taken: until it has left,
    // it may call the host's methods that take it. A stream another thread started
    // since the legality check is not waited for: it runs on, and the call is refused.
    {
        CDriverLock streamLock = LockStream();
        if (m_state.load() != PREPARED) {
            return ASE_NotPresent;
        }
        AwaitStreamEnd();
    }
    CDriverLock settingsLock = LockSettings();
    CDriverLock streamLock = LockStream();
    if (m_state.load() != PREPARED) {
        return ASE_NotPresent;
    }
    m_callbacks.store(nullptr);
    m_hostTakesResync.store(false);
    FreeBuffers();
    if (!m_deviceSet.ReleaseBuffers()) {
        Trace(TraceLevel::Error, kTraceMessages, kReleaseRefused, GetLastError());
    }
    m_pendingRate = 0;
    m_state.store(INITIALIZED);
    return ASE_OK;
}

ASIOError CKyxAsioDriver::FreeBuffers() {
    m_engine.Release();
    m_hostBuffers.Free();
    m_rateResetPending.store(0);
    return ASE_OK;
}
