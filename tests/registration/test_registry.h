// Direct registry access for setting up and checking the tests, beside the code
// under test.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

inline constexpr wchar_t kClassKey[] = L"CLSID\\{A8B09B16-19E0-454D-B500-0F7610C9128D}";
inline constexpr wchar_t kServerKey[] = L"CLSID\\{A8B09B16-19E0-454D-B500-0F7610C9128D}\\InprocServer32";
inline constexpr wchar_t kAsioKey[] = L"SOFTWARE\\ASIO";
inline constexpr wchar_t kDriverKey[] = L"SOFTWARE\\ASIO\\ORVANE N6 ASYNC";

bool KeyPresent(HKEY root, const wchar_t* path);
void CreateKey(HKEY root, const wchar_t* path);
// Removes the key with its subtree; true when it is gone.
bool DeleteTree(HKEY root, const wchar_t* path);
// Removes the key only when it has no subkeys and no values.
void DeleteIfEmpty(HKEY root, const wchar_t* path);

void SetText(HKEY root, const wchar_t* path, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ);
void SetRaw(HKEY root, const wchar_t* path, const wchar_t* name, DWORD type, const void* data, DWORD size);
void DeleteValue(HKEY root, const wchar_t* path, const wchar_t* name);

struct StoredValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
    // The text with its terminating null removed.
    std::wstring Text() const;
    bool HasTerminatingNull() const;
};
std::optional<StoredValue> ReadValue(HKEY root, const wchar_t* path, const wchar_t* name);

// Value names and subkey names of a key.
std::vector<std::wstring> ValueNames(HKEY root, const wchar_t* path);
std::vector<std::wstring> SubkeyNames(HKEY root, const wchar_t* path);

// A key that another key's name stands for, made of a registry link: while it
// lives, `path` (under HKEY_LOCAL_MACHINE) is a link that leads either into a
// volatile key, where no lasting key can be created, or nowhere, which makes it a
// subkey that cannot be opened and so keeps its parent from being deleted.
class CRegistryObstacle {
public:
    enum Kind { kLinkIntoVolatileKey, kDanglingLink };
    CRegistryObstacle(const std::wstring& path, Kind kind);
    CRegistryObstacle(const CRegistryObstacle&) = delete;
    CRegistryObstacle& operator=(const CRegistryObstacle&) = delete;
    ~CRegistryObstacle();

    bool IsPlanted() const noexcept { return m_planted; }

private:
    std::wstring m_path;
    bool m_planted = false;
};
