// The loopback check on recorded streams: the sequences the check writes,
// looped back with a lag, disturbed the ways a stream goes wrong, and read back
// in buffers channel by channel as a host's buffer switch reads them.
#include "loopback_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr std::uint32_t kChannels = 4;
constexpr std::uint32_t kBuffer = 64; // frames per buffer switch
constexpr std::uint32_t kLag = 100;   // frames of silence before the sequence comes back
// Where the faults hit: inside a buffer, so a glitch spans two of them.
constexpr std::uint32_t kAt = 10 * kBuffer + 23;

// One channel's input as a list of raw samples.
using Track = std::vector<std::uint32_t>;
using Recording = std::vector<Track>;

struct Figures {
    std::uint64_t verified, lost, wrong, events;
    std::int64_t lag = kLag;
};

struct Fault {
    const char* name;
    // Changes the looped-back sequence frames (before the lag is put in front).
    std::function<void(Recording&, const CLoopbackCheck&)> apply;
    // What the check must report, for `frames` frames sent per channel.
    std::function<Figures(std::uint64_t frames)> expected;
};

Recording Sent(const CLoopbackCheck& check, std::uint64_t frames) {
    Recording recording(kChannels);
    std::vector<std::uint8_t> bytes(check.BytesPerSample() * frames);
    for (std::uint32_t channel = 0; channel < kChannels; ++channel) {
        // Written in buffers, as hosts write them.
        for (std::uint64_t first = 0; first < frames; first += kBuffer) {
            const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBuffer, frames - first));
            check.FillOutput(channel, first, count, bytes.data() + first * check.BytesPerSample());
        }
        for (std::uint64_t frame = 0; frame < frames; ++frame) {
            std::uint32_t value = 0;
            std::memcpy(&value, bytes.data() + frame * check.BytesPerSample(), check.BytesPerSample());
            recording[channel].push_back(value);
        }
    }
    return recording;
}

// Feeds the recording behind kLag frames of silence, buffer by buffer, channel by channel.
void Receive(CLoopbackCheck& check, const Recording& recording) {
    const std::uint32_t bytes = check.BytesPerSample();
    std::vector<Track> tracks;
    for (const Track& track : recording) {
        Track delayed(kLag, check.Silence());
        delayed.insert(delayed.end(), track.begin(), track.end());
        tracks.push_back(delayed);
    }
    std::vector<std::uint8_t> buffer(std::size_t{kBuffer} * bytes * 2);
    for (std::uint64_t first = 0; first < tracks[0].size(); first += kBuffer) {
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBuffer, tracks[0].size() - first));
        for (std::uint32_t channel = 0; channel < kChannels; ++channel) {
            // Interleaved with a second channel's bytes, as in a unit's period.
            for (std::uint32_t i = 0; i < count; ++i) {
                std::memcpy(buffer.data() + std::size_t{i} * 2 * bytes, &tracks[channel][first + i], bytes);
                std::memset(buffer.data() + (std::size_t{i} * 2 + 1) * bytes, 0x5A, bytes);
            }
            check.CheckInput(channel, first, count, buffer.data(), 2 * bytes);
        }
    }
}

void ForAll(Recording& recording, const std::function<void(Track&)>& change) {
    for (Track& track : recording) {
        change(track);
    }
}

const Fault kFaults[] = {
    {"clean", [](Recording&, const CLoopbackCheck&) {},
     [](std::uint64_t n) { return Figures{kChannels * n, 0, 0, 0}; }},
    {"a dropped period",
     [](Recording& r, const CLoopbackCheck&) {
         ForAll(r, [](Track& t) { t.erase(t.begin() + kAt, t.begin() + kAt + kBuffer); });
     },
     [](std::uint64_t n) { return Figures{kChannels * (n - kBuffer), kChannels * kBuffer, 0, 1}; }},
    {"a repeated period",
     [](Recording& r, const CLoopbackCheck&) {
         ForAll(r, [](Track& t) {
             const Track period(t.begin() + kAt, t.begin() + kAt + kBuffer);
             t.insert(t.begin() + kAt + kBuffer, period.begin(), period.end());
         });
     },
     [](std::uint64_t n) { return Figures{kChannels * n, 0, kChannels * kBuffer, 1}; }},
    {"a corrupted sample", [](Recording& r, const CLoopbackCheck&) { r[2][kAt] ^= 0x0100; },
     [](std::uint64_t n) { return Figures{kChannels * n - 1, 0, 1, 1}; }},
    {"silence in place of a period",
     [](Recording& r, const CLoopbackCheck& check) {
         ForAll(r, [&check](Track& t) { std::fill(t.begin() + kAt, t.begin() + kAt + kBuffer, check.Silence()); });
     },
     [](std::uint64_t n) { return Figures{kChannels * (n - kBuffer), 0, kChannels * kBuffer, 1}; }},
    {"silence before late frames",
     [](Recording& r, const CLoopbackCheck& check) {
         ForAll(r, [&check](Track& t) { t.insert(t.begin() + kAt, kBuffer, check.Silence()); });
     },
     [](std::uint64_t n) { return Figures{kChannels * n, 0, kChannels * kBuffer, 1}; }},
    {"swapped channels",
     [](Recording& r, const CLoopbackCheck&) {
         std::swap_ranges(r[1].begin() + kAt, r[1].end(), r[2].begin() + kAt);
     },
     [](std::uint64_t n) { return Figures{kChannels * n - 2 * (n - kAt), 0, 2 * (n - kAt), 1}; }},
    {"the first frames lost",
     [](Recording& r, const CLoopbackCheck&) { ForAll(r, [](Track& t) { t.erase(t.begin(), t.begin() + 5); }); },
     // Frame 5 comes back first, where frame 0 was due.
     [](std::uint64_t n) { return Figures{kChannels * (n - 5), kChannels * 5, 0, 1, kLag - 5}; }},
};

