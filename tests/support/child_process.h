// A second process for tests: a program that lies next to the running test program.
#pragma once

#include <windows.h>

#include <string>

#include "sync/unique_handle.h"

class CChildProcess {
public:
    // Starts `program` (a file name in the test program's folder) with `arguments`.
    explicit CChildProcess(const std::wstring& program, const std::wstring& arguments = L"");
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;
    CChildProcess(CChildProcess&&) = default;
    // A process still running at the end is killed.
    ~CChildProcess();

    bool IsStarted() const noexcept { return static_cast<bool>(m_process); }
    HANDLE Handle() const noexcept { return m_process.Get(); }
    // Waits for the end without time-out and returns the exit code.
    DWORD Wait();
    // Ends the process at once, as a crash would, and waits for it.
    void Kill();

private:
    CUniqueHandle m_process;
};
