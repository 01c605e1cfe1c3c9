/*
 * Reads, writes and deletes registry keys with direct Win32 calls, so that the tests can check
 * results without the code under test. Two small helpers return raw key handles, null on failure,
 * which their callers hand to CRegKey for closing. The setup functions report no errors
 * themselves, so a test sees a failed setup only by reading back. CRegistryObstacle plants a
 * registry link and, for one kind, a volatile key under a fixed name that its destructor removes
 * again.
 */
#include "test_registry.h"

#include "registry/reg_key.h"

#include <cwchar>

namespace {

constexpr wchar_t kVolatileKey[] = L"SOFTWARE\\orn6-registration-test-volatile";
// This is a subkey of kVolatileKey written as a native path, the form a link target needs, so the
// two constants must change together. The subkey itself is not created here: creating a key
// through the link would place it below the volatile key, where Windows accepts only volatile
// subkeys.
constexpr wchar_t kVolatileTarget[] = L"\\Registry\\Machine\\SOFTWARE\\orn6-registration-test-volatile\\target";
constexpr wchar_t kMissingTarget[] = L"\\Registry\\Machine\\SOFTWARE\\orn6-registration-test-nowhere";

HKEY OpenKey(HKEY root, const wchar_t* path, REGSAM access, DWORD options = 0) {
    HKEY key = nullptr;
    ::RegOpenKeyExW(root, path, options, access, &key);
    return key;
}

// An existing key is opened instead, and `options` then does not change whether it is volatile.
// Missing keys along the path are created too.
HKEY CreateKeyWith(HKEY root, const wchar_t* path, REGSAM access, DWORD options) {
    HKEY key = nullptr;
    ::RegCreateKeyExW(root, path, 0, nullptr, options, access, nullptr, &key, nullptr);
    return key;
}

// Links are removed through the native call: the documented deletion follows the link.
bool DeleteLink(const std::wstring& path) {
    using DeleteKeyFunction = LONG(NTAPI*)(HANDLE);
    const auto deleteKey = reinterpret_cast<DeleteKeyFunction>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey")));
    // REG_OPTION_OPEN_LINK opens the link itself. Without it the open would go on to the target,
    // and the deletion would hit the target or find nothing.
    const CRegKey link(OpenKey(HKEY_LOCAL_MACHINE, path.c_str(), DELETE | KEY_READ, REG_OPTION_OPEN_LINK));
    // The native call returns a status in which 0 is success.
    return deleteKey != nullptr && link.Get() != nullptr && deleteKey(link.Get()) == 0;
}

} // namespace

// False also when the key exists but cannot be opened for reading, as with a link that leads
// nowhere.
bool KeyPresent(HKEY root, const wchar_t* path) { return CRegKey(OpenKey(root, path, KEY_READ)).Get() != nullptr; }

void CreateKey(HKEY root, const wchar_t* path) {
    const CRegKey created(CreateKeyWith(root, path, KEY_READ, REG_OPTION_NON_VOLATILE));
}

// The result comes from looking for the key again, not from the delete calls, so a key that was
// never there counts as deleted.
bool DeleteTree(HKEY root, const wchar_t* path) {
    const LSTATUS status = ::RegDeleteTreeW(root, path);
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) {
        ::RegDeleteKeyW(root, path);
    }
    return !KeyPresent(root, path);
}

void DeleteIfEmpty(HKEY root, const wchar_t* path) {
    // The check for values matters because RegDeleteKeyW refuses only keys with subkeys and would
    // delete values along with the key. The presence check is needed because both lists are also
    // empty for a key that cannot be opened.
    if (KeyPresent(root, path) && ValueNames(root, path).empty() && SubkeyNames(root, path).empty()) {
        ::RegDeleteKeyW(root, path);
    }
}

