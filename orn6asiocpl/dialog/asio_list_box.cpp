/*
 * Paints one entry of the device list per call: background, focus frame, then text. The bold index
 * is read through the dialog's pointer at each draw, so the dialog changes it by writing its field
 * and invalidating the list. Colours and font of the device context are put back before returning.
 */
#include "dialog/asio_list_box.h"

void CAsioListBox::DrawItem(const DRAWITEMSTRUCT& item) {
    // Also the focus call the system makes for an empty list: nothing to draw.
    if (GetCount() <= 0) {
        return;
    }
    const std::wstring text = GetText(static_cast<int>(item.itemID));
    const HDC dc = item.hDC;
    RECT rect = item.rcItem;

    const COLORREF savedText = ::GetTextColor(dc);
    const COLORREF savedBackground = ::GetBkColor(dc);
    COLORREF fill = savedBackground;
    if (item.itemState & ODS_SELECTED) {
        ::SetTextColor(dc, ::GetSysColor(COLOR_HIGHLIGHTTEXT));
        ::SetBkColor(dc, ::GetSysColor(COLOR_HIGHLIGHT));
        fill = ::GetSysColor(COLOR_HIGHLIGHT);
    }
    const HBRUSH brush = ::CreateSolidBrush(fill);
    ::FillRect(dc, &rect, brush);
    ::DeleteObject(brush);
    if (item.itemState & ODS_FOCUS) {
        ::DrawFocusRect(dc, &rect);
    }

    const HGDIOBJ savedFont = ::GetCurrentObject(dc, OBJ_FONT);
    HFONT boldFont = nullptr;
    // The sign is tested before the cast, since -1 as a UINT would be 4294967295 and no longer
    // mean "none".
    if (*m_pBoldIndex >= 0 && static_cast<UINT>(*m_pBoldIndex) == item.itemID) {
        LOGFONTW font{};
        if (::GetObjectW(savedFont, sizeof(font), &font) == sizeof(font)) {
            font.lfWeight = FW_HEAVY;
            boldFont = ::CreateFontIndirectW(&font);
            if (boldFont != nullptr) {
                ::SelectObject(dc, boldFont);
            }
        }
    }
    // Prefix processing shows the doubled "&" of a description once; a
    // description longer than the entry ends in "...".
    ::DrawTextW(dc, text.c_str(), -1, &rect, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);

    ::SelectObject(dc, savedFont);
    // Deleted only now that the saved font is selected again; GDI does not free a font still
    // selected into a device context.
    if (boldFont != nullptr) {
        ::DeleteObject(boldFont);
    }
    ::SetTextColor(dc, savedText);
    ::SetBkColor(dc, savedBackground);
}
