#include "service/client_event.h"

#include <winternl.h>

#include <cstring>

namespace Emu {

namespace {

constexpr ACCESS_MASK kEventRights = EVENT_MODIFY_STATE | SYNCHRONIZE;

// What the client's own handle grants; a duplicate may be given more rights
// than its source, so the check is made on a same-access copy.
bool GrantsEventRights(HANDLE copy) {
    PUBLIC_OBJECT_BASIC_INFORMATION basic{};
    return NT_SUCCESS(NtQueryObject(copy, ObjectBasicInformation, &basic, sizeof(basic), nullptr)) &&
           (basic.GrantedAccess & kEventRights) == kEventRights;
}

bool IsEvent(HANDLE copy) {
    // The type name follows the structure in the same buffer.
    alignas(PUBLIC_OBJECT_TYPE_INFORMATION) unsigned char buffer[512];
    if (!NT_SUCCESS(NtQueryObject(copy, ObjectTypeInformation, buffer, sizeof(buffer), nullptr))) {
        return false;
    }
    const UNICODE_STRING& name = reinterpret_cast<const PUBLIC_OBJECT_TYPE_INFORMATION*>(buffer)->TypeName;
    constexpr wchar_t kEventType[] = L"Event";
    return name.Length == sizeof(kEventType) - sizeof(wchar_t) && std::memcmp(name.Buffer, kEventType, name.Length) == 0;
}

} // namespace

CUniqueHandle ReferenceClientEvent(DWORD processId, std::uint64_t handleValue) {
    const CUniqueHandle process(OpenProcess(PROCESS_DUP_HANDLE, FALSE, processId));
    if (!process) {
        return {};
    }
    HANDLE copy = nullptr;
    if (!DuplicateHandle(process.Get(), reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handleValue)),
                         GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return {};
    }
    const CUniqueHandle sameAccess(copy);
    HANDLE event = nullptr;
    if (!IsEvent(sameAccess.Get()) || !GrantsEventRights(sameAccess.Get()) ||
        !DuplicateHandle(GetCurrentProcess(), sameAccess.Get(), GetCurrentProcess(), &event, kEventRights, FALSE, 0)) {
        return {};
    }
    return CUniqueHandle(event);
}

} // namespace Emu
