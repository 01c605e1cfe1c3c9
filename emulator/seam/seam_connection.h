// One handle that the emulator seam handed out: a pipe connection to the unit
// emulator service, plus what the handle holds in the calling process (the
// mapped rings and the requests left pending).
#pragma once

#include "sync/unique_handle.h"

#include <windows.h>

#include <mutex>
#include <vector>

namespace DeviceIo {

class CSeamConnection {
public:
    // `pipe`: a connection to the service opened for overlapped I/O, owned from now on.
    CSeamConnection(HANDLE pipe, bool overlapped);
    CSeamConnection(const CSeamConnection&) = delete;
    CSeamConnection& operator=(const CSeamConnection&) = delete;
    ~CSeamConnection();

    // Opens the unit at `path` on this connection: 0 or the Win32 error.
    DWORD Open(const wchar_t* path);
    // Ends the handle as the kernel does when the last handle of a file closes:
    // a request blocked in another thread ends with ERROR_OPERATION_ABORTED, and
    // the service has ended what the handle set up before this returns.
    void Close();

    BOOL Control(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize,
                 LPDWORD bytesReturned, LPOVERLAPPED overlapped);
    BOOL PowerState(BOOL* on);
    // Completes the request of `overlapped` (every one when null) left pending
    // with ERROR_OPERATION_ABORTED; false when there was none. Requests the
    // service marked uncancellable stay pending.
    bool CancelPending(LPOVERLAPPED overlapped = nullptr);

private:
    // One message out and its reply in, under m_lock: 0, ERROR_OPERATION_ABORTED
    // when the handle was closed meanwhile (and `abortable`), else the pipe's error.
    DWORD Exchange(const void* message, DWORD size, std::vector<unsigned char>& reply, bool abortable = true);
    // Waits for the overlapped pipe operation just started: 0 or its error.
    DWORD Finish(BOOL started, DWORD& bytes, bool abortable);
    bool MapRings(const void* mappingInfo);
    void UnmapRings();
    BOOL Complete(DWORD error, DWORD bytes, LPDWORD bytesReturned, LPOVERLAPPED overlapped);

    HANDLE m_pipe;
    bool m_overlapped;
    CUniqueHandle m_closed; // set by Close
    std::mutex m_lock;      // one exchange at a time on the pipe; guards m_io
    CUniqueHandle m_ioEvent;
    OVERLAPPED m_io{};
    void* m_ringView = nullptr;
    std::mutex m_pendingLock;
    std::vector<LPOVERLAPPED> m_pending;
};

// Status values kept in OVERLAPPED::Internal, as the kernel keeps an NTSTATUS there.
ULONG_PTR EncodeCompletion(DWORD error);
DWORD DecodeCompletion(ULONG_PTR internal);
inline constexpr ULONG_PTR kStatusPending = 0x103;

} // namespace DeviceIo
