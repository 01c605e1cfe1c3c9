// A modal dialog made from a dialog template resource. The derived dialog binds
// its controls in DoDataExchange and answers messages from its message map
// (message_map.h); Enter, Esc and the close box end the dialog.
#pragma once

#include <windows.h>

#include <atomic>
#include <utility>
#include <vector>

#include "framework/controls.h"

class CDataExchange;

class CDialogWindow {
public:
    explicit CDialogWindow(UINT templateId) noexcept : m_templateId(templateId) {}
    CDialogWindow(const CDialogWindow&) = delete;
    CDialogWindow& operator=(const CDialogWindow&) = delete;
    virtual ~CDialogWindow() = default;

    // Runs the dialog with its own message loop until it ends; returns the
    // value given to EndDialog, or -1 when the dialog could not be created.
    INT_PTR DoModal();
    void EndDialog(INT_PTR result) const { ::EndDialog(Window(), result); }

    // Null before OnInitDialog and after the window is gone. Other threads may read it.
    HWND Window() const noexcept { return m_hWnd.load(std::memory_order_acquire); }
    HWND Item(int id) const { return ::GetDlgItem(Window(), id); }
    void SetItemText(int id, const wchar_t* text) const { ::SetDlgItemTextW(Window(), id, text); }

protected:
    // Binds the controls (DoDataExchange). Returning TRUE lets the system give
    // the focus to the first control that takes it.
    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange& exchange);
    // The dialog's message map. True when the message is handled with `result`;
    // false lets the default dialog processing follow.
    // A WM_PAINT handler paints through a CPaintDC (paint_dc.h) of Window().
    virtual bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

private:
    friend class CDataExchange;

    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    CControl* BoundControl(int id) const;

    UINT m_templateId;
    std::atomic<HWND> m_hWnd{nullptr};
    std::vector<std::pair<int, CControl*>> m_bound;
};

// Binds control members to the dialog's child windows by id.
class CDataExchange {
public:
    explicit CDataExchange(CDialogWindow& dialog) noexcept : m_dialog(dialog) {}

    void Control(int id, CControl& control);

private:
    CDialogWindow& m_dialog;
};
