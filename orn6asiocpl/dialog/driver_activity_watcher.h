// Follows the driver's activity objects: tells whether a host is active (and the
// dialog, each time a host starts or ends), and each time the driver becomes
// idle turns a stored DSD rate into the rate the unit runs at (one thirty-second
// of it).
#pragma once

#include <windows.h>

#include "sync/unique_handle.h"

class CAsioControlPanelDlg;

class DriverActivityWatcher {
public:
    DriverActivityWatcher() = default;
    DriverActivityWatcher(const DriverActivityWatcher&) = delete;
    DriverActivityWatcher& operator=(const DriverActivityWatcher&) = delete;
    ~DriverActivityWatcher() { Stop(); }

    // Opens the activity objects and starts the thread; on any failure nothing
    // stays open and the dialog runs without it.
    bool Start(CAsioControlPanelDlg* owner);
    // Ends the thread (also while it waits for a host to end) and closes all
    // handles. Safe to call repeatedly.
    void Stop();

    // A host has the driver initialised now. False while the event is not open.
    bool IsHostActive() const;

private:
    static DWORD WINAPI ThreadMain(LPVOID parameter);
    void Run();
    // Phase A, with the driver-activity mutex held: no host is active.
    void NormaliseStoredRate();
    // Posts WM_APP (kAppHostActivity) to the dialog's window.
    void TellOwner() const;

    CAsioControlPanelDlg* m_pOwner = nullptr;
    CUniqueHandle m_hThread;
    CUniqueHandle m_hStopEvent; // manual reset
    CUniqueHandle m_hActivityMutex;
    CUniqueHandle m_hActivityEvent; // manual reset, set by the driver while a host is active
};
