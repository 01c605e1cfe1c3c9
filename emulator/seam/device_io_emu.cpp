// The device I/O seam as the emulator variants link it: every handle on a
// unit's control path is a connection to the unit emulator service.
#include "device/device_io.h"

#include "protocol/pipe_messages.h"
#include "seam/seam_connection.h"

#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>

namespace DeviceIo {

namespace {

constexpr DWORD kConnectWaitMs = 2000;

std::mutex g_handlesLock;
std::map<HANDLE, std::shared_ptr<CSeamConnection>> g_handles;

std::shared_ptr<CSeamConnection> FindConnection(HANDLE device) {
    std::lock_guard<std::mutex> guard(g_handlesLock);
    auto found = g_handles.find(device);
    return found == g_handles.end() ? nullptr : found->second;
}

} // namespace

HANDLE CreateFileW(LPCWSTR fileName, DWORD /*desiredAccess*/, DWORD /*shareMode*/,
                   LPSECURITY_ATTRIBUTES /*security*/, DWORD /*creationDisposition*/, DWORD flagsAndAttributes,
                   HANDLE /*templateFile*/) {
    using namespace EmuProtocol;
    if (fileName == nullptr || std::wcslen(fileName) >= MAX_PATH) {
        SetLastError(fileName == nullptr ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The connection itself is overlapped whatever the caller asked for, so that
    // closing the handle ends a request another thread waits for.
    HANDLE pipe = ConnectToService(kConnectWaitMs, FILE_FLAG_OVERLAPPED);
    if (pipe == INVALID_HANDLE_VALUE) {
        // No emulator running: no unit behind any path. A service that stays
        // busy serves as many handles as it can, as a driver out of resources.
        SetLastError(GetLastError() == ERROR_PIPE_BUSY ? ERROR_NO_SYSTEM_RESOURCES : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto connection = std::make_shared<CSeamConnection>(pipe, (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0);
    const DWORD error = connection->Open(fileName);
    if (error != 0) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    std::lock_guard<std::mutex> guard(g_handlesLock);
    g_handles[pipe] = connection;
    SetLastError(0);
    return pipe;
}

BOOL DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
    auto connection = FindConnection(device);
    if (!connection) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return connection->Control(controlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, bytesReturned,
                               overlapped);
}

BOOL GetOverlappedResult(HANDLE device, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait) {
    if (!FindConnection(device) || overlapped == nullptr || bytesTransferred == nullptr) {
        SetLastError(overlapped == nullptr || bytesTransferred == nullptr ? ERROR_INVALID_PARAMETER
                                                                          : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (overlapped->Internal == kStatusPending) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        if (overlapped->hEvent == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        WaitForSingleObject(overlapped->hEvent, INFINITE);
    }
    *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
    const DWORD error = DecodeCompletion(overlapped->Internal);
    if (error != 0) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL CancelIoEx(HANDLE device, LPOVERLAPPED overlapped) {
    auto connection = FindConnection(device);
    if (!connection) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!connection->CancelPending(overlapped)) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

BOOL GetDevicePowerState(HANDLE device, BOOL* on) {
    auto connection = FindConnection(device);
    if (!connection) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return connection->PowerState(on);
}

BOOL CloseHandle(HANDLE device) {
    std::shared_ptr<CSeamConnection> connection;
    {
        std::lock_guard<std::mutex> guard(g_handlesLock);
        auto found = g_handles.find(device);
        if (found == g_handles.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        connection = std::move(found->second);
        g_handles.erase(found);
    }
    connection->Close();
    // The last reference closes the pipe.
    return TRUE;
}

} // namespace DeviceIo
