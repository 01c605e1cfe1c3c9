// The host's optional features (future) and the control panel.
#include <cstring>

#include "driver/kyx_asio_driver.h"
#include "driver/sample_type.h"
#include "registration/control_panel_launch.h"
#include "trace/trace.h"

namespace {

// {0B5E2C71-8D4A-4F69-A2E3-5C7B9D1E3F40}
constexpr GUID kTraceMessages{0x0b5e2c71, 0x8d4a, 0x4f69, {0xa2, 0xe3, 0x5c, 0x7b, 0x9d, 0x1e, 0x3f, 0x40}};

enum Message : USHORT {
    kControlPanel = 1,
    kNoControlPanel,
    kUnknownSelector,
};

} // namespace

ASIOError CKyxAsioDriver::controlPanel() {
    return Enter(AsioCall::ControlPanel, []() -> ASIOError {
        Trace(TraceLevel::Information, kTraceMessages, kControlPanel);
        if (LaunchControlPanel() == 0) {
            Trace(TraceLevel::Error, kTraceMessages, kNoControlPanel);
        }
        return ASE_OK;
    });
}

ASIOError CKyxAsioDriver::future(long selector, void* option) {
    return Enter(AsioCall::Future, [&]() -> ASIOError { return Future(selector, option); });
}

ASIOError CKyxAsioDriver::Future(long selector, void* option) {
    switch (selector) {
    case kAsioEnableTimeCodeRead:
        m_engine.SetTimeCodeRead(true);
        return ASE_SUCCESS;
    case kAsioDisableTimeCodeRead:
        m_engine.SetTimeCodeRead(false);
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
        CDriverLock settingsLock = LockSettings();
        std::memcpy(option, &m_ioFormat, sizeof m_ioFormat);
        return ASE_SUCCESS;
    }
    case kAsioCanDoIoFormat: {
        if (option == nullptr) {
            return ASE_InvalidParameter;
        }
        CDriverLock settingsLock = LockSettings();
        const ASIOIoFormatType type = static_cast<const ASIOIoFormat*>(option)->FormatType;
        return type == kASIOPCMFormat || (type == kASIODSDFormat && m_dsdCapable != 0) ? ASE_SUCCESS
                                                                                        : ASE_InvalidParameter;
    }
    case kAsioSetIoFormat:
        return SetIoFormat(static_cast<const ASIOIoFormat*>(option));
    default:
        Trace(TraceLevel::Information, kTraceMessages, kUnknownSelector, selector);
        return ASE_InvalidParameter;
    }
}

ASIOError CKyxAsioDriver::SetIoFormat(const ASIOIoFormat* format) {
    if (format == nullptr) {
        return ASE_InvalidParameter;
    }
    CDriverLock settingsLock = LockSettings();
    const ASIOIoFormatType previous = m_ioFormat.FormatType;
    if (format->FormatType != kASIOPCMFormat && !(format->FormatType == kASIODSDFormat && m_dsdCapable != 0)) {
        return ASE_InvalidParameter;
    }
    std::memcpy(&m_ioFormat, format, sizeof m_ioFormat);
    m_sampleType = SampleTypeFor(m_ioFormat.FormatType, m_bitsPerSample);
    if (m_sampleType == kNoSampleType) {
        return ASE_InvalidParameter;
    }
    if (m_state.load() == PREPARED && m_ioFormat.FormatType != previous) {
        RequestReset(ResetReason::FormatChangedWhilePrepared);
    }
    return ASE_SUCCESS;
}
