/*
 * Reads a list box entry by asking for its length, then its text.
 */
#include "framework/controls.h"

std::wstring CListBoxControl::GetText(int index) const {
    const LRESULT length = Send(LB_GETTEXTLEN, static_cast<WPARAM>(index));
    if (length == LB_ERR) {
        return std::wstring();
    }
    // One character more, because LB_GETTEXT also writes the terminating null.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT copied = Send(LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(copied == LB_ERR ? 0 : static_cast<std::size_t>(copied));
    return text;
}
