/*
 * Runs the whole panel inside InitInstance: the dialog is modal, so the function returns only when
 * the panel is finished. The process that gets the single-instance mutex shows the dialog, and a
 * later one activates the running window and ends. Both ways meet at the same cleanup of trace and
 * COM.
 */
#include "app/panel_app.h"

#include <objbase.h>
#include <commctrl.h>

#include "app/panel_activation.h"
#include "dialog/control_panel_dlg.h"
#include "trace/trace.h"

namespace {

// {703C9BAB-A306-4831-8614-CB37BE9AC422}
constexpr GUID kPanelTraceControl{0x703c9bab, 0xa306, 0x4831, {0x86, 0x14, 0xcb, 0x37, 0xbe, 0x9a, 0xc4, 0x22}};

// {5538A9D7-E84A-41D6-81AD-916C5913F49F}
constexpr GUID kMessageGuid{0x5538a9d7, 0xe84a, 0x41d6, {0x81, 0xad, 0x91, 0x6c, 0x59, 0x13, 0xf4, 0x9f}};

enum Message : USHORT {
    kSecondInstance = 1,
};

CAsioControlPanelApp g_application;

} // namespace

BOOL CAsioControlPanelApp::InitInstance() {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_WIN95_CLASSES;
    ::InitCommonControlsEx(&controls);

    CApplication::InitInstance();
    g_trace.Register(kPanelTraceControl);
    // S_FALSE passes this check too and, like S_OK, needs its own CoUninitialize.
    if (FAILED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        return FALSE;
    }

    m_singleInstance = CreateSingleInstanceMutex();
    if (m_singleInstance.IsOwned()) {
        CAsioControlPanelDlg dialog;
        dialog.DoModal();
    } else {
        ActivateRunningPanel();
        Trace(TraceLevel::Warning, kMessageGuid, kSecondInstance);
    }

    g_trace.Unregister();
    ::CoUninitialize();
    return FALSE;
}
