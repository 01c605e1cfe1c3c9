// The hidden window thread: it holds the named objects that make the driver
// exclusive and tell the control panel that a host is active, publishes the
// dropouts for the panel while it holds the single-host mutex, and its window
// receives the power messages and the timers of driver_power.cpp.
#include "driver/kyx_asio_driver.h"
#include "driver/settings_lock.h"
#include "sync/mutex_guard.h"
#include "sync/named_objects.h"
#include "trace/trace.h"

namespace {

// {CF87153E-E058-4911-9145-77F9491196D3}
constexpr GUID kTraceMessages{0xcf87153e, 0xe058, 0x4911, {0x91, 0x45, 0x77, 0xf9, 0x49, 0x11, 0x96, 0xd3}};

enum Message : USHORT {
    kWindowNotCreated = 1,
    kWindowFailed,
};

constexpr wchar_t kWindowClassName[] = L"orn6asio";
constexpr char kUsedByAnotherHost[] = "Used by another ASIO host\n";
constexpr char kNoResource[] = "No sufficient system resource\n";

// Only one driver object lives in a process, so the window reaches it through one pointer.
std::atomic<CKyxAsioDriver*> g_windowDriver{nullptr};

} // namespace

LRESULT CALLBACK DriverWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE: {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        g_windowDriver.store(static_cast<CKyxAsioDriver*>(create->lpCreateParams));
        return 0;
    }
    case WM_POWERBROADCAST:
        if (CKyxAsioDriver* const driver = g_windowDriver.load()) {
            if (wParam == PBT_APMSUSPEND) {
                driver->OnSuspend();
            } else if (wParam == PBT_APMRESUMEAUTOMATIC) {
                driver->OnResume();
            }
        }
        return 0;
    case WM_TIMER:
        if (CKyxAsioDriver* const driver = g_windowDriver.load()) {
            if (wParam == CKyxAsioDriver::kResumePollTimer) {
                driver->OnResume();
            } else if (wParam == CKyxAsioDriver::kSuspendedSwitchTimer) {
                driver->OnSuspendedTick();
            }
        }
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

DWORD WINAPI CKyxAsioDriver::WindowThread(LPVOID self) { return static_cast<CKyxAsioDriver*>(self)->RunWindowThread(); }

DWORD CKyxAsioDriver::RunWindowThread() {
    const char* reason = nullptr;
    CMutexGuard exclusiveLock;
    CMutexGuard hostLock;

    InitiallyOwnedMutex exclusive = CreateSingleHostMutex();
    m_exclusiveMutex = std::move(exclusive.handle);
    if (!m_exclusiveMutex || exclusive.alreadyExisted) {
        reason = kUsedByAnotherHost;
    } else {
        exclusiveLock = CMutexGuard(m_exclusiveMutex.Get(), WAIT_OBJECT_0);
        // Only the driver of the one host publishes its dropouts, and only in a
        // section of its own making; one that could not runs without (traced).
        m_dropouts.Create();
        m_hostMutex = CreateDriverActivityMutex();
        if (!m_hostMutex) {
            reason = kNoResource;
        }
    }
    if (reason == nullptr) {
        hostLock = CMutexGuard(m_hostMutex.Get());
        m_activeEvent = CreateDriverActivityEvent();
        if (!m_activeEvent) {
            reason = kNoResource;
        } else {
            const CSettingsLock settingsLock(m_session.SettingsMutex());
            SetEvent(m_activeEvent.Get());
        }
    }
    if (reason == nullptr) {
        const HINSTANCE hostModule = GetModuleHandleW(nullptr);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = &DriverWindowProc;
        windowClass.hInstance = hostModule;
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        windowClass.lpszClassName = kWindowClassName;
        RegisterClassExW(&windowClass);
        const HWND window = CreateWindowExW(0, kWindowClassName, L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                            CW_USEDEFAULT, 0, 0, nullptr, nullptr, hostModule, this);
        if (window == nullptr) {
            Trace(TraceLevel::Error, kTraceMessages, kWindowNotCreated, GetLastError());
            reason = kNoResource;
        } else {
            m_hwnd.store(window);
            SetEvent(m_windowReady.Get());
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            DestroyWindow(window);
            UnregisterClassW(kWindowClassName, hostModule);
        }
    }
    if (reason != nullptr) {
        Trace(TraceLevel::Error, kTraceMessages, kWindowFailed, reason);
        FailInit(reason);
    }

    if (m_activeEvent) {
        const CSettingsLock settingsLock(m_session.SettingsMutex(), kSettingsWaitAtEndMilliseconds);
        ResetEvent(m_activeEvent.Get());
        m_activeEvent.Reset();
    }
    hostLock.Release();
    m_hostMutex.Reset();
    // Before the single-host mutex goes: the next host's driver makes the section anew.
    m_dropouts.Close();
    exclusiveLock.Release();
    m_exclusiveMutex.Reset();

    if (reason != nullptr) {
        m_hwnd.store(nullptr);
        SetEvent(m_windowReady.Get());
    }
    return 0;
}
