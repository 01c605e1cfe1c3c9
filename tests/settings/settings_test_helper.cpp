// A second process for the settings tests: holds, waits for or creates the named
// objects and races the settings key's creation, as another host or panel would.
//   hold-activity   take the driver-activity mutex, set the ready event, then sleep
//                   until killed
//   wait-settings   take the settings mutex; the released event must already be set
//   single-host     create the single-host mutex initially owned
//   race-read       wait for the go event, then read "sampling_rate"
#include "helper_process.h"
#include "settings/cmn_reg_util.h"
#include "settings/setting_accessors.h"
#include "sync/mutex_guard.h"
#include "sync/named_objects.h"
#include "sync/settings_mutex.h"

#include <cwchar>

namespace {

DWORD HoldActivity() {
    const CUniqueHandle mutex = CreateDriverActivityMutex();
    const CUniqueHandle ready(::OpenEventW(EVENT_MODIFY_STATE, FALSE, kHelperReadyEventName));
    if (!mutex || !ready) {
        return kHelperCreateFailed;
    }
    const CMutexGuard held(mutex.Get());
    if (!held.IsHeld()) {
        return kHelperWaitFailed;
    }
    ::SetEvent(ready.Get());
    ::Sleep(INFINITE);
    return kHelperOk;
}

DWORD WaitSettings() {
    const CUniqueHandle mutex = CreateSettingsMutex();
    const CUniqueHandle released(::OpenEventW(SYNCHRONIZE, FALSE, kHelperReleasedEventName));
    if (!mutex || !released) {
        return kHelperCreateFailed;
    }
    const CMutexGuard held(mutex.Get());
    if (!held.IsHeld()) {
        return kHelperWaitFailed;
    }
    return ::WaitForSingleObject(released.Get(), 0) == WAIT_OBJECT_0 ? kHelperOk : kHelperNotExclusive;
}

DWORD SingleHost() {
    const InitiallyOwnedMutex mutex = CreateSingleHostMutex();
    if (!mutex.handle) {
        return kHelperCreateFailed;
    }
    if (mutex.alreadyExisted) {
        return kHelperAlreadyExisted;
    }
    const CMutexGuard owner(mutex.handle.Get(), WAIT_OBJECT_0);
    return kHelperOk;
}

DWORD RaceRead() {
    const CUniqueHandle go(::OpenEventW(SYNCHRONIZE, FALSE, kHelperGoEventName));
    if (!go) {
        return kHelperCreateFailed;
    }
    ::WaitForSingleObject(go.Get(), INFINITE);
    DWORD rate = 0;
    const std::int32_t result = CmnRegUtil::ReadValue(kSettingSamplingRate, &rate, sizeof(rate));
    if (result != kSettingsOk) {
        return static_cast<DWORD>(kHelperReadFailedBase - result);
    }
    return rate == kDefaultSampleRate ? kHelperOk : kHelperWrongValue;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        return kHelperUsage;
    }
    const wchar_t* command = argv[1];
    if (std::wcscmp(command, L"hold-activity") == 0) {
        return static_cast<int>(HoldActivity());
    }
    if (std::wcscmp(command, L"wait-settings") == 0) {
        return static_cast<int>(WaitSettings());
    }
    if (std::wcscmp(command, L"single-host") == 0) {
        return static_cast<int>(SingleHost());
    }
    if (std::wcscmp(command, L"race-read") == 0) {
        return static_cast<int>(RaceRead());
    }
    return kHelperUsage;
}
