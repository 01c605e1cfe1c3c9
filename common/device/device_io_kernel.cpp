// The device I/O seam as the shipped binaries link it: straight to kernel32.
#include "device/device_io.h"

namespace DeviceIo {

// Forwards each call of the seam unchanged to the kernel32 function of the same name. The leading
// :: selects the global function; without it the name would resolve to the DeviceIo function
// itself and the call would recurse without end. Nothing runs between the kernel32 call and the
// return, so the last error reaches the caller as kernel32 left it.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
    return ::CreateFileW(fileName, desiredAccess, shareMode, security, creationDisposition, flagsAndAttributes,
                         templateFile);
}

BOOL DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
    return ::DeviceIoControl(device, controlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, bytesReturned,
                             overlapped);
}

BOOL GetOverlappedResult(HANDLE device, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait) {
    return ::GetOverlappedResult(device, overlapped, bytesTransferred, wait);
}

BOOL CancelIoEx(HANDLE device, LPOVERLAPPED overlapped) { return ::CancelIoEx(device, overlapped); }

BOOL GetDevicePowerState(HANDLE device, BOOL* on) { return ::GetDevicePowerState(device, on); }

BOOL CloseHandle(HANDLE device) { return ::CloseHandle(device); }

} // namespace DeviceIo
