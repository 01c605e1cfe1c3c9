/*
 * Answers buffer size and latency queries from constant tables, with the rate choosing the row and
 * the buffer-size index the column; 96000 Hz at index 3 gives 128 frames, 420 in and 508 out.
 */
#include "driver/buffer_latency_tables.h"

namespace {

using Row = std::uint32_t[kBufferSizeSteps];

// Rows for 44100, 48000, 88200 and 96000 Hz; every other rate uses the first.
constexpr Row kBufferFrames[] = {
    {64, 64, 128, 256, 256, 512},
    {64, 64, 128, 128, 256, 512},
    {64, 128, 128, 256, 256, 512},
    {64, 64, 128, 128, 256, 512},
};
// Not derivable from the buffer size: at 44100 Hz, indexes 0 and 1 both mean 64 frames but differ
// here, 175 against 231.
constexpr Row kInputLatency[] = {
    {175, 231, 303, 367, 559, 799},
    {184, 232, 248, 312, 376, 632},
    {285, 349, 413, 477, 669, 925},
    {304, 328, 368, 420, 560, 816},
};
constexpr Row kOutputLatency[] = {
    {205, 265, 344, 413, 622, 884},
    {216, 269, 286, 357, 428, 711},
    {359, 432, 506, 580, 802, 1098},
    {369, 397, 445, 508, 676, 984},
};

// The numbers returned must follow the row order of all three tables.
std::uint32_t RowOf(std::uint32_t rate) {
    switch (rate) {
    case 48000:
        return 1;
    case 88200:
        return 2;
    case 96000:
        return 3;
    default:
        return 0;
    }
}

std::uint32_t Lookup(const Row* table, std::uint32_t rate, std::uint32_t index) {
    return index < kBufferSizeSteps ? table[RowOf(rate)][index] : 0;
}

} // namespace

std::uint32_t BufferFramesFor(std::uint32_t rate, std::uint32_t index) { return Lookup(kBufferFrames, rate, index); }
std::uint32_t InputLatencyFor(std::uint32_t rate, std::uint32_t index) { return Lookup(kInputLatency, rate, index); }
std::uint32_t OutputLatencyFor(std::uint32_t rate, std::uint32_t index) {
    return Lookup(kOutputLatency, rate, index);
}
