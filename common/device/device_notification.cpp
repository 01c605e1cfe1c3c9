/*
 * Registers a window for arrival and removal events of audio interfaces and ends that registration
 * again, with a non-null m_handle as the mark that one exists.
 */
#include "device/device_notification.h"

#include "device/unit_identity.h"
#include "trace/trace.h"

namespace {
// {DF0AFD9C-C69C-49A7-A36A-7F505C2D4371}
constexpr GUID kTraceMessages{0xdf0afd9c, 0xc69c, 0x49a7, {0xa3, 0x6a, 0x7f, 0x50, 0x5c, 0x2d, 0x43, 0x71}};
} // namespace

DEV_BROADCAST_DEVICEINTERFACE_W MakeAudioInterfaceFilter() {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_reserved = 0;
    filter.dbcc_classguid = kAudioInterfaceClass;
    return filter;
}

bool CDeviceNotification::Register(HWND window) {
    // Storing a new handle would lose the old one, so that registration ends first; after a failed
    // Register none is left.
    Unregister();
    DEV_BROADCAST_DEVICEINTERFACE_W filter = MakeAudioInterfaceFilter();
    m_handle = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (m_handle == nullptr) {
        Trace(TraceLevel::Error, kTraceMessages, 1, GetLastError());
        return false;
    }
    return true;
}

void CDeviceNotification::Unregister() {
    if (m_handle != nullptr) {
        UnregisterDeviceNotification(m_handle);
        // Makes a repeated call harmless, such as the destructor's after an explicit Unregister.
        m_handle = nullptr;
    }
}
