#include "loopback_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// A sample holds a code and a set lowest bit. The code of frame f on channel c
// is (f * scatter_c + offset_c) modulo 2^bits: the multiplication by an odd
// number scatters neighbouring frames and the inverse undoes it. Each channel
// has its own factor, so samples of a swapped channel never read as a run of
// consecutive frames.
constexpr std::uint32_t kScatter = 0x9E3779B1u;
constexpr std::uint32_t kChannelStep = 0x3C6EF372u; // even: every factor stays odd
constexpr std::uint32_t kChannelOffset = 0x7F4A7C15u;

constexpr std::uint32_t Inverse(std::uint32_t odd) {
    std::uint32_t inverse = odd; // Newton's iteration doubles the correct low bits each step
    for (int i = 0; i < 5; ++i) {
        inverse *= 2u - odd * inverse;
    }
    return inverse;
}
static_assert(kScatter * Inverse(kScatter) == 1u);

struct Coding {
    std::uint64_t scatter;
    std::uint64_t gather;
    std::uint64_t offset;
};

Coding CodingOf(std::uint32_t channel) {
    const std::uint32_t scatter = kScatter + channel * kChannelStep;
    return {scatter, Inverse(scatter), std::uint64_t{channel * kChannelOffset}};
}

std::uint32_t Load(const std::uint8_t* bytes, std::uint32_t count) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes, count);
    return value;
}

} // namespace

CLoopbackCheck::CLoopbackCheck(std::uint32_t channels, std::uint32_t bytesPerSample, std::uint8_t silence)
    : m_bytes(bytesPerSample), m_silence(0), m_codeBits(8 * bytesPerSample - 1),
      m_codeMask((std::uint64_t{1} << m_codeBits) - 1), m_channels(channels) {
    std::memset(&m_silence, silence, m_bytes);
}

std::uint32_t CLoopbackCheck::Sample(std::uint32_t channel, std::uint64_t frame) const {
    const Coding coding = CodingOf(channel);
    const std::uint64_t code = (frame * coding.scatter + coding.offset) & m_codeMask;
    return static_cast<std::uint32_t>(code << 1 | 1);
}

std::uint64_t CLoopbackCheck::FrameOf(std::uint32_t channel, std::uint32_t sample, std::uint64_t near) const {
    const Coding coding = CodingOf(channel);
    const std::uint64_t code = (sample >> 1) & m_codeMask;
    const std::uint64_t frame = ((code - coding.offset) * coding.gather) & m_codeMask;
    // The frame number nearest to `near` with these low bits (none below 0).
    const std::uint64_t modulus = m_codeMask + 1;
    const std::uint64_t ahead = (frame - near) & m_codeMask;
    if (ahead < modulus / 2) {
        return near + ahead;
    }
    const std::uint64_t behind = modulus - ahead;
    return behind <= near ? near - behind : near + ahead;
}

void CLoopbackCheck::FillOutput(std::uint32_t channel, std::uint64_t firstFrame, std::uint32_t frames,
                                std::uint8_t* samples, std::uint32_t stride) const {
    if (stride == 0) {
        stride = m_bytes;
    }
    const Coding coding = CodingOf(channel);
    std::uint64_t code = (firstFrame * coding.scatter + coding.offset) & m_codeMask;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const auto value = static_cast<std::uint32_t>(code << 1 | 1);
        std::memcpy(samples + std::size_t{i} * stride, &value, m_bytes);
        code = (code + coding.scatter) & m_codeMask;
    }
}

void CLoopbackCheck::CheckInput(std::uint32_t channel, std::uint64_t inputFrame, std::uint32_t frames,
                                const std::uint8_t* samples, std::uint32_t stride) {
    if (stride == 0) {
        stride = m_bytes;
    }
    ChannelState& state = m_channels[channel];
    for (std::uint32_t i = 0; i < frames; ++i) {
        Check(channel, state, inputFrame + i, Load(samples + std::size_t{i} * stride, m_bytes));
    }
}

