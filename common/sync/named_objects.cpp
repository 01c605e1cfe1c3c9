/*
 * Creates or opens the shared mutexes and the activity event under their fixed names. Every
 * creation passes through Checked, which traces the outcome and keeps the system error intact, so
 * callers can still tell a new object from an opened one.
 */
#include "sync/named_objects.h"

#include "trace/trace.h"

namespace {

// {C76F5810-482D-49A4-B9D1-FDB1B18CAF65}
constexpr GUID kMessageGuid{0xc76f5810, 0x482d, 0x49a4, {0xb9, 0xd1, 0xfd, 0xb1, 0xb1, 0x8c, 0xaf, 0x65}};

enum Message : USHORT {
    kCreateFailed = 1,
    kOpenedExisting,
};

// Traces a failed creation without losing the system error the caller reports.
HANDLE Checked(HANDLE handle, const wchar_t* name) {
    // Read first, since Trace may overwrite it; a successful creation also reports
    // ERROR_ALREADY_EXISTS this way.
    const DWORD error = ::GetLastError();
    if (handle == nullptr) {
        Trace(TraceLevel::Error, kMessageGuid, kCreateFailed, name, error);
    } else if (error == ERROR_ALREADY_EXISTS) {
        Trace(TraceLevel::Verbose, kMessageGuid, kOpenedExisting, name);
    }
    ::SetLastError(error);
    return handle;
}

InitiallyOwnedMutex CreateOwnedMutex(const wchar_t* name) {
    InitiallyOwnedMutex result;
    result.handle.Reset(Checked(::CreateMutexW(nullptr, TRUE, name), name));
    // The error is still that of CreateMutexW: Checked restored it, and Reset on an empty handle
    // closes nothing.
    result.alreadyExisted = result.handle && ::GetLastError() == ERROR_ALREADY_EXISTS;
    return result;
}

} // namespace

InitiallyOwnedMutex CreateSingleHostMutex() { return CreateOwnedMutex(kSingleHostMutexName); }

InitiallyOwnedMutex CreateSingleInstanceMutex() { return CreateOwnedMutex(kSingleInstanceMutexName); }

CUniqueHandle CreateDriverActivityMutex() {
    // Created unowned, so a thread must still wait for it before it holds it.
    return CUniqueHandle(Checked(::CreateMutexW(nullptr, FALSE, kDriverActivityMutexName), kDriverActivityMutexName));
}

CUniqueHandle CreateDriverActivityEvent() {
    return CUniqueHandle(
        Checked(::CreateEventW(nullptr, TRUE, FALSE, kDriverActivityEventName), kDriverActivityEventName));
}
