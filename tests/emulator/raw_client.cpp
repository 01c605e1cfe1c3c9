/*
 * Builds messages for the emulator service by hand and exchanges them over one pipe connection.
 * The constructor connects and the destructor closes the handle; a failed connection stays
 * INVALID_HANDLE_VALUE, which Send and Exchange check before they touch the pipe. Open and Request
 * both go through Exchange and then take the service's error out of the reply.
 */
#include "raw_client.h"

#include "protocol/pipe_messages.h"

#include <algorithm>
#include <cstring>

namespace EmuTest {

namespace {
constexpr DWORD kConnectWaitMs = 2000;
} // namespace

using namespace EmuProtocol;

// `size` must be at least 4, the bytes the kind takes: a size of 10 gives the kind and six 'x'.
std::vector<unsigned char> ControlMessage(std::size_t size) {
    std::vector<unsigned char> message(size, 'x');
    const std::uint32_t kind = kControl;
    std::memcpy(message.data(), &kind, sizeof(kind));
    return message;
}

std::vector<unsigned char> RequestMessage(DWORD code, std::uint32_t inputSize, std::uint32_t outputSize) {
    std::vector<unsigned char> message(sizeof(REQUEST_MESSAGE) + inputSize, 0);
    const REQUEST_MESSAGE header{kRequest, code, inputSize, outputSize};
    std::memcpy(message.data(), &header, sizeof(header));
    return message;
}

CRawClient::CRawClient() : m_pipe(ConnectToService(kConnectWaitMs)) {}

CRawClient::~CRawClient() {
    if (m_pipe != INVALID_HANDLE_VALUE) {
        CloseHandle(m_pipe);
    }
}

bool CRawClient::Send(const std::vector<unsigned char>& message) {
    return m_pipe != INVALID_HANDLE_VALUE && WriteMessage(m_pipe, message.data(), static_cast<DWORD>(message.size()));
}

DWORD CRawClient::Exchange(const std::vector<unsigned char>& message, std::vector<unsigned char>& reply) {
    if (m_pipe == INVALID_HANDLE_VALUE) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (!Send(message) || !ReadMessage(m_pipe, reply)) {
        return GetLastError();
    }
    return 0;
}

DWORD CRawClient::Open(const std::wstring& path) {
    OPEN_MESSAGE open{};
    open.kind = kOpenDevice;
    // copy() writes no terminator; the zeroed struct supplies it, and a longer path is cut at
    // MAX_PATH - 1 characters.
    path.copy(open.path, MAX_PATH - 1);
    std::vector<unsigned char> message(sizeof(open));
    std::memcpy(message.data(), &open, sizeof(open));
    std::vector<unsigned char> reply;
    if (const DWORD error = Exchange(message, reply)) {
        return error;
    }
    OPEN_REPLY answer{ERROR_INVALID_DATA};
    std::memcpy(&answer, reply.data(), std::min(reply.size(), sizeof(answer)));
    return answer.error;
}

DWORD CRawClient::Request(const std::vector<unsigned char>& message) {
    std::vector<unsigned char> reply;
    if (const DWORD error = Exchange(message, reply)) {
        return error;
    }
    REQUEST_REPLY answer{};
    // Set before the copy, so that an empty reply counts as invalid data and not as success.
    answer.error = ERROR_INVALID_DATA;
    std::memcpy(&answer, reply.data(), std::min(reply.size(), sizeof(answer)));
    return answer.error;
}

} // namespace EmuTest
