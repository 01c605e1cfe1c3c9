#include <windows.h>

#include "trace/trace.h"

namespace {
// {98982F55-0FA7-4538-A2B6-D9B2D5B0BDDF}
constexpr GUID kCoInstallerTraceControl{0x98982f55, 0x0fa7, 0x4538, {0xa2, 0xb6, 0xd9, 0xb2, 0xd5, 0xb0, 0xbd, 0xdf}};
// {44B4666A-1614-4CF6-8EFD-1B8738EA5FF8}
constexpr GUID kMessageGuid{0x44b4666a, 0x1614, 0x4cf6, {0x8e, 0xfd, 0x1b, 0x87, 0x38, 0xea, 0x5f, 0xf8}};
} // namespace

// Tracing lives as long as the DLL is loaded in the installing process.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        DisableThreadLibraryCalls(instance);
        g_trace.RegisterAnsi(kCoInstallerTraceControl);
        Trace(TraceLevel::Verbose, kMessageGuid, 1, reason);
        break;
    case DLL_PROCESS_DETACH:
        Trace(TraceLevel::Verbose, kMessageGuid, 2, reason);
        g_trace.Unregister();
        break;
    default:
        break;
    }
    return TRUE;
}
