/*
 * Finds, starts and stops the emulator process and sends it text commands over a named pipe.
 * Commands go through Command, which keeps one connection in m_pipe between calls and leaves the
 * answer, or an error text of its own, in m_lastReply. Statistics and ControlPath then pick their
 * values out of that text. Neither field is locked, so one client object serves one thread at a
 * time.
 */
#include "client/emulator_client.h"

#include "protocol/pipe_messages.h"
#include "protocol/pipe_protocol.h"
#include "sync/unique_handle.h"

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::wstring ProgramDirectory() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory(path, length);
    // The trailing separator stays, so a file name can be appended directly: C:\tools\a.exe gives
    // C:\tools\. Without a separator, npos + 1 wraps to 0 and the result is empty.
    return directory.substr(0, directory.find_last_of(L"\\/") + 1);
}

std::wstring FindEmulator() {
    const std::wstring directory = ProgramDirectory();
    for (const wchar_t* candidate : {L"orn6emu.exe", L"..\\emu\\orn6emu.exe"}) {
        const std::wstring path = directory + candidate;
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            return path;
        }
    }
    return {};
}

// Value of `key="..."` or `key=...` in one line of a listing.
std::wstring FieldOf(const std::wstring& line, const std::wstring& key) {
    const std::wstring quoted = key + L"=\"";
    auto at = line.find(quoted);
    if (at != std::wstring::npos) {
        const auto start = at + quoted.size();
        // With key id and the line id="u1", start is 4 and the closing quote is at 6, which gives
        // u1. Without a closing quote the value runs to the end of the line.
        return line.substr(start, line.find(L'"', start) - start);
    }
    return {};
}

} // namespace

CEmulatorClient::~CEmulatorClient() { Disconnect(); }

HANDLE CEmulatorClient::Connection() {
    if (m_pipe == INVALID_HANDLE_VALUE) {
        // The 2000 ms only bound the wait for a busy pipe; with no emulator the call fails at
        // once. A failure leaves m_pipe invalid, so the next call tries again.
        m_pipe = EmuProtocol::ConnectToService(2000);
    }
    return m_pipe;
}

void CEmulatorClient::Disconnect() {
    if (m_pipe != INVALID_HANDLE_VALUE) {
        CloseHandle(m_pipe);
        m_pipe = INVALID_HANDLE_VALUE;
    }
}

std::wstring CEmulatorClient::Command(const std::wstring& line) {
    const std::string text = EmuProtocol::ToUtf8(line);
    // The kind comes first, then the text without a terminator: "ping" makes 4 + 4 = 8 bytes. As
    // each message carries its kind, the same buffer can open a new connection on the second
    // attempt.
    std::vector<unsigned char> message(sizeof(std::uint32_t) + text.size());
    const std::uint32_t kind = EmuProtocol::kControl;
    std::memcpy(message.data(), &kind, sizeof(kind));
    std::memcpy(message.data() + sizeof(kind), text.data(), text.size());
    // A connection left over from a stopped emulator fails once; retry on a new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        HANDLE pipe = Connection();
        std::vector<unsigned char> reply;
        if (pipe != INVALID_HANDLE_VALUE &&
            EmuProtocol::WriteMessage(pipe, message.data(), static_cast<DWORD>(message.size())) &&
            EmuProtocol::ReadMessage(pipe, reply)) {
            // An "error: ..." reply is still an answer, so it is returned and not retried.
            m_lastReply = EmuProtocol::FromUtf8(std::string(reply.begin(), reply.end()));
            return m_lastReply;
        }
        Disconnect();
    }
    m_lastReply = L"error: the emulator does not answer\n";
    return m_lastReply;
}

// A reply shorter than two characters compares unequal, so an empty one counts as failure.
bool CEmulatorClient::Run(const std::wstring& line) { return Command(line).compare(0, 2, L"ok") == 0; }

// The ping replaces LastReply, so read an earlier reply before calling this.
bool CEmulatorClient::IsRunning() { return Run(L"ping"); }

