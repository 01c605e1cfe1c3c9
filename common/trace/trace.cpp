/*
 * Registers the process with Event Tracing for Windows and keeps the session's settings for the
 * trace sites. Windows calls ControlCallback when a session is enabled or disabled; it reads the
 * session's values and passes them to OnControl, which stores them in atomics. Trace sites on
 * other threads then compare their level with m_enabledLevel alone.
 */
#include "trace/trace.h"

CTraceProvider g_trace;

CTraceProvider::~CTraceProvider() { Unregister(); }

bool CTraceProvider::Register(const GUID& controlGuid) {
    // Drops an earlier registration first, as its handle would be overwritten below.
    Unregister();
    TRACE_GUID_REGISTRATION registration{&controlGuid, nullptr};
    return RegisterTraceGuidsW(&CTraceProvider::ControlCallback, this, &controlGuid, 1, &registration, nullptr,
                               nullptr, &m_registration) == ERROR_SUCCESS;
}

bool CTraceProvider::RegisterAnsi(const GUID& controlGuid) {
    Unregister();
    TRACE_GUID_REGISTRATION registration{&controlGuid, nullptr};
    return RegisterTraceGuidsA(&CTraceProvider::ControlCallback, this, &controlGuid, 1, &registration, nullptr,
                               nullptr, &m_registration) == ERROR_SUCCESS;
}

void CTraceProvider::Unregister() {
    if (m_registration != 0) {
        UnregisterTraceGuids(m_registration);
        m_registration = 0;
    }
    // No session is left to send to, so the stored settings go back to zero, even if nothing was
    // registered.
    OnControl(kRequestDisable, 0, 0, 0);
}

ULONG CTraceProvider::OnControl(ULONG requestCode, TRACEHANDLE logger, UCHAR level, ULONG flags) {
    switch (requestCode) {
    case kRequestEnable:
        break;
    case kRequestDisable:
        logger = 0;
        level = 0;
        flags = 0;
        break;
    default:
        // An unknown request leaves the stored settings as they were.
        return ERROR_INVALID_PARAMETER;
    }
    m_logger.store(logger, std::memory_order_relaxed);
    m_level.store(level, std::memory_order_relaxed);
    m_flags.store(flags, std::memory_order_relaxed);
    // With level 4 and flags 1 the site level becomes 4: Error (2) passes, Verbose (5) does not.
    // With flags 2 it becomes 0, and as the lowest level is 1, nothing passes.
    const bool on = requestCode == kRequestEnable && (flags & 1) != 0;
    m_enabledLevel.store(on ? level : 0, std::memory_order_release);
    return ERROR_SUCCESS;
}

ULONG WINAPI CTraceProvider::ControlCallback(WMIDPREQUESTCODE requestCode, PVOID context, ULONG* /*bufferSize*/,
                                             PVOID buffer) {
    // The context is the `this` pointer given at registration.
    auto* provider = static_cast<CTraceProvider*>(context);
    if (requestCode == kRequestEnable) {
        const TRACEHANDLE logger = GetTraceLoggerHandle(buffer);
        return provider->OnControl(requestCode, logger, GetTraceEnableLevel(logger), GetTraceEnableFlags(logger));
    }
    return provider->OnControl(requestCode, 0, 0, 0);
}
