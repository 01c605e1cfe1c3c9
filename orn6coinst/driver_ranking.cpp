/*
 * Holds the two callbacks that WalkDriverList runs over a candidate list. The first pass only
 * records in *flag that a package driver is present. The second stores the worst rank on each
 * entry that IsPackageDriver does not recognise, so both passes must agree on that one test.
 */
#include "driver_ranking.h"

#include "driver_list_api.h"
#include "package_driver.h"
#include "trace/trace.h"

namespace {
// {2DE584EF-B0B2-4FF9-8F0D-7C8A0B1DFCA4}
constexpr GUID kMessageGuid{0x2de584ef, 0xb0b2, 0x4ff9, {0x8f, 0x0d, 0x7c, 0x8a, 0x0b, 0x1d, 0xfc, 0xa4}};
} // namespace

DWORD g_packageDriverFound = 0;

DWORD FindPackageDriver(HDEVINFO /*set*/, PSP_DEVINFO_DATA /*element*/, PSP_DRVINFO_DATA_V2_A driver,
                        PSP_DRVINSTALL_PARAMS /*params*/, DWORD* flag) {
    if (flag == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (IsPackageDriver(*driver)) {
        Trace(TraceLevel::Information, kMessageGuid, 1, driver->Description);
        *flag = 1;
    }
    // An entry that does not match leaves *flag alone, so a single match survives the rest of the
    // walk.
    return 0;
}

DWORD DemoteOtherDriver(HDEVINFO set, PSP_DEVINFO_DATA element, PSP_DRVINFO_DATA_V2_A driver,
                        PSP_DRVINSTALL_PARAMS params, DWORD* /*flag*/) {
    if (IsPackageDriver(*driver)) {
        Trace(TraceLevel::Information, kMessageGuid, 2, driver->Description, params->Rank);
        return 0;
    }
    // params belongs to the walk; the new rank reaches the list only through
    // setDriverInstallParams.
    params->Rank = kWorstRank;
    Trace(TraceLevel::Information, kMessageGuid, 3, driver->Description, driver->MfgName);
    if (!g_driverListApi.setDriverInstallParams(set, element, driver, params)) {
        const DWORD error = GetLastError();
        Trace(TraceLevel::Information, kMessageGuid, 4, driver->Description, error);
        return error;
    }
    Trace(TraceLevel::Information, kMessageGuid, 5, driver->Description);
    return 0;
}
