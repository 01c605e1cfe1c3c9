// The copies between a unit's interleaved period and the host's per-channel buffers.
#include "engine/sample_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

// The braces hold the channel, the channels per frame and the bytes per sample; the first frame
// and the frame count follow. At 3 bytes per sample, the first byte expected is at ((0 + 2) * 3 +
// 2) * 3 = 24.
TEST(SampleCopy, TakesOneChannelOutOfInterleavedFrames) {
    for (const std::uint32_t bytes : {2u, 3u, 4u}) {
        SCOPED_TRACE(bytes);
        constexpr std::uint32_t kChannels = 3;
        constexpr std::uint32_t kFrames = 8;
        std::vector<std::uint8_t> period(kChannels * kFrames * bytes);
        // The largest period is 3 * 8 * 4 = 96 bytes, so every byte has a value of its own and a
        // wrong source position cannot match by chance.
        std::iota(period.begin(), period.end(), std::uint8_t{0});
        // Room for six frames plus one guard byte, which must still be 0xEE afterwards.
        std::vector<std::uint8_t> host(6 * bytes + 1, 0xEE);
        // Channel 2, frames 2 to 7.
        CopyFromPeriod(period.data(), {2, kChannels, bytes}, 2, 6, host.data());
        for (std::uint32_t frame = 0; frame < 6; ++frame) {
            for (std::uint32_t b = 0; b < bytes; ++b) {
                EXPECT_EQ(host[frame * bytes + b], period[((frame + 2) * kChannels + 2) * bytes + b]);
            }
        }
        EXPECT_EQ(host.back(), 0xEE) << "wrote past the host buffer";
    }
}

TEST(SampleCopy, PutsOneChannelIntoInterleavedFramesAndLeavesTheOthers) {
    for (const std::uint32_t bytes : {2u, 3u, 4u}) {
        SCOPED_TRACE(bytes);
        constexpr std::uint32_t kChannels = 2;
        constexpr std::uint32_t kFrames = 8;
        std::vector<std::uint8_t> period(kChannels * kFrames * bytes, 0x55);
        std::vector<std::uint8_t> host(4 * bytes);
        // Host bytes run from 1 to 16 at most and never equal the 0x55 background, so a misplaced
        // sample stands out.
        std::iota(host.begin(), host.end(), std::uint8_t{1});
        // Channel 1, frames 4 to 7.
        CopyIntoPeriod(host.data(), {1, kChannels, bytes}, 4, 4, period.data());
        // Goes over the whole period, not just the target frames, to catch writes to the other
        // channel or to frames 0 to 3. At 3 bytes per sample the first byte that may change is (4
        // * 2 + 1) * 3 = 27.
        for (std::uint32_t frame = 0; frame < kFrames; ++frame) {
            for (std::uint32_t channel = 0; channel < kChannels; ++channel) {
                for (std::uint32_t b = 0; b < bytes; ++b) {
                    const std::uint8_t value = period[(frame * kChannels + channel) * bytes + b];
                    if (channel == 1 && frame >= 4) {
                        EXPECT_EQ(value, host[(frame - 4) * bytes + b]);
                    } else {
                        EXPECT_EQ(value, 0x55) << "frame " << frame << " channel " << channel;
                    }
                }
            }
        }
    }
}

