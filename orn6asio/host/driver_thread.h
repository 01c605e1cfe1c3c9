// The threads the driver runs its code on: the hidden window, the settings
// watcher, the streaming thread and the teardown. Each holds a reference to the
// module from its creation until it leaves with FreeLibraryAndExitThread, so a
// host that unloads the DLL once the driver let it (DllCanUnloadNow) cannot pull
// the code from under a thread still on its way out. Each carries its role for
// its whole life (host/thread_role.h).
#pragma once

#include <windows.h>

#include "host/thread_role.h"

// CreateThread with `routine`'s result as the thread's exit code. Null on failure.
HANDLE StartDriverThread(ThreadRole role, LPTHREAD_START_ROUTINE routine, void* argument, DWORD flags,
                         DWORD* threadId);
