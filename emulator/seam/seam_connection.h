// One handle that the emulator seam handed out: a pipe connection to the unit
// emulator service, plus what the handle holds in the calling process (the
// mapped rings and the requests left pending).
#pragma once

#include <windows.h>

#include <mutex>
#include <vector>

namespace DeviceIo {

class CSeamConnection {
public:
    CSeamConnection(HANDLE pipe, bool overlapped);
    CSeamConnection(const CSeamConnection&) = delete;
    CSeamConnection& operator=(const CSeamConnection&) = delete;
    ~CSeamConnection();

    HANDLE Pipe() const { return m_pipe; }

    BOOL Control(DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize,
                 LPDWORD bytesReturned, LPOVERLAPPED overlapped);
    BOOL PowerState(BOOL* on);
    // Completes the request of `overlapped` (every one when null) left pending
    // with ERROR_OPERATION_ABORTED; false when there was none. Requests the
    // service marked uncancellable stay pending.
    bool CancelPending(LPOVERLAPPED overlapped = nullptr);

private:
    bool MapRings(const void* mappingInfo);
    void UnmapRings();
    BOOL Complete(DWORD error, DWORD bytes, LPDWORD bytesReturned, LPOVERLAPPED overlapped);

    HANDLE m_pipe;
    bool m_overlapped;
    std::mutex m_lock; // one request at a time on the pipe
    void* m_ringView = nullptr;
    std::mutex m_pendingLock;
    std::vector<LPOVERLAPPED> m_pending;
};

// Status values kept in OVERLAPPED::Internal, as the kernel keeps an NTSTATUS there.
ULONG_PTR EncodeCompletion(DWORD error);
DWORD DecodeCompletion(ULONG_PTR internal);
inline constexpr ULONG_PTR kStatusPending = 0x103;

} // namespace DeviceIo
