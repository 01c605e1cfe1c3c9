// The unit list and which unit the dialog shows and the driver uses.
#include "dialog/control_panel_dlg.h"

#include <cwchar>
#include <string>

#include "dialog/title_fit.h"
#include "resources/resource.h"
#include "settings/setting_accessors.h"

namespace {

// A description shown with prefix processing (list and group title) keeps its "&".
std::wstring DoubleAmpersands(const wchar_t* text) {
    std::wstring shown;
    for (; *text != L'\0'; ++text) {
        shown += *text;
        if (*text == L'&') {
            shown += L'&';
        }
    }
    return shown;
}

} // namespace

void CAsioControlPanelDlg::RefreshDeviceList() {
    const CSettingsLock lock = LockSettings();
    m_devices.Enumerate();
    m_deviceList.ResetContent();
    for (std::size_t i = 0; i < m_devices.Size(); ++i) {
        m_deviceList.AddString(DoubleAmpersands(m_devices[i].Description).c_str());
    }
    FindStoredDevice();
    m_selectedIndex = m_devices.Size();
    m_boldIndex = -1;
    SelectDevice(m_storedIndex < m_devices.Size() ? m_storedIndex : 0);
}

namespace {

// Longer than the value can be, so a value stored without its null still ends.
std::wstring ReadSelectedText(CCplRegUtil& settings) {
    wchar_t selected[kPathChars] = {};
    ReadSelected(settings, selected, kPathChars);
    return selected;
}

} // namespace

void CAsioControlPanelDlg::FindStoredDevice() {
    m_storedIndex = m_devices.FindByInstanceId(ReadSelectedText(m_settings).c_str());
}

CAsioControlPanelDlg::CStoredSettings CAsioControlPanelDlg::ReadStoredSettings() {
    return CStoredSettings{ReadBufferSizeIndex(m_settings), ReadSamplingRate(m_settings), ReadSelectedText(m_settings)};
}

void CAsioControlPanelDlg::SelectDevice(std::size_t index) {
    const CSettingsLock lock = LockSettings();
    const std::size_t count = m_devices.Size();
    if (index < count) {
        const int item = static_cast<int>(index);
        if (m_deviceList.GetCurSel() != item) {
            m_deviceList.SetCurSel(item);
        }
        m_selectedIndex = index;
        m_unitNotAnswering = false;
        ShowSelectedUnitTitle();
        // While a host runs the driver, picking a unit only changes what is shown.
        if (!m_activity.IsHostActive() && index != m_storedIndex) {
            wchar_t instanceId[kPathChars] = {};
            std::wcsncpy(instanceId, m_devices[index].InstanceId, kPathChars - 1);
            WriteSelected(m_settings, instanceId);
            m_storedIndex = index;
        }
    } else {
        m_selectedIndex = count;
        m_deviceList.SetCurSel(-1);
        SetItemText(IDC_SETTING_GROUP, L"Setting");
        m_storedIndex = count;
    }
    ShowUnitInUse();
    m_deviceList.Invalidate(true);
    RefreshSampleRates();
    RefreshBufferSize();
}

void CAsioControlPanelDlg::ShowSelectedUnitTitle() {
    if (!IsDeviceSelected()) {
        return;
    }
    const std::wstring title = FitGroupBoxTitle(Item(IDC_SETTING_GROUP),
                                                m_deviceList.GetText(static_cast<int>(m_selectedIndex)),
                                                m_unitNotAnswering ? L" (not answering)" : L"");
    SetItemText(IDC_SETTING_GROUP, title.c_str());
}

void CAsioControlPanelDlg::NoteUnitAnswer(bool timedOut) {
    if (timedOut != m_unitNotAnswering) {
        m_unitNotAnswering = timedOut;
        ShowSelectedUnitTitle();
    }
}

LRESULT CAsioControlPanelDlg::OnDeviceListSelChange(WPARAM /*wParam*/, LPARAM /*lParam*/) {
    const CSettingsLock lock = LockSettings();
    const int item = m_deviceList.GetCurSel();
    SelectDevice(item == LB_ERR ? m_devices.Size() : static_cast<std::size_t>(item));
    return 0;
}

void CAsioControlPanelDlg::ResyncSelectedDevice() {
    const CSettingsLock lock = LockSettings();
    if (m_devices.Size() == 0) {
        return;
    }
    FindStoredDevice();
    // "selected" must name a connected unit, host or not: the one shown.
    if (m_storedIndex == m_devices.Size() && IsDeviceSelected()) {
        WriteSelected(m_settings, m_devices[m_selectedIndex].InstanceId);
        m_storedIndex = m_selectedIndex;
    }
    ShowUnitInUse();
}

void CAsioControlPanelDlg::ShowUnitInUse() {
    const std::int32_t inUse = m_storedIndex < m_devices.Size() ? static_cast<std::int32_t>(m_storedIndex) : -1;
    if (inUse != m_boldIndex) {
        m_boldIndex = inUse;
        m_deviceList.Invalidate(true);
    }
    // While a host runs, the unit shown may not be the one it uses: say which one it is.
    const std::wstring text =
        inUse >= 0 && m_activity.IsHostActive() ? L"In use by an ASIO host: " + m_deviceList.GetText(inUse) : L"";
    SetItemText(IDC_UNIT_IN_USE, text.c_str());
}
