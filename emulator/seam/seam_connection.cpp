/*
 * Makes one pipe connection behave like a device handle. Open, Control, PowerState and Close each
 * send one message through Exchange and wait for its reply under m_lock, so round trips never mix.
 * Open has to come first, because the first message tells the service what the connection is. The
 * pipe's own I/O is overlapped so that Close can break off a waiting exchange through m_closed.
 * Requests the service leaves pending stay in m_pending, under a lock of their own, until
 * CancelPending ends them.
 */
#include "seam/seam_connection.h"

#include "device/wire_protocol.h"
#include "protocol/pipe_messages.h"
#include "protocol/pipe_protocol.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace DeviceIo {

namespace {
// Failure statuses carry the Win32 error in the low bits of a customer-defined
// error status, so they never equal STATUS_PENDING.
constexpr ULONG_PTR kErrorStatusBase = 0xE0000000u;
} // namespace

// ERROR_OPERATION_ABORTED, 995 or 0x3E3, becomes 0xE00003E3, and DecodeCompletion masks the top
// bits off again. Success stays 0 both ways.
ULONG_PTR EncodeCompletion(DWORD error) { return error == 0 ? 0 : (kErrorStatusBase | error); }

DWORD DecodeCompletion(ULONG_PTR internal) {
    return internal == 0 ? 0 : static_cast<DWORD>(internal & ~kErrorStatusBase);
}

// Takes ownership of the pipe, which the destructor closes. `overlapped` is what the caller asked
// for, not how the pipe was opened. Both events are manual-reset, so m_closed, once set, ends
// every later abortable wait too. Exchange checks whether the events could be created.
CSeamConnection::CSeamConnection(HANDLE pipe, bool overlapped)
    : m_pipe(pipe), m_overlapped(overlapped), m_closed(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_ioEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    m_io.hEvent = m_ioEvent.Get();
}

CSeamConnection::~CSeamConnection() {
    // Completes what is still pending as aborted, so that threads waiting on those events wake up.
    CancelPending();
    UnmapRings();
    ::CloseHandle(m_pipe);
}

