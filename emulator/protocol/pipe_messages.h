// Whole-message reads and writes on a message-mode pipe.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace EmuProtocol {

bool WriteMessage(HANDLE pipe, const void* data, DWORD size);
// Reads one whole message, however long; false when the pipe broke.
bool ReadMessage(HANDLE pipe, std::vector<unsigned char>& message);

// Connects to the service's pipe in message mode, waiting up to waitMs while
// all its instances are busy; INVALID_HANDLE_VALUE with GetLastError set when
// no emulator runs or it stays busy. `flags` go to CreateFileW
// (FILE_FLAG_OVERLAPPED for a connection used with overlapped I/O).
HANDLE ConnectToService(DWORD waitMs, DWORD flags = 0);

std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

} // namespace EmuProtocol
