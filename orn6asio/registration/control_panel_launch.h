// Starting the control panel program for a host that asks for it. Its path is
// written by the package's installation into the setup key.
#pragma once

#include <windows.h>

inline constexpr wchar_t kSetupKeyPath[] = L"SOFTWARE\\ORVANE\\N6 ASIO Setup";
inline constexpr wchar_t kControlPanelValue[] = L"ControlPanel";

// Reads the panel's path into `buffer` (`size` bytes). True only when the value is
// a REG_SZ text that fits the buffer with its terminating null.
bool ReadControlPanelPath(wchar_t* buffer, DWORD size);

// Starts the panel without waiting for it. 1 when its path was read (whether or
// not the program started), 0 when not.
int LaunchControlPanel();