struct Format {
    std::uint32_t bytes;
    std::uint8_t silence;
    std::uint64_t frames;
};

TEST(LoopbackCheck, CountsEachFaultOfARecordedStreamOnce) {
    // Every width, DSD's silence, and runs longer than the 16- and 24-bit sequences' period.
    const Format formats[] = {{2, 0, 3000}, {3, 0, 3000}, {4, 0, 3000}, {4, 0x96, 3000}, {2, 0, 70000}};
    for (const Format& format : formats) {
        for (const Fault& fault : kFaults) {
            SCOPED_TRACE(::testing::Message() << fault.name << ", " << format.bytes << " bytes, silence "
                                              << int{format.silence} << ", " << format.frames << " frames");
            CLoopbackCheck check(kChannels, format.bytes, format.silence);
            Recording recording = Sent(check, format.frames);
            fault.apply(recording, check);
            Receive(check, recording);
            const Figures expected = fault.expected(format.frames);
            EXPECT_EQ(check.Verified(), expected.verified);
            EXPECT_EQ(check.Lost(), expected.lost);
            EXPECT_EQ(check.Wrong(), expected.wrong);
            EXPECT_EQ(check.GlitchEvents(), expected.events);
            EXPECT_EQ(check.DepartureCount() == 0, expected.events == 0);
            EXPECT_TRUE(check.LagsAgree());
            EXPECT_EQ(check.Lag(0), expected.lag);
        }
    }
}

TEST(LoopbackCheck, NoSampleOfASequenceReadsAsSilenceOrAsAnotherChannel) {
    for (const std::uint32_t bytes : {2u, 3u, 4u}) {
        CLoopbackCheck check(64, bytes, 0x96);
        for (std::uint64_t frame : {0ull, 1ull, 12345ull, 1ull << 40}) {
            for (std::uint32_t channel = 0; channel < 64; ++channel) {
                const std::uint32_t sample = check.Sample(channel, frame);
                EXPECT_NE(sample, 0u);
                EXPECT_NE(sample, check.Silence());
                EXPECT_EQ(check.FrameOf(channel, sample, frame), frame);
                EXPECT_NE(check.FrameOf(channel, sample, frame), check.FrameOf((channel + 1) % 64, sample, frame));
            }
        }
    }
}

TEST(LoopbackCheck, ReportsTheFirstDeparturesAndStartsOver) {
    CLoopbackCheck check(kChannels, 4, 0);
    Recording recording = Sent(check, 2000);
    ForAll(recording, [](Track& t) { t.erase(t.begin() + kAt, t.begin() + kAt + kBuffer); });
    Receive(check, recording);
    ASSERT_EQ(check.DepartureCount(), kChannels);
    const CLoopbackCheck::Departure& first = check.DepartureAt(0);
    EXPECT_EQ(first.channel, 0u);
    EXPECT_EQ(first.inputFrame, kLag + kAt);
    EXPECT_EQ(first.expected, kAt);
    EXPECT_EQ(check.FrameOf(0, first.received, first.expected), kAt + kBuffer);

    // After a restart the same sequence from frame 0 is clean again.
    check.Restart();
    Receive(check, Sent(check, 2000));
    EXPECT_EQ(check.Verified(), kChannels * 2000u);
    EXPECT_EQ(check.Lost() + check.Wrong() + check.GlitchEvents() + check.DepartureCount(), 0u);
}

} // namespace
