// What a unit captures: the played signal delayed by a fixed latency
// (loopback), a counter per channel (test signal) or silence.
#pragma once

#include "service/unit_config.h"

#include <cstdint>
#include <vector>

namespace Emu {

struct CFrameLayout {
    std::uint32_t inputChannels = 0;
    std::uint32_t outputChannels = 0;
    std::uint32_t sampleBytes = 4;
    unsigned char silence = 0; // 0x96 in a DSD stream, else 0

    std::uint32_t InputFrameBytes() const { return inputChannels * sampleBytes; }
    std::uint32_t OutputFrameBytes() const { return outputChannels * sampleBytes; }
};

class CSignalSource {
public:
    // Allocates everything the clock thread needs later: frames moved at once
    // never exceed maxFrames.
    void Setup(ESignal signal, const CFrameLayout& layout, std::uint32_t latencyFrames, std::uint32_t maxFrames);
    // Back to the state of a fresh start: the loopback line holds only silence.
    void Restart();

    // Produces `frames` captured frames (input layout) from the frames played at
    // the same time (output layout; null when nothing plays).
    void Capture(const unsigned char* played, std::uint32_t frames, unsigned char* captured);

private:
    void PushPlayed(const unsigned char* played, std::uint32_t frames);

    ESignal m_signal = ESignal::Silence;
    CFrameLayout m_layout;
    std::uint32_t m_latency = 0;
    std::uint64_t m_counter = 1; // frame number of the next test-signal frame
    std::vector<unsigned char> m_line; // loopback delay line, circular, input layout
    std::uint32_t m_lineFrames = 0;
    std::uint32_t m_head = 0;  // frame index of the oldest frame
    std::uint32_t m_count = 0; // frames in the line
};

} // namespace Emu
