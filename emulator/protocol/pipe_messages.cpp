/*
 * Carries whole messages over a message-mode pipe, opens the client's end of it and converts text
 * between UTF-16 and UTF-8. WriteMessage and ReadMessage block and pass no OVERLAPPED, so they
 * need a handle opened without FILE_FLAG_OVERLAPPED. ReadMessage depends on the read mode that
 * ConnectToService sets to see where a message ends.
 */
#include "protocol/pipe_messages.h"

#include "protocol/pipe_protocol.h"

namespace EmuProtocol {

bool WriteMessage(HANDLE pipe, const void* data, DWORD size) {
    DWORD written = 0;
    return ::WriteFile(pipe, data, size, &written, nullptr) && written == size;
}

bool ReadMessage(HANDLE pipe, std::vector<unsigned char>& message) {
    message.resize(4096);
    DWORD total = 0;
    for (;;) {
        DWORD read = 0;
        if (::ReadFile(pipe, message.data() + total, static_cast<DWORD>(message.size()) - total, &read, nullptr)) {
            message.resize(total + read);
            return true;
        }
        // ERROR_MORE_DATA means the buffer is full and the rest of the message still waits in the
        // pipe. A message of 10000 bytes arrives as 4096, 4096 and 1808 while the buffer grows to
        // 16384, and is then cut to 10000.
        if (GetLastError() != ERROR_MORE_DATA) {
            message.clear();
            return false;
        }
        total += read;
        message.resize(message.size() * 2);
    }
}

HANDLE ConnectToService(DWORD waitMs, DWORD flags) {
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    for (;;) {
        HANDLE pipe = ::CreateFileW(kPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            // A client's end opens in byte mode, where message boundaries are lost.
            DWORD mode = PIPE_READMODE_MESSAGE;
            if (SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
                return pipe;
            }
            // Saved because CloseHandle may change the last error.
            const DWORD error = GetLastError();
            ::CloseHandle(pipe);
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        // The service always keeps an instance of its pipe, so no pipe means no
        // emulator; a busy pipe is worth waiting for until an instance listens.
        const DWORD error = GetLastError();
        const ULONGLONG now = GetTickCount64();
        if (error != ERROR_PIPE_BUSY || now >= deadline) {
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        // The check above leaves at least 1 ms here: the subtraction cannot wrap, and a 0 would
        // select the pipe's default timeout.
        if (!WaitNamedPipeW(kPipeName, static_cast<DWORD>(deadline - now))) {
            // ERROR_SEM_TIMEOUT: still busy; ERROR_FILE_NOT_FOUND: the emulator has gone.
            if (GetLastError() == ERROR_SEM_TIMEOUT) {
                SetLastError(ERROR_PIPE_BUSY);
            }
            return INVALID_HANDLE_VALUE;
        }
        // An instance listens now, but another client may take it first: try again.
    }
}

std::string ToUtf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    // The first call measures and the second fills. The explicit length keeps a terminator out of
    // the result; a length of 0 would make the call fail, hence the early return.
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr, nullptr);
    return result;
}

std::wstring FromUtf8(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

} // namespace EmuProtocol
