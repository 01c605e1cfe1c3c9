// A group box draws its title on one line and cuts it at its frame: a title too
// long for it is shortened to end in "...", as the list draws the same text.
#pragma once

#include <windows.h>

#include <string>

// `text` as the group box shows it (with prefix processing, so "&&" shows as
// "&"), followed by `suffix`: whole when both fit the box, else as much of
// `text` as fits, "..." and the whole suffix.
std::wstring FitGroupBoxTitle(HWND groupBox, const std::wstring& text, const std::wstring& suffix);
