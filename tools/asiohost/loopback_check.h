// A sample-exact loopback check: every output channel carries a sequence of
// its own that never equals silence; each input channel must return its
// output's sequence, every frame once, in order, with one constant lag.
// Built for a host's buffer switch: no allocation after construction.
#pragma once

#include <cstdint>
#include <vector>

class CLoopbackCheck {
public:
    // `silence` is the byte an idle channel carries (0, or 0x96 for DSD).
    CLoopbackCheck(std::uint32_t channels, std::uint32_t bytesPerSample, std::uint8_t silence);

    // Writes frames [firstFrame, firstFrame + frames) of the channel's sequence.
    void FillOutput(std::uint32_t channel, std::uint64_t firstFrame, std::uint32_t frames,
                    std::uint8_t* buffer) const;
    // Forgets every lag and count: each channel waits for its frame 0 again.
    void Restart();

    // Checks frames [firstFrame, firstFrame + frames) received on the channel's input.
    void CheckInput(std::uint32_t channel, std::uint64_t firstFrame, std::uint32_t frames,
                    const std::uint8_t* buffer);

    // Frames that matched, on all channels together.
    std::uint64_t Verified() const;
    // Frames that did not: lost, repeated, out of order or wrong bytes.
    std::uint64_t Wrong() const;
    // The lag of the channel in frames; -1 before its sequence arrived.
    std::int64_t Lag(std::uint32_t channel) const { return m_channels[channel].lag; }
    // True when every channel locked onto the same lag.
    bool LagsAgree() const;

    // The bytes of one sample of the channel's sequence.
    void Sample(std::uint32_t channel, std::uint64_t frame, std::uint8_t* bytes) const;

private:
    struct ChannelState {
        std::int64_t lag = -1;
        std::uint64_t verified = 0;
        std::uint64_t wrong = 0;
    };
    bool IsSilence(const std::uint8_t* bytes) const;

    std::uint32_t m_bytes;
    std::uint8_t m_silence;
    std::vector<ChannelState> m_channels;
};