bool CEmulatorClient::Start(const std::wstring& arguments, DWORD waitMs) {
    // An emulator that already answers keeps its own setup; `arguments` are not applied to it.
    if (IsRunning()) {
        return true;
    }
    const std::wstring program = FindEmulator();
    if (program.empty()) {
        m_lastReply = L"error: orn6emu.exe not found\n";
        return false;
    }
    // The quotes keep a program path with blanks one word. CreateProcessW may write into the
    // command line, so it needs this modifiable string.
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // Inherits nothing, so the service does not hold the caller's output open.
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process)) {
        m_lastReply = L"error: cannot start " + program + L"\n";
        return false;
    }
    CloseHandle(process.hThread);
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    bool running = false;
    while (!running && GetTickCount64() < deadline) {
        // The wait doubles as the 20 ms pause between pings and ends early when the process exits.
        if (WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0) {
            // It ended at once: probably another emulator won the pipe.
            running = IsRunning();
            break;
        }
        running = IsRunning();
    }
    CloseHandle(process.hProcess);
    return running;
}

bool CEmulatorClient::Stop(DWORD waitMs) {
    if (!Run(L"stop")) {
        return !IsRunning();
    }
    // The service waits for this connection to close before it stops, so the
    // process at its other end is the one to wait for.
    ULONG serviceId = 0;
    // This must come before Disconnect, because the process ID is asked through m_pipe. Holding
    // the process open also keeps its ID from passing to another process during the wait.
    const CUniqueHandle service(GetNamedPipeServerProcessId(m_pipe, &serviceId)
                                    ? OpenProcess(SYNCHRONIZE, FALSE, serviceId)
                                    : nullptr);
    Disconnect();
    if (!service) {
        m_lastReply = L"error: the emulator's process cannot be watched (error " + std::to_wstring(GetLastError()) +
                      L")\n";
        return false;
    }
    if (WaitForSingleObject(service.Get(), waitMs) != WAIT_OBJECT_0) {
        m_lastReply = L"error: the emulator (process " + std::to_wstring(serviceId) + L") did not end within " +
                      std::to_wstring(waitMs) + L" ms of stop\n";
        return false;
    }
    return true;
}

std::map<std::wstring, std::uint64_t> CEmulatorClient::Statistics(const std::wstring& id, bool reset) {
    std::map<std::wstring, std::uint64_t> counters;
    if (!Run(L"stats " + Quote(id) + (reset ? L" reset" : L""))) {
        return counters;
    }
    // Skips the "ok" line. In "ok\na=12\n" the first counter starts at 3, its line ends at 7, and
    // the next start, 8, ends the loop. Without a line break, npos + 1 gives 0 and the "ok" line
    // is dropped for having no '='.
    std::size_t start = m_lastReply.find(L'\n') + 1;
    while (start < m_lastReply.size()) {
        const auto end = m_lastReply.find(L'\n', start);
        const std::wstring line = m_lastReply.substr(start, end - start);
        const auto equals = line.find(L'=');
        if (equals != std::wstring::npos) {
            counters[line.substr(0, equals)] = std::wcstoull(line.c_str() + equals + 1, nullptr, 10);
        }
        start = end == std::wstring::npos ? m_lastReply.size() : end + 1;
    }
    return counters;
}

std::wstring CEmulatorClient::ControlPath(const std::wstring& id) {
    if (!Run(L"list")) {
        return {};
    }
    std::size_t start = 0;
    while (start < m_lastReply.size()) {
        const auto end = m_lastReply.find(L'\n', start);
        const std::wstring line = m_lastReply.substr(start, end - start);
        // Upper and lower case count as equal, whatever the user's locale. The first matching line
        // decides.
        if (CompareStringOrdinal(FieldOf(line, L"id").c_str(), -1, id.c_str(), -1, TRUE) == CSTR_EQUAL) {
            return FieldOf(line, L"path");
        }
        start = end == std::wstring::npos ? m_lastReply.size() : end + 1;
    }
    return {};
}
