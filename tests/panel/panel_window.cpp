/*
 * Operates a panel running in another process through its process handle, window handles and
 * window messages. Start stores the handle and id, WaitForWindow uses them to find the dialog, and
 * control access goes through the window it found, so the calls need that order. Questions to the
 * panel are sent with a time limit. Closing, combo picks and message box answers are posted
 * instead, so the test goes on while their handlers run.
 */
#include "panel_window.h"

#include <cwchar>

namespace PanelTest {

namespace {

constexpr UINT kSendTimeoutMs = 10000;

std::wstring g_panelProgram;

struct CWindowSearch {
    DWORD processId; // 0: any process
    std::vector<HWND> found;
};

BOOL CALLBACK CollectPanelWindow(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<CWindowSearch*>(parameter);
    // A longer title is cut to 63 characters, which is still more than the panel's title has, so a
    // cut one can't match by accident.
    wchar_t title[64] = {};
    ::GetWindowTextW(window, title, 64);
    if (std::wcscmp(title, kPanelTitle) != 0) {
        return TRUE;
    }
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    if (search->processId == 0 || search->processId == processId) {
        search->found.push_back(window);
    }
    return TRUE;
}

std::vector<HWND> FindPanelWindows(DWORD processId) {
    CWindowSearch search{processId, {}};
    ::EnumWindows(CollectPanelWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

LRESULT SendWithTimeout(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    // Zero means the time ran out or the send failed. A control's own -1, such as LB_ERR, reaches
    // the caller as the same value.
    if (::SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, kSendTimeoutMs, &result) == 0) {
        return -1;
    }
    return static_cast<LRESULT>(result);
}

} // namespace

const std::wstring& PanelProgram() { return g_panelProgram; }

void SetPanelProgram(std::wstring path) { g_panelProgram = std::move(path); }

std::vector<HWND> PanelWindows() { return FindPanelWindows(0); }

CPanelProcess::~CPanelProcess() {
    // The wait of 0 ms only asks whether the process still runs. Close then allows it 30 seconds,
    // even when no window was found. The wait after the kill is needed because TerminateProcess
    // returns before the process is gone.
    if (m_process && ::WaitForSingleObject(m_process.Get(), 0) == WAIT_TIMEOUT && !Close()) {
        ::TerminateProcess(m_process.Get(), 99);
        ::WaitForSingleObject(m_process.Get(), INFINITE);
    }
}

bool CPanelProcess::Start(const std::wstring& program) {
    // The quotes keep a path with spaces together as the first argument. CreateProcessW may write
    // into the command line, so it gets this modifiable copy.
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &info)) {
        return false;
    }
    ::CloseHandle(info.hThread);
    m_process.Reset(info.hProcess);
    m_processId = info.dwProcessId;
    return true;
}

bool CPanelProcess::WaitForWindow(DWORD timeoutMs) {
    // The dialog becomes visible once it is initialised; WM_NULL then passes
    // only after the dialog's thread has reached its message loop.
    const bool shown = WaitFor(
        [this] {
            // An id of 0 would match a panel of any process, so Start must have succeeded before.
            for (HWND window : FindPanelWindows(m_processId)) {
                if (::IsWindowVisible(window)) {
                    m_window = window;
                    return true;
                }
            }
            // A process that has ended stops the polling early; if no window was found, the null
            // check below turns this into false.
            return ::WaitForSingleObject(m_process.Get(), 0) != WAIT_TIMEOUT;
        },
        timeoutMs);
    return shown && m_window != nullptr && SendWithTimeout(m_window, WM_NULL, 0, 0) != -1;
}

bool CPanelProcess::Open(const std::wstring& program) { return Start(program) && WaitForWindow(); }

DWORD CPanelProcess::WaitForExit(DWORD timeoutMs) {
    if (::WaitForSingleObject(m_process.Get(), timeoutMs) != WAIT_OBJECT_0) {
        return STILL_ACTIVE;
    }
    DWORD exitCode = STILL_ACTIVE;
    ::GetExitCodeProcess(m_process.Get(), &exitCode);
    return exitCode;
}

bool CPanelProcess::Close() {
    if (m_window != nullptr) {
        ::PostMessageW(m_window, WM_CLOSE, 0, 0);
    }
    return WaitForExit() != STILL_ACTIVE;
}

std::wstring CPanelProcess::Text(int controlId) const {
    const HWND control = controlId == 0 ? m_window : Control(controlId);
    wchar_t text[512] = {};
    // An empty text answers 0, so only a negative result is a failure. Text beyond 511 characters
    // is cut off.
    if (SendWithTimeout(control, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text)) < 0) {
        return L"<no answer>";
    }
    return text;
}

std::wstring CPanelProcess::WindowTitle() const { return Text(0); }

bool CPanelProcess::IsEnabled(int controlId) const {
    // The state is read without a message; the message first lets a handler
    // that is running (and may disable a control for a while) finish.
    Send(controlId, WM_NULL);
    return ::IsWindowEnabled(Control(controlId)) != FALSE;
}

LRESULT CPanelProcess::Send(int controlId, UINT message, WPARAM wParam, LPARAM lParam) const {
    return SendWithTimeout(controlId == 0 ? m_window : Control(controlId), message, wParam, lParam);
}

