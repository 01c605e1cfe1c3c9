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

std::vector<CopyFigures> RunCopyBench() {
    std::printf("copies: the driver's copies against one memcpy of the same bytes (GB/s; in %% and out %% of memcpy)\n");
    std::printf("  %-4s %-4s %-5s", "ch", "bits", "path");
    const std::uint32_t framesList[] = {64, 128, 256, 512, 1024, 2048};
    for (const std::uint32_t frames : framesList) {
        std::printf(" | %4u frames: memcpy  in%%  out%%", frames);
    }
    std::printf("\n");
    const SampleCopyPath best = ActiveCopyPath();
    std::vector<CopyFigures> figures;
    for (const std::uint32_t channels : {2u, 8u, 16u, 64u}) {
        for (const std::uint32_t bytes : {2u, 3u, 4u}) {
            // Only 24-bit samples take another way on the SSSE3 path.
            for (const SampleCopyPath path : {SampleCopyPath::Sse2, SampleCopyPath::Ssse3}) {
                if ((bytes != 3 && path != best) || !UseCopyPath(path)) {
                    continue;
                }
                const char* name = path == SampleCopyPath::Ssse3 && bytes == 3 ? "SSSE3" : "SSE2";
                std::printf("  %-4u %-4u %-5s", channels, bytes * 8, name);
                for (const std::uint32_t frames : framesList) {
                    const Row row = Measure(channels, bytes, frames);
                    figures.push_back({channels, bytes * 8, name, frames, row.memcpy, 100 * row.input / row.memcpy,
                                       100 * row.output / row.memcpy});
                    std::printf(" |              %6.2f %4.0f %4.0f", row.memcpy / 1e9, figures.back().inPercent,
                                figures.back().outPercent);
                }
                std::printf("\n");
                std::fflush(stdout);
            }
        }
    }
    UseCopyPath(best);
    // The 24-bit copies at 8 channels and more, the widths the byte shuffles are for.
    for (const char* name : {"SSE2", "SSSE3"}) {
        double low = 1e9, high = 0;
        for (const CopyFigures& f : figures) {
            if (f.bits == 24 && f.channels >= 8 && f.path == name) {
                low = std::min({low, f.inPercent, f.outPercent});
                high = std::max({high, f.inPercent, f.outPercent});
            }
        }
        if (high > 0) {
            std::printf("copies: 24 bits, 8 channels and more, %s: %.0f to %.0f%% of memcpy\n", name, low, high);
        }
    }
    return figures;
}
