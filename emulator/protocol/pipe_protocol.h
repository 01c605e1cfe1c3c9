// Messages between the unit emulator service and its clients.
//
// Every connection is one instance of a message-mode named pipe. Its first
// message says what the connection is: a handle on a unit's control path
// (kind kOpenDevice) or a command channel for people and tests (kind
// kControl). Device connections then carry one binary request per message and
// one reply per request; command connections carry one UTF-8 command line per
// message and one UTF-8 reply.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace EmuProtocol {

inline constexpr wchar_t kPipeName[] = L"\\\\.\\pipe\\orn6emu.service";

// Largest input or output of one request.
inline constexpr DWORD kMaxPayload = 128 * 1024;
inline constexpr DWORD kPipeBufferSize = 64 * 1024;

// Connections the service serves at once. One more client finds the pipe busy
// and waits; the service drops it when no connection ends in time.
inline constexpr DWORD kMaxConnections = 64;
// A connection whose first message has not arrived this long after it was made
// is dropped, so that silent clients cannot hold every connection.
inline constexpr DWORD kFirstMessageWaitMs = 3000;

enum MessageKind : std::uint32_t {
    kOpenDevice = 0x4F50454E,
    kControl = 0x43544C20,
    kRequest = 0x52455120,
    kPowerQuery = 0x50575220,
    // Closes the handle: the service ends what it set up, then answers with the
    // same four bytes, so that the close is done when CloseHandle returns, as
    // the kernel's cleanup of a handle is.
    kCloseHandle = 0x434C4F53,
};

// Win32 error the service reports for a request it leaves pending.
inline constexpr std::uint32_t kPending = ERROR_IO_PENDING;
// A request left pending that no cancellation ends, as a wedged kernel driver would.
inline constexpr std::uint32_t kPendingUncancellable = 0x20000000u | ERROR_IO_PENDING;

inline constexpr bool IsPending(std::uint32_t error) { return error == kPending || error == kPendingUncancellable; }

#pragma pack(push, 1)

// OPEN_MESSAGE flags.
inline constexpr std::uint32_t kOpenOverlapped = 1; // the handle was opened with FILE_FLAG_OVERLAPPED

struct OPEN_MESSAGE {
    std::uint32_t kind; // kOpenDevice
    wchar_t path[MAX_PATH];
    // kOpenOverlapped, or 0 for a synchronous handle: the service holds the reply
    // to a request it leaves pending until the request can end, as the kernel
    // blocks a synchronous caller.
    std::uint32_t flags;
};

struct OPEN_REPLY {
    std::uint32_t error; // 0 or a Win32 error
};

struct REQUEST_MESSAGE {
    std::uint32_t kind; // kRequest
    std::uint32_t code;
    std::uint32_t inputSize;
    std::uint32_t outputSize;
    // inputSize bytes of input follow.
};

// Where the rings of a prepared stream live: a section without a name holding
// the input ring at inputOffset and the output ring at outputOffset, handed to
// the client process alone as a handle in its own handle table (which the
// client closes once it has mapped the view).
struct RING_MAPPING {
    std::uint64_t section;
    std::uint64_t size;
    std::uint32_t inputOffset;
    std::uint32_t outputOffset;
};

struct REQUEST_REPLY {
    std::uint32_t error; // 0, a Win32 error, kPending or kPendingUncancellable (overlapped handles only)
    std::uint32_t bytesReturned;
    std::uint32_t hasMapping; // nonzero after a successful IOCTL_ASIO_PREPARE_BUFFERS
    RING_MAPPING mapping;
    // bytesReturned bytes of output follow.
};

struct POWER_QUERY {
    std::uint32_t kind; // kPowerQuery
};

struct POWER_REPLY {
    std::uint32_t error;
    std::uint32_t on;
};

#pragma pack(pop)

// Largest message the service reads: a request with kMaxPayload bytes of input;
// command lines are bounded the same. It drops a client that sends more.
inline constexpr DWORD kMaxMessage = sizeof(REQUEST_MESSAGE) + kMaxPayload;

} // namespace EmuProtocol