// The whole-unit copies against the one-channel copies, sample by sample: every
// width, channel counts that make groups of four, of two and single channels,
// frame counts with and without a remainder of four, and host buffers missing
// in and around groups.
TEST(SampleCopy, WholeUnitCopiesMatchTheOneChannelCopies) {
    struct Case {
        std::uint32_t channels;
        std::vector<std::uint32_t> missing; // channels without a host buffer
    };
    // Seven channels without 2 and 3 leave gaps on both sides of a boundary between groups of
    // four, and 16 without 0 and 15 leaves them at the two ends.
    const Case cases[] = {{1, {}}, {2, {}}, {3, {}}, {4, {}},    {5, {}},     {6, {}},     {8, {1}},
                          {8, {}}, {9, {4}}, {16, {}}, {16, {0, 15}}, {7, {2, 3}}, {64, {}}, {2, {0}}};
    for (const std::uint32_t bytes : {2u, 3u, 4u}) {
        for (const Case& c : cases) {
            for (const std::uint32_t frames : {1u, 3u, 4u, 7u, 8u, 13u, 64u}) {
                SCOPED_TRACE(::testing::Message() << bytes << " bytes, " << c.channels << " channels, " << frames
                                                  << " frames");
                constexpr std::uint32_t kOffset = 2;
                // Two frames before the copied range and one after it belong to the period but not
                // to the copy. For 13 frames the period has 16.
                const std::uint32_t periodFrames = frames + kOffset + 1;
                const std::size_t periodBytes = std::size_t{c.channels} * bytes * periodFrames;
                std::vector<std::uint8_t> period(periodBytes);
                std::iota(period.begin(), period.end(), std::uint8_t{7});
                const auto isMissing = [&c](std::uint32_t channel) {
                    return std::find(c.missing.begin(), c.missing.end(), channel) != c.missing.end();
                };
                // One guard byte after each host buffer.
                std::vector<std::vector<std::uint8_t>> hosts(c.channels,
                                                             std::vector<std::uint8_t>(frames * bytes + 1, 0xEE));
                std::vector<std::uint8_t*> pointers;
                for (std::uint32_t channel = 0; channel < c.channels; ++channel) {
                    // A null pointer marks a channel without a host buffer. The copies have to
                    // skip it and still keep the other channels in their places.
                    pointers.push_back(isMissing(channel) ? nullptr : hosts[channel].data());
                }
                CopyUnitFromPeriod(period.data(), {c.channels, bytes}, kOffset, frames, pointers.data());
                for (std::uint32_t channel = 0; channel < c.channels; ++channel) {
                    // For a missing channel this stays all 0xEE, so its buffer must be untouched.
                    // For the others the comparison includes the guard byte.
                    std::vector<std::uint8_t> expected(frames * bytes + 1, 0xEE);
                    if (!isMissing(channel)) {
                        CopyFromPeriod(period.data(), {channel, c.channels, bytes}, kOffset, frames,
                                       expected.data());
                    }
                    ASSERT_EQ(hosts[channel], expected) << "input, channel " << channel;
                }

                // Back: new host samples into a period whose other bytes must stay.
                for (std::uint32_t channel = 0; channel < c.channels; ++channel) {
                    // Fresh values are needed because the host buffers hold what was just read
                    // from this period: writing them back would change nothing, and a copy that
                    // did no work would pass. The start value differs per channel, 100 for channel
                    // 0 and 103 for channel 1, so swapped channels show. The guard byte is left
                    // out.
                    std::iota(hosts[channel].begin(), hosts[channel].end() - 1,
                              static_cast<std::uint8_t>(100 + channel * 3));
                }
                // Starts as a copy of the period, so the frames outside the range and the missing
                // channels are expected to keep their old bytes.
                std::vector<std::uint8_t> expectedPeriod(period);
                for (std::uint32_t channel = 0; channel < c.channels; ++channel) {
                    if (!isMissing(channel)) {
                        CopyIntoPeriod(hosts[channel].data(), {channel, c.channels, bytes}, kOffset, frames,
                                       expectedPeriod.data());
                    }
                }
                // The same addresses as pointers to const, nulls included, so the way back skips
                // the same channels.
                const std::vector<const std::uint8_t*> sources(pointers.begin(), pointers.end());
                CopyUnitIntoPeriod(sources.data(), {c.channels, bytes}, kOffset, frames, period.data());
                // Compares the whole period at once, which also covers the frames around the
                // copied range.
                ASSERT_EQ(period, expectedPeriod) << "output";
            }
        }
    }
}

} // namespace
