/*
 * Signals a changed setting to a driver in another process through two named events. The presence
 * event is opened first as a test for a listener, and only then is the change event opened and
 * set; both handles are closed again before returning.
 */
#include "sync/settings_notice.h"

#include "sync/named_objects.h"
#include "sync/unique_handle.h"
#include "trace/trace.h"

namespace {

// {2B757AF1-5A58-47F6-95A7-5A84C584422C}
constexpr GUID kMessageGuid{0x2b757af1, 0x5a58, 0x47f6, {0x95, 0xa7, 0x5a, 0x84, 0xc5, 0x84, 0x42, 0x2c}};

enum Message : USHORT {
    kNoListener = 1,
    kChangeEventUnavailable,
    kSetFailed,
    kNotified,
};

} // namespace

bool NotifySettingsChanged() {
    // Only existence matters: the presence event's state is not looked at.
    if (!CUniqueHandle(::OpenEventW(SYNCHRONIZE, FALSE, kPresenceEventName))) {
        Trace(TraceLevel::Verbose, kMessageGuid, kNoListener);
        return false;
    }
    // EVENT_MODIFY_STATE is the one right SetEvent needs.
    const CUniqueHandle changeEvent(::OpenEventW(EVENT_MODIFY_STATE, FALSE, kChangeEventName));
    if (!changeEvent) {
        Trace(TraceLevel::Error, kMessageGuid, kChangeEventUnavailable, ::GetLastError());
        return false;
    }
    // The event resets itself when a wait is satisfied, so several sets before the driver waits
    // give one wake-up.
    if (!::SetEvent(changeEvent.Get())) {
        Trace(TraceLevel::Error, kMessageGuid, kSetFailed, ::GetLastError());
        return false;
    }
    Trace(TraceLevel::Verbose, kMessageGuid, kNotified);
    return true;
}
