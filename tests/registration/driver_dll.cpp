/*
 * Provides the DLL files that the registration tests work on and two ways to call their exports.
 * CDriverCopies copies the built DLL into a scratch folder under the temp path and deletes the
 * copies when destroyed. CallRegistrationExport loads a copy into the test process, and
 * RunRegsvr32 leaves that to a child process. A copy must be unloaded before the next is loaded or
 * the files are deleted.
 */
#include "driver_dll.h"

#include "sync/unique_handle.h"

#include <gtest/gtest.h>

#include <cwctype>

namespace {

// Without a backslash, this and FileName both return the whole path.
std::wstring ParentFolder(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

std::wstring FileName(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }

} // namespace

std::wstring BuiltDriverDllPath() {
    std::wstring path;
    if (__argc > 1) {
        // CMake passes Z:/...; Windows wants backslashes.
        for (const char* c = __argv[1]; *c != '\0'; ++c) {
            // Going through unsigned char keeps a byte above 0x7F from being sign-extended: 0xE9
            // becomes 0x00E9, not 0xFFE9.
            path += *c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*c));
        }
    }
    return path;
}

CDriverCopies::CDriverCopies() {
    wchar_t temp[MAX_PATH];
    const DWORD length = ::GetTempPathW(MAX_PATH, temp);
    // A result of MAX_PATH or more is the size needed, not a length written; m_ready then stays
    // false.
    if (length == 0 || length >= MAX_PATH) {
        return;
    }
    m_root = std::wstring(temp) + L"Orn6 Registration Test";
    m_first = m_root + L"\\First Copy\\orn6asio.dll";
    m_second = m_root + L"\\Second Copy\\orn6asio.dll";
    m_renamed = m_root + L"\\First Copy\\Orn6Asio-Renamed.dll";
    const std::wstring built = BuiltDriverDllPath();
    ::CreateDirectoryW(m_root.c_str(), nullptr);
    ::CreateDirectoryW(ParentFolder(m_first).c_str(), nullptr);
    ::CreateDirectoryW(ParentFolder(m_second).c_str(), nullptr);
    // FALSE lets a copy left by an earlier run be overwritten. The folders may exist already, so
    // their results are not checked; a folder that is really missing makes the copy fail.
    m_ready = ::CopyFileW(built.c_str(), m_first.c_str(), FALSE) &&
              ::CopyFileW(built.c_str(), m_second.c_str(), FALSE) &&
              ::CopyFileW(built.c_str(), m_renamed.c_str(), FALSE);
}

CDriverCopies::~CDriverCopies() {
    // Files go before folders, since RemoveDirectoryW removes only empty ones.
    for (const std::wstring* file : {&m_first, &m_second, &m_renamed}) {
        ::DeleteFileW(file->c_str());
    }
    ::RemoveDirectoryW(ParentFolder(m_first).c_str());
    ::RemoveDirectoryW(ParentFolder(m_second).c_str());
    ::RemoveDirectoryW(m_root.c_str());
}

HRESULT CallRegistrationExport(const std::wstring& dllPath, const char* exportName) {
    const HMODULE module = ::LoadLibraryW(dllPath.c_str());
    if (module == nullptr) {
        ADD_FAILURE() << "cannot load the driver DLL: " << ::GetLastError();
        return E_UNEXPECTED;
    }
    using Export = HRESULT(STDAPICALLTYPE*)();
    // FARPROC stands for any export; the detour through void* says so to the compiler.
    const auto function = reinterpret_cast<Export>(reinterpret_cast<void*>(::GetProcAddress(module, exportName)));
    const HRESULT result = function != nullptr ? function() : E_UNEXPECTED;
    EXPECT_NE(function, nullptr) << exportName;
    ::FreeLibrary(module);
    // The next call may load a copy from another folder: this one must be gone.
    EXPECT_EQ(::GetModuleHandleW(FileName(dllPath).c_str()), nullptr) << "the driver DLL stayed loaded";
    return result;
}

DWORD RunRegsvr32(const std::wstring& options, const std::wstring& dllPath) {
    wchar_t system[MAX_PATH];
    ::GetSystemDirectoryW(system, MAX_PATH);
    // The quotes keep paths with spaces whole, and /s suppresses the message boxes that would hold
    // up the endless wait below. CreateProcessW may write to this buffer, so it cannot be a
    // constant.
    std::wstring commandLine =
        L"\"" + std::wstring(system) + L"\\regsvr32.exe\" /s " + options + L" \"" + dllPath + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        ADD_FAILURE() << "cannot start regsvr32: " << ::GetLastError();
        // Not zero, so it cannot pass for success.
        return STILL_ACTIVE;
    }
    const CUniqueHandle thread(process.hThread);
    const CUniqueHandle regsvr32(process.hProcess);
    ::WaitForSingleObject(regsvr32.Get(), INFINITE);
    DWORD exitCode = STILL_ACTIVE;
    ::GetExitCodeProcess(regsvr32.Get(), &exitCode);
    return exitCode;
}

std::wstring LowerCase(std::wstring text) {
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return text;
}
