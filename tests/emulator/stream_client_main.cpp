// A client that opens a unit, starts streaming and then waits to be killed:
//   emulator_stream_client.exe CONTROL_PATH READY_EVENT_NAME
#include "device/device_io.h"
#include "device/wire_protocol.h"

#include <cstdint>

namespace {
bool Request(HANDLE unit, DWORD code, void* input = nullptr, DWORD inputSize = 0, void* output = nullptr,
             DWORD outputSize = 0) {
    DWORD bytes = 0;
    return DeviceIo::DeviceIoControl(unit, code, input, inputSize, output, outputSize, &bytes, nullptr) != FALSE;
}
} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        return 2;
    }
    HANDLE unit = DeviceIo::CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (unit == INVALID_HANDLE_VALUE) {
        return 1;
    }
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    BUFFER_SETUP setup{256, 1, 1, 9, 0, reinterpret_cast<std::uintptr_t>(event), 0, 0};
    RING_POINTERS rings{};
    // The order matters, and || stops at the first refusal, so the ready event is never set for a
    // client that is not streaming.
    if (!Request(unit, IOCTL_ASIO_ACTIVATE) ||
        !Request(unit, IOCTL_ASIO_PREPARE_BUFFERS, &setup, sizeof(setup), &rings, sizeof(rings)) ||
        !Request(unit, IOCTL_ASIO_START)) {
        return 1;
    }
    // The parent created this event and waits for it; setting it only after START means that the
    // kill hits a running stream.
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
    SetEvent(ready);
    // Nothing is stopped or released here: the handle, the buffers and the stream must still be
    // live when the process is terminated.
    Sleep(INFINITE);
    return 0;
}
