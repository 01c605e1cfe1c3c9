#include "sequence_check.h"

#include <cstdio>
#include <cstring>

namespace {

// Samples are (frame + channel offset) times an odd constant modulo 2^32: a
// multiplication that scatters neighbouring values and that the inverse undoes.
constexpr std::uint32_t kScatter = 0x9E3779B1u;
constexpr std::uint32_t Inverse(std::uint32_t odd) {
    std::uint32_t inverse = odd; // Newton's iteration doubles the correct low bits each step
    for (int i = 0; i < 5; ++i) {
        inverse *= 2u - odd * inverse;
    }
    return inverse;
}
constexpr std::uint32_t kGather = Inverse(kScatter);
static_assert(kScatter * kGather == 1u);
// Each channel's frame numbers start far from the others', so a swapped channel reads as wrong.
constexpr std::uint32_t kChannelOffset = 0x01000000u;
// A jump forward by less than this is frames lost; anything else is a wrong sample.
constexpr std::uint32_t kPlausibleGap = 1u << 20;

std::uint32_t Load(const std::uint8_t* bytes) {
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

} // namespace

CSequenceCheck::CSequenceCheck(std::uint32_t channels, std::uint32_t silence)
    : m_silence(silence), m_channels(channels) {}

std::uint32_t CSequenceCheck::Sample(std::uint32_t channel, std::uint64_t frame) {
    return (static_cast<std::uint32_t>(frame) + channel * kChannelOffset) * kScatter;
}

void CSequenceCheck::FillOutput(std::uint32_t channel, std::uint64_t firstFrame, std::uint32_t frames,
                                std::uint8_t* samples, std::uint32_t stride) const {
    std::uint32_t value = Sample(channel, firstFrame);
    for (std::uint32_t i = 0; i < frames; ++i) {
        std::memcpy(samples + std::size_t{i} * stride, &value, sizeof value);
        value += kScatter;
    }
}

void CSequenceCheck::CheckInput(std::uint32_t channel, const std::uint8_t* samples, std::uint32_t frames,
                                std::uint32_t stride) {
    ChannelState& state = m_channels[channel];
    const std::uint32_t offset = channel * kChannelOffset;
    for (std::uint32_t i = 0; i < frames; ++i, ++state.samples) {
        const std::uint32_t value = Load(samples + std::size_t{i} * stride);
        if (!state.locked) {
            // Silence until the first output frame comes back.
            if (value == m_silence) {
                continue;
            }
            state.locked = true;
            state.expected = value * kGather - offset;
        }
        const std::uint32_t frame = value * kGather - offset;
        const std::uint32_t gap = frame - state.expected;
        if (gap == 0) {
            ++state.verified;
            ++state.expected;
            continue;
        }
        Keep(channel, state, value);
        if (value == m_silence) {
            // Silence inside the stream: played in place of frames that came late
            // (they follow it) or never (the next frame shows the gap).
            ++state.wrong;
            continue;
        }
        if (gap < kPlausibleGap) {
            state.lost += gap;
            ++state.verified;
            state.expected = frame + 1;
        } else if (0u - gap < kPlausibleGap) {
            // Frames again that came before: a repeat, or garbage taken for frames; lock on anew.
            ++state.wrong;
            state.expected = frame + 1;
        } else {
            ++state.wrong;
            ++state.expected;
        }
    }
}

void CSequenceCheck::Keep(std::uint32_t channel, const ChannelState& state, std::uint32_t received) {
    if (m_departureCount < kKeptDepartures) {
        m_departures[m_departureCount] = {channel, state.samples, state.expected, received};
    }
    ++m_departureCount;
}

std::uint64_t CSequenceCheck::Verified() const {
    std::uint64_t total = 0;
    for (const ChannelState& state : m_channels) {
        total += state.verified;
    }
    return total;
}

std::uint64_t CSequenceCheck::Lost() const {
    std::uint64_t total = 0;
    for (const ChannelState& state : m_channels) {
        total += state.lost;
    }
    return total;
}

std::uint64_t CSequenceCheck::Wrong() const {
    std::uint64_t total = 0;
    for (const ChannelState& state : m_channels) {
        total += state.wrong;
    }
    return total;
}

void PrintDepartures(const char* path, const CSequenceCheck& check) {
    const std::size_t count = check.DepartureCount();
    if (count == 0) {
        return;
    }
    std::printf("  %s: %zu departures from the sequence, the first ones:\n", path, count);
    for (std::size_t i = 0; i < count && i < CSequenceCheck::kKeptDepartures; ++i) {
        const CSequenceCheck::Departure& d = check.DepartureAt(i);
        std::printf("    channel %u, sample %llu: expected frame %u, received 0x%08X (frame %u)\n", d.channel,
                    static_cast<unsigned long long>(d.sample), d.expected, d.received,
                    d.received * kGather - d.channel * kChannelOffset);
    }
}
