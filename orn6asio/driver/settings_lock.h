// The settings mutex held for a scope, waited for at most kSettingsWaitMilliseconds:
// it is machine-wide, and any process may hold it (the panel holds it across a
// unit's rate request, up to that request's time limit). A scope that did not
// get it holds nothing, and its caller changes nothing: a host call answers
// ASE_NotPresent, a settings reload is tried again. While held it counts as one
// of the driver's locks (host/thread_slot.h): the host is not called under it.
#pragma once

#include <windows.h>

#include "sync/mutex_guard.h"

inline constexpr DWORD kSettingsWaitMilliseconds = 3000;
// What the object's end does under the mutex (the stored rate's normalisation,
// the driver-activity event) waits less: the host's last Release waits for it.
inline constexpr DWORD kSettingsWaitAtEndMilliseconds = 1000;

class CSettingsLock {
public:
    explicit CSettingsLock(HANDLE mutex, DWORD waitMilliseconds = kSettingsWaitMilliseconds);
    CSettingsLock(const CSettingsLock&) = delete;
    CSettingsLock& operator=(const CSettingsLock&) = delete;
    ~CSettingsLock();

    bool IsHeld() const { return m_guard.IsHeld(); }

private:
    CMutexGuard m_guard;
};
