// A client that talks to the emulator service's pipe directly, not through the
// seam, so that tests can send what no well-behaved client would.
#pragma once

#include "protocol/pipe_protocol.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace EmuTest {

std::vector<unsigned char> ControlMessage(std::size_t size);
std::vector<unsigned char> RequestMessage(DWORD code, std::uint32_t inputSize, std::uint32_t outputSize);

class CRawClient {
public:
    CRawClient();
    CRawClient(const CRawClient&) = delete;
    CRawClient& operator=(const CRawClient&) = delete;
    ~CRawClient();

    bool Connected() const { return m_pipe != INVALID_HANDLE_VALUE; }
    HANDLE Pipe() const { return m_pipe; }
    // Sends one message without waiting for a reply: false when the pipe broke.
    bool Send(const std::vector<unsigned char>& message);
    // Sends one message and reads the reply: 0, or the error that ended the exchange.
    DWORD Exchange(const std::vector<unsigned char>& message, std::vector<unsigned char>& reply);
    // Opens the unit at `path` on this connection: 0 or the service's error.
    DWORD Open(const std::wstring& path);
    // One request on an opened unit: the reply's error, or the error that ended the exchange.
    DWORD Request(const std::vector<unsigned char>& message);

private:
    HANDLE m_pipe;
};

} // namespace EmuTest
