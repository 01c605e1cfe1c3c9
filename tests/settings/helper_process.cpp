/*
 * Starts the helper program from the folder of the running test and waits for it or ends it. The
 * process handle links the steps: the constructor sets it only when the start succeeds, and the
 * destructor kills a process that is still running.
 */
#include "helper_process.h"

#include <vector>

namespace {

std::wstring HelperPath() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A cut-off path returns the full buffer size, so only a smaller length is complete;
        // otherwise the buffer doubles, as from 260 to 520 units.
        if (length < path.size()) {
            std::wstring result(path.data(), length);
            return result.substr(0, result.find_last_of(L"\\/") + 1) + L"settings_test_helper.exe";
        }
        path.resize(path.size() * 2);
    }
}

} // namespace

CHelperProcess::CHelperProcess(const std::wstring& arguments) {
    std::wstring commandLine = L"\"" + HelperPath() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, so it gets a modifiable buffer.
    if (::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                         &info)) {
        ::CloseHandle(info.hThread);
        m_process.Reset(info.hProcess);
    }
}

CHelperProcess::~CHelperProcess() {
    if (m_process && ::WaitForSingleObject(m_process.Get(), 0) == WAIT_TIMEOUT) {
        Kill();
    }
}

DWORD CHelperProcess::Wait() {
    ::WaitForSingleObject(m_process.Get(), INFINITE);
    DWORD exitCode = STILL_ACTIVE;
    ::GetExitCodeProcess(m_process.Get(), &exitCode);
    return exitCode;
}

void CHelperProcess::Kill() {
    ::TerminateProcess(m_process.Get(), 99);
    ::WaitForSingleObject(m_process.Get(), INFINITE);
}
