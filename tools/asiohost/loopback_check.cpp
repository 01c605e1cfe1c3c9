/*
 * Computes a repeatable byte sequence for each output channel and checks the inputs against the
 * same calculation, so nothing sent has to be stored. The first sample that is not silence fixes a
 * channel's lag; from then on each frame counts as verified or wrong. Output must therefore begin
 * with frame 0 after construction or Restart, and frame numbers must run on from call to call.
 */
#include "loopback_check.h"

#include <cstring>

namespace {
// A well-mixed 64-bit value for (channel, frame): neighbouring frames and
// channels share no pattern, so a slip or a swap cannot go unnoticed.
std::uint64_t Mix(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}
} // namespace

CLoopbackCheck::CLoopbackCheck(std::uint32_t channels, std::uint32_t bytesPerSample, std::uint8_t silence)
    : m_bytes(bytesPerSample), m_silence(silence), m_channels(channels) {}

void CLoopbackCheck::Sample(std::uint32_t channel, std::uint64_t frame, std::uint8_t* bytes) const {
    // The channel sits above bit 47, so channel and frame cannot overlap while frames stay below
    // 2^48.
    const std::uint64_t value = Mix((std::uint64_t{channel} << 48) ^ frame);
    for (std::uint32_t i = 0; i < m_bytes; ++i) {
        // Lowest byte first. A sample may have at most 8 bytes, the width of the value and of the
        // buffer in CheckInput.
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    // An odd first byte: never 0x00 nor 0x96, so no sample reads as silence.
    bytes[0] |= 1;
}

bool CLoopbackCheck::IsSilence(const std::uint8_t* bytes) const {
    for (std::uint32_t i = 0; i < m_bytes; ++i) {
        if (bytes[i] != m_silence) {
            return false;
        }
    }
    return true;
}

void CLoopbackCheck::FillOutput(std::uint32_t channel, std::uint64_t firstFrame, std::uint32_t frames,
                                std::uint8_t* buffer) const {
    for (std::uint32_t i = 0; i < frames; ++i) {
        Sample(channel, firstFrame + i, buffer + std::size_t{i} * m_bytes);
    }
}

void CLoopbackCheck::CheckInput(std::uint32_t channel, std::uint64_t firstFrame, std::uint32_t frames,
                                const std::uint8_t* buffer) {
    ChannelState& state = m_channels[channel];
    std::uint8_t expected[8];
    for (std::uint32_t i = 0; i < frames; ++i) {
        const std::uint8_t* received = buffer + std::size_t{i} * m_bytes;
        const std::uint64_t frame = firstFrame + i;
        if (state.lag < 0) {
            // Silence until the first output frame comes back: that one is frame 0.
            if (IsSilence(received)) {
                continue;
            }
            state.lag = static_cast<std::int64_t>(frame);
        }
        // If the first sound arrives at frame 480, the lag is 480 and frame 500 must hold sample
        // 20. The lag is never adjusted, so after one lost frame the following ones count as wrong
        // too.
        Sample(channel, frame - static_cast<std::uint64_t>(state.lag), expected);
        if (std::memcmp(received, expected, m_bytes) == 0) {
            ++state.verified;
        } else {
            ++state.wrong;
        }
    }
}

void CLoopbackCheck::Restart() {
    for (ChannelState& state : m_channels) {
        state = ChannelState{};
    }
}

std::uint64_t CLoopbackCheck::Verified() const {
    std::uint64_t total = 0;
    for (const ChannelState& state : m_channels) {
        total += state.verified;
    }
    return total;
}

std::uint64_t CLoopbackCheck::Wrong() const {
    std::uint64_t total = 0;
    for (const ChannelState& state : m_channels) {
        total += state.wrong;
    }
    return total;
}

bool CLoopbackCheck::LagsAgree() const {
    for (const ChannelState& state : m_channels) {
        // A channel that has heard only silence has lag -1 and fails the check, even if all
        // channels share that value.
        if (state.lag < 0 || state.lag != m_channels[0].lag) {
            return false;
        }
    }
    return true;
}
