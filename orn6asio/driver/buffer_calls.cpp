// What the host learns about channels, and its double buffers.
#include <algorithm>
#include <cstring>

#include "driver/kyx_asio_driver.h"
#include "driver/settings_lock.h"
#include "trace/trace.h"

namespace {

// {7A1C3E55-2B9D-4C60-8F14-6D2E3F4A5B6C}
constexpr GUID kTraceMessages{0x7a1c3e55, 0x2b9d, 0x4c60, {0x8f, 0x14, 0x6d, 0x2e, 0x3f, 0x4a, 0x5b, 0x6c}};

enum Message : USHORT {
    kBufferSizeRefused = 1,
    kPrepareRefused,
    kReleaseRefused,
    kBuffersCreated,
};

constexpr std::uint8_t kDsdSilence = 0x96;
constexpr std::uint8_t kPcmSilence = 0x00;
// Unit-side periods together hold at least this long of audio.
constexpr std::uint32_t kPeriodsMilliseconds = 2;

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
        return m_session.Channels(*inputChannels, *outputChannels) ? ASE_OK : ASE_NotPresent;
    });
}

// The channels in use belong to the prepared stream: read under the transition lock.
ASIOError CKyxAsioDriver::getChannelInfo(ASIOChannelInfo* info) {
    return Enter(AsioCall::GetChannelInfo, [&]() -> ASIOError {
        if (info == nullptr || info->channel < 0) {
            return ASE_InvalidParameter;
        }
        const auto channel = static_cast<std::uint32_t>(info->channel);
        const bool isInput = info->isInput != ASIOFalse;
        return m_path.Run([&]() -> Outcome<ASIOError> {
            bool exists = false;
            const ASIOSampleType type = m_session.ChannelType(isInput, channel, exists);
            char name[kChannelNameBytes] = {};
            if (!exists) {
                return Stay(ASE_InvalidParameter);
            }
            try {
                m_session.Units().GetChannelName(isInput, channel, name);
            } catch (const std::exception&) {
                return Stay(ASE_InvalidParameter);
            }
            info->type = type;
            info->channelGroup = 0;
            info->isActive =
                m_path.State() != INITIALIZED && m_engine.IsChannelActive(isInput, channel) ? ASIOTrue : ASIOFalse;
            std::memcpy(info->name, name, sizeof info->name);
            return Stay(ASE_OK);
        });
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
    // A unit that was unplugged and plugged in again answers nothing on the
    // handle the driver holds: it is opened again first, so that its power can be asked.
    m_path.Run([this] {
        if (m_path.State() == INITIALIZED) {
            const CSettingsLock settingsLock(m_session.SettingsMutex());
            if (settingsLock.IsHeld()) {
                m_session.EnsureDevice(false);
            }
        }
        return Stay(0);
    });
    if (!m_session.AwaitDevicePower(kPowerWaitMilliseconds)) {
        return ASE_NotPresent;
    }
    // The host's answers do not depend on the buffers; asked with no lock held.
    const CHostDoor::Answers answers = CHostDoor::Ask(callbacks);
    return m_path.Run([&]() -> Outcome<ASIOError> {
        // Another thread may have made buffers since the legality check.
        if (m_path.State() != INITIALIZED) {
            return Stay(ASE_NotPresent);
        }
        const CSettingsLock settingsLock(m_session.SettingsMutex());
        if (!settingsLock.IsHeld() || m_session.EnsureDevice(false) == UnitCheck::Failed) {
            return Stay(ASE_NotPresent);
        }
        if (bufferInfos == nullptr || callbacks == nullptr || channelCount <= 0 ||
            static_cast<unsigned long>(channelCount) > m_session.InputCount() + m_session.OutputCount()) {
            return Stay(ASE_InvalidParameter);
        }
        const std::uint32_t rate = m_session.CurrentRate();
        if (rate != m_session.StoredRate()) {
            if (!m_session.IsRateSupported(rate)) {
                return Stay(ASE_NoClock);
            }
            const Outcome<ASIOError> changed = ChangeStoppedRate(rate);
            if (changed.result != ASE_OK) {
                return changed;
            }
        } else if (!m_session.SetDeviceRate(rate)) {
            return Stay(ASE_NoClock);
        }
        // A size of 0, or a DSD size below one word, would have no period at all.
        std::uint32_t frames = 0;
        if (bufferSize <= 0 || !m_session.ToDeviceFrames(static_cast<std::uint32_t>(bufferSize), frames) ||
            frames == 0) {
            Trace(TraceLevel::Information, kTraceMessages, kBufferSizeRefused, bufferSize);
            return Stay(ASE_InvalidParameter);
        }
        const bool dsd = m_session.IsDsd();
        StreamGeometry geometry;
        geometry.m_bufferFrames = frames;
        geometry.m_hostBufferSize = static_cast<std::uint32_t>(bufferSize);
        geometry.m_periodFrames = frames;
        // Periods count unit frames, so the 2 ms are counted at the units' rate (a
        // DSD rate is 32 times the rate its frames arrive at).
        geometry.m_periodCount = PeriodCountFor(frames, dsd ? DsdToPcmRate(rate) : rate);
        geometry.hasInputs = m_session.InputCount() != 0;
        m_session.ClearPendingRate();

        BufferShape shape;
        shape.inputCount = m_session.InputCount();
        shape.outputCount = m_session.OutputCount();
        shape.bufferFrames = frames;
        shape.bytesPerSample = m_session.BytesPerSample();
        shape.silence = dsd ? kDsdSilence : kPcmSilence;
        const ASIOError built = m_engine.Prepare(bufferInfos, channelCount, shape, geometry);
        if (built != ASE_OK) {
            return Stay(built);
        }

        const std::uint32_t index = m_session.BufferSizeIndex();
        PeriodSetup setup;
        setup.periodCount = geometry.m_periodCount;
        setup.framesPerPeriod = geometry.m_periodFrames;
        setup.bytesPerSample = m_session.BytesPerSample();
        setup.hasInput = m_session.InputCount() != 0;
        setup.hasOutput = m_session.OutputCount() != 0;
        setup.bufferSizePosition = BufferSizePosition(frames);
        setup.dsd = dsd;
        setup.inputMargin = InputMarginFor(rate, index);
        setup.outputMargin = OutputMarginFor(rate, index);
        if (!m_session.Units().PrepareBuffers(setup)) {
            Trace(TraceLevel::Error, kTraceMessages, kPrepareRefused, GetLastError());
            m_engine.Release();
            CHostBuffers::ForgetAddresses(bufferInfos, channelCount);
            return Stay(ASE_HWMalfunction);
        }
        if (answers.engineVersion < 2) {
            m_engine.ForgetOutputReady();
        }
        if (answers.timeInfo != 0) {
            m_engine.UseTimeInfo(rate);
        }
        m_door.Open(*callbacks, answers);
        Trace(TraceLevel::Information, kTraceMessages, kBuffersCreated, frames, geometry.m_periodCount,
              answers.timeInfo);
        return MoveTo(PREPARED, ASE_OK);
    });
}

ASIOError CKyxAsioDriver::disposeBuffers() {
    return Enter(AsioCall::DisposeBuffers, [&]() -> ASIOError { return DisposeBuffers(); });
}

// A stream another thread started since the legality check is not ended here:
// the call is refused.
ASIOError CKyxAsioDriver::DisposeBuffers() {
    return m_path.Run([this]() -> Outcome<ASIOError> {
        if (m_path.State() != PREPARED) {
            return Stay(ASE_NotPresent);
        }
        m_path.CountHostIntent();
        return FreeBuffers();
    });
}

// The buffers go, and the units' periods and rings with them. On the thread of
// a stream that ended inside its own buffer switch the units stopped already.
Outcome<ASIOError> CKyxAsioDriver::FreeBuffers() {
    m_door.Close();
    m_engine.Release();
    if (!m_session.Units().ReleaseBuffers()) {
        Trace(TraceLevel::Error, kTraceMessages, kReleaseRefused, GetLastError());
    }
    m_session.ClearPendingRate();
    return MoveTo(INITIALIZED, ASE_OK);
}
