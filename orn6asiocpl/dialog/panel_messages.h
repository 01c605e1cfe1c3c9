// The messages the dialog posts to itself to refresh what it shows.
#pragma once

#include <windows.h>

// WM_APP's wParam.
inline constexpr WPARAM kAppSettingsChanged = 0; // from the settings key's watcher
inline constexpr WPARAM kAppDevicesChanged = 1;  // from the device notifications
inline constexpr WPARAM kAppHostActivity = 2;    // from the activity thread: a host started or ended
