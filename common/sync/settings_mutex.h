// The settings mutex as both programs create it.
#pragma once

#include "sync/unique_handle.h"

#include <windows.h>

// What the settings mutex grants to everyone: enough to wait for it and release
// it, nothing to change its security or owner.
inline constexpr DWORD kSettingsMutexAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;

// Creates the settings mutex, or opens the existing one, not owned. Hosts of any
// user and of low integrity can take it too, but only with kSettingsMutexAccess;
// the returned handle has that access and is not inherited by child processes.
// Returns a null handle on failure, with the system error left for the caller.
CUniqueHandle CreateSettingsMutex();
