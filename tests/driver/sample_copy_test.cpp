// The copies between a unit's interleaved period and the host's per-channel buffers.
#include "engine/sample_copy.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

TEST(SampleCopy, TakesOneChannelOutOfInterleavedFrames) {
    for (const std::uint32_t bytes : {2u, 3u, 4u}) {
        SCOPED_TRACE(bytes);
        constexpr std::uint32_t kChannels = 3;
        constexpr std::uint32_t kFrames = 8;
        std::vector<std::uint8_t> period(kChannels * kFrames * bytes);
        std::iota(period.begin(), period.end(), std::uint8_t{0});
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
        std::iota(host.begin(), host.end(), std::uint8_t{1});
        // Channel 1, frames 4 to 7.
        CopyIntoPeriod(host.data(), {1, kChannels, bytes}, 4, 4, period.data());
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

} // namespace
