#include "seam_cycles.h"

#include "device/device_io.h"
#include "device/wire_protocol.h"
#include "protocol/pipe_messages.h"
#include "protocol/pipe_protocol.h"

#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace EmuTest {

namespace {

// As long as the seam waits for a busy service.
constexpr DWORD kConnectWaitMs = 2000;

// One cycle: one request on a handle of its own, as discovery sends each of its
// requests; 0 on success, else the error of the step that failed.
DWORD OpenAskClose(const std::wstring& path) {
    HANDLE unit = DeviceIo::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (unit == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    DWORD error = 0;
    RATE_RANGE range{};
    DWORD bytes = 0;
    if (!DeviceIo::DeviceIoControl(unit, IOCTL_ASIO_GET_RATE_RANGE, nullptr, 0, &range, sizeof(range), &bytes,
                                   nullptr)) {
        error = GetLastError();
    } else if (bytes != sizeof(range)) {
        error = ERROR_INVALID_DATA;
    }
    if (!DeviceIo::CloseHandle(unit) && error == 0) {
        error = GetLastError();
    }
    return error;
}

// A command on a connection of its own, as orn6emuctl sends one: the shortest
// connection the service serves.
DWORD Ping() {
    HANDLE pipe = EmuProtocol::ConnectToService(kConnectWaitMs);
    if (pipe == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    const std::string command = "    ping";
    std::vector<unsigned char> message(command.begin(), command.end());
    const std::uint32_t kind = EmuProtocol::kControl;
    std::memcpy(message.data(), &kind, sizeof(kind));
    std::vector<unsigned char> reply;
    DWORD error = 0;
    if (!EmuProtocol::WriteMessage(pipe, message.data(), static_cast<DWORD>(message.size())) ||
        !EmuProtocol::ReadMessage(pipe, reply)) {
        error = GetLastError();
    } else if (std::string(reply.begin(), reply.end()) != "ok\n") {
        error = ERROR_INVALID_DATA;
    }
    CloseHandle(pipe);
    return error;
}

CCycleFailures RunOnThreads(unsigned threads, unsigned cycles, const std::function<DWORD(unsigned)>& cycle) {
    CCycleFailures failures;
    std::mutex lock;
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (unsigned i = 0; i < cycles; ++i) {
                if (const DWORD error = cycle(i)) {
                    std::lock_guard<std::mutex> guard(lock);
                    if (failures.count++ == 0) {
                        failures.firstError = error;
                    }
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    return failures;
}

} // namespace

CCycleFailures RunSeamCycles(const std::wstring& path, unsigned threads, unsigned cycles) {
    return RunOnThreads(threads, cycles, [&](unsigned i) { return i % 2 == 0 ? OpenAskClose(path) : Ping(); });
}

CCycleFailures RunPings(unsigned threads, unsigned cycles) {
    return RunOnThreads(threads, cycles, [](unsigned) { return Ping(); });
}

} // namespace EmuTest
