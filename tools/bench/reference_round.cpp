#include "reference_round.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "client/emulator_client.h"
#include "device/device_io.h"
#include "device/wire_protocol.h"
#include "period_stamps_view.h"
#include "loopback_check.h"

namespace {

// Longer than any period: only a unit that stopped delivering takes this long.
constexpr DWORD kWaitLimitMs = 2000;

LONGLONG Now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

ULONGLONG ThreadCpu() {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) {
        return 0;
    }
    const auto value = [](const FILETIME& time) { return (ULONGLONG{time.dwHighDateTime} << 32) | time.dwLowDateTime; };
    return value(kernel) + value(user);
}

bool Request(HANDLE unit, DWORD code, void* input = nullptr, DWORD inputSize = 0, void* output = nullptr,
             DWORD outputSize = 0) {
    DWORD bytes = 0;
    return DeviceIo::DeviceIoControl(unit, code, input, inputSize, output, outputSize, &bytes, nullptr) != FALSE;
}

std::uint8_t* Data(RING_HEADER* ring) { return reinterpret_cast<std::uint8_t*>(ring + 1); }

// Everything the loop touches, allocated before it starts.
struct CReferenceLoop {
    const BenchConfig& config;
    RING_HEADER* input;
    RING_HEADER* output;
    HANDLE event;
    std::uint32_t frameBytes;
    std::uint32_t periodBytes;
    std::uint32_t threshold;
    std::vector<std::uint8_t> inputPeriod;
    std::vector<std::uint8_t> outputPeriod;
    std::vector<std::uint8_t> hostInput;
    std::vector<std::uint8_t> hostOutput;
    CLoopbackCheck check;
    CPeriodStampsView& stamps;
    LONGLONG startCounter;
    RoundFigures figures;

    CReferenceLoop(const BenchConfig& c, RING_HEADER* in, RING_HEADER* out, HANDLE e, CPeriodStampsView& s,
                   std::uint64_t expectedPeriods)
        : config(c), input(in), output(out), event(e), frameBytes(c.channels * kSampleBytes),
          periodBytes(c.PeriodFrames() * frameBytes), threshold(c.InputMargin() * frameBytes),
          inputPeriod(periodBytes), outputPeriod(periodBytes), hostInput(periodBytes), hostOutput(periodBytes),
          check(c.channels, kSampleBytes, c.Silence()), stamps(s), startCounter(Now()) {
        figures.wakeUs.reserve(expectedPeriods);
    }

    // Fills the input period from the ring, leaving the margin in it; false when the unit stopped delivering.
    bool WaitPeriod() {
        std::uint32_t filled = 0;
        while (filled < periodBytes) {
            LONG fill = InterlockedCompareExchange(&input->fill, 0, 0);
            if (fill <= static_cast<LONG>(threshold)) {
                ResetEvent(event);
                fill = InterlockedCompareExchange(&input->fill, 0, 0);
                if (fill <= static_cast<LONG>(threshold)) {
                    if (WaitForSingleObject(event, kWaitLimitMs) != WAIT_OBJECT_0) {
                        return false;
                    }
                    continue;
                }
            }
            const std::uint32_t count = std::min(static_cast<std::uint32_t>(fill) - threshold, periodBytes - filled);
            const std::uint32_t offset = input->readOffset;
            const std::uint32_t first = std::min(count, input->capacity - offset);
            std::memcpy(inputPeriod.data() + filled, Data(input) + offset, first);
            std::memcpy(inputPeriod.data() + filled + first, Data(input), count - first);
            input->readOffset = (offset + count) % input->capacity;
            InterlockedExchangeAdd(&input->fill, -static_cast<LONG>(count));
            filled += count;
        }
        return true;
    }

    void WriteOutput() {
        const std::uint32_t offset = output->writeOffset;
        const std::uint32_t first = std::min(periodBytes, output->capacity - offset);
        std::memcpy(Data(output) + offset, outputPeriod.data(), first);
        std::memcpy(Data(output), outputPeriod.data() + first, periodBytes - first);
        output->writeOffset = (offset + periodBytes) % output->capacity;
        InterlockedExchangeAdd(&output->fill, static_cast<LONG>(periodBytes));
    }

