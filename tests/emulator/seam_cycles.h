// Short connections to the emulator as discovery, the control panel and
// orn6emuctl make them, repeated by several threads at once: a handle on a
// unit's control path for one request, and a command on a connection of its own.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace EmuTest {

struct CCycleFailures {
    std::uint32_t count = 0; // cycles in which a connection or a request failed
    DWORD firstError = 0;    // GetLastError of the first failure
};

// Runs `cycles` cycles on each of `threads` threads, alternating a handle on
// the unit at `path` (open, one request, close) and a ping command.
CCycleFailures RunSeamCycles(const std::wstring& path, unsigned threads, unsigned cycles);
// Only ping commands: the shortest connections the service serves.
CCycleFailures RunPings(unsigned threads, unsigned cycles);

} // namespace EmuTest
