// The driver's sample copies (engine/sample_copy, whole units as the engine
// copies them) against one memcpy of the same bytes: 2 to 64 channels, 16 to
// 32 bits, 64 to 2048 frames; 24-bit samples on each copy path the processor has.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CopyFigures {
    std::uint32_t channels;
    std::uint32_t bits;
    std::string path; // "SSE2" or "SSSE3"
    std::uint32_t frames;
    double memcpyBytesPerSecond;
    double inPercent;  // period -> host buffers, percent of memcpy
    double outPercent; // host buffers -> period
};

// Prints the table and returns its figures.
std::vector<CopyFigures> RunCopyBench();
