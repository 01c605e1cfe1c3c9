#include "registration/registry_helpers.h"

#include <strsafe.h>

#include <cstring>
#include <string>
#include <vector>

#include "registry/reg_key.h"
#include "trace/trace.h"

namespace {

// {C9913F6B-394C-4E6E-941D-F94892B5CFE6}
constexpr GUID kMessageGuid{0xc9913f6b, 0x394c, 0x4e6e, {0x94, 0x1d, 0xf9, 0x48, 0x92, 0xb5, 0xcf, 0xe6}};

enum Message : USHORT {
    kCreateRegPath = 1,
    kCreateParentOpenFailed,
    kCreateChildFailed,
    kDeleteKeyFailed,
    kWriteOpenFailed,
    kWriteFailed,
};

// Longest subkey name enumerated while collecting a tree, with the terminator.
constexpr DWORD kSubkeyNameUnits = 360;

// One key of a tree being deleted: its own handle, and where its name lives.
struct CollectedKey {
    CRegKey key;
    HKEY parent;
    std::wstring name;
};

// Appends `name` under `parent` after all of its subkeys, so the list holds every
// key behind its children. A key that cannot be opened is left out, and so is its
// subtree. Subkey handles are opened relative to their parent's handle, which the
// list keeps open until the end of the deletion.
void CollectTree(HKEY parent, const wchar_t* name, std::vector<CollectedKey>& list) {
    CRegKey key;
    if (key.Open(parent, name, KEY_ALL_ACCESS) != ERROR_SUCCESS) {
        return;
    }
    // Nothing is deleted while collecting, so the indices stay stable.
    for (DWORD index = 0;; ++index) {
        wchar_t subkey[kSubkeyNameUnits];
        DWORD units = kSubkeyNameUnits;
        if (::RegEnumKeyExW(key.Get(), index, subkey, &units, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        CollectTree(key.Get(), subkey, list);
    }
    list.push_back(CollectedKey{std::move(key), parent, name});
}

} // namespace

bool FormatKeyPath(KeyPath& path, const wchar_t* parent, const wchar_t* child) noexcept {
    return SUCCEEDED(::StringCchPrintfW(path.data(), path.size(), L"%s\\%s", parent, child));
}

bool FormatKeyPath(KeyPath& path, const wchar_t* first, const wchar_t* second, const wchar_t* third) noexcept {
    return SUCCEEDED(::StringCchPrintfW(path.data(), path.size(), L"%s\\%s\\%s", first, second, third));
}

int KeyExists(HKEY root, const wchar_t* path) {
    if (path == nullptr) {
        return -1;
    }
    CRegKey key;
    return key.Open(root, path, KEY_READ) == ERROR_SUCCESS ? 1 : 0;
}

int createRegPath(HKEY root, const wchar_t* parent, const wchar_t* child) {
    Trace(TraceLevel::Information, kMessageGuid, kCreateRegPath, "createRegPath", parent, child);
    KeyPath path;
    if (FormatKeyPath(path, parent, child) && KeyExists(root, path.data()) == 1) {
        return 0;
    }
    CRegKey parentKey;
    LSTATUS status = parentKey.Open(root, parent, KEY_CREATE_SUB_KEY);
    if (status != ERROR_SUCCESS) {
        Trace(TraceLevel::Error, kMessageGuid, kCreateParentOpenFailed, parent, status);
        return -1;
    }
    CRegKey childKey;
    status = childKey.Create(parentKey.Get(), child, KEY_READ);
    if (status != ERROR_SUCCESS) {
        Trace(TraceLevel::Error, kMessageGuid, kCreateChildFailed, parent, child, status);
        return -1;
    }
    return 0;
}

int DeleteKeyTree(HKEY root, const wchar_t* parent, const wchar_t* child) {
    CRegKey parentKey;
    if (parentKey.Open(root, parent, KEY_ALL_ACCESS) != ERROR_SUCCESS) {
        return -1;
    }
    std::vector<CollectedKey> list;
    CollectTree(parentKey.Get(), child, list);
    int deleted = 0;
    for (CollectedKey& entry : list) {
        entry.key.Close();
        const LSTATUS status = ::RegDeleteKeyW(entry.parent, entry.name.c_str());
        if (status == ERROR_SUCCESS) {
            ++deleted;
        } else {
            Trace(TraceLevel::Error, kMessageGuid, kDeleteKeyFailed, entry.name.c_str(), status);
        }
    }
    return deleted > 0 ? 0 : -1;
}

int WriteStringValue(HKEY root, const wchar_t* path, const wchar_t* name, const wchar_t* text) {
    CRegKey key;
    LSTATUS status = key.Open(root, path, KEY_SET_VALUE);
    if (status != ERROR_SUCCESS) {
        Trace(TraceLevel::Error, kMessageGuid, kWriteOpenFailed, path, status);
        return -1;
    }
    const auto bytes = static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t));
    status = ::RegSetValueExW(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
    if (status != ERROR_SUCCESS) {
        Trace(TraceLevel::Error, kMessageGuid, kWriteFailed, path, name, status);
        return -1;
    }
    return 0;
}

int ReadStringValue(HKEY root, const wchar_t* path, const wchar_t* name, wchar_t* buffer, DWORD size) {
    CRegKey key;
    if (buffer == nullptr || key.Open(root, path, KEY_QUERY_VALUE) != ERROR_SUCCESS) {
        return -1;
    }
    DWORD valueSize = 0;
    if (::RegQueryValueExW(key.Get(), name, nullptr, nullptr, nullptr, &valueSize) != ERROR_SUCCESS ||
        size < valueSize) {
        return -1;
    }
    // Read aside first: a stored text need not end with a null, and a value that
    // does not fit with one must not leave an unterminated text behind.
    std::vector<wchar_t> value(valueSize / sizeof(wchar_t) + 1, L'\0');
    if (::RegQueryValueExW(key.Get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(value.data()), &valueSize) !=
        ERROR_SUCCESS) {
        return -1;
    }
    std::size_t units = valueSize / sizeof(wchar_t);
    while (units > 0 && value[units - 1] == L'\0') {
        --units;
    }
    if ((units + 1) * sizeof(wchar_t) > size) {
        return -1;
    }
    std::memcpy(buffer, value.data(), units * sizeof(wchar_t));
    buffer[units] = L'\0';
    return 0;
}