void CLoopbackCheck::Check(std::uint32_t channel, ChannelState& state, std::uint64_t inputFrame,
                           std::uint32_t sample) {
    if (sample == m_silence) {
        // Silence before the sequence is the loopback's lag; inside it, a sample
        // that came back wrong (played in place of frames that come later or never).
        if (state.started) {
            state.pending = false;
            ++state.wrong;
            ++state.unverifiedSlots;
            Bad(channel, state, inputFrame, sample);
        }
        return;
    }
    state.started = true;
    const std::uint64_t frame = FrameOf(channel, sample, state.next);
    if (state.pending) {
        state.pending = false;
        if (frame == state.jumpFrame + 1 && state.jumpFrame >= state.high) {
            // The jump holds: the frames between never came back, except those
            // whose places silence or other bytes took (counted wrong already).
            --state.wrong;
            --state.unverifiedSlots;
            const std::uint64_t missing = state.jumpFrame - state.high;
            state.lost += missing > state.unverifiedSlots ? missing - state.unverifiedSlots : 0;
            Verify(state, state.jumpFrame, inputFrame - 1);
            state.next = frame;
        } else if (frame == state.jumpFrame + 1) {
            // Back to frames verified before: what follows are repeats.
            state.next = frame;
        }
    }
    if (frame == state.next) {
        if (frame >= state.high) {
            Verify(state, frame, inputFrame);
        } else {
            ++state.wrong;
            Bad(channel, state, inputFrame, sample);
        }
        state.next = frame + 1;
        return;
    }
    // A departure: a jump if the next sample continues from it, else other bytes
    // in the place of the expected frame.
    ++state.wrong;
    ++state.unverifiedSlots;
    Bad(channel, state, inputFrame, sample);
    const std::uint64_t window = (m_codeMask + 1) / 4;
    const std::uint64_t distance = frame > state.next ? frame - state.next : state.next - frame;
    if (distance < window) {
        state.pending = true;
        state.jumpFrame = frame;
    }
    ++state.next;
}

void CLoopbackCheck::Verify(ChannelState& state, std::uint64_t frame, std::uint64_t inputFrame) {
    ++state.verified;
    state.high = frame + 1;
    state.unverifiedSlots = 0;
    if (state.lag < 0) {
        state.lag = static_cast<std::int64_t>(inputFrame) - static_cast<std::int64_t>(frame);
    }
}

void CLoopbackCheck::Bad(std::uint32_t channel, const ChannelState& state, std::uint64_t inputFrame,
                         std::uint32_t sample) {
    if (m_departureCount < kKeptDepartures) {
        m_departures[m_departureCount] = {channel, inputFrame, state.next, sample};
    }
    ++m_departureCount;
    // Channels are checked one after another: a frame next to or inside the
    // current event's span belongs to it, on whichever channel.
    if (m_events != 0 && inputFrame + 1 >= m_eventBegin && inputFrame <= m_eventEnd) {
        m_eventBegin = std::min(m_eventBegin, inputFrame);
        m_eventEnd = std::max(m_eventEnd, inputFrame + 1);
        return;
    }
    ++m_events;
    m_eventBegin = inputFrame;
    m_eventEnd = inputFrame + 1;
}

void CLoopbackCheck::Restart() {
    for (ChannelState& state : m_channels) {
        state = ChannelState{};
    }
    m_events = 0;
    m_eventBegin = 0;
    m_eventEnd = 0;
    m_departureCount = 0;
}

std::uint64_t CLoopbackCheck::Verified() const {
    std::uint64_t total = 0;
    for (const ChannelState& state : m_channels) {
        total += state.verified;
    }
    return total;
}

std::uint64_t CLoopbackCheck::Lost() const {
    std::uint64_t total = 0;
    for (const ChannelState& state : m_channels) {
        total += state.lost;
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
    return std::all_of(m_channels.begin(), m_channels.end(), [this](const ChannelState& state) {
        return state.lag >= 0 && state.lag == m_channels[0].lag;
    });
}

void PrintDepartures(const char* path, const CLoopbackCheck& check) {
    const std::size_t count = check.DepartureCount();
    if (count == 0) {
        return;
    }
    std::printf("  %s: %zu departures from the sequence in %llu glitch events, the first ones:\n", path, count,
                static_cast<unsigned long long>(check.GlitchEvents()));
    const int digits = static_cast<int>(2 * check.BytesPerSample());
    for (std::size_t i = 0; i < count && i < CLoopbackCheck::kKeptDepartures; ++i) {
        const CLoopbackCheck::Departure& d = check.DepartureAt(i);
        char what[48] = "silence";
        if (d.received != check.Silence()) {
            std::snprintf(what, sizeof what, "frame %llu",
                          static_cast<unsigned long long>(check.FrameOf(d.channel, d.received, d.expected)));
        }
        std::printf("    channel %u, input frame %llu: expected frame %llu, received 0x%0*X (%s)\n", d.channel,
                    static_cast<unsigned long long>(d.inputFrame), static_cast<unsigned long long>(d.expected),
                    digits, d.received, what);
    }
}
