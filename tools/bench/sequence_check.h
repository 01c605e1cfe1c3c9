// The bench's loopback check for 32-bit samples (PCM and DSD words): every
// output channel carries a sequence from which each sample's frame number can
// be read back, so the check finds where a glitch dropped frames or inserted
// silence, counts them, and locks on again: a long run with one glitch reports
// that glitch, not every frame after it. No allocation after construction.
#pragma once

#include <array>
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

    // The first departures from the sequence, to show what a glitch looked like.
    struct Departure {
        std::uint32_t channel;
        std::uint64_t sample;   // index of the sample on its channel
        std::uint32_t expected; // frame number expected
        std::uint32_t received; // the raw sample
    };
    static constexpr std::size_t kKeptDepartures = 8;
    std::size_t DepartureCount() const { return m_departureCount; }
    const Departure& DepartureAt(std::size_t i) const { return m_departures[i]; }

private:
    struct ChannelState {
        bool locked = false;
        std::uint32_t expected = 0; // frame number (modulo 2^32) of the next sample
        std::uint64_t verified = 0;
        std::uint64_t lost = 0;
        std::uint64_t wrong = 0;
        std::uint64_t samples = 0;
    };
    void Keep(std::uint32_t channel, const ChannelState& state, std::uint32_t received);

    std::uint32_t m_silence;
    std::vector<ChannelState> m_channels;
    std::array<Departure, kKeptDepartures> m_departures{};
    std::size_t m_departureCount = 0;
};

// Prints the kept departures of a check that saw any, one line each.
void PrintDepartures(const char* path, const CSequenceCheck& check);
