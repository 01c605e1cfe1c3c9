// The line under the settings that counts a streaming host's dropouts, as the
// driver publishes them (sync/dropout_section.h). Reading the section waits for
// nothing, so the dialog never waits for the driver.
#include "dialog/control_panel_dlg.h"

#include <string>

#include "resources/resource.h"
#include "sync/dropout_section.h"

namespace {

constexpr UINT_PTR kDropoutTimer = 1;
constexpr UINT kDropoutTimerMilliseconds = 250;

} // namespace

void CAsioControlPanelDlg::FollowDropouts() {
    const bool follow = m_activity.IsHostActive();
    if (follow && !m_followingDropouts) {
        m_followingDropouts = ::SetTimer(Window(), kDropoutTimer, kDropoutTimerMilliseconds, nullptr) != 0;
    } else if (!follow && m_followingDropouts) {
        ::KillTimer(Window(), kDropoutTimer);
        m_followingDropouts = false;
    }
    ShowDropouts();
}

void CAsioControlPanelDlg::ShowDropouts() {
    DropoutReading reading;
    const bool streaming = m_activity.IsHostActive() && ReadDropoutSection(reading) && reading.streaming;
    const std::wstring text = streaming ? L"Dropouts: " + std::to_wstring(reading.dropouts) : L"";
    // Set only when it changed: no flicker four times a second.
    if (text != m_dropoutLine) {
        m_dropoutLine = text;
        SetItemText(IDC_DROPOUTS, text.c_str());
    }
}

LRESULT CAsioControlPanelDlg::OnTimer(WPARAM wParam, LPARAM /*lParam*/) {
    if (wParam == kDropoutTimer) {
        ShowDropouts();
    }
    return 0;
}
