// Plugging and unplugging a unit reaches top-level windows as WM_DEVICECHANGE
// with a device-interface broadcast for the audio interface class.
#include "emulator_environment.h"

#include <dbt.h>

#include <atomic>
#include <cwctype>
#include <thread>

namespace EmuTest {
namespace {

// Opens a top-level window, has an emulated unit pulled out and put back by commands from a second
// thread, and checks the broadcast that reaches the window. WindowProc copies the latest broadcast
// into globals and counts it; CommandWhilePumping waits on that count, and the test body then
// compares the copy. The window belongs to the test thread, so its messages are delivered there
// and nowhere else: that thread has to keep pumping while another one sends the command.
const GUID kAudioClass = {0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// A copy of the fields, because the structure behind lParam may be used only while its message is
// being handled.
struct CReceived {
    WPARAM event = 0;
    DWORD size = 0;
    DWORD deviceType = 0;
    GUID classGuid{};
    std::wstring name;
};

CReceived g_received;
int g_messages = 0;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Windows also sends WM_DEVICECHANGE with lParam 0, for example for DBT_DEVNODES_CHANGED;
    // those carry no structure to read and are left uncounted.
    if (message == WM_DEVICECHANGE && lParam != 0) {
        const auto* header = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
        g_received.event = wParam;
        g_received.size = header->dbcc_size;
        g_received.deviceType = header->dbcc_devicetype;
        g_received.classGuid = header->dbcc_classguid;
        g_received.name = header->dbcc_name;
        ++g_messages;
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class Broadcasts : public CEmulatorTest {
protected:
    void SetUp() override {
        CEmulatorTest::SetUp();
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = WindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"Orn6EmuBroadcastTest";
        RegisterClassW(&windowClass);
        m_window = CreateWindowExW(0, windowClass.lpszClassName, L"broadcast test", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                   100, nullptr, nullptr, windowClass.hInstance, nullptr);
        ASSERT_NE(m_window, nullptr);
        m_path = AddUnit(kUnitId);
    }
    void TearDown() override {
        DestroyWindow(m_window);
        CEmulatorTest::TearDown();
    }

    // Sends the command from another thread while this one delivers the messages.
    bool CommandWhilePumping(const std::wstring& command) {
        // Taken before the sender starts, so that a broadcast arriving ahead of the command's
        // reply still counts.
        const int before = g_messages;
        std::atomic<bool> done{false};
        bool ok = false;
        std::thread sender([&] {
            CEmulatorClient client;
            ok = client.Run(command);
            done = true;
        });
        const ULONGLONG deadline = GetTickCount64() + 10000;
        // The reply and the message may come in either order, so the loop waits for both. The
        // deadline ends it when one of them stays away.
        while ((!done || g_messages == before) && GetTickCount64() < deadline) {
            // The sender sets done without waking this thread; the 20 ms timeout is what makes the
            // loop look at it again.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                DispatchMessageW(&message);
            }
        }
        // ok is a plain bool written by the sender; join makes it readable here.
        sender.join();
        return ok && g_messages > before;
    }

    HWND m_window = nullptr;
    std::wstring m_path;
};

TEST_F(Broadcasts, UnplugAndPlugAreAnnouncedForTheAudioInterface) {
    // The control path ends in \asio, five characters; they give way to the reference string of
    // the audio interface.
    std::wstring expectedName = m_path.substr(0, m_path.size() - 5) + L"\\{17c07a80-0c18-4d8f-ac56-3fdc48511002}";
    const struct {
        const wchar_t* command;
        WPARAM event;
    } cases[] = {
        {L"unplug", DBT_DEVICEREMOVECOMPLETE},
        {L"plug", DBT_DEVICEARRIVAL},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(CommandWhilePumping(std::wstring(c.command) + L" " + CEmulatorClient::Quote(kUnitId)))
            << "no WM_DEVICECHANGE after " << static_cast<const void*>(c.command);
        EXPECT_EQ(g_received.event, c.event);
        EXPECT_EQ(g_received.deviceType, static_cast<DWORD>(DBT_DEVTYP_DEVICEINTERFACE));
        EXPECT_TRUE(IsEqualGUID(g_received.classGuid, kAudioClass));
        // 32 is the structure with a single name character: three DWORDs (12), the GUID (16) and
        // one wchar_t padded to four bytes.
        EXPECT_GE(g_received.size, 32u);
        EXPECT_EQ(g_received.name, expectedName);
    }
}

} // namespace
} // namespace EmuTest
