/*
 * Handles a single install function, the selection of the best compatible driver, by walking the
 * candidate list twice. The first walk looks for a package driver; the second demotes the other
 * entries.
 */
#include "coinstaller.h"

#include "driver_ranking.h"
#include "driver_walk.h"
#include "trace/trace.h"

namespace {
// {F4310669-BB2F-434D-B24E-7D2DBF49FD05}
constexpr GUID kMessageGuid{0xf4310669, 0xbb2f, 0x434d, {0xb2, 0x4e, 0x7d, 0x2d, 0xbf, 0x49, 0xfd, 0x05}};
} // namespace

extern "C" DWORD WINAPI CoInstallerEntryPoint(DI_FUNCTION installFunction, HDEVINFO set, PSP_DEVINFO_DATA element,
                                              PCOINSTALLER_CONTEXT_DATA /*context*/) {
    if (installFunction != DIF_SELECTBESTCOMPATDRV) {
        Trace(TraceLevel::Information, kMessageGuid, 1, installFunction);
        return NO_ERROR;
    }
    Trace(TraceLevel::Information, kMessageGuid, 2, element != nullptr);
    // A failed walk only means some ranks stay as they are; Windows still installs a driver.
    g_packageDriverFound = 0;
    WalkDriverList(set, element, &FindPackageDriver, &g_packageDriverFound);
    // Without a package entry the second walk would give each candidate the worst rank, so the
    // ranks stay untouched.
    if (g_packageDriverFound == 0) {
        return NO_ERROR;
    }
    WalkDriverList(set, element, &DemoteOtherDriver, &g_packageDriverFound);
    return NO_ERROR;
}