// Turns the direct result of a WriteFile or ReadFile on m_io into an error code and a byte count.
// `started` must come straight from that call, since the last error is read here first.
DWORD CSeamConnection::Finish(BOOL started, DWORD& bytes, bool abortable) {
    const DWORD error = started ? 0 : GetLastError();
    bytes = 0;
    if (error == ERROR_IO_PENDING) {
        // When both events are set, the wait reports the lower index, so a finished transfer wins
        // over the close.
        const HANDLE waits[] = {m_ioEvent.Get(), m_closed.Get()};
        // After cancelling, the transfer is waited for until it has really ended: until then the
        // system may still use m_io and the caller's buffer.
        if (WaitForMultipleObjects(abortable ? 2 : 1, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
            ::CancelIoEx(m_pipe, &m_io);
            ::GetOverlappedResult(m_pipe, &m_io, &bytes, TRUE);
            return ERROR_OPERATION_ABORTED;
        }
    } else if (error != 0 && error != ERROR_MORE_DATA) {
        return error;
    }
    // Also reached with ERROR_MORE_DATA, which this call reports again together with the bytes
    // already read.
    return ::GetOverlappedResult(m_pipe, &m_io, &bytes, FALSE) ? 0 : GetLastError();
}

// The caller holds m_lock: a reply is matched to its request by order alone, and m_io serves one
// transfer at a time.
DWORD CSeamConnection::Exchange(const void* message, DWORD size, std::vector<unsigned char>& reply, bool abortable) {
    if (!m_ioEvent || !m_closed) {
        return ERROR_NO_SYSTEM_RESOURCES;
    }
    DWORD bytes = 0;
    ResetEvent(m_ioEvent.Get());
    DWORD error = Finish(::WriteFile(m_pipe, message, size, nullptr, &m_io), bytes, abortable);
    if (error == 0 && bytes != size) {
        error = ERROR_BROKEN_PIPE;
    }
    reply.resize(4096);
    DWORD total = 0;
    while (error == 0) {
        ResetEvent(m_ioEvent.Get());
        error = Finish(::ReadFile(m_pipe, reply.data() + total, static_cast<DWORD>(reply.size()) - total, nullptr, &m_io),
                       bytes, abortable);
        total += bytes;
        if (error == 0) {
            reply.resize(total);
            return 0;
        }
        // A reply of 6000 bytes fills the first 4096, the buffer doubles to 8192, and the next
        // read appends 1904 at `total`. Clearing the error keeps the loop going.
        if (error == ERROR_MORE_DATA) {
            reply.resize(reply.size() * 2);
            error = 0;
        }
    }
    // No part of a reply survives a failure.
    reply.clear();
    return error;
}

DWORD CSeamConnection::Open(const wchar_t* path) {
    using namespace EmuProtocol;
    OPEN_MESSAGE open{};
    open.kind = kOpenDevice;
    // The structure starts zeroed and its last character is never written, so the path stays
    // terminated.
    std::wcsncpy(open.path, path, MAX_PATH - 1);
    open.flags = m_overlapped ? kOpenOverlapped : 0;
    std::vector<unsigned char> reply;
    std::lock_guard<std::mutex> guard(m_lock);
    if (Exchange(&open, sizeof(open), reply) != 0 || reply.size() < sizeof(OPEN_REPLY)) {
        // Dropped before it answered: it had no room for another connection in time.
        return ERROR_NO_SYSTEM_RESOURCES;
    }
    OPEN_REPLY answer;
    std::memcpy(&answer, reply.data(), sizeof(answer));
    return answer.error;
}

void CSeamConnection::Close() {
    // Set before m_lock is taken: a thread waiting for a reply holds that lock, and this event
    // makes it give up and release it. In the other order Close would wait as long as that request
    // does.
    SetEvent(m_closed.Get());
    std::lock_guard<std::mutex> guard(m_lock);
    const std::uint32_t close = EmuProtocol::kCloseHandle;
    // This exchange is not abortable, because m_closed is already set and would break it off at
    // once.
    std::vector<unsigned char> reply;
    // The answer comes once the service has ended the handle; a service that is
    // gone has ended it too.
    Exchange(&close, sizeof(close), reply, false);
}

BOOL CSeamConnection::Control(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize,
                              LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
    using namespace EmuProtocol;
    if ((inputSize != 0 && input == nullptr) || (outputSize != 0 && output == nullptr) ||
        inputSize > kMaxPayload || outputSize > kMaxPayload) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A signal left from an earlier request would otherwise look like the completion of this one.
    if (m_overlapped && overlapped != nullptr && overlapped->hEvent != nullptr) {
        ResetEvent(overlapped->hEvent);
    }

    std::vector<unsigned char> message(sizeof(REQUEST_MESSAGE) + inputSize);
    REQUEST_MESSAGE header{kRequest, code, inputSize, outputSize};
    std::memcpy(message.data(), &header, sizeof(header));
    if (inputSize != 0) {
        std::memcpy(message.data() + sizeof(header), input, inputSize);
    }

    std::vector<unsigned char> reply;
    {
        // Held only for the round trip, so a request left pending does not block the next one on
        // this handle.
        std::lock_guard<std::mutex> guard(m_lock);
        const DWORD error = Exchange(message.data(), static_cast<DWORD>(message.size()), reply);
        if (error == ERROR_OPERATION_ABORTED) {
            // Closed while it waited, as the kernel cancels what a closed handle left.
            return Complete(error, 0, bytesReturned, overlapped);
        }
        if (error != 0 || reply.size() < sizeof(REQUEST_REPLY)) {
            // The service is gone, and with it the unit.
            return Complete(ERROR_DEVICE_REMOVED, 0, bytesReturned, overlapped);
        }
    }
    REQUEST_REPLY answer;
    std::memcpy(&answer, reply.data(), sizeof(answer));

    // Only a request on an overlapped handle is answered as pending: the service
    // holds the answer to a synchronous one until the request ends.
    if (IsPending(answer.error)) {
        if (overlapped != nullptr) {
            // Marked pending before it enters the list, so that a cancellation from another thread
            // is not overwritten.
            overlapped->Internal = kStatusPending;
            overlapped->InternalHigh = 0;
            // An uncancellable request stays out of the list, so CancelPending never finds it and
            // it remains pending.
            if (answer.error == kPending) {
                std::lock_guard<std::mutex> guard(m_pendingLock);
                m_pending.push_back(overlapped);
            }
        }
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }

    // Copies the least of what the service claims, what the caller has room for and what arrived:
    // 64 claimed and received with room for 32 copies 32.
    const DWORD bytes = std::min<DWORD>({answer.bytesReturned, outputSize,
                                        static_cast<DWORD>(reply.size() - sizeof(REQUEST_REPLY))});
    if (bytes != 0) {
        std::memcpy(output, reply.data() + sizeof(REQUEST_REPLY), bytes);
    }
    DWORD error = answer.error;
    if (answer.hasMapping != 0 && error == 0) {
        if (!MapRings(&answer.mapping) || outputSize < sizeof(RING_POINTERS)) {
            error = ERROR_NOT_ENOUGH_MEMORY;
        } else {
            RING_POINTERS rings{};
            // The service sends offsets and the caller needs addresses in its own process: with
            // the view at 0x10000, offsets 0 and 0x1000 become 0x10000 and 0x11000. They overwrite
            // the start of the output copied above.
            auto* base = static_cast<unsigned char*>(m_ringView);
            rings.inputRing = reinterpret_cast<std::uint64_t>(base + answer.mapping.inputOffset);
            rings.outputRing = reinterpret_cast<std::uint64_t>(base + answer.mapping.outputOffset);
            std::memcpy(output, &rings, sizeof(rings));
        }
    }
    // The view goes only after the service has agreed to the release; ring pointers handed out
    // earlier are invalid from here on.
    if (code == IOCTL_ASIO_RELEASE_BUFFERS && error == 0) {
        UnmapRings();
    }
    return Complete(error, bytes, bytesReturned, overlapped);
}

BOOL CSeamConnection::Complete(DWORD error, DWORD bytes, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
    if (bytesReturned != nullptr) {
        *bytesReturned = bytes;
    }
    // On a synchronous handle the OVERLAPPED is left untouched. Otherwise the event comes last, so
    // that a woken waiter finds both fields filled.
    if (m_overlapped && overlapped != nullptr) {
        overlapped->Internal = EncodeCompletion(error);
        overlapped->InternalHigh = bytes;
        if (overlapped->hEvent != nullptr) {
            SetEvent(overlapped->hEvent);
        }
    }
    // Set after SetEvent, which could change the last error.
    if (error != 0) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL CSeamConnection::PowerState(BOOL* on) {
    using namespace EmuProtocol;
    if (on == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    POWER_QUERY query{kPowerQuery};
    std::vector<unsigned char> reply;
    {
        // Shares the pipe with Control, so the query waits while another thread's request is
        // awaiting its reply.
        std::lock_guard<std::mutex> guard(m_lock);
        if (Exchange(&query, sizeof(query), reply) != 0 || reply.size() < sizeof(POWER_REPLY)) {
            SetLastError(ERROR_DEVICE_REMOVED);
            return FALSE;
        }
    }
    POWER_REPLY answer;
    std::memcpy(&answer, reply.data(), sizeof(answer));
    if (answer.error != 0) {
        SetLastError(answer.error);
        return FALSE;
    }
    *on = answer.on != 0 ? TRUE : FALSE;
    return TRUE;
}

// Ends the given request, or every listed one for null, without a message to the service. Removing
// the entry keeps a request from being completed twice; false tells the caller that nothing
// matched.
bool CSeamConnection::CancelPending(LPOVERLAPPED overlapped) {
    std::lock_guard<std::mutex> guard(m_pendingLock);
    bool cancelled = false;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (overlapped != nullptr && *it != overlapped) {
            ++it;
            continue;
        }
        (*it)->InternalHigh = 0;
        (*it)->Internal = EncodeCompletion(ERROR_OPERATION_ABORTED);
        if ((*it)->hEvent != nullptr) {
            SetEvent((*it)->hEvent);
        }
        it = m_pending.erase(it);
        cancelled = true;
    }
    return cancelled;
}

bool CSeamConnection::MapRings(const void* mappingInfo) {
    EmuProtocol::RING_MAPPING mapping;
    std::memcpy(&mapping, mappingInfo, sizeof(mapping));
    // The service put this handle into this process's handle table for this view alone.
    const CUniqueHandle section(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(mapping.section)));
    if (!section) {
        return false;
    }
    // A mapped view keeps its section alive, so the handle is not needed beyond this function.
    void* view =
        MapViewOfFile(section.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(mapping.size));
    if (view == nullptr) {
        return false;
    }
    // The old view is dropped only once the new one exists, so a failed mapping leaves the earlier
    // rings in place.
    UnmapRings();
    m_ringView = view;
    return true;
}

void CSeamConnection::UnmapRings() {
    if (m_ringView != nullptr) {
        UnmapViewOfFile(m_ringView);
        // Cleared so that a release, a new mapping and the destructor can each call this without
        // unmapping twice.
        m_ringView = nullptr;
    }
}

} // namespace DeviceIo
