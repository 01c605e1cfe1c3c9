#include "copy_bench.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/sample_copy.h"

namespace {

// Each measurement moves about this many bytes, so timer steps do not matter.
constexpr double kBytesPerMeasurement = 16.0 * 1024 * 1024;
// The best of this many tries; each try measures all three copies in turn, so
// a burst of load from elsewhere on the machine hits one try of each alike.
constexpr std::uint32_t kTries = 5;

double Seconds(LONGLONG ticks) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(ticks) / static_cast<double>(frequency.QuadPart);
}

// Bytes per second of one try of `copy` moving `bytes` per call.
template <class Copy>
double Rate(std::size_t bytes, Copy copy) {
    const auto calls = static_cast<std::uint32_t>(std::max(1.0, kBytesPerMeasurement / static_cast<double>(bytes)));
    LARGE_INTEGER begin, end;
    QueryPerformanceCounter(&begin);
    for (std::uint32_t i = 0; i < calls; ++i) {
        copy();
    }
    QueryPerformanceCounter(&end);
    return static_cast<double>(bytes) * calls / Seconds(end.QuadPart - begin.QuadPart);
}

struct Row {
    std::uint32_t channels;
    std::uint32_t bytes;
    std::uint32_t frames;
    double input;  // period -> host buffers, bytes/s
    double output; // host buffers -> period
    double memcpy;
};

Row Measure(std::uint32_t channels, std::uint32_t sampleBytes, std::uint32_t frames) {
    const std::size_t periodBytes = std::size_t{channels} * sampleBytes * frames;
    std::vector<std::uint8_t> period(periodBytes, 1);
    std::vector<std::uint8_t> other(periodBytes, 2);
    std::vector<std::vector<std::uint8_t>> host(channels, std::vector<std::uint8_t>(std::size_t{sampleBytes} * frames, 3));
    std::vector<std::uint8_t*> buffers;
    for (std::vector<std::uint8_t>& buffer : host) {
        buffers.push_back(buffer.data());
    }
    const UnitSlots unit{channels, sampleBytes};
    Row row{channels, sampleBytes, frames, 0, 0, 0};
    for (std::uint32_t attempt = 0; attempt < kTries; ++attempt) {
        row.input = std::max(row.input, Rate(periodBytes, [&] {
            CopyUnitFromPeriod(period.data(), unit, 0, frames, buffers.data());
        }));
        row.output = std::max(row.output, Rate(periodBytes, [&] {
            CopyUnitIntoPeriod(buffers.data(), unit, 0, frames, period.data());
        }));
        row.memcpy = std::max(row.memcpy, Rate(periodBytes, [&] {
            std::memcpy(other.data(), period.data(), periodBytes);
            // The copy's target counts as read: it is not optimised away.
            __asm__ __volatile__("" : : "r"(other.data()) : "memory");
        }));
    }
    return row;
}

} // namespace

double RunCopyBench() {
    std::printf("copies: the driver's copies against one memcpy of the same bytes (GB/s; in %% and out %% of memcpy)\n");
    std::printf("  %-4s %-4s", "ch", "bits");
    const std::uint32_t framesList[] = {64, 128, 256, 512, 1024, 2048};
    for (const std::uint32_t frames : framesList) {
        std::printf(" | %4u frames: memcpy  in%%  out%%", frames);
    }
    std::printf("\n");
    double worst = 1e9;
    for (const std::uint32_t channels : {2u, 8u, 16u, 64u}) {
        for (const std::uint32_t bytes : {2u, 3u, 4u}) {
            std::printf("  %-4u %-4u", channels, bytes * 8);
            for (const std::uint32_t frames : framesList) {
                const Row row = Measure(channels, bytes, frames);
                const double in = row.input / row.memcpy;
                const double out = row.output / row.memcpy;
                worst = std::min({worst, in, out});
                std::printf(" |              %6.2f %4.0f %4.0f", row.memcpy / 1e9, in * 100, out * 100);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    std::printf("copies: the slowest copy runs at %.0f%% of memcpy\n", worst * 100);
    return worst;
}
