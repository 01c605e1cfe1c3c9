// A dialog's message map: one table that names, for each message (and for
// WM_COMMAND each control and notification), the member that answers it and
// whether the default dialog processing follows.
#pragma once

#include <windows.h>

#include <cstddef>

enum class MessageAfter {
    DefaultProcessing, // the handler's result is dropped; the dialog's default processing follows
    Result,            // the handler's result answers the message
};

template <class TDialog>
struct CMessageMapEntry {
    UINT message;
    UINT controlId;  // WM_COMMAND only
    UINT notifyCode; // WM_COMMAND only
    MessageAfter after;
    LRESULT (TDialog::*handler)(WPARAM wParam, LPARAM lParam);
};

// Runs the first entry that matches. True when the message is answered with `result`.
template <class TDialog, std::size_t N>
bool DispatchMessageMap(TDialog& dialog, const CMessageMapEntry<TDialog> (&map)[N], UINT message, WPARAM wParam,
                        LPARAM lParam, LRESULT& result) {
    for (const CMessageMapEntry<TDialog>& entry : map) {
        if (entry.message != message) {
            continue;
        }
        if (message == WM_COMMAND && (LOWORD(wParam) != entry.controlId || HIWORD(wParam) != entry.notifyCode)) {
            continue;
        }
        const LRESULT value = (dialog.*entry.handler)(wParam, lParam);
        if (entry.after == MessageAfter::Result) {
            result = value;
            return true;
        }
        return false;
    }
    return false;
}
