// The panel tests drive the emulator variant of the panel, named by the first
// argument, against one emulator for the whole program.
//
// Everything runs on a Wine desktop of its own, which Wine shows as a virtual
// desktop with window frames: without a window manager a minimised window does
// not stay minimised. The program starts itself again on that desktop, and the
// panels and the emulator it starts inherit it (so the emulator's device
// broadcasts reach the panels' windows).
#include <gtest/gtest.h>

#include <cwchar>

#include "emulator_fixture.h"
#include "panel_window.h"
#include "stored_settings.h"

namespace {

constexpr wchar_t kTestDesktop[] = L"orn6paneltest";
constexpr wchar_t kTestDesktopSize[] = L"1024x768";

bool OnTestDesktop() {
    wchar_t name[64] = {};
    return ::GetUserObjectInformationW(::GetThreadDesktop(::GetCurrentThreadId()), UOI_NAME, name, sizeof(name),
                                       nullptr) &&
           std::wcscmp(name, kTestDesktop) == 0;
}

int RunOnTestDesktop() {
    HKEY desktops = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\Explorer\\Desktops", 0, nullptr, 0, KEY_WRITE, nullptr,
                          &desktops, nullptr) == ERROR_SUCCESS) {
        ::RegSetValueExW(desktops, kTestDesktop, 0, REG_SZ, reinterpret_cast<const BYTE*>(kTestDesktopSize),
                         sizeof(kTestDesktopSize));
        ::RegCloseKey(desktops);
    }
    std::wstring desktop = kTestDesktop;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.lpDesktop = desktop.data();
    PROCESS_INFORMATION info{};
    std::wstring commandLine = ::GetCommandLineW();
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        std::fprintf(stderr, "panel_tests: cannot start on desktop %ls (%lu)\n", kTestDesktop, ::GetLastError());
        return 2;
    }
    ::CloseHandle(info.hThread);
    ::WaitForSingleObject(info.hProcess, INFINITE);
    DWORD exitCode = 2;
    ::GetExitCodeProcess(info.hProcess, &exitCode);
    ::CloseHandle(info.hProcess);
    return static_cast<int>(exitCode);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (!OnTestDesktop()) {
        return RunOnTestDesktop();
    }
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: panel_tests PANEL.exe [gtest options]\n");
        return 2;
    }
    PanelTest::SetPanelProgram(argv[1]);
    ::testing::AddGlobalTestEnvironment(new TestSupport::CEmulatorEnvironment);
    ::testing::AddGlobalTestEnvironment(new PanelTest::CSettingsKeyEnvironment);
    return RUN_ALL_TESTS();
}
