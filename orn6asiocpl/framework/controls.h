// Thin wrappers of a dialog's child controls: each holds the control's window
// handle (bound in DoDataExchange) and turns its messages into named calls.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>

class CControl {
public:
    CControl() = default;
    CControl(const CControl&) = delete;
    CControl& operator=(const CControl&) = delete;
    virtual ~CControl() = default;

    void Attach(HWND window) noexcept { m_hWnd = window; }
    void Detach() noexcept { m_hWnd = nullptr; }
    HWND Handle() const noexcept { return m_hWnd; }

    LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::SendMessageW(m_hWnd, message, wParam, lParam);
    }
    void Enable(bool enable) const { ::EnableWindow(m_hWnd, enable ? TRUE : FALSE); }
    bool IsEnabled() const { return ::IsWindowEnabled(m_hWnd) != FALSE; }
    void Invalidate(bool erase = true) const { ::InvalidateRect(m_hWnd, nullptr, erase ? TRUE : FALSE); }
    void Focus() const { ::SetFocus(m_hWnd); }

    // Owner drawing, reflected to the control by its dialog.
    virtual void DrawItem(const DRAWITEMSTRUCT& /*item*/) {}

private:
    HWND m_hWnd = nullptr;
};

class CListBoxControl : public CControl {
public:
    int GetCount() const { return static_cast<int>(Send(LB_GETCOUNT)); }
    // LB_ERR (-1) when nothing is selected.
    int GetCurSel() const { return static_cast<int>(Send(LB_GETCURSEL)); }
    // -1 clears the selection.
    void SetCurSel(int index) const { Send(LB_SETCURSEL, static_cast<WPARAM>(index)); }
    void ResetContent() const { Send(LB_RESETCONTENT); }
    void AddString(const wchar_t* text) const { Send(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)); }
    // Empty when the index names no entry.
    std::wstring GetText(int index) const;
};

class CComboBoxControl : public CControl {
public:
    int GetCount() const { return static_cast<int>(Send(CB_GETCOUNT)); }
    int GetCurSel() const { return static_cast<int>(Send(CB_GETCURSEL)); }
    void SetCurSel(int index) const { Send(CB_SETCURSEL, static_cast<WPARAM>(index)); }
    void ResetContent() const { Send(CB_RESETCONTENT); }
    // Inserts at `index`; -1 appends.
    void InsertString(int index, const wchar_t* text) const {
        Send(CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
    }
};

class CTrackbarControl : public CControl {
public:
    void SetRange(int minimum, int maximum, bool redraw) const {
        Send(TBM_SETRANGEMIN, FALSE, minimum);
        Send(TBM_SETRANGEMAX, redraw ? TRUE : FALSE, maximum);
    }
    void SetPos(int position, bool redraw) const { Send(TBM_SETPOS, redraw ? TRUE : FALSE, position); }
    int GetPos() const { return static_cast<int>(Send(TBM_GETPOS)); }
};
