// What one open handle on a unit's control path holds in the service.
#pragma once

#include <windows.h>

#include <cstdint>

namespace Emu {

struct CUnitHandle {
    std::uint32_t id = 0;
    DWORD clientProcessId = 0;
    std::uint64_t plugGeneration = 0; // a handle dies with the plug-in it was opened on
    bool active = false;              // IOCTL_ASIO_ACTIVATE received
    // Opened without FILE_FLAG_OVERLAPPED: a request the unit leaves pending
    // blocks its caller, as the kernel blocks a synchronous DeviceIoControl.
    bool synchronous = true;
};

} // namespace Emu
