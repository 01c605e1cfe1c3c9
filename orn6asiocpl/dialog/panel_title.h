// The panel's window title: a second start finds the running panel by it.
#pragma once

inline constexpr wchar_t kPanelWindowTitle[] = L"ORVANE N6 Control Panel";
