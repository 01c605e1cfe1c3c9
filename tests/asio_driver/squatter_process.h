// The test's side of asio_squatter.exe: another process that holds one of the
// driver's named objects from construction until Release or destruction.
#pragma once

#include <windows.h>

#include <string>

#include "child_process.h"
#include "sync/unique_handle.h"

namespace DriverTest {

class CSquatterProcess {
public:
    // Starts the squatter with `arguments` (squatter_events.h) and waits until it holds the object.
    explicit CSquatterProcess(const std::wstring& arguments);
    CSquatterProcess(const CSquatterProcess&) = delete;
    CSquatterProcess& operator=(const CSquatterProcess&) = delete;
    ~CSquatterProcess() { Release(); }

    bool IsHolding() const { return m_holding; }
    // Lets the squatter go and waits for its end; its exit code.
    DWORD Release();

private:
    CUniqueHandle m_ready;
    CUniqueHandle m_release;
    CChildProcess m_process;
    bool m_holding = false;
    bool m_released = false;
    DWORD m_exitCode = 0;
};

} // namespace DriverTest
