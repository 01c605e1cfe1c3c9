// One instance of the service's pipe: it listens for a client, then carries
// that client's messages. Every wait is overlapped and also ends when the
// service's stop event is set, so no client can hold a serving thread when
// the service stops.
#pragma once

#include "sync/unique_handle.h"

#include <windows.h>

#include <memory>
#include <vector>

namespace Emu {

class CPipeInstance {
public:
    enum class ERead { Message, TooLong, Broken, Stopped };

    // A new listening instance; null when it cannot be created (`first`:
    // fails when another emulator owns the pipe).
    static std::unique_ptr<CPipeInstance> Create(bool first, HANDLE stopEvent);
    CPipeInstance(const CPipeInstance&) = delete;
    CPipeInstance& operator=(const CPipeInstance&) = delete;
    ~CPipeInstance();

    // Waits for a client; false when none came (stopped, or it left at once).
    bool WaitForClient();
    // Ends the connection with the current client; the instance can listen again.
    void Drop();

    // Reads one whole message of at most EmuProtocol::kMaxMessage bytes. A longer
    // one is drained (so the writer is not left blocked) and reported TooLong.
    // Stopped also when no message came within waitMs.
    ERead Read(std::vector<unsigned char>& message, DWORD waitMs = INFINITE);
    bool Write(const void* data, DWORD size);
    // Waits up to waitMs for the client to close its end, so that it reads the
    // last reply before the instance goes.
    void AwaitHangUp(DWORD waitMs);
    // Waits for `event` while the client waits for a reply: true when the event
    // was set; false when the client hung up, sent a message (which it may not
    // while it waits, and which is lost) or the service stops.
    bool AwaitEvent(HANDLE event);
    // The process at the other end, as a kernel driver knows the caller.
    bool ClientProcessId(DWORD& processId) const;

private:
    CPipeInstance(HANDLE pipe, HANDLE stopEvent);
    // The OVERLAPPED of the next operation, its event reset.
    LPOVERLAPPED Begin();
    // Completes the overlapped operation just started: 0, its error, or
    // ERROR_OPERATION_ABORTED when the stop event ended the wait.
    DWORD Finish(BOOL started, DWORD& bytes, DWORD waitMs = INFINITE, bool stoppable = true);

    HANDLE m_pipe;
    HANDLE m_stopEvent; // the service's
    CUniqueHandle m_event;
    OVERLAPPED m_overlapped{};
};

} // namespace Emu
