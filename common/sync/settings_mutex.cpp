#include "sync/settings_mutex.h"

#include "sync/named_objects.h"
#include "sync/security_descriptor.h"
#include "trace/trace.h"

namespace {

// {A40EF26F-49F3-4289-A514-F0441FE1C7A3}
constexpr GUID kMessageGuid{0xa40ef26f, 0x49f3, 0x4289, {0xa5, 0x14, 0xf0, 0x44, 0x1f, 0xe1, 0xc7, 0xa3}};

enum Message : USHORT {
    kDescriptorFailed = 1,
    kCreateFailed,
};

// DACL: everyone (WD) may synchronise and modify state (0x00100001), nothing else.
// SACL: low mandatory label (LW) with no-write-up (NW), so a low-integrity host can
// open it with the rights the DACL grants.
constexpr wchar_t kSettingsMutexSddl[] = L"D:(A;;0x00100001;;;WD)S:(ML;;NW;;;LW)";
static_assert(kSettingsMutexAccess == 0x00100001, "the descriptor grants exactly kSettingsMutexAccess");

} // namespace

CUniqueHandle CreateSettingsMutex() {
    const CSecurityDescriptor descriptor(kSettingsMutexSddl);
    if (!descriptor) {
        const DWORD error = ::GetLastError();
        Trace(TraceLevel::Error, kMessageGuid, kDescriptorFailed, error);
        ::SetLastError(error);
        return CUniqueHandle();
    }
    SECURITY_ATTRIBUTES attributes = descriptor.Attributes();
    // CreateMutexW would ask for all access to an existing mutex, which its own DACL refuses.
    CUniqueHandle mutex(::CreateMutexExW(&attributes, kSettingsMutexName, 0, kSettingsMutexAccess));
    if (!mutex) {
        const DWORD error = ::GetLastError();
        Trace(TraceLevel::Error, kMessageGuid, kCreateFailed, error);
        ::SetLastError(error);
    }
    return mutex;
}
