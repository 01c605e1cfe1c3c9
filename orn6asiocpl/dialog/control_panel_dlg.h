// The panel's only window: the units, the unit the driver uses, its buffer size
// and rate. It keeps the shared settings, the selected unit and a running driver
// in step, under the settings mutex it shares with the driver.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "device/device_list.h"
#include "device/device_notification.h"
#include "dialog/asio_list_box.h"
#include "dialog/driver_activity_watcher.h"
#include "framework/controls.h"
#include "framework/dialog.h"
#include "framework/dib_image.h"
#include "settings/cpl_reg_util.h"
#include "sync/mutex_guard.h"
#include "sync/unique_handle.h"

class CAsioControlPanelDlg : public CDialogWindow {
public:
    CAsioControlPanelDlg();

    // For the activity thread, which shares the settings lock and store.
    HANDLE SettingsMutex() const noexcept { return m_hSettingsMutex.Get(); }
    CCplRegUtil& Settings() noexcept { return m_settings; }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange& exchange) override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    // Held when the wait succeeds (also when abandoned); a null mutex holds nothing.
    // The mutex nests, so each level of a call chain takes and releases its own.
    CMutexGuard LockSettings() const { return CMutexGuard(m_hSettingsMutex.Get()); }
    bool IsDeviceSelected() const noexcept { return m_selectedIndex < m_devices.Size(); }
    bool IsStoredDeviceSelected() const noexcept { return IsDeviceSelected() && m_selectedIndex == m_storedIndex; }

    // Units and selection.
    void RefreshDeviceList();
    void SelectDevice(std::size_t index);
    void FindStoredDevice();

    // Buffer size.
    void RefreshBufferSize();
    void ShowBufferSize(bool enabled, std::int32_t index);

    // Message handlers, named in the message map.
    LRESULT OnDeviceListSelChange(WPARAM wParam, LPARAM lParam);
    LRESULT OnDestroy(WPARAM wParam, LPARAM lParam);

    HICON m_hIcon;
    CDibImage m_logo;
    CDeviceNotification m_hDevNotify;
    DriverActivityWatcher m_activity;
    CTrackbarControl m_slider;
    CComboBoxControl m_rateCombo;
    CAsioListBox m_deviceList;
    CUniqueHandle m_hSettingsMutex;
    CDeviceList m_devices;
    CCplRegUtil m_settings;
    std::size_t m_selectedIndex = 0; // m_devices.Size() when none is shown
    std::size_t m_storedIndex = 0;   // the unit "selected" names; m_devices.Size() when none
    std::uint32_t m_currentRate = 0;
    std::int32_t m_bufferSizeIndex = 0;
    std::uint32_t m_rateCount = 0;
    std::array<std::uint32_t, 19> m_rates{};
    std::int32_t m_boldIndex = -1;
};