void SetText(HKEY root, const wchar_t* path, const wchar_t* name, const std::wstring& text, DWORD type) {
    // The size is in bytes with the null: "x" is stored as 2 units, 4 bytes.
    SetRaw(root, path, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// Stores exactly `size` bytes and adds no null, which lets a test store a text without one. A
// missing key is created.
void SetRaw(HKEY root, const wchar_t* path, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    const CRegKey key(CreateKeyWith(root, path, KEY_SET_VALUE, REG_OPTION_NON_VOLATILE));
    ::RegSetValueExW(key.Get(), name, 0, type, static_cast<const BYTE*>(data), size);
}

void DeleteValue(HKEY root, const wchar_t* path, const wchar_t* name) {
    const CRegKey key(CreateKeyWith(root, path, KEY_SET_VALUE, REG_OPTION_NON_VOLATILE));
    ::RegDeleteValueW(key.Get(), name);
}

std::wstring StoredValue::Text() const {
    // Bytes are turned into whole units, so an odd last byte is dropped: 8 bytes give 4 units, and
    // "abc" remains once the null is removed.
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') {
        text.pop_back();
    }
    return text;
}

bool StoredValue::HasTerminatingNull() const {
    return bytes.size() >= sizeof(wchar_t) && bytes[bytes.size() - 1] == 0 && bytes[bytes.size() - 2] == 0;
}

// An absent key, an absent value and a failed read all give nullopt, while a value that is present
// but has no data gives an empty byte list.
std::optional<StoredValue> ReadValue(HKEY root, const wchar_t* path, const wchar_t* name) {
    const CRegKey key(OpenKey(root, path, KEY_READ));
    StoredValue value;
    DWORD size = 0;
    if (key.Get() == nullptr ||
        ::RegQueryValueExW(key.Get(), name, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The first query supplied only the size; the second fills the buffer and may report fewer
    // bytes, hence the second resize.
    value.bytes.resize(size);
    if (::RegQueryValueExW(key.Get(), name, nullptr, &value.type, value.bytes.data(), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.bytes.resize(size);
    return value;
}

std::vector<std::wstring> ValueNames(HKEY root, const wchar_t* path) {
    const CRegKey key(OpenKey(root, path, KEY_READ));
    std::vector<std::wstring> names;
    for (DWORD index = 0; key.Get() != nullptr; ++index) {
        wchar_t name[256];
        // Set again on each round, because the call takes the buffer's capacity here and replaces
        // it with the length of the name.
        DWORD units = 256;
        if (::RegEnumValueW(key.Get(), index, name, &units, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        names.emplace_back(name, units);
    }
    return names;
}

std::vector<std::wstring> SubkeyNames(HKEY root, const wchar_t* path) {
    const CRegKey key(OpenKey(root, path, KEY_READ));
    std::vector<std::wstring> names;
    for (DWORD index = 0; key.Get() != nullptr; ++index) {
        wchar_t name[256];
        // Key names have at most 255 characters, so 256 units hold one with its null.
        DWORD units = 256;
        if (::RegEnumKeyExW(key.Get(), index, name, &units, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        names.emplace_back(name, units);
    }
    return names;
}

// Failure throws nothing: m_planted stays false, and a test has to ask IsPlanted before it relies
// on the obstacle.
CRegistryObstacle::CRegistryObstacle(const std::wstring& path, Kind kind) : m_path(path) {
    const wchar_t* target = kMissingTarget;
    if (kind == kLinkIntoVolatileKey) {
        // Closing this handle at the end of the block does not remove the key; it stays until the
        // destructor deletes it.
        const CRegKey volatileKey(CreateKeyWith(HKEY_LOCAL_MACHINE, kVolatileKey, KEY_READ, REG_OPTION_VOLATILE));
        if (volatileKey.Get() == nullptr) {
            return;
        }
        target = kVolatileTarget;
    }
    // The link is volatile too, so one left behind by a killed test does not outlast a restart.
    const CRegKey link(CreateKeyWith(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS | KEY_CREATE_LINK,
                                      REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE));
    // A link's target is stored without a terminating null.
    m_planted = link.Get() != nullptr &&
                ::RegSetValueExW(link.Get(), L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target),
                                 static_cast<DWORD>(std::wcslen(target) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

// The volatile key has one fixed name, so the end of one obstacle also takes it from another of
// its kind; keep one alive at a time.
CRegistryObstacle::~CRegistryObstacle() {
    DeleteLink(m_path);
    DeleteTree(HKEY_LOCAL_MACHINE, kVolatileKey);
}
