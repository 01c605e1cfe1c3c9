/*
 * Starts a thread through a small entry function: the creator packs the routine and a counted
 * module reference into a heap block, and the new thread takes over both.
 */
#include "host/driver_thread.h"

#include <new>

#include "host/thread_slot.h"

namespace {

struct ThreadStart {
    ThreadRole role;
    LPTHREAD_START_ROUTINE routine;
    void* argument;
    HMODULE module;
};

DWORD WINAPI DriverThreadMain(LPVOID parameter) {
    const ThreadStart start = *static_cast<ThreadStart*>(parameter);
    // Freed before the routine runs, since FreeLibraryAndExitThread never returns.
    delete static_cast<ThreadStart*>(parameter);
    ThreadSlot::SetRole(start.role);
    const DWORD exitCode = start.routine(start.argument);
    FreeLibraryAndExitThread(start.module, exitCode);
}

} // namespace

HANDLE StartDriverThread(ThreadRole role, LPTHREAD_START_ROUTINE routine, void* argument, DWORD flags,
                         DWORD* threadId) {
    HMODULE module = nullptr;
    // Without the unchanged-refcount flag, this lookup by address also adds the reference.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&DriverThreadMain),
                            &module)) {
        return nullptr;
    }
    auto* const start = new (std::nothrow) ThreadStart{role, routine, argument, module};
    if (start == nullptr) {
        FreeLibrary(module);
        return nullptr;
    }
    const HANDLE thread = CreateThread(nullptr, 0, &DriverThreadMain, start, flags, threadId);
    // No thread took ownership, so both are released here, keeping CreateThread's error for the
    // caller.
    if (thread == nullptr) {
        const DWORD error = GetLastError();
        delete start;
        FreeLibrary(module);
        SetLastError(error);
    }
    return thread;
}
