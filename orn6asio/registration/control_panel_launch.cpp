/*
 * Reads the control panel's path from the setup key and starts that program. LaunchControlPanel
 * supplies a fixed buffer, ReadControlPanelPath fills and checks it, and failures on the way are
 * traced with the codes below.
 */
#include "registration/control_panel_launch.h"

#include "registry/reg_key.h"
#include "trace/trace.h"

namespace {

// {838BCAA0-6B32-4ACB-AC76-3D7707D987B5}
constexpr GUID kMessageGuid{0x838bcaa0, 0x6b32, 0x4acb, {0xac, 0x76, 0x3d, 0x77, 0x07, 0xd9, 0x87, 0xb5}};

enum Message : USHORT {
    kSetupKeyNotOpened = 1,
    kValueNotRead,
    kPathTooLong,
    kNotStarted,
};

constexpr DWORD kPathUnits = 128;

} // namespace

bool ReadControlPanelPath(wchar_t* buffer, DWORD size) {
    if (buffer == nullptr) {
        return false;
    }
    CRegKey key;
    // Asks for the 64-bit registry view, whatever the bitness of the calling process.
    const LSTATUS opened = key.Open(HKEY_LOCAL_MACHINE, kSetupKeyPath, KEY_READ | KEY_WOW64_64KEY);
    if (opened != ERROR_SUCCESS) {
        Trace(TraceLevel::Error, kMessageGuid, kSetupKeyNotOpened, opened);
        return false;
    }
    DWORD type = REG_NONE;
    // Counts bytes, not characters: buffer size going in, stored length coming out.
    DWORD read = size;
    const LSTATUS status =
        ::RegQueryValueExW(key.Get(), kControlPanelValue, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &read);
    if (status != ERROR_SUCCESS || type != REG_SZ) {
        Trace(TraceLevel::Error, kMessageGuid, kValueNotRead, status, type);
        return false;
    }
    // The stored text need not end with a null; it counts only when one fits after it.
    DWORD units = read / sizeof(wchar_t);
    if (units > 0 && buffer[units - 1] == L'\0') {
        return true;
    }
    // With 256 bytes, 127 characters without a null need (127 + 1) * 2 = 256 and fit; 128 would
    // need 258 and are refused.
    if ((units + 1) * sizeof(wchar_t) > size) {
        Trace(TraceLevel::Error, kMessageGuid, kPathTooLong, read, size);
        return false;
    }
    buffer[units] = L'\0';
    return true;
}

int LaunchControlPanel() {
    wchar_t path[kPathUnits] = {};
    if (!ReadControlPanelPath(path, sizeof(path))) {
        return 0;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // The path goes in as the application name, not as a command line, so spaces in it need no
    // quotes.
    if (::CreateProcessW(path, nullptr, nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS, nullptr,
                         nullptr, &startup, &process)) {
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    } else {
        // A failed start is only traced; the result stays 1.
        Trace(TraceLevel::Error, kMessageGuid, kNotStarted, path, ::GetLastError());
    }
    return 1;
}
