// One panel at a time: a second start brings the running panel to the front.
#include "panel_fixture.h"
#include "sync/named_objects.h"

namespace PanelTest {
namespace {

using SingleInstance = CPanelTest;

// A copy of the panel program under another file name, removed at the end.
class CPanelCopy {
public:
    explicit CPanelCopy(const wchar_t* fileName) {
        wchar_t folder[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, folder);
        m_path = std::wstring(folder) + fileName;
        m_copied = ::CopyFileW(PanelProgram().c_str(), m_path.c_str(), FALSE) != FALSE;
    }
    CPanelCopy(const CPanelCopy&) = delete;
    CPanelCopy& operator=(const CPanelCopy&) = delete;
    ~CPanelCopy() { ::DeleteFileW(m_path.c_str()); }

    bool IsCopied() const noexcept { return m_copied; }
    const std::wstring& Path() const noexcept { return m_path; }

private:
    std::wstring m_path;
    bool m_copied = false;
};

// Delivers this thread's messages for `ms` milliseconds (the test's own window
// must answer while the panel enumerates and shows windows).
void PumpMessagesFor(DWORD ms) {
    const ULONGLONG end = ::GetTickCount64() + ms;
    MSG message;
    do {
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::DispatchMessageW(&message);
        }
        ::Sleep(10);
    } while (::GetTickCount64() < end);
}

// Wine restores a top-level window that is minimised within its first moments
// on the screen (while the window system still settles its placement), so the
// precondition is made to hold: minimised, and still minimised a while later.
void Minimise(HWND window) {
    constexpr int kAttempts = 20;
    constexpr DWORD kSettleMs = 500;
    bool minimised = false;
    for (int attempt = 0; attempt < kAttempts && !minimised; ++attempt) {
        ::ShowWindow(window, SW_MINIMIZE);
        PumpMessagesFor(kSettleMs);
        minimised = ::IsIconic(window) != FALSE;
    }
    ASSERT_TRUE(minimised);
}

TEST_F(SingleInstance, SecondStartRestoresTheRunningPanelAndEnds) {
    CPanelProcess first;
    ASSERT_TRUE(first.Open());
    Minimise(first.Window());

    CPanelProcess second;
    ASSERT_TRUE(second.Start());
    EXPECT_EQ(second.WaitForExit(), 0u);
    EXPECT_TRUE(WaitFor([&] { return ::IsIconic(first.Window()) == FALSE; }));
    EXPECT_TRUE(::IsWindowVisible(first.Window()));
    EXPECT_EQ(::GetForegroundWindow(), first.Window());
    EXPECT_EQ(PanelWindows(), std::vector<HWND>{first.Window()});
}

TEST_F(SingleInstance, CopyUnderAnotherNameDoesNotActivateTheRunningPanel) {
    const CPanelCopy copy(L"orn6asiocpl-copy.exe");
    ASSERT_TRUE(copy.IsCopied());
    CPanelProcess first;
    ASSERT_TRUE(first.Open());
    Minimise(first.Window());

    ::Sleep(3000);
    EXPECT_TRUE(::IsIconic(first.Window())) << "before start";
    CPanelProcess second;
    ASSERT_TRUE(second.Start(copy.Path()));
    EXPECT_EQ(second.WaitForExit(), 0u);
    EXPECT_TRUE(::IsIconic(first.Window()));
    EXPECT_EQ(PanelWindows(), std::vector<HWND>{first.Window()});
}

TEST_F(SingleInstance, WindowWhoseTitleOnlyBeginsWithThePanelsIsNotActivated) {
    CPanelProcess first;
    ASSERT_TRUE(first.Open());
    const std::wstring longer = std::wstring(kPanelTitle) + L" 2";
    ASSERT_NE(first.Send(0, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(longer.c_str())), -1);
    Minimise(first.Window());

    CPanelProcess second;
    ASSERT_TRUE(second.Start());
    EXPECT_EQ(second.WaitForExit(), 0u);
    EXPECT_TRUE(::IsIconic(first.Window()));
}

// A window of this test program titled exactly like the panel, while the test
// holds the single-instance mutex as a running panel would.
TEST_F(SingleInstance, WindowOfAnotherProgramWithThePanelsTitleIsNotActivated) {
    const InitiallyOwnedMutex singleInstance = CreateSingleInstanceMutex();
    ASSERT_TRUE(singleInstance.IsOwned());
    const HWND window = ::CreateWindowExW(0, L"STATIC", kPanelTitle, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                                          nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    Minimise(window);

    CPanelProcess panel;
    ASSERT_TRUE(panel.Start());
    // The panel's activation sends to this thread's window: keep its messages flowing.
    DWORD exitCode = STILL_ACTIVE;
    WaitFor(
        [&] {
            PumpMessagesFor(0);
            return (exitCode = panel.WaitForExit(0)) != STILL_ACTIVE;
        },
        kWindowWaitMs);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_TRUE(::IsIconic(window));
    ::DestroyWindow(window);
    ::ReleaseMutex(singleInstance.handle.Get());
}

} // namespace
} // namespace PanelTest
