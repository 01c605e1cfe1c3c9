// One panel at a time: a second start brings the running panel to the front.
#include "panel_fixture.h"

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

// Wine restores a top-level window that is minimised within its first moments
// on the screen (while the window system still settles its placement), so the
// precondition is made to hold: minimised, and still minimised a while later.
void Minimise(const CPanelProcess& panel) {
    constexpr int kAttempts = 20;
    constexpr DWORD kSettleMs = 500;
    bool minimised = false;
    for (int attempt = 0; attempt < kAttempts && !minimised; ++attempt) {
        ::ShowWindow(panel.Window(), SW_MINIMIZE);
        ::Sleep(kSettleMs);
        minimised = ::IsIconic(panel.Window()) != FALSE;
    }
    ASSERT_TRUE(minimised);
}

TEST_F(SingleInstance, SecondStartRestoresTheRunningPanelAndEnds) {
    CPanelProcess first;
    ASSERT_TRUE(first.Open());
    Minimise(first);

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
    Minimise(first);

    ::Sleep(3000);
    EXPECT_TRUE(::IsIconic(first.Window())) << "before start";
    CPanelProcess second;
    ASSERT_TRUE(second.Start(copy.Path()));
    EXPECT_EQ(second.WaitForExit(), 0u);
    EXPECT_TRUE(::IsIconic(first.Window()));
    EXPECT_EQ(PanelWindows(), std::vector<HWND>{first.Window()});
}

} // namespace
} // namespace PanelTest
