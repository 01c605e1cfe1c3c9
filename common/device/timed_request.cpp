#include "device/timed_request.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "device/device_io.h"
#include "trace/trace.h"

namespace {

// {6C0E2D7A-3F0B-4D55-9B77-2F6A1C5E8D41}
constexpr GUID kTraceMessages{0x6c0e2d7a, 0x3f0b, 0x4d55, {0x9b, 0x77, 0x2f, 0x6a, 0x1c, 0x5e, 0x8d, 0x41}};

enum Message : USHORT {
    kNoMemory = 1,
    kTimedOut,
    kLeftToTheDriver,
};

// What the kernel driver reads and writes during one request: owned apart from
// the caller's frame, so that a request it never completes writes nowhere else.
struct CRequestBlock {
    OVERLAPPED overlapped{};
    std::vector<unsigned char> input;
    std::vector<unsigned char> output;
};

// Waits for the request to end, cancelling it at the time limit. True when it
// ended (the OVERLAPPED then holds its outcome); `timedOut` tells whether it
// had to be cancelled.
bool AwaitEnd(HANDLE device, OVERLAPPED& overlapped, bool& timedOut) {
    timedOut = WaitForSingleObject(overlapped.hEvent, kRequestTimeLimitMs) != WAIT_OBJECT_0;
    if (!timedOut) {
        return true;
    }
    DeviceIo::CancelIoEx(device, &overlapped);
    return WaitForSingleObject(overlapped.hEvent, kCancelWaitMs) == WAIT_OBJECT_0;
}

} // namespace

bool SendTimedRequest(const wchar_t* path, DWORD code, const void* input, DWORD inputSize, void* output,
                      DWORD outputSize, DWORD& bytesReturned) {
    bytesReturned = 0;
    std::unique_ptr<CRequestBlock> block(new (std::nothrow) CRequestBlock);
    try {
        if (block) {
            block->input.assign(static_cast<const unsigned char*>(input),
                                static_cast<const unsigned char*>(input) + (input != nullptr ? inputSize : 0));
            block->output.resize(outputSize);
        }
    } catch (const std::bad_alloc&) {
        block.reset();
    }
    if (block) {
        block->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    if (!block || block->overlapped.hEvent == nullptr) {
        Trace(TraceLevel::Error, kTraceMessages, kNoMemory, path, code);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    const HANDLE device = DeviceIo::CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        CloseHandle(block->overlapped.hEvent);
        SetLastError(error);
        return false;
    }
    const BOOL started =
        DeviceIo::DeviceIoControl(device, code, input != nullptr ? block->input.data() : nullptr, inputSize,
                                  output != nullptr ? block->output.data() : nullptr, outputSize, nullptr,
                                  &block->overlapped);
    DWORD error = started ? ERROR_SUCCESS : GetLastError();
    bool timedOut = false;
    if (error == ERROR_IO_PENDING) {
        if (!AwaitEnd(device, block->overlapped, timedOut)) {
            // The kernel driver keeps the request, its block and its event: the
            // few bytes left behind are better than memory it may write into.
            Trace(TraceLevel::Error, kTraceMessages, kLeftToTheDriver, path, code);
            static_cast<void>(block.release());
            DeviceIo::CloseHandle(device);
            SetLastError(ERROR_TIMEOUT);
            return false;
        }
        error = ERROR_SUCCESS;
    }
    // Also a reply that did not fit (ERROR_MORE_DATA) carries bytes.
    if (error == ERROR_SUCCESS || error == ERROR_MORE_DATA) {
        DWORD bytes = 0;
        error = DeviceIo::GetOverlappedResult(device, &block->overlapped, &bytes, FALSE) ? ERROR_SUCCESS
                                                                                          : GetLastError();
        bytesReturned = std::min(bytes, outputSize);
        if (bytesReturned != 0) {
            std::memcpy(output, block->output.data(), bytesReturned);
        }
    }
    DeviceIo::CloseHandle(device);
    CloseHandle(block->overlapped.hEvent);
    if (timedOut && error != ERROR_SUCCESS) {
        Trace(TraceLevel::Error, kTraceMessages, kTimedOut, path, code, error);
        error = ERROR_TIMEOUT;
    }
    SetLastError(error);
    return error == ERROR_SUCCESS;
}
