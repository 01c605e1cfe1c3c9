// The bench's loopback check for 32-bit samples (PCM and DSD words): every
// output channel carries a sequence from which each sample's frame number can
// be read back, so the check finds where a glitch dropped frames or inserted
// silence, counts them, and locks on again: a long run with one glitch reports
// that glitch, not every frame after it. No allocation after construction.
#pragma once

#include <cstdint>
#include <vector>

class CSequenceCheck {
public:
    // `silence` is what an idle channel carries (0, or 0x96969696 for DSD).
    CSequenceCheck(std::uint32_t channels, std::uint32_t silence);

    // Writes frames [firstFrame, firstFrame + frames) of the channel's sequence,
    // one sample every `stride` bytes.
    void FillOutput(std::uint32_t channel, std::uint64_t firstFrame, std::uint32_t frames, std::uint8_t* samples,
                    std::uint32_t stride) const;
    // Checks `frames` samples received on the channel's input, one every `stride` bytes.
    void CheckInput(std::uint32_t channel, const std::uint8_t* samples, std::uint32_t frames, std::uint32_t stride);

    // Sums over all channels, in samples (a frame of n channels counts n times).
    std::uint64_t Verified() const;
    // Frames that never came back.
    std::uint64_t Lost() const;
    // Samples that came back wrong: silence inside the stream, repeats, other bytes.
    std::uint64_t Wrong() const;

    static std::uint32_t Sample(std::uint32_t channel, std::uint64_t frame);

private:
    struct ChannelState {
        bool locked = false;
        std::uint32_t expected = 0; // frame number (modulo 2^32) of the next sample
        std::uint64_t verified = 0;
        std::uint64_t lost = 0;
        std::uint64_t wrong = 0;
    };

    std::uint32_t m_silence;
    std::vector<ChannelState> m_channels;
};
