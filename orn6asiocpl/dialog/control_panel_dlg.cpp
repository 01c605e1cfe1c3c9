/*
 * Sets the dialog up, tears it down and turns its messages into refreshes of what it shows.
 * OnInitDialog creates the settings mutex, fills the list and then starts the watchers. Device,
 * settings and host changes reach OnApp as WM_APP messages, told apart by wParam. CSettingsLock
 * counts nested holds of the mutex, so that the device-in-use box opens only after the outermost
 * one ends.
 */
#include "dialog/control_panel_dlg.h"

#include <dbt.h>

#include <cstdio>

#include "dialog/panel_messages.h"
#include "dialog/panel_title.h"
#include "framework/application.h"
#include "framework/message_map.h"
#include "resources/resource.h"
#include "settings/setting_table.h"
#include "sync/settings_mutex.h"
#include "trace/trace.h"
#include "version.h"

namespace {

// {6B2B5E19-FB37-43E7-8705-EE1760741CA1}
constexpr GUID kMessageGuid{0x6b2b5e19, 0xfb37, 0x43e7, {0x87, 0x05, 0xee, 0x17, 0x60, 0x74, 0x1c, 0xa1}};

enum Message : USHORT {
    kSettingsMutexFailed = 1,
    kWatcherNotStarted,
    kDeviceEvent,
    kAppMessage,
};

// The release this panel belongs to.
constexpr int kBuildMonth = 5;
constexpr int kBuildDay = 24;
constexpr int kBuildYear = 2023;

constexpr int kSliderLowest = 0;
constexpr int kSliderHighest = 5;

} // namespace

// The list gets the address of m_boldIndex before that member is initialised, because it is
// declared later. That is fine as long as the list only keeps the pointer here and reads through
// it when drawing.
CAsioControlPanelDlg::CAsioControlPanelDlg()
    : CDialogWindow(IDD_ORN6ASIOCPL_DIALOG), m_regWatcher(HKEY_CURRENT_USER, kSettingsKeyPath),
      m_deviceList(&m_boldIndex) {
    m_hIcon = ::LoadIconW(CApplication::ProgramInstance(), MAKEINTRESOURCEW(IDR_MAINFRAME));
    LoadLogo();
}

// The guard takes the mutex before the depth goes up, so the count covers only levels that have
// been through the guard.
CAsioControlPanelDlg::CSettingsLock::CSettingsLock(CAsioControlPanelDlg& dialog)
    : m_dialog(dialog), m_guard(dialog.m_hSettingsMutex.Get()) {
    ++m_dialog.m_settingsLockDepth;
}

// The guard is released by hand because its own destructor would run only after this body, with
// the message box already closed. When OnApp calls ResyncSelectedDevice, the depth goes 1, 2, 1,
// 0, and only the last step may show the box. The flag is cleared first: the box runs a message
// loop, in which a handler can take and release the lock again and would otherwise open a second
// box.
CAsioControlPanelDlg::CSettingsLock::~CSettingsLock() {
    m_guard.Release();
    if (--m_dialog.m_settingsLockDepth == 0 && m_dialog.m_deviceInUsePending) {
        m_dialog.m_deviceInUsePending = false;
        m_dialog.ShowDeviceInUse();
    }
}

void CAsioControlPanelDlg::ShowDeviceInUse() {
    wchar_t text[256] = {};
    ::LoadStringW(CApplication::ProgramInstance(), IDS_DEVICE_IN_USE, text,
                  static_cast<int>(sizeof(text) / sizeof(text[0])));
    // Without an application object the caption is null, and MessageBoxW then uses its default
    // title.
    const CApplication* const application = CApplication::Current();
    ::MessageBoxW(Window(), text, application != nullptr ? application->AppName() : nullptr, MB_ICONWARNING | MB_OK);
}

// The slider and the list must be bound to their controls before OnInitDialog sets the range and
// fills the entries.
void CAsioControlPanelDlg::DoDataExchange(CDataExchange& exchange) {
    CDialogWindow::DoDataExchange(exchange);
    exchange.Control(IDC_BUFFER_SIZE_SLIDER, m_slider);
    exchange.Control(IDC_SAMPLING_RATE_COMBO, m_rateCombo);
    exchange.Control(IDC_DEVICE_LIST, m_deviceList);
}

