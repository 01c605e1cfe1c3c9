// orn6emubench.exe [SECONDS] [RATE] [FRAMES]: measures the emulator's clock.
// Streams a loopback unit through the emulator seam the way the ASIO driver
// does (defaults: 10 s at 96000 Hz with 64-frame periods, margins 24 and 51),
// then prints the clock's wake-up intervals, the intervals at which the
// client received whole periods, and the unit's overruns and underruns.
#include "client/emulator_client.h"
#include "device/device_io.h"
#include "device/wire_protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

namespace {

constexpr wchar_t kBenchUnit[] = L"USB\\VID_7A11&PID_0B01&MI_00\\9&BENCH&0&0000";
// A 64-frame period is therefore 64 * 8 = 512 bytes.
constexpr std::uint32_t kFrameBytes = 2 * 4;
constexpr std::uint32_t kInputMargin = 24;
constexpr std::uint32_t kOutputMargin = 51;

// Sends one synchronous control request through the DeviceIo seam. The returned byte count is
// dropped, so callers learn only whether the request succeeded.
bool Request(HANDLE unit, DWORD code, void* input = nullptr, DWORD inputSize = 0, void* output = nullptr,
             DWORD outputSize = 0) {
    DWORD bytes = 0;
    return DeviceIo::DeviceIoControl(unit, code, input, inputSize, output, outputSize, &bytes, nullptr) != FALSE;
}

// Exchanging 0 for 0 never changes the value, which makes this an atomic read of a counter the
// other side also updates.
LONG Fill(RING_HEADER* ring) { return InterlockedCompareExchange(&ring->fill, 0, 0); }
// The sample bytes follow directly after the header.
unsigned char* Data(RING_HEADER* ring) { return reinterpret_cast<unsigned char*>(ring + 1); }

// Copies between a ring and linear memory in up to two pieces and advances the offset. With
// capacity 1024, offset 896 and 512 bytes, 128 go up to the end, 384 continue from the start, and
// the offset becomes 384. The offset must be below the capacity and `bytes` no larger than it. The
// fill count is left to the caller.
void Transfer(RING_HEADER* ring, std::uint32_t& offset, unsigned char* local, std::uint32_t bytes, bool toRing) {
    const std::uint32_t first = std::min(bytes, ring->capacity - offset);
    if (toRing) {
        std::memcpy(Data(ring) + offset, local, first);
        std::memcpy(Data(ring), local + first, bytes - first);
    } else {
        std::memcpy(local, Data(ring) + offset, first);
        std::memcpy(local + first, Data(ring), bytes - first);
    }
    offset = (offset + bytes) % ring->capacity;
}

// Receives whole periods for `seconds` and answers each with an output period;
// returns the microseconds between completed periods.
std::vector<double> Stream(RING_HEADER* input, RING_HEADER* output, HANDLE event, std::uint32_t frames,
                           unsigned seconds) {
    // Keeps other threads from delaying this one as far as possible, since such delays would show
    // up in the measured intervals.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    // One buffer serves both directions, so each output period repeats the input period just
    // received.
    std::vector<unsigned char> period(frames * kFrameBytes, 0);
    // The margin stays unread in the input ring: 24 * 8 = 192 bytes.
    const std::uint32_t threshold = kInputMargin * kFrameBytes;
    LARGE_INTEGER frequency;
    LARGE_INTEGER now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    // The end is checked only between periods, so a period that has begun is still completed.
    const LONGLONG end = now.QuadPart + frequency.QuadPart * seconds;
    LONGLONG last = now.QuadPart;
    std::vector<double> intervals;
    while (now.QuadPart < end) {
        std::uint32_t filled = 0;
        while (filled < period.size()) {
            const LONG fill = Fill(input);
            if (fill <= static_cast<LONG>(threshold)) {
                // Two seconds without a signal end the run, and the intervals gathered so far are
                // returned.
                if (WaitForSingleObject(event, 2000) != WAIT_OBJECT_0) {
                    return intervals;
                }
                // A wake-up does not promise enough data, so the fill is read again.
                continue;
            }
            // Takes what lies above the margin, but no more than the period still lacks. With a
            // fill of 640 and an empty 512-byte period, n is min(640 - 192, 512) = 448, and the
            // remaining 64 bytes come from a later pass.
            const std::uint32_t n =
                std::min(static_cast<std::uint32_t>(fill) - threshold, static_cast<std::uint32_t>(period.size()) - filled);
            Transfer(input, input->readOffset, period.data() + filled, n, false);
            if (InterlockedExchangeAdd(&input->fill, -static_cast<LONG>(n)) - static_cast<LONG>(n) <= 0) {
                ResetEvent(event);
            }
            filled += n;
        }
        Transfer(output, output->writeOffset, period.data(), static_cast<std::uint32_t>(period.size()), true);
        // Raised only after the copy, so the reader does not count bytes that are not yet written.
        InterlockedExchangeAdd(&output->fill, static_cast<LONG>(period.size()));
        QueryPerformanceCounter(&now);
        // Counter ticks to microseconds: at 10,000,000 ticks a second, 6,667 ticks give 666.7,
        // about one 64-frame period at 96000 Hz. The first interval runs from the start of
        // streaming, so it includes the wait for the first data.
        intervals.push_back(static_cast<double>(now.QuadPart - last) * 1e6 / static_cast<double>(frequency.QuadPart));
        last = now.QuadPart;
    }
    return intervals;
}

// Takes the values by copy, because sorting would otherwise reorder the caller's list.
void PrintPercentiles(const char* what, std::vector<double> values) {
    // An empty list has to leave here: size() - 1 would wrap around and back() has no element.
    if (values.empty()) {
        std::printf("%s: no samples\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    // The index is cut to a whole number: for 1000 values p99 is 0.99 * 999 = 989.01, so element
    // 989 of the sorted list.
    auto at = [&](double fraction) { return values[static_cast<std::size_t>(fraction * (values.size() - 1))]; };
    std::printf("%s (us, %zu samples): p50 %.0f  p90 %.0f  p99 %.0f  p99.9 %.0f  max %.0f\n", what, values.size(),
                at(0.5), at(0.9), at(0.99), at(0.999), values.back());
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    // Text that is not a number reads as 0, and with 0 seconds the streaming loop ends before its
    // first period.
    const unsigned seconds = argc > 1 ? static_cast<unsigned>(std::wcstoul(argv[1], nullptr, 10)) : 10;
    std::uint32_t rate = argc > 2 ? static_cast<std::uint32_t>(std::wcstoul(argv[2], nullptr, 10)) : 96000;
    const std::uint32_t frames = argc > 3 ? static_cast<std::uint32_t>(std::wcstoul(argv[3], nullptr, 10)) : 64;

    CEmulatorClient client;
    // Asked before Start, so that an emulator that was already running is left running at the end.
    const bool wasRunning = client.IsRunning();
    if (!client.Start(L"--empty") || !client.AddUnit(L"id=" + CEmulatorClient::Quote(kBenchUnit))) {
        std::fwprintf(stderr, L"orn6emubench: %ls", client.LastReply().c_str());
        return 1;
    }
    const std::wstring path = client.ControlPath(kBenchUnit);
    HANDLE unit = DeviceIo::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    // Manual reset and signalled from the start, so the first wait in Stream returns at once. The
    // unit receives the handle as an integer in the setup.
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // The fourth value scales 64 to 2048 frames onto 0 to 100: 1024 frames give 960 * 100 / 1984 =
    // 48 in whole numbers.
    BUFFER_SETUP setup{frames, 1, 1, (frames - 64) * 100 / (2048 - 64), 0, reinterpret_cast<std::uintptr_t>(event),
                       kInputMargin, kOutputMargin};
    RING_POINTERS rings{};
    int result = 1;
    // The steps run in this order, and the first failure skips the rest. The ring addresses are
    // filled in by the prepare request, so they are used only inside this branch.
    if (unit != INVALID_HANDLE_VALUE && Request(unit, IOCTL_ASIO_SET_SAMPLE_RATE, &rate, sizeof(rate)) &&
        Request(unit, IOCTL_ASIO_ACTIVATE) &&
        Request(unit, IOCTL_ASIO_PREPARE_BUFFERS, &setup, sizeof(setup), &rings, sizeof(rings)) &&
        Request(unit, IOCTL_ASIO_START)) {
        std::printf("streaming %u s at %u Hz, %u-frame periods, margins %u/%u\n", seconds, rate, frames, kInputMargin,
                    kOutputMargin);
        // The addresses arrive as integers and are used directly as pointers in this process.
        const auto intervals =
            Stream(reinterpret_cast<RING_HEADER*>(static_cast<std::uintptr_t>(rings.inputRing)),
                   reinterpret_cast<RING_HEADER*>(static_cast<std::uintptr_t>(rings.outputRing)), event, frames,
                   seconds);
        Request(unit, IOCTL_ASIO_STOP);
        PrintPercentiles("period intervals at the client", intervals);
        const auto stats = client.Statistics(kBenchUnit);
        std::printf("clock wake-up intervals (us, %llu wake-ups): p50 %llu  p90 %llu  p99 %llu  p99.9 %llu  max %llu\n",
                    static_cast<unsigned long long>(stats.at(L"clock_wakes")),
                    static_cast<unsigned long long>(stats.at(L"wake_interval_p50_us")),
                    static_cast<unsigned long long>(stats.at(L"wake_interval_p90_us")),
                    static_cast<unsigned long long>(stats.at(L"wake_interval_p99_us")),
                    static_cast<unsigned long long>(stats.at(L"wake_interval_p999_us")),
                    static_cast<unsigned long long>(stats.at(L"wake_interval_max_us")));
        std::printf("input frames %llu, overrun frames %llu; output frames %llu, underrun frames %llu; "
                    "clock skipped %llu frames\n",
                    static_cast<unsigned long long>(stats.at(L"input_frames")),
                    static_cast<unsigned long long>(stats.at(L"input_overrun_frames")),
                    static_cast<unsigned long long>(stats.at(L"output_frames")),
                    static_cast<unsigned long long>(stats.at(L"output_underrun_frames")),
                    static_cast<unsigned long long>(stats.at(L"clock_skipped_frames")));
        result = 0;
    } else {
        std::fprintf(stderr, "orn6emubench: the unit refused to stream (%lu)\n", GetLastError());
    }
    // Closed before the event, whose handle the unit was given. The handle came from
    // DeviceIo::CreateFileW, so it goes back through DeviceIo, while the event is an ordinary
    // system handle.
    if (unit != INVALID_HANDLE_VALUE) {
        DeviceIo::CloseHandle(unit);
    }
    CloseHandle(event);
    // Removed even if the emulator keeps running, so the bench unit does not stay behind in it.
    client.RemoveUnit(kBenchUnit);
    if (!wasRunning) {
        client.Stop();
    }
    return result;
}
