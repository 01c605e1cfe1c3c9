// The SetupAPI calls of the driver-list walk, reached through one table so that a
// test can run the walk against a driver list of its own. The shipped DLL keeps
// the table filled with the SetupAPI functions themselves.
#pragma once

#include <windows.h>
#include <setupapi.h>

// The walk works on the 64-bit layouts; SetupAPI rejects any other cbSize.
static_assert(sizeof(SP_DRVINFO_DATA_V2_A) == 800, "64-bit SP_DRVINFO_DATA_V2_A");
static_assert(sizeof(SP_DEVINSTALL_PARAMS_A) == 320, "64-bit SP_DEVINSTALL_PARAMS_A");
static_assert(sizeof(SP_DRVINSTALL_PARAMS) == 32, "64-bit SP_DRVINSTALL_PARAMS");

struct CDriverListApi {
    BOOL(WINAPI* enumDriverInfo)(HDEVINFO set, PSP_DEVINFO_DATA element, DWORD driverType, DWORD index,
                                 PSP_DRVINFO_DATA_V2_A driver);
    BOOL(WINAPI* getDeviceInstallParams)(HDEVINFO set, PSP_DEVINFO_DATA element, PSP_DEVINSTALL_PARAMS_A params);
    BOOL(WINAPI* getDriverInstallParams)(HDEVINFO set, PSP_DEVINFO_DATA element, PSP_DRVINFO_DATA_V2_A driver,
                                         PSP_DRVINSTALL_PARAMS params);
    BOOL(WINAPI* setDriverInstallParams)(HDEVINFO set, PSP_DEVINFO_DATA element, PSP_DRVINFO_DATA_V2_A driver,
                                         PSP_DRVINSTALL_PARAMS params);
};

// The SetupAPI functions themselves.
extern const CDriverListApi kSetupApiDriverList;

// The table the walk calls through; the device installer only calls the
// co-installer on one thread, so a plain variable is enough.
extern CDriverListApi g_driverListApi;