    // The host's work, the same as the driver path's: latency, check, sequence.
    void HostWork(std::uint64_t period, LONGLONG woke) {
        const std::uint32_t frames = config.PeriodFrames();
        LONGLONG available = 0;
        if (stamps.FindFrame((period + 1) * frames + config.InputMargin(), startCounter, available)) {
            if (figures.wakeUs.size() < figures.wakeUs.capacity()) {
                figures.wakeUs.push_back(CounterToUs(woke - available));
            }
        } else {
            ++figures.unstamped;
        }
        for (std::uint32_t channel = 0; channel < config.channels; ++channel) {
            check.CheckInput(channel, period * frames, frames, hostInput.data() + channel * kSampleBytes, frameBytes);
            check.FillOutput(channel, period * frames, frames, hostOutput.data() + channel * kSampleBytes,
                             frameBytes);
        }
    }

    void Run(double seconds) {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        const LONGLONG end = Now() + static_cast<LONGLONG>(seconds * static_cast<double>(frequency.QuadPart));
        ULONGLONG cpuAtFirst = 0;
        LONGLONG hostTicks = 0;
        std::uint64_t period = 0;
        for (;;) {
            if (!WaitPeriod()) {
                return;
            }
            std::memcpy(hostInput.data(), inputPeriod.data(), periodBytes);
            const LONGLONG woke = Now();
            if (woke >= end && period > 0) {
                // At the same point as the first reading: `period` whole periods lie between.
                figures.cpuPeriods = period;
                figures.cpuUs = static_cast<double>(ThreadCpu() - cpuAtFirst) / 10.0 - CounterToUs(hostTicks);
                break;
            }
            LONGLONG hostFrom = woke;
            if (period == 0) {
                cpuAtFirst = ThreadCpu();
                hostFrom = Now();
            }
            HostWork(period, woke);
            hostTicks += Now() - hostFrom;
            std::memcpy(outputPeriod.data(), hostOutput.data(), periodBytes);
            WriteOutput();
            ++period;
        }
        figures.periods = period;
        figures.verified = check.Verified();
        figures.lost = check.Lost();
        figures.wrong = check.Wrong();
        figures.events = check.GlitchEvents();
        figures.completed = true;
    }
};

} // namespace

RoundFigures RunReferenceRound(const BenchConfig& config, double seconds, CEmulatorClient& emulator) {
    RoundFigures failed;
    const std::wstring path = emulator.ControlPath(kBenchUnitId);
    const HANDLE unit = DeviceIo::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (unit == INVALID_HANDLE_VALUE) {
        std::printf("reference: the unit does not open (%lu)\n", GetLastError());
        return failed;
    }
    const HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    std::uint32_t rate = config.UnitRate();
    BUFFER_SETUP setup{config.PeriodFrames(), 1, 1, BufferSizePosition(config.PeriodFrames()),
                       static_cast<std::uint16_t>(config.Dsd() ? 1 : 0), reinterpret_cast<std::uintptr_t>(event), config.InputMargin(),
                       config.OutputMargin()};
    RING_POINTERS rings{};
    RoundFigures figures;
    CPeriodStampsView stamps;
    if (Request(unit, IOCTL_ASIO_SET_SAMPLE_RATE, &rate, sizeof rate) && Request(unit, IOCTL_ASIO_ACTIVATE) &&
        Request(unit, IOCTL_ASIO_PREPARE_BUFFERS, &setup, sizeof setup, &rings, sizeof rings) &&
        stamps.Open(kBenchUnitId)) {
        const std::uint64_t expected =
            static_cast<std::uint64_t>(seconds * config.UnitRate() / config.PeriodFrames() * 1.2) + 64;
        CReferenceLoop loop(config, reinterpret_cast<RING_HEADER*>(static_cast<std::uintptr_t>(rings.inputRing)),
                            reinterpret_cast<RING_HEADER*>(static_cast<std::uintptr_t>(rings.outputRing)), event,
                            stamps, expected);
        if (Request(unit, IOCTL_ASIO_START) && Request(unit, IOCTL_ASIO_ARM)) {
            std::thread thread([&loop, seconds] { loop.Run(seconds); });
            thread.join();
            Request(unit, IOCTL_ASIO_STOP);
            PrintDepartures("reference", loop.check);
            figures = std::move(loop.figures);
        } else {
            std::printf("reference: the unit does not start (%lu)\n", GetLastError());
        }
        Request(unit, IOCTL_ASIO_RELEASE_BUFFERS);
    } else {
        std::printf("reference: the unit refuses the stream (%lu)\n", GetLastError());
    }
    Request(unit, IOCTL_ASIO_DEACTIVATE);
    DeviceIo::CloseHandle(unit);
    CloseHandle(event);
    return figures;
}
