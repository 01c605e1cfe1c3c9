// The panel's only window: the units, the unit the driver uses, its buffer size
// and rate. It keeps the shared settings, the selected unit and a running driver
// in step, under the settings mutex it shares with the driver.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "device/device_list.h"
#include "device/device_notification.h"
#include "dialog/asio_list_box.h"
#include "dialog/driver_activity_watcher.h"
#include "dialog/reg_key_watcher.h"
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
    // The settings lock on the dialog's thread. The mutex nests, so each level of
    // a call chain takes and releases its own; a notice for the user waits until
    // the outermost level has released it, so that no driver waits for the
    // settings mutex while a message box is open.
    class CSettingsLock {
    public:
        explicit CSettingsLock(CAsioControlPanelDlg& dialog);
        CSettingsLock(const CSettingsLock&) = delete;
        CSettingsLock& operator=(const CSettingsLock&) = delete;
        ~CSettingsLock();

    private:
        CAsioControlPanelDlg& m_dialog;
        CMutexGuard m_guard;
    };

    CSettingsLock LockSettings() { return CSettingsLock(*this); }
    bool IsDeviceSelected() const noexcept { return m_selectedIndex < m_devices.Size(); }
    bool IsStoredDeviceSelected() const noexcept { return IsDeviceSelected() && m_selectedIndex == m_storedIndex; }

    // Units and selection.
    void RefreshDeviceList();
    void SelectDevice(std::size_t index);
    void FindStoredDevice();

    // The three settings as they stand, for telling a new write from a notice of one already shown.
    struct CStoredSettings {
        std::uint32_t bufferSizeIndex = 0;
        std::uint32_t samplingRate = 0;
        std::wstring selected;
        bool operator==(const CStoredSettings& other) const {
            return bufferSizeIndex == other.bufferSizeIndex && samplingRate == other.samplingRate &&
                   selected == other.selected;
        }
    };
    CStoredSettings ReadStoredSettings();

    void ResyncSelectedDevice();
    // The group box names the unit shown, marked while it does not answer.
    void ShowSelectedUnitTitle();
    // After a request to the unit shown: `timedOut` when it did not answer in time.
    void NoteUnitAnswer(bool timedOut);
    // The bold entry and the line that names the unit a running host uses both
    // follow the stored unit, the one the driver opens.
    void ShowUnitInUse();

    // The dropouts of a streaming host, read from the driver's section: a timer
    // runs while a host is active; the line is empty while no host streams.
    void FollowDropouts();
    void ShowDropouts();

    // Rate and buffer size.
    void RefreshSampleRates();
    void FillRateCombo(std::uint32_t rate, const RATE_RANGE& range, std::uint32_t dsd, bool enable);
    void AppendRate(std::uint32_t rate, const wchar_t* label);
    void ApplySampleRate(std::uint32_t rate, bool silent);
    void SelectRateEntry(std::uint32_t rate);
    // The rate the combo shows; the buffer-size label follows it.
    void SetCurrentRate(std::uint32_t rate);
    void RefreshBufferSize();
    void ShowBufferSize(bool enabled, std::int32_t index);
    void StoreBufferSizeIndex(std::int32_t index);
    // Message 134, once the settings lock is released.
    void ShowDeviceInUse();

    // Logo.
    void LoadLogo();
    void DrawLogo(HDC dc) const;

    // Message handlers, named in the message map.
    LRESULT OnDeviceListSelChange(WPARAM wParam, LPARAM lParam);
    LRESULT OnRateComboSelChange(WPARAM wParam, LPARAM lParam);
    LRESULT OnHScroll(WPARAM wParam, LPARAM lParam);
    LRESULT OnDestroy(WPARAM wParam, LPARAM lParam);
    LRESULT OnPaint(WPARAM wParam, LPARAM lParam);
    LRESULT OnQueryDragIcon(WPARAM wParam, LPARAM lParam);
    LRESULT OnApp(WPARAM wParam, LPARAM lParam);
    LRESULT OnDeviceChange(WPARAM wParam, LPARAM lParam);
    LRESULT OnTimer(WPARAM wParam, LPARAM lParam);

    HICON m_hIcon;
    CDibImage m_logo;
    CRegistryNotify m_regWatcher;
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
    std::int32_t m_boldIndex = -1; // the stored unit's entry, -1 for none
    bool m_unitNotAnswering = false; // the unit shown let its last request time out
    bool m_followingDropouts = false; // the dropout timer runs
    std::wstring m_dropoutLine;       // what the dropout line shows
    // The settings as the last refresh after a settings notice read them, before it
    // wrote anything itself; none before the first.
    std::optional<CStoredSettings> m_settingsShown;

    // Dialog thread only: levels of the settings lock held, and whether message
    // 134 waits for the last one to go.
    int m_settingsLockDepth = 0;
    bool m_deviceInUsePending = false;
};
