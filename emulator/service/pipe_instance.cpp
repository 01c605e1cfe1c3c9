/*
 * Serves one end of a message-mode named pipe with overlapped calls that behave like blocking
 * ones. Each operation takes the instance's single OVERLAPPED from Begin, and most are completed
 * by Finish, which waits for the result, the time-out or the stop event. So only one operation may
 * be in flight on an instance at a time. Whoever abandons an operation must cancel it and wait for
 * it to end, because the system may write to the buffer and the OVERLAPPED until then.
 */
#include "service/pipe_instance.h"

#include "protocol/pipe_protocol.h"

#include <algorithm>

namespace Emu {

namespace {
constexpr DWORD kFirstReadSize = 4096;
} // namespace

std::unique_ptr<CPipeInstance> CPipeInstance::Create(bool first, HANDLE stopEvent) {
    using namespace EmuProtocol;
    // One more instance than served connections: the one that listens.
    HANDLE pipe = CreateNamedPipeW(kPipeName,
                                   PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, kMaxConnections + 1,
                                   kPipeBufferSize, kPipeBufferSize, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    // The instance owns the pipe from here on, so the return below closes it through the
    // destructor.
    std::unique_ptr<CPipeInstance> instance(new CPipeInstance(pipe, stopEvent));
    if (!instance->m_event) {
        return nullptr;
    }
    return instance;
}

// The event is manual-reset: it has to stay signalled after a wait has seen it, because
// GetOverlappedResult may wait on it again. The stop event belongs to the service and is not
// closed here.
CPipeInstance::CPipeInstance(HANDLE pipe, HANDLE stopEvent)
    : m_pipe(pipe), m_stopEvent(stopEvent), m_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    m_overlapped.hEvent = m_event.Get();
}

CPipeInstance::~CPipeInstance() { CloseHandle(m_pipe); }

LPOVERLAPPED CPipeInstance::Begin() {
    ResetEvent(m_event.Get());
    m_overlapped.Internal = 0;
    m_overlapped.InternalHigh = 0;
    return &m_overlapped;
}

// `started` is the result of the call just made, and nothing may change the last error in between.
// ERROR_MORE_DATA means that the buffer is full and the message goes on, so it falls through to
// GetOverlappedResult, which supplies the byte count and the same error.
DWORD CPipeInstance::Finish(BOOL started, DWORD& bytes, DWORD waitMs, bool stoppable) {
    bytes = 0;
    if (!started) {
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING && error != ERROR_MORE_DATA) {
            return error;
        }
        if (error == ERROR_IO_PENDING) {
            const HANDLE waits[] = {m_event.Get(), m_stopEvent};
            if (WaitForMultipleObjects(stoppable ? 2 : 1, waits, FALSE, waitMs) != WAIT_OBJECT_0) {
                CancelIoEx(m_pipe, &m_overlapped);
                // Waits until the cancelled operation has really ended, since the caller's buffer
                // may go out of scope right after the return.
                GetOverlappedResult(m_pipe, &m_overlapped, &bytes, TRUE);
                return ERROR_OPERATION_ABORTED;
            }
        }
    }
    return GetOverlappedResult(m_pipe, &m_overlapped, &bytes, FALSE) ? 0 : GetLastError();
}

bool CPipeInstance::WaitForClient() {
    const BOOL started = ConnectNamedPipe(m_pipe, Begin());
    if (!started && GetLastError() == ERROR_PIPE_CONNECTED) {
        return true; // the client came before the call
    }
    DWORD bytes = 0;
    return Finish(started, bytes) == 0;
}

void CPipeInstance::Drop() { DisconnectNamedPipe(m_pipe); }

// The buffer starts at 4096 bytes and doubles up to kMaxMessage while ERROR_MORE_DATA says the
// message goes on: 10000 bytes arrive as 4096, 4096 and 1808, with the buffer growing to 8192 and
// then 16384 if the limit allows. After TooLong the vector holds only a tail of the message and
// must not be used.
CPipeInstance::ERead CPipeInstance::Read(std::vector<unsigned char>& message, DWORD waitMs) {
    using EmuProtocol::kMaxMessage;
    message.resize(kFirstReadSize);
    DWORD total = 0;
    bool tooLong = false;
    for (;;) {
        DWORD read = 0;
        const DWORD error =
            Finish(ReadFile(m_pipe, message.data() + total, static_cast<DWORD>(message.size()) - total, nullptr, Begin()),
                   read, waitMs);
        total += read;
        if (error == 0) {
            message.resize(total);
            return tooLong ? ERead::TooLong : ERead::Message;
        }
        if (error != ERROR_MORE_DATA) {
            message.clear();
            return error == ERROR_OPERATION_ABORTED ? ERead::Stopped : ERead::Broken;
        }
        if (total < kMaxMessage) {
            message.resize(std::min<std::size_t>(message.size() * 2, kMaxMessage));
        } else {
            // More than any client may send: read the rest into the same buffer, keep nothing.
            tooLong = true;
            total = 0;
        }
    }
}

bool CPipeInstance::Write(const void* data, DWORD size) {
    DWORD written = 0;
    return Finish(WriteFile(m_pipe, data, size, nullptr, Begin()), written) == 0 && written == size;
}

void CPipeInstance::AwaitHangUp(DWORD waitMs) {
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    unsigned char scratch[256];
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            return;
        }
        DWORD read = 0;
        // Not stoppable, so a stopping service still gives the client time to read its reply. Each
        // round waits only for what is left: with 1000 ms in all and a message after 300 ms, the
        // next read gets 700 ms.
        const DWORD error = Finish(ReadFile(m_pipe, scratch, sizeof(scratch), nullptr, Begin()), read,
                                   static_cast<DWORD>(deadline - now), false);
        // Whatever the client still sends is ignored; only its hang-up (or the time-out) ends the wait.
        if (error != 0 && error != ERROR_MORE_DATA) {
            return;
        }
    }
}

bool CPipeInstance::AwaitEvent(HANDLE event) {
    // A read that only a message or the hang-up completes tells either apart from the event.
    unsigned char scratch[1];
    if (ReadFile(m_pipe, scratch, sizeof(scratch), nullptr, Begin()) || GetLastError() != ERROR_IO_PENDING) {
        DWORD bytes = 0;
        GetOverlappedResult(m_pipe, &m_overlapped, &bytes, TRUE);
        return false;
    }
    const HANDLE waits[] = {event, m_event.Get(), m_stopEvent};
    // The lowest signalled index is returned, so `event` wins when the stop event is set as well.
    const DWORD woken = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
    CancelIoEx(m_pipe, &m_overlapped);
    DWORD bytes = 0;
    // The cancel can lose the race against an arriving message or a hang-up. Only a read that
    // ended as aborted proves that the client was still waiting in silence.
    const bool nothingRead = !GetOverlappedResult(m_pipe, &m_overlapped, &bytes, TRUE) &&
                           GetLastError() == ERROR_OPERATION_ABORTED;
    return woken == WAIT_OBJECT_0 && nothingRead;
}

bool CPipeInstance::ClientProcessId(DWORD& processId) const {
    ULONG id = 0;
    if (!GetNamedPipeClientProcessId(m_pipe, &id)) {
        return false;
    }
    processId = id;
    return true;
}

} // namespace Emu
