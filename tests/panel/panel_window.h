// The control panel as a user meets it: a process of the real panel program and
// its window, read and driven from the test through window messages.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "sync/unique_handle.h"

namespace PanelTest {

inline constexpr wchar_t kPanelTitle[] = L"ORVANE N6 Control Panel";

// Bounded waits: long enough for a loaded 2-core machine, short enough for a hung panel.
inline constexpr DWORD kWindowWaitMs = 30000;
inline constexpr DWORD kChangeWaitMs = 15000;

// The emulator variant of the panel under test (from the command line).
const std::wstring& PanelProgram();
void SetPanelProgram(std::wstring path);

// Polls `condition` every few milliseconds until it holds or `timeoutMs` passes.
template <typename Condition>
bool WaitFor(Condition condition, DWORD timeoutMs = kChangeWaitMs) {
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (::GetTickCount64() >= deadline) {
            return false;
        }
        ::Sleep(10);
    }
}

// Top-level windows titled exactly like the panel, of any process.
std::vector<HWND> PanelWindows();

// The text of a message box and its OK button.
std::wstring MessageBoxText(HWND box);
void DismissMessageBox(HWND box);

class CPanelProcess {
public:
    CPanelProcess() = default;
    CPanelProcess(const CPanelProcess&) = delete;
    CPanelProcess& operator=(const CPanelProcess&) = delete;
    // A panel still running is closed, or killed when it does not close.
    ~CPanelProcess();

    // Starts `program` (the panel under test by default) without waiting for anything.
    bool Start(const std::wstring& program = PanelProgram());
    // Waits until the process shows its panel window; false when it does not.
    bool WaitForWindow(DWORD timeoutMs = kWindowWaitMs);
    // Start and WaitForWindow.
    bool Open(const std::wstring& program = PanelProgram());
    // Waits for the process to end; its exit code, or STILL_ACTIVE when it runs on.
    DWORD WaitForExit(DWORD timeoutMs = kWindowWaitMs);
    // Closes the dialog as its close box does and waits for the process to end.
    bool Close();

    HWND Window() const noexcept { return m_window; }
    HANDLE Process() const noexcept { return m_process.Get(); }
    DWORD ProcessId() const noexcept { return m_processId; }

    // Control texts and states, as they stand between two of the panel's handlers.
    std::wstring Text(int controlId) const;
    std::wstring WindowTitle() const;
    bool IsEnabled(int controlId) const;
    HWND Control(int controlId) const { return ::GetDlgItem(m_window, controlId); }

    // The device list.
    std::vector<std::wstring> ListTexts() const;
    int ListSelection() const;
    // Clicks entry `index` with the mouse, as a user picks a unit.
    bool ClickListEntry(int index) const;
    // The screen rectangle of list entry `index`.
    RECT ListEntryRect(int index) const;

    // The sampling-rate combo: every entry, and the one shown.
    std::vector<std::wstring> ComboTexts() const;
    std::wstring ComboText() const { return Text(1006); }
    // Picks entry `index` as the combo's list does: selection, then CBN_SELCHANGE
    // posted to the dialog (its handler may open a message box).
    void PickComboEntry(int index) const;

    // Returns once the panel has handled every message posted to it before the
    // call (its own refreshes among them); false when it does not within the
    // usual wait. Needs a unit in the list.
    bool AwaitPostedMessages() const;

    // A message box of this process, or null.
    HWND FindMessageBox() const;
    HWND WaitForMessageBox(DWORD timeoutMs = kChangeWaitMs) const;

    // Sends a message to a control (or the dialog for 0) and returns the result; -1 when it timed out.
    LRESULT Send(int controlId, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;

private:
    CUniqueHandle m_process;
    DWORD m_processId = 0;
    HWND m_window = nullptr;
};

} // namespace PanelTest
