// The two passes over the candidate list that make Windows prefer this package's driver.
#pragma once

#include <windows.h>
#include <setupapi.h>

// The worst rank a driver can have: Windows picks any other matching driver first.
constexpr DWORD kWorstRank = 0xFFFFFFFF;

// Set by FindPackageDriver; meaningful only within one DIF_SELECTBESTCOMPATDRV.
extern DWORD g_packageDriverFound;

// Sets *flag to 1 for a package driver; ERROR_INVALID_PARAMETER without a flag.
DWORD FindPackageDriver(HDEVINFO set, PSP_DEVINFO_DATA element, PSP_DRVINFO_DATA_V2_A driver,
                        PSP_DRVINSTALL_PARAMS params, DWORD* flag);

// Gives every driver that is not the package's own the worst rank; returns the
// error of storing that rank, or 0.
DWORD DemoteOtherDriver(HDEVINFO set, PSP_DEVINFO_DATA element, PSP_DRVINFO_DATA_V2_A driver,
                        PSP_DRVINSTALL_PARAMS params, DWORD* flag);