std::vector<std::wstring> CPanelProcess::ListTexts() const {
    constexpr int kList = 1000;
    std::vector<std::wstring> texts;
    const LRESULT count = Send(kList, LB_GETCOUNT);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t text[512] = {};
        const LRESULT length = Send(kList, LB_GETTEXTLEN, static_cast<WPARAM>(i));
        // LB_GETTEXT is given no buffer size, so the length is checked first: 511 characters and
        // the terminator just fit. An entry that fails still gets a place, which keeps positions
        // equal to list indexes.
        if (length < 0 || length >= 512 || Send(kList, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text)) < 0) {
            texts.push_back(L"<unreadable>");
        } else {
            texts.push_back(text);
        }
    }
    return texts;
}

int CPanelProcess::ListSelection() const { return static_cast<int>(Send(1000, LB_GETCURSEL)); }

RECT CPanelProcess::ListEntryRect(int index) const {
    const HWND list = Control(1000);
    const LRESULT height = Send(1000, LB_GETITEMHEIGHT, 0);
    const LRESULT top = Send(1000, LB_GETTOPINDEX);
    RECT client{};
    ::GetClientRect(list, &client);
    // Rows count from the first visible entry: index 3 with top 1 and height 16 starts at y = 32
    // and ends at 48. An entry scrolled out of view gets a rectangle outside the list's client
    // area.
    POINT origin{0, static_cast<LONG>((index - top) * height)};
    ::ClientToScreen(list, &origin);
    return RECT{origin.x, origin.y, origin.x + client.right, origin.y + static_cast<LONG>(height)};
}

bool CPanelProcess::ClickListEntry(int index) const {
    const HWND list = Control(1000);
    const RECT entry = ListEntryRect(index);
    POINT point{(entry.left + entry.right) / 2, (entry.top + entry.bottom) / 2};
    ::ScreenToClient(list, &point);
    const LPARAM where = MAKELPARAM(point.x, point.y);
    return SendWithTimeout(list, WM_LBUTTONDOWN, MK_LBUTTON, where) != -1 &&
           SendWithTimeout(list, WM_LBUTTONUP, 0, where) != -1;
}

std::vector<std::wstring> CPanelProcess::ComboTexts() const {
    constexpr int kCombo = 1006;
    std::vector<std::wstring> texts;
    const LRESULT count = Send(kCombo, CB_GETCOUNT);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t text[128] = {};
        const LRESULT length = Send(kCombo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i));
        if (length < 0 || length >= 128 ||
            Send(kCombo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text)) < 0) {
            texts.push_back(L"<unreadable>");
        } else {
            texts.push_back(text);
        }
    }
    return texts;
}

void CPanelProcess::PickComboEntry(int index) const {
    constexpr int kCombo = 1006;
    // CB_SETCURSEL raises no CBN_SELCHANGE by itself, so the notification follows by hand, after
    // the selection is in place.
    Send(kCombo, CB_SETCURSEL, static_cast<WPARAM>(index));
    ::PostMessageW(m_window, WM_COMMAND, MAKEWPARAM(kCombo, CBN_SELCHANGE), reinterpret_cast<LPARAM>(Control(kCombo)));
}

bool CPanelProcess::AwaitPostedMessages() const {
    // The list's item data is the panel's to ignore: a marker posted behind the
    // other messages is in place once they are handled.
    constexpr int kList = 1000;
    // Static, so that each call waits for a new value (0x4E360001, then 0x4E360002) and a marker
    // left by an earlier call can't end the wait.
    static LPARAM marker = 0x4E360000;
    ++marker;
    ::PostMessageW(Control(kList), LB_SETITEMDATA, 0, marker);
    // Sent messages overtake posted ones, so early polls may still read the old data. On an empty
    // list the read gives LB_ERR and the wait runs out.
    return WaitFor([&] { return Send(kList, LB_GETITEMDATA, 0) == marker; });
}

namespace {

struct CBoxSearch {
    DWORD processId;
    HWND panel;
    HWND found;
};

BOOL CALLBACK FindBox(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<CBoxSearch*>(parameter);
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    wchar_t className[32] = {};
    ::GetClassNameW(window, className, 32);
    // The panel itself is a dialog too, also before its window is known.
    wchar_t title[64] = {};
    ::GetWindowTextW(window, title, 64);
    // Message boxes share the class #32770 with other standard dialogs, so the class alone would
    // also match the panel.
    if (processId == search->processId && window != search->panel && std::wcscmp(title, kPanelTitle) != 0 &&
        std::wcscmp(className, L"#32770") == 0 && ::IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

HWND CPanelProcess::FindMessageBox() const {
    CBoxSearch search{m_processId, m_window, nullptr};
    ::EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND CPanelProcess::WaitForMessageBox(DWORD timeoutMs) const {
    HWND box = nullptr;
    WaitFor([&] { return (box = FindMessageBox()) != nullptr; }, timeoutMs);
    return box;
}

std::wstring MessageBoxText(HWND box) {
    // The message box's text is its static control 0xFFFF.
    wchar_t text[512] = {};
    if (SendWithTimeout(::GetDlgItem(box, 0xFFFF), WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text)) < 0) {
        return L"<no answer>";
    }
    return text;
}

// Posts what a click on OK sends. It returns before the box closes, so a caller that needs it gone
// has to poll FindMessageBox.
void DismissMessageBox(HWND box) { ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }

} // namespace PanelTest
