// What the host learns about channels, and its double buffers.
#include <cstring>

#include "driver/kyx_asio_driver.h"
#include "sync/mutex_guard.h"

ASIOError CKyxAsioDriver::getChannels(long* inputChannels, long* outputChannels) {
    return Enter(AsioCall::GetChannels, [&]() -> ASIOError {
        if (inputChannels == nullptr || outputChannels == nullptr) {
            return ASE_InvalidParameter;
        }
        CMutexGuard settingsLock(m_settingsMutex.Get());
        *inputChannels = static_cast<long>(m_inputCount);
        *outputChannels = static_cast<long>(m_outputCount);
        return m_inputCount == 0 && m_outputCount == 0 ? ASE_NotPresent : ASE_OK;
    });
}

ASIOError CKyxAsioDriver::getChannelInfo(ASIOChannelInfo* info) {
    return Enter(AsioCall::GetChannelInfo, [&]() -> ASIOError {
        CMutexGuard settingsLock(m_settingsMutex.Get());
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
        const std::vector<std::uint32_t>& inUse = isInput ? m_inputInUse : m_outputInUse;
        info->type = m_sampleType;
        info->channelGroup = 0;
        info->isActive = m_state.load() != INITIALIZED && channel < inUse.size() && inUse[channel] != 0 ? ASIOTrue
                                                                                                        : ASIOFalse;
        std::memcpy(info->name, name, sizeof info->name);
        return ASE_OK;
    });
}

ASIOError CKyxAsioDriver::createBuffers(ASIOBufferInfo* /*bufferInfos*/, long /*channelCount*/, long /*bufferSize*/,
                                        ASIOCallbacks* /*callbacks*/) {
    // Buffers arrive with the streaming engine; until then there is nothing to create them on.
    return Enter(AsioCall::CreateBuffers, []() -> ASIOError { return ASE_NotPresent; });
}

ASIOError CKyxAsioDriver::disposeBuffers() {
    return Enter(AsioCall::DisposeBuffers, [&]() -> ASIOError {
        CMutexGuard settingsLock(m_settingsMutex.Get());
        m_callbacks.store(nullptr);
        m_rateResetPending.store(0);
        m_state.store(INITIALIZED);
        return ASE_OK;
    });
}
