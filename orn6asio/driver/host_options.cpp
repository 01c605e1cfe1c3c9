// The host's optional features (future) and the control panel.
#include <cstring>

#include "driver/kyx_asio_driver.h"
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
    // The answer is ASE_OK even when the panel could not be launched: a launch result of 0 is only
    // traced, so the host sees no error.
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

// Success here is ASE_SUCCESS, not the ASE_OK of the other calls: ASIO gives future its own
// success value, and a host that tests for it would take ASE_OK (0) as a refusal.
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
    case kAsioGetIoFormat:
        // The format is written through this pointer, so null is refused first.
        if (option == nullptr) {
            return ASE_InvalidParameter;
        }
        m_session.IoFormat(*static_cast<ASIOIoFormat*>(option));
        return ASE_SUCCESS;
    case kAsioCanDoIoFormat:
        // What kAsioSetIoFormat would do with the format.
        return option != nullptr && m_session.CanDoIoFormat(static_cast<const ASIOIoFormat*>(option)->FormatType)
                   ? ASE_SUCCESS
                   : ASE_InvalidParameter;
    case kAsioSetIoFormat:
        // Passed on unchecked, since SetIoFormat refuses null itself.
        return SetIoFormat(static_cast<const ASIOIoFormat*>(option));
    default:
        Trace(TraceLevel::Information, kTraceMessages, kUnknownSelector, selector);
        return ASE_InvalidParameter;
    }
}

// A format the units cannot give (DSD without DSD support, or with a sample
// width other than 32 bits) is refused and changes nothing.
ASIOError CKyxAsioDriver::SetIoFormat(const ASIOIoFormat* format) {
    if (format == nullptr) {
        return ASE_InvalidParameter;
    }
    // The format change and the state check share one run on the transition path, so no other
    // transition can come between them.
    return m_path.Run([&]() -> Outcome<ASIOError> {
        bool typeChanged = false;
        if (!m_session.SetIoFormat(*format, typeChanged)) {
            return Stay(ASE_InvalidParameter);
        }
        // In PREPARED the host already holds buffers made for the old type, so it is asked to
        // reset. Setting the same type again leaves typeChanged false and asks for nothing. The
        // request goes out once the transition lock is released.
        if (m_path.State() == PREPARED && typeChanged) {
            m_door.RequestReset(ResetReason::FormatChangedWhilePrepared);
        }
        return Stay(ASE_SUCCESS);
    });
}
