// A second start of the panel brings the running one to the front instead of
// opening another dialog.
#pragma once

#include <windows.h>

// Shows and brings to the foreground the top-level window titled exactly like
// the panel whose process runs an executable of the same file name as this one.
void ActivateRunningPanel();

// The enumeration callback: FALSE (stop) once it has activated `window`.
BOOL CALLBACK ActivatePanelWindow(HWND window, LPARAM parameter);
