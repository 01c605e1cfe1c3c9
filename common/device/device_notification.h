// Notification of audio interfaces arriving and leaving, for a window.
#pragma once

#include <windows.h>
#include <dbt.h>

// The filter: device interfaces of the audio class.
DEV_BROADCAST_DEVICEINTERFACE_W MakeAudioInterfaceFilter();

// Owns one registration made with RegisterDeviceNotificationW for a window.
class CDeviceNotification {
public:
    CDeviceNotification() = default;
    CDeviceNotification(const CDeviceNotification&) = delete;
    CDeviceNotification& operator=(const CDeviceNotification&) = delete;
    ~CDeviceNotification() { Unregister(); }

    bool Register(HWND window);
    void Unregister();
    bool IsRegistered() const { return m_handle != nullptr; }

private:
    HDEVNOTIFY m_handle = nullptr;
};
