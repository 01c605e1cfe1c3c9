// Client of the unit emulator service for tests and tools: start and stop the
// service, and send it commands (see emulator/service/control_commands.h).
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

class CEmulatorClient {
public:
    CEmulatorClient() = default;
    CEmulatorClient(const CEmulatorClient&) = delete;
    CEmulatorClient& operator=(const CEmulatorClient&) = delete;
    ~CEmulatorClient();

    // Starts orn6emu.exe with `arguments` unless an emulator already answers,
    // and waits until it does. The program is looked for beside the calling
    // program, then in ..\emu.
    bool Start(const std::wstring& arguments = L"--empty", DWORD waitMs = 15000);
    // Asks the emulator to stop and waits until its process has ended; false,
    // with the reason in LastReply, when it does not end within waitMs.
    bool Stop(DWORD waitMs = 10000);
    bool IsRunning();

    // Sends one command line; returns the whole reply ("ok\n..." or "error: ...").
    std::wstring Command(const std::wstring& line);
    // Sends one command; true when the reply starts with "ok".
    bool Run(const std::wstring& line);
    const std::wstring& LastReply() const { return m_lastReply; }

    bool AddUnit(const std::wstring& settings) { return Run(L"add " + settings); }
    bool RemoveUnit(const std::wstring& id) { return Run(L"remove " + Quote(id)); }
    bool Plug(const std::wstring& id) { return Run(L"plug " + Quote(id)); }
    bool Unplug(const std::wstring& id) { return Run(L"unplug " + Quote(id)); }
    bool Set(const std::wstring& id, const std::wstring& settings) { return Run(L"set " + Quote(id) + L" " + settings); }
    bool Fault(const std::wstring& id, const std::wstring& faults) { return Run(L"fault " + Quote(id) + L" " + faults); }
    bool ClearFaults(const std::wstring& id) { return Run(L"clear " + Quote(id)); }
    bool Reset() { return Run(L"reset"); }
    // The unit's counters by name; empty when the unit is unknown.
    std::map<std::wstring, std::uint64_t> Statistics(const std::wstring& id, bool reset = false);
    // The unit's control path as the emulator serves it; empty when unknown.
    std::wstring ControlPath(const std::wstring& id);

    // Closes the connection this client keeps between commands; the next command opens a new one.
    void Disconnect();

    static std::wstring Quote(const std::wstring& text) { return L"\"" + text + L"\""; }

private:
    HANDLE Connection();

    HANDLE m_pipe = INVALID_HANDLE_VALUE;
    std::wstring m_lastReply;
};
