/*
 * Goes from a driver's registered name to a live COM object: the name selects a registry key, its
 * CLSID text is parsed into a class identifier, and that identifier creates the instance.
 */
#include "driver_access.h"

#include <windows.h>
#include <objbase.h>

#include <cstdio>

namespace {
constexpr wchar_t kAsioKey[] = L"SOFTWARE\\ASIO";
// A registry key name has at most 255 characters; a class identifier's text 38.
constexpr DWORD kKeyNameChars = 256;
constexpr DWORD kClassTextChars = 64;

bool ReadDriverClass(const std::wstring& driver, CLSID& clsid) {
    const std::wstring path = std::wstring(kAsioKey) + L"\\" + driver;
    wchar_t text[kClassTextChars] = {};
    // The size is in bytes and leaves out the last character, so the zeroed array keeps a
    // terminator behind whatever is read.
    DWORD size = sizeof text - sizeof(wchar_t);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), L"CLSID", RRF_RT_REG_SZ, nullptr, text, &size) !=
        ERROR_SUCCESS) {
        return false;
    }
    return SUCCEEDED(CLSIDFromString(text, &clsid));
}
} // namespace

std::vector<std::wstring> ListDrivers() {
    std::vector<std::wstring> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAsioKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
        return names;
    }
    wchar_t name[kKeyNameChars];
    for (DWORD index = 0;; ++index) {
        // RegEnumKeyExW replaces the length with that of the name it returned, so the full
        // capacity has to be set again for each key.
        DWORD length = kKeyNameChars;
        if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            // Any error ends the list, the regular end of the keys included; names read so far are
            // kept.
            break;
        }
        names.emplace_back(name);
    }
    RegCloseKey(key);
    return names;
}

HRESULT CreateDriverObject(REFCLSID clsid, IASIO** driver) {
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, reinterpret_cast<void**>(driver));
}

// COM must be initialised on the calling thread first. The caller owns the returned reference and
// releases it; null means one of the two steps failed.
IASIO* CreateRegisteredDriver(const std::wstring& name) {
    CLSID clsid{};
    if (!ReadDriverClass(name, clsid)) {
        std::wprintf(L"driver \"%ls\" is not registered\n", name.c_str());
        return nullptr;
    }
    IASIO* asio = nullptr;
    const HRESULT created = CreateDriverObject(clsid, &asio);
    if (FAILED(created)) {
        std::wprintf(L"CoCreateInstance failed: 0x%08lX\n", static_cast<unsigned long>(created));
        return nullptr;
    }
    return asio;
}
