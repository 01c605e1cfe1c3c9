// Visits every driver entry of a device's candidate list.
#pragma once

#include <windows.h>
#include <setupapi.h>

// Called for each entry with its install parameters; returns a Windows error code.
using DriverCallback = DWORD (*)(HDEVINFO set, PSP_DEVINFO_DATA element, PSP_DRVINFO_DATA_V2_A driver,
                                 PSP_DRVINSTALL_PARAMS params, DWORD* flag);

// Walks the compatible driver list of `element`, or the class driver list of the
// set when `element` is null. Returns 0, or the latest nonzero code of a callback
// or of a failed read of an entry's install parameters. A callback's failure does
// not stop the walk; a failed SetupAPI call does.
DWORD WalkDriverList(HDEVINFO set, PSP_DEVINFO_DATA element, DriverCallback callback, DWORD* flag);
