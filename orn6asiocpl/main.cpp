/*
 * Registers the panel's trace control GUID, unregisters it at once and exits with 0, without
 * opening a window.
 */
#include <windows.h>

#include "trace/trace.h"

namespace {
// {703C9BAB-A306-4831-8614-CB37BE9AC422}
constexpr GUID kPanelTraceControl{0x703c9bab, 0xa306, 0x4831, {0x86, 0x14, 0xcb, 0x37, 0xbe, 0x9a, 0xc4, 0x22}};
} // namespace

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*commandLine*/, int /*show*/) {
    g_trace.Register(kPanelTraceControl);
    g_trace.Unregister();
    return 0;
}
