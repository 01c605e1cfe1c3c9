/*
 * Steps through a candidate list by index, reads each entry's install parameters and hands both to
 * a callback. SetupAPI is reached through the g_driverListApi table, and each step is traced with
 * its index. The flag pointer is passed on untouched, so its meaning is a matter between the
 * caller and the callback.
 */
#include "driver_walk.h"

#include "driver_list_api.h"
#include "local_date_text.h"
#include "trace/trace.h"

namespace {
// {B415D104-F789-4126-A788-768A643D83A8}
constexpr GUID kMessageGuid{0xb415d104, 0xf789, 0x4126, {0xa7, 0x88, 0x76, 0x8a, 0x64, 0x3d, 0x83, 0xa8}};

void TraceDriverEntry(DWORD index, const SP_DEVINSTALL_PARAMS_A& device, const SP_DRVINFO_DATA_V2_A& driver) {
    // Skips the date conversion when the entry would not be traced.
    if (!g_trace.IsEnabled(TraceLevel::Information)) {
        return;
    }
    char date[128];
    FormatLocalDateTime(driver.DriverDate, date, sizeof(date));
    // DriverVersion packs four 16-bit parts, the major one on top: 0x0001000200030004 is traced as
    // 1, 2, 3, 4.
    const DWORD high = static_cast<DWORD>(driver.DriverVersion >> 32);
    const DWORD low = static_cast<DWORD>(driver.DriverVersion);
    const WORD major = HIWORD(high);
    const WORD minor = LOWORD(high);
    const WORD revision = HIWORD(low);
    const WORD build = LOWORD(low);
    Trace(TraceLevel::Information, kMessageGuid, 5, index, device.DriverPath, driver.Description, driver.MfgName,
          driver.ProviderName, date, major, minor, revision, build);
}
} // namespace

DWORD WalkDriverList(HDEVINFO set, PSP_DEVINFO_DATA element, DriverCallback callback, DWORD* flag) {
    const DWORD listType = element != nullptr ? SPDIT_COMPATDRIVER : SPDIT_CLASSDRIVER;
    Trace(TraceLevel::Information, kMessageGuid, 1, listType);
    DWORD result = 0;
    for (DWORD index = 0;; ++index) {
        SP_DRVINFO_DATA_V2_A driver{};
        // SetupAPI checks cbSize to recognise the structure, so it has to be set before the call.
        driver.cbSize = sizeof(driver);
        if (!g_driverListApi.enumDriverInfo(set, element, listType, index, &driver)) {
            // Read before Trace runs, since later calls may replace the thread's last error.
            const DWORD error = GetLastError();
            if (error != ERROR_NO_MORE_ITEMS) {
                Trace(TraceLevel::Information, kMessageGuid, 2, index, error);
            }
            break;
        }
        SP_DEVINSTALL_PARAMS_A device{};
        device.cbSize = sizeof(device);
        if (!g_driverListApi.getDeviceInstallParams(set, element, &device)) {
            Trace(TraceLevel::Information, kMessageGuid, 3, index, GetLastError());
            break;
        }
        TraceDriverEntry(index, device, driver);
        SP_DRVINSTALL_PARAMS params{};
        params.cbSize = sizeof(params);
        if (!g_driverListApi.getDriverInstallParams(set, element, &driver, &params)) {
            result = GetLastError();
            Trace(TraceLevel::Error, kMessageGuid, 4, index, result);
            break;
        }
        Trace(TraceLevel::Information, kMessageGuid, 6, index, params.Rank, params.Flags);
        const DWORD callbackResult = callback(set, element, &driver, &params, flag);
        // A later success does not clear an earlier failure: callback codes 0, 5, 0 return 5.
        if (callbackResult != 0) {
            result = callbackResult;
        }
    }
    Trace(TraceLevel::Information, kMessageGuid, 7, listType, result);
    return result;
}
