/*
 * Runs a modal dialog whose window messages reach a C++ object. DoModal hands the object's address
 * to the system, DialogProc stores it in the window at WM_INITDIALOG, and Dispatch then routes
 * messages: initialization to OnInitDialog, drawing to the bound control, the rest to OnMessage,
 * with closing as the fallback. The bindings made through CDataExchange last until WM_NCDESTROY.
 */
#include "framework/dialog.h"

#include "framework/application.h"

namespace {

// Messages whose result a dialog procedure returns itself instead of in DWLP_MSGRESULT.
bool ReturnsResultDirectly(UINT message) {
    // WM_CTLCOLORSTATIC, for instance, hands back its brush this way; a plain TRUE would be taken
    // for the brush.
    switch (message) {
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
    case WM_INITDIALOG:
        return true;
    default:
        return false;
    }
}

} // namespace

INT_PTR CDialogWindow::DoModal() {
    return ::DialogBoxParamW(CApplication::ProgramInstance(), MAKEINTRESOURCEW(m_templateId), nullptr, DialogProc,
                             reinterpret_cast<LPARAM>(this));
}

BOOL CDialogWindow::OnInitDialog() {
    CDataExchange exchange(*this);
    DoDataExchange(exchange);
    return TRUE;
}

void CDialogWindow::DoDataExchange(CDataExchange& /*exchange*/) {}

bool CDialogWindow::OnMessage(UINT /*message*/, WPARAM /*wParam*/, LPARAM /*lParam*/, LRESULT& /*result*/) {
    return false;
}

CControl* CDialogWindow::BoundControl(int id) const {
    for (const auto& [boundId, control] : m_bound) {
        if (boundId == id) {
            return control;
        }
    }
    return nullptr;
}

INT_PTR CALLBACK CDialogWindow::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* dialog = reinterpret_cast<CDialogWindow*>(::GetWindowLongPtrW(window, DWLP_USER));
    if (message == WM_INITDIALOG) {
        // The last argument of DialogBoxParamW arrives here. Messages sent earlier, such as
        // WM_SETFONT, find no object and get default processing.
        dialog = reinterpret_cast<CDialogWindow*>(lParam);
        ::SetWindowLongPtrW(window, DWLP_USER, lParam);
        dialog->m_hWnd = window;
    }
    if (dialog == nullptr) {
        return FALSE;
    }
    const INT_PTR answer = dialog->Dispatch(message, wParam, lParam);
    // The last message a window gets, cleaned up after Dispatch so that handlers still see the
    // window and its controls. Clearing the bindings keeps a later DoModal from adding to stale
    // ones.
    if (message == WM_NCDESTROY) {
        for (auto& bound : dialog->m_bound) {
            bound.second->Detach();
        }
        dialog->m_bound.clear();
        dialog->m_hWnd = nullptr;
        ::SetWindowLongPtrW(window, DWLP_USER, 0);
    }
    return answer;
}

INT_PTR CDialogWindow::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        return OnInitDialog();
    }
    if (message == WM_DRAWITEM) {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        CControl* const control = BoundControl(static_cast<int>(item->CtlID));
        if (control == nullptr) {
            return FALSE;
        }
        control->DrawItem(*item);
        ::SetWindowLongPtrW(Window(), DWLP_MSGRESULT, TRUE);
        return TRUE;
    }
    LRESULT result = 0;
    // WM_INITDIALOG and WM_DRAWITEM were answered above and do not get here.
    if (OnMessage(message, wParam, lParam, result)) {
        if (ReturnsResultDirectly(message)) {
            return static_cast<INT_PTR>(result);
        }
        ::SetWindowLongPtrW(Window(), DWLP_MSGRESULT, result);
        return TRUE;
    }
    // Enter and Esc (and the close box, which the system turns into IDCANCEL).
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

void CDataExchange::Control(int id, CControl& control) {
    // Only the address is kept, so the control must outlive the window. An id without a child
    // window attaches null.
    control.Attach(m_dialog.Item(id));
    m_dialog.m_bound.emplace_back(id, &control);
}
