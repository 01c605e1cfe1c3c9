// Names of the control codes, for commands such as "fault UNIT fail=START".
#pragma once

#include <windows.h>

#include <string>

namespace Emu {

// Accepts a name with or without the IOCTL_ASIO_ prefix, or a number.
bool ParseControlCode(const std::wstring& text, DWORD& code);

// True for the codes of the control protocol.
bool IsKnownControlCode(DWORD code);

// The name without the IOCTL_ASIO_ prefix, or the number in hexadecimal for an unknown code.
std::wstring ControlCodeName(DWORD code);

} // namespace Emu
