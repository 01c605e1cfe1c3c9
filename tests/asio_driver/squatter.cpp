// Another process that holds one of the driver's named objects: the settings
// mutex for a while, or the dropout section created before any driver. It
// signals kSquatterReadyEvent once it holds it and lets go when the test sets
// kSquatterReleaseEvent (or its time is up).
#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "squatter_events.h"
#include "sync/dropout_section.h"
#include "sync/mutex_guard.h"
#include "sync/named_objects.h"
#include "sync/settings_mutex.h"
#include "sync/unique_handle.h"

namespace {

// Only a test that died leaves the squatter waiting this long.
constexpr DWORD kForgottenMs = 120000;

DWORD HoldSettingsMutex(HANDLE ready, HANDLE release, DWORD milliseconds) {
    const CUniqueHandle mutex = CreateSettingsMutex();
    if (!mutex) {
        return kSquatterNotHeld;
    }
    CMutexGuard held(mutex.Get());
    if (!held.IsHeld()) {
        return kSquatterNotHeld;
    }
    ::SetEvent(ready);
    ::WaitForSingleObject(release, milliseconds);
    return kSquatterOk;
}

// Creates the section as a writer that is not the driver and publishes a stream
// with dropouts, readable by anyone.
DWORD SquatDropoutSection(HANDLE ready, HANDLE release) {
    const CUniqueHandle section(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                     sizeof(DROPOUT_SECTION), kDropoutSectionName));
    if (!section || ::GetLastError() == ERROR_ALREADY_EXISTS) {
        return kSquatterNotHeld;
    }
    auto* const view =
        static_cast<DROPOUT_SECTION*>(::MapViewOfFile(section.Get(), FILE_MAP_WRITE, 0, 0, sizeof(DROPOUT_SECTION)));
    if (view == nullptr) {
        return kSquatterNotHeld;
    }
    ::InterlockedExchange(&view->size, static_cast<LONG>(sizeof(DROPOUT_SECTION)));
    ::InterlockedExchange(&view->version, kDropoutSectionVersion);
    ::InterlockedExchange(&view->streaming, 1);
    ::InterlockedExchange(&view->dropouts, kSquatterDropouts);
    ::SetEvent(ready);
    ::WaitForSingleObject(release, kForgottenMs);
    ::UnmapViewOfFile(view);
    return kSquatterOk;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const CUniqueHandle ready(::OpenEventW(EVENT_MODIFY_STATE, FALSE, kSquatterReadyEvent));
    const CUniqueHandle release(::OpenEventW(SYNCHRONIZE, FALSE, kSquatterReleaseEvent));
    if (!ready || !release) {
        return kSquatterNoEvents;
    }
    if (argc == 3 && std::wcscmp(argv[1], kSquatSettingsMutex) == 0) {
        return static_cast<int>(HoldSettingsMutex(ready.Get(), release.Get(), std::wcstoul(argv[2], nullptr, 10)));
    }
    if (argc == 2 && std::wcscmp(argv[1], kSquatDropouts) == 0) {
        return static_cast<int>(SquatDropoutSection(ready.Get(), release.Get()));
    }
    return kSquatterBadArguments;
}
