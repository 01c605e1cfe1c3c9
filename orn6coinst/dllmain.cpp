#include <windows.h>
#include <setupapi.h>

#include "trace/trace.h"

namespace {
// {98982F55-0FA7-4538-A2B6-D9B2D5B0BDDF}
constexpr GUID kCoInstallerTraceControl{0x98982f55, 0x0fa7, 0x4538, {0xa2, 0xb6, 0xd9, 0xb2, 0xd5, 0xb0, 0xbd, 0xdf}};
} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        DisableThreadLibraryCalls(instance);
        g_trace.RegisterAnsi(kCoInstallerTraceControl);
        break;
    case DLL_PROCESS_DETACH:
        g_trace.Unregister();
        break;
    default:
        break;
    }
    return TRUE;
}

extern "C" DWORD WINAPI CoInstallerEntryPoint(DWORD /*installFunction*/, HDEVINFO /*deviceInfoSet*/,
                                               PVOID /*deviceInfoData*/, PVOID /*context*/) {
    return NO_ERROR;
}
