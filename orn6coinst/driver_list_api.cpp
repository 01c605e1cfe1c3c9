/*
 * Fills the driver-list table with SetupAPI's ANSI functions, in the struct's field order.
 */
#include "driver_list_api.h"

const CDriverListApi kSetupApiDriverList{&SetupDiEnumDriverInfoA, &SetupDiGetDeviceInstallParamsA,
                                         &SetupDiGetDriverInstallParamsA, &SetupDiSetDriverInstallParamsA};

CDriverListApi g_driverListApi = kSetupApiDriverList;
