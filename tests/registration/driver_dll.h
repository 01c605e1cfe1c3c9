// The built driver DLL, copied to where the tests install it, and its
// registration entry points called the ways installers call them.
#pragma once

#include <windows.h>

#include <string>

// The built DLL, from the first command-line argument.
std::wstring BuiltDriverDllPath();

// Copies of the built DLL in a scratch folder whose names hold upper-case letters.
class CDriverCopies {
public:
    CDriverCopies();
    CDriverCopies(const CDriverCopies&) = delete;
    CDriverCopies& operator=(const CDriverCopies&) = delete;
    ~CDriverCopies();

    bool IsReady() const noexcept { return m_ready; }
    // orn6asio.dll in one folder and in another.
    const std::wstring& First() const noexcept { return m_first; }
    const std::wstring& Second() const noexcept { return m_second; }
    // The same DLL under another file name.
    const std::wstring& Renamed() const noexcept { return m_renamed; }

private:
    std::wstring m_root;
    std::wstring m_first;
    std::wstring m_second;
    std::wstring m_renamed;
    bool m_ready = false;
};

// Loads the DLL, calls the export (DllRegisterServer or DllUnregisterServer),
// unloads it again and returns the export's result.
HRESULT CallRegistrationExport(const std::wstring& dllPath, const char* exportName);

// Runs the system's regsvr32 silently with `options` on the DLL; its exit code.
DWORD RunRegsvr32(const std::wstring& options, const std::wstring& dllPath);

std::wstring LowerCase(std::wstring text);