BOOL CAsioControlPanelDlg::OnInitDialog() {
    CDialogWindow::OnInitDialog();
    ::SendMessageW(Window(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    ::SendMessageW(Window(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));
    ::SetWindowTextW(Window(), kPanelWindowTitle);

    m_hSettingsMutex = CreateSettingsMutex();
    // The mutex has to exist before RefreshDeviceList, which locks the settings. Without it the
    // dialog ends here, before the list is filled or a watcher started.
    if (!m_hSettingsMutex) {
        Trace(TraceLevel::Error, kMessageGuid, kSettingsMutexFailed, ::GetLastError());
        m_activity.Stop();
        EndDialog(0);
        return TRUE;
    }

    wchar_t version[64] = {};
    std::swprintf(version, sizeof(version) / sizeof(version[0]), L"Version %ls  built %02d/%02d/%04d\r\n",
                  L"" ORN6_VERSION_TEXT, kBuildMonth, kBuildDay, kBuildYear);
    const std::wstring information = std::wstring(kPanelWindowTitle) + L"\r\n" + version +
                                     L"ASIO Technology by Steinberg Media Technologies GmbH\r\n";
    SetItemText(IDC_INFORMATION, information.c_str());

    m_slider.SetRange(kSliderLowest, kSliderHighest, true);
    RefreshDeviceList();
    // After the first settings read, which creates the key the workers watch.
    m_regWatcher.SetTarget(this);
    const DWORD watcherError = m_regWatcher.Start();
    // A watcher that does not start is only traced; the dialog still opens.
    if (watcherError != 0) {
        Trace(TraceLevel::Warning, kMessageGuid, kWatcherNotStarted, watcherError);
    }
    m_hDevNotify.Register(Window());
    // Started after the first selection, which therefore always counts as made
    // with no host active.
    m_activity.Start(this);
    // RefreshDeviceList showed the unit in use before the activity watcher was started, so the
    // line is worked out again here.
    ShowUnitInUse();
    FollowDropouts();
    return TRUE;
}

bool CAsioControlPanelDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    using Entry = CMessageMapEntry<CAsioControlPanelDlg>;
    static const Entry kMessageMap[] = {
        {WM_HSCROLL, 0, 0, MessageAfter::DefaultProcessing, &CAsioControlPanelDlg::OnHScroll},
        {WM_COMMAND, IDC_DEVICE_LIST, LBN_SELCHANGE, MessageAfter::DefaultProcessing,
         &CAsioControlPanelDlg::OnDeviceListSelChange},
        {WM_COMMAND, IDC_SAMPLING_RATE_COMBO, CBN_SELCHANGE, MessageAfter::DefaultProcessing,
         &CAsioControlPanelDlg::OnRateComboSelChange},
        {WM_DESTROY, 0, 0, MessageAfter::Result, &CAsioControlPanelDlg::OnDestroy},
        {WM_PAINT, 0, 0, MessageAfter::Result, &CAsioControlPanelDlg::OnPaint},
        {WM_QUERYDRAGICON, 0, 0, MessageAfter::Result, &CAsioControlPanelDlg::OnQueryDragIcon},
        {WM_APP, 0, 0, MessageAfter::Result, &CAsioControlPanelDlg::OnApp},
        {WM_DEVICECHANGE, 0, 0, MessageAfter::Result, &CAsioControlPanelDlg::OnDeviceChange},
        {WM_TIMER, 0, 0, MessageAfter::Result, &CAsioControlPanelDlg::OnTimer},
    };
    return DispatchMessageMap(*this, kMessageMap, message, wParam, lParam, result);
}

LRESULT CAsioControlPanelDlg::OnDestroy(WPARAM /*wParam*/, LPARAM /*lParam*/) {
    // The activity thread uses the settings mutex: it ends first.
    m_activity.Stop();
    m_hSettingsMutex.Reset();
    return 0;
}

LRESULT CAsioControlPanelDlg::OnDeviceChange(WPARAM wParam, LPARAM lParam) {
    Trace(TraceLevel::Verbose, kMessageGuid, kDeviceEvent, static_cast<std::uint64_t>(wParam),
          static_cast<std::uint64_t>(lParam));
    // Posted rather than handled here, so that the enumeration and its wait for the settings mutex
    // happen after this message has been answered.
    if (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) {
        ::PostMessageW(Window(), WM_APP, kAppDevicesChanged, 0);
    }
    return TRUE;
}

LRESULT CAsioControlPanelDlg::OnApp(WPARAM wParam, LPARAM lParam) {
    Trace(TraceLevel::Verbose, kMessageGuid, kAppMessage, static_cast<std::uint64_t>(wParam),
          static_cast<std::uint64_t>(lParam));
    if (wParam == kAppDevicesChanged) {
        RefreshDeviceList();
    } else if (wParam == kAppSettingsChanged) {
        m_regWatcher.NoticeTaken();
        // Held from the comparison to the end of the refresh, so that no other holder of the mutex
        // can change the settings in between. The methods called below nest their own levels
        // inside it.
        const CSettingsLock lock = LockSettings();
        // A worker late with its notice of a write already shown finds the
        // settings as the last refresh did: nothing to show, nothing to ask the unit.
        CStoredSettings stored = ReadStoredSettings();
        if (m_settingsShown && *m_settingsShown == stored) {
            return 0;
        }
        // Kept as read, before the refresh writes anything. If ResyncSelectedDevice replaces a
        // stored unit that is gone, the notice of that write differs from this copy and causes one
        // more refresh; the one after that finds both equal and stops.
        m_settingsShown = std::move(stored);
        // "selected" first, so that the refresh shows the unit as the stored one
        // or as another, whoever wrote it.
        ResyncSelectedDevice();
        // With no unit shown there are no rates to refresh. Rates come before the buffer size,
        // because its label and latencies are worked out from m_currentRate.
        if (IsDeviceSelected()) {
            RefreshSampleRates();
            RefreshBufferSize();
        }
    } else if (wParam == kAppHostActivity) {
        ShowUnitInUse();
        FollowDropouts();
    }
    return 0;
}
