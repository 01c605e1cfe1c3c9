// Watches a registry key and everything below it with worker threads that each
// arm a change notification; every observed change calls OnChange on the
// worker that saw it. A key that is deleted is watched again once it exists anew.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "registry/reg_key.h"
#include "sync/unique_handle.h"

class CRegKeyWatcher {
public:
    // Stores the key and sets the worker count to the number of logical
    // processors (0 when it cannot be determined); starts nothing.
    CRegKeyWatcher(HKEY rootKey, const wchar_t* subKey);
    CRegKeyWatcher(const CRegKeyWatcher&) = delete;
    CRegKeyWatcher& operator=(const CRegKeyWatcher&) = delete;
    virtual ~CRegKeyWatcher();

    // Starts the worker count (1 to 16) plus one workers. Returns 0 or the system error.
    DWORD Start();
    // Ends every worker and waits for them. Safe before Start and twice.
    void Stop();

protected:
    // On a worker thread, once per change that worker saw.
    virtual void OnChange() {}

private:
    // One worker's watch: the key with a notification of writes below it, and
    // the key above it with a notification of keys created or deleted there (a
    // deleted key's own notification does not fire everywhere).
    struct CArmedKeys {
        CRegKey key;
        CUniqueHandle change;
        CRegKey parent;
        CUniqueHandle parentChange;
    };

    // OpenAndArm's result when the stop event came first.
    static constexpr DWORD kStopped = 0xFFFFFFFF;

    static DWORD WINAPI WorkerMain(LPVOID parameter);
    DWORD WatchLoop();
    // Opens and arms both keys of the watch. While the key does not exist, reports
    // that once and waits for it (`waited` then tells). 0 when armed, kStopped, or
    // the system error that ends the worker.
    DWORD OpenAndArm(CArmedKeys& keys, bool& waited);
    // Returns when the key may exist again; false when the stop event came first.
    bool AwaitKey();

    CUniqueHandle m_hStopEvent; // manual reset
    HKEY m_hRootKey;
    std::wstring m_subKey;
    std::vector<CUniqueHandle> m_workers;
    std::uint32_t m_workerCount = 0;
};

class CAsioControlPanelDlg;

// The settings key's watcher: changes become a WM_APP (wParam 0) to the dialog.
// Every worker sees the same write, so a notice is posted only while none is
// queued: the workers' notices of one write reach the dialog as one.
class CRegistryNotify : public CRegKeyWatcher {
public:
    CRegistryNotify(HKEY rootKey, const wchar_t* subKey) : CRegKeyWatcher(rootKey, subKey) {}
    // The workers end before this object stops being a CRegistryNotify.
    ~CRegistryNotify() override { Stop(); }

    // Before Start.
    void SetTarget(CAsioControlPanelDlg* target) noexcept { m_pTarget = target; }
    // The dialog takes the queued notice, before it reads the settings: a change
    // after this posts a new one.
    void NoticeTaken() noexcept { m_noticeQueued.store(false); }

protected:
    void OnChange() override;

private:
    CAsioControlPanelDlg* m_pTarget = nullptr;
    std::atomic<bool> m_noticeQueued{false};
};
