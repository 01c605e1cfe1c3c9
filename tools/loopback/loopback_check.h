// The loopback check every streaming host of the project uses (the test host
// asiohost, the benchmark, the driver's fault tests): each output channel
// carries a sequence of its own from which every sample's frame number can be
// read back, and each input must return its output's sequence, every frame
// once and in order.
//
// What the inputs show is sorted into
//   verified - the sample the sequence expects;
//   lost     - frames that never came back (the stream jumped ahead);
//   wrong    - samples that came back but do not belong: repeats of frames
//              already verified, silence inside the stream, other bytes;
// and a glitch event is one run of lost or wrong frames, counted once however
// many channels and frames it spans. A jump is believed only when the sample
// after it continues from there, so one bad sample never moves the check off
// the stream: it counts as one wrong sample.
//
// Samples are 2, 3 or 4 bytes wide, little-endian; their lowest bit is always
// set, so no sample of a sequence reads as silence (0, or 0x96 for DSD).
// Built for a buffer switch: no allocation after construction.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

class CLoopbackCheck {
public:
    // `silence` is the byte an idle channel carries in every byte of its samples.
    CLoopbackCheck(std::uint32_t channels, std::uint32_t bytesPerSample, std::uint8_t silence);

    // Writes frames [firstFrame, firstFrame + frames) of the channel's sequence,
    // one sample every `stride` bytes (0: the samples lie back to back).
    void FillOutput(std::uint32_t channel, std::uint64_t firstFrame, std::uint32_t frames, std::uint8_t* samples,
                    std::uint32_t stride = 0) const;
    // Checks `frames` samples received on the channel's input, one every
    // `stride` bytes; `inputFrame` is the first one's frame number on the
    // input (it places glitch events in time and gives the lag).
    void CheckInput(std::uint32_t channel, std::uint64_t inputFrame, std::uint32_t frames,
                    const std::uint8_t* samples, std::uint32_t stride = 0);
    // Forgets everything: each channel waits for its sequence's frame 0 again.
    void Restart();

    // Sums over all channels, in samples (a frame of n channels counts n times).
    std::uint64_t Verified() const;
    std::uint64_t Lost() const;
    std::uint64_t Wrong() const;
    std::uint64_t GlitchEvents() const { return m_events; }
    // Input frame minus sequence frame at the channel's first verified sample; -1 before it.
    std::int64_t Lag(std::uint32_t channel) const { return m_channels[channel].lag; }
    // True when every channel locked onto its sequence with the same lag.
    bool LagsAgree() const;

    // The sample of the channel's sequence for a frame, in its low bytes.
    std::uint32_t Sample(std::uint32_t channel, std::uint64_t frame) const;
    std::uint32_t BytesPerSample() const { return m_bytes; }
    std::uint32_t Silence() const { return m_silence; }

    // The first departures from the sequences, to show what a glitch looked like.
    struct Departure {
        std::uint32_t channel;
        std::uint64_t inputFrame;
        std::uint64_t expected; // the sequence frame the check waited for
        std::uint32_t received; // the raw sample
    };
    static constexpr std::size_t kKeptDepartures = 8;
    std::size_t DepartureCount() const { return m_departureCount; }
    const Departure& DepartureAt(std::size_t i) const { return m_departures[i]; }
    // The sequence frame a raw sample of the channel stands for: the sequence
    // repeats every 2^(8 * bytes - 1) frames, so the one nearest to `near`.
    std::uint64_t FrameOf(std::uint32_t channel, std::uint32_t sample, std::uint64_t near) const;

private:
    struct ChannelState {
        bool started = false;      // a sample other than silence has arrived
        std::uint64_t next = 0;    // the sequence frame expected next
        std::uint64_t high = 0;    // one past the highest frame verified
        bool pending = false;      // a jump waits for the next sample to confirm it
        std::uint64_t jumpFrame = 0;
        std::uint64_t unverifiedSlots = 0; // silence or other bytes since the last verified sample
        std::int64_t lag = -1;
        std::uint64_t verified = 0;
        std::uint64_t lost = 0;
        std::uint64_t wrong = 0;
    };
    void Check(std::uint32_t channel, ChannelState& state, std::uint64_t inputFrame, std::uint32_t sample);
    void Verify(ChannelState& state, std::uint64_t frame, std::uint64_t inputFrame);
    void Bad(std::uint32_t channel, const ChannelState& state, std::uint64_t inputFrame, std::uint32_t sample);

    std::uint32_t m_bytes;
    std::uint32_t m_silence; // `silence` in every byte of a sample
    std::uint32_t m_codeBits;
    std::uint64_t m_codeMask;
    std::vector<ChannelState> m_channels;
    // The current glitch event: input frames [m_eventBegin, m_eventEnd).
    std::uint64_t m_events = 0;
    std::uint64_t m_eventBegin = 0;
    std::uint64_t m_eventEnd = 0;
    std::array<Departure, kKeptDepartures> m_departures{};
    std::size_t m_departureCount = 0;
};

// Prints a check's departures, if it saw any, one line each, under the path's name.
void PrintDepartures(const char* path, const CLoopbackCheck& check);
