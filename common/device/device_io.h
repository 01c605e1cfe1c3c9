// The device I/O seam: the only calls through which the user-mode side reaches a
// unit's control path. The shipped driver and panel link the kernel
// implementation (plain kernel32); the emulator variants link one that talks to
// the unit emulator. Parameters and results are those of the kernel32 calls of
// the same names, GetLastError included.
#pragma once

#include <windows.h>

namespace DeviceIo {

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);

BOOL DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped);

BOOL GetOverlappedResult(HANDLE device, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait);

BOOL CancelIoEx(HANDLE device, LPOVERLAPPED overlapped);

BOOL GetDevicePowerState(HANDLE device, BOOL* on);

BOOL CloseHandle(HANDLE device);

} // namespace DeviceIo
