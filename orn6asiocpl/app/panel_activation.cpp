#include "app/panel_activation.h"

#include <psapi.h>
#include <shlwapi.h>

#include <cwchar>

#include "dialog/panel_title.h"
#include "sync/unique_handle.h"

namespace {

// Image file names are NT paths; the file name part is what is compared.
constexpr DWORD kImagePathChars = 261;

constexpr std::size_t kTitleLength = sizeof(kPanelWindowTitle) / sizeof(wchar_t) - 1;

bool HasPanelTitle(HWND window) {
    // Two more than the title, so that a longer text that begins with the title differs.
    wchar_t text[kTitleLength + 2] = {};
    if (::GetWindowTextW(window, text, static_cast<int>(kTitleLength + 2)) == 0) {
        return false;
    }
    return std::wmemcmp(text, kPanelWindowTitle, kTitleLength + 1) == 0;
}

bool RunsSameExecutableName(HANDLE process) {
    wchar_t own[kImagePathChars] = {};
    wchar_t other[kImagePathChars] = {};
    if (::K32GetProcessImageFileNameW(::GetCurrentProcess(), own, kImagePathChars) == 0 ||
        ::K32GetProcessImageFileNameW(process, other, kImagePathChars) == 0) {
        return false;
    }
    return std::wcscmp(::PathFindFileNameW(own), ::PathFindFileNameW(other)) == 0;
}

} // namespace

BOOL CALLBACK ActivatePanelWindow(HWND window, LPARAM /*parameter*/) {
    if (!HasPanelTitle(window)) {
        return TRUE;
    }
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    const CUniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    if (!process || !RunsSameExecutableName(process.Get())) {
        return TRUE;
    }
    // SW_SHOWNORMAL also restores a minimised panel.
    ::ShowWindow(window, SW_SHOWNORMAL);
    ::SetForegroundWindow(window);
    return FALSE;
}

void ActivateRunningPanel() { ::EnumWindows(ActivatePanelWindow, 0); }
