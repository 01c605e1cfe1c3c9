/*
 * Runs a program from the test executable's own folder and owns its process handle. A failed start
 * leaves the handle empty, so callers check IsStarted before they wait or kill.
 */
#include "child_process.h"

#include <vector>

namespace {

std::wstring BesideThisProgram(const std::wstring& program) {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A result equal to the buffer size means the path was cut off, so the loop doubles the
        // buffer and asks again.
        if (length < path.size()) {
            const std::wstring self(path.data(), length);
            return self.substr(0, self.find_last_of(L"\\/") + 1) + program;
        }
        path.resize(path.size() * 2);
    }
}

} // namespace

CChildProcess::CChildProcess(const std::wstring& program, const std::wstring& arguments) {
    // Not const, because CreateProcessW may write into the command line it is given.
    std::wstring commandLine = L"\"" + BesideThisProgram(program) + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                         &info)) {
        ::CloseHandle(info.hThread);
        m_process.Reset(info.hProcess);
    }
}

CChildProcess::~CChildProcess() {
    // A zero time-out only asks whether the process still runs.
    if (m_process && ::WaitForSingleObject(m_process.Get(), 0) == WAIT_TIMEOUT) {
        Kill();
    }
}

DWORD CChildProcess::Wait() {
    ::WaitForSingleObject(m_process.Get(), INFINITE);
    DWORD exitCode = STILL_ACTIVE;
    ::GetExitCodeProcess(m_process.Get(), &exitCode);
    return exitCode;
}

void CChildProcess::Kill() {
    ::TerminateProcess(m_process.Get(), 99);
    ::WaitForSingleObject(m_process.Get(), INFINITE);
}
