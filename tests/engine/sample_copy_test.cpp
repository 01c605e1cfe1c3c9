// The copies between a unit's interleaved period and the host's per-channel buffers.
#include "engine/sample_copy.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The widths the units stream: 16, 24 and 32 bits.
constexpr std::uint32_t kSampleWidths[] = {2, 3, 4};
// What a host buffer's bytes hold before a copy: any it should not have written still do.
constexpr std::uint8_t kGuard = 0xEE;

// Runs `body` once on each copy path the processor has, and goes back to the
// best one afterwards.
template <class Body>
void ForEachCopyPath(Body body) {
    const SampleCopyPath best = ActiveCopyPath();
    for (const SampleCopyPath path : {SampleCopyPath::Sse2, SampleCopyPath::Ssse3}) {
        if (!UseCopyPath(path)) {
            std::printf("this processor has no SSSE3: that path is not tested\n");
            continue;
        }
        SCOPED_TRACE(path == SampleCopyPath::Sse2 ? "SSE2" : "SSSE3");
        ASSERT_EQ(ActiveCopyPath(), path);
        body();
    }
    UseCopyPath(best);
}

TEST(SampleCopy, TakesOneChannelOutOfInterleavedFrames) {
    for (const std::uint32_t bytes : kSampleWidths) {
        SCOPED_TRACE(bytes);
        constexpr std::uint32_t kChannels = 3;
        constexpr std::uint32_t kFrames = 8;
        std::vector<std::uint8_t> period(kChannels * kFrames * bytes);
        std::iota(period.begin(), period.end(), std::uint8_t{0});
        std::vector<std::uint8_t> host(6 * bytes + 1, kGuard);
        // Channel 2, frames 2 to 7.
        CopyFromPeriod(period.data(), {2, kChannels, bytes}, 2, 6, host.data());
        for (std::uint32_t frame = 0; frame < 6; ++frame) {
            for (std::uint32_t b = 0; b < bytes; ++b) {
                EXPECT_EQ(host[frame * bytes + b], period[((frame + 2) * kChannels + 2) * bytes + b]);
            }
        }
        EXPECT_EQ(host.back(), kGuard) << "wrote past the host buffer";
    }
}

TEST(SampleCopy, PutsOneChannelIntoInterleavedFramesAndLeavesTheOthers) {
    for (const std::uint32_t bytes : kSampleWidths) {
        SCOPED_TRACE(bytes);
        constexpr std::uint32_t kChannels = 2;
        constexpr std::uint32_t kFrames = 8;
        constexpr std::uint8_t kOther = 0x55; // the other channel's bytes
        std::vector<std::uint8_t> period(kChannels * kFrames * bytes, kOther);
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
                        EXPECT_EQ(value, kOther) << "frame " << frame << " channel " << channel;
                    }
                }
            }
        }
    }
}

// The whole-unit copies against the one-channel copies, sample by sample: every
// width, channel counts that make groups of four, of two and single channels,
// frame counts with and without a remainder of four and over several tiles,
// and host buffers missing in and around groups; on each copy path. One row per
// width and channel layout.
struct UnitLayout {
    std::uint32_t channels;
    std::vector<std::uint32_t> missing; // channels without a host buffer
};

const UnitLayout kLayouts[] = {{1, {}}, {2, {}}, {3, {}}, {4, {}},     {5, {}},      {6, {}},  {8, {1}},
                               {8, {}}, {9, {4}}, {16, {}}, {16, {0, 15}}, {7, {2, 3}}, {64, {}}, {2, {0}}};

void PrintTo(const UnitLayout& layout, std::ostream* out) {
    *out << layout.channels << " channels";
    for (const std::uint32_t missing : layout.missing) {
        *out << ", " << missing << " without a buffer";
    }
}

class WholeUnitCopies : public ::testing::TestWithParam<std::tuple<std::uint32_t, UnitLayout>> {};

TEST_P(WholeUnitCopies, MatchTheOneChannelCopies) {
    const std::uint32_t bytes = std::get<0>(GetParam());
    const UnitLayout& c = std::get<1>(GetParam());
    ForEachCopyPath([bytes, &c] {
        for (const std::uint32_t frames : {1u, 3u, 4u, 7u, 8u, 13u, 64u, 150u}) {
            SCOPED_TRACE(::testing::Message() << frames << " frames");
            constexpr std::uint32_t kOffset = 2;
            const std::uint32_t periodFrames = frames + kOffset + 1;
            const std::size_t periodBytes = std::size_t{c.channels} * bytes * periodFrames;
            std::vector<std::uint8_t> period(periodBytes);
            std::iota(period.begin(), period.end(), std::uint8_t{7});
            const auto isMissing = [&c](std::uint32_t channel) {
                return std::find(c.missing.begin(), c.missing.end(), channel) != c.missing.end();
            };
            // One guard byte after each host buffer.
            std::vector<std::vector<std::uint8_t>> hosts(c.channels,
                                                         std::vector<std::uint8_t>(frames * bytes + 1, kGuard));
            std::vector<std::uint8_t*> pointers;
            for (std::uint32_t channel = 0; channel < c.channels; ++channel) {
                pointers.push_back(isMissing(channel) ? nullptr : hosts[channel].data());
            }
            CopyUnitFromPeriod(period.data(), {c.channels, bytes}, kOffset, frames, pointers.data());
            for (std::uint32_t channel = 0; channel < c.channels; ++channel) {
                std::vector<std::uint8_t> expected(frames * bytes + 1, kGuard);
                if (!isMissing(channel)) {
                    CopyFromPeriod(period.data(), {channel, c.channels, bytes}, kOffset, frames, expected.data());
                }
                EXPECT_EQ(hosts[channel], expected) << "input, channel " << channel;
            }

            // Back: new host samples into a period whose other bytes must stay.
            for (std::uint32_t channel = 0; channel < c.channels; ++channel) {
                std::iota(hosts[channel].begin(), hosts[channel].end() - 1,
                          static_cast<std::uint8_t>(100 + channel * 3));
            }
            std::vector<std::uint8_t> expectedPeriod(period);
            for (std::uint32_t channel = 0; channel < c.channels; ++channel) {
                if (!isMissing(channel)) {
                    CopyIntoPeriod(hosts[channel].data(), {channel, c.channels, bytes}, kOffset, frames,
                                   expectedPeriod.data());
                }
            }
            const std::vector<const std::uint8_t*> sources(pointers.begin(), pointers.end());
            CopyUnitIntoPeriod(sources.data(), {c.channels, bytes}, kOffset, frames, period.data());
            EXPECT_EQ(period, expectedPeriod) << "output";
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Layouts, WholeUnitCopies, ::testing::Combine(::testing::ValuesIn(kSampleWidths),
                                                                      ::testing::ValuesIn(kLayouts)),
                         [](const ::testing::TestParamInfo<WholeUnitCopies::ParamType>& row) {
                             const UnitLayout& layout = std::get<1>(row.param);
                             std::string name = std::to_string(std::get<0>(row.param)) + "Bytes" +
                                                std::to_string(layout.channels) + "Channels";
                             for (const std::uint32_t missing : layout.missing) {
                                 name += "Without" + std::to_string(missing);
                             }
                             return name;
                         });

// Memory that ends where a page without access begins: a copy that reads or
// writes a byte past its data faults.
class CGuardedBlock {
public:
    explicit CGuardedBlock(std::size_t bytes) {
        const std::size_t pages = (bytes + kPage - 1) / kPage;
        m_base = static_cast<std::uint8_t*>(::VirtualAlloc(nullptr, (pages + 1) * kPage, MEM_RESERVE | MEM_COMMIT,
                                                           PAGE_READWRITE));
        DWORD old = 0;
        if (m_base != nullptr) {
            ::VirtualProtect(m_base + pages * kPage, kPage, PAGE_NOACCESS, &old);
        }
        m_data = m_base + pages * kPage - bytes;
    }
    CGuardedBlock(const CGuardedBlock&) = delete;
    CGuardedBlock& operator=(const CGuardedBlock&) = delete;
    ~CGuardedBlock() { ::VirtualFree(m_base, 0, MEM_RELEASE); }
    std::uint8_t* Data() const { return m_data; }

private:
    static constexpr std::size_t kPage = 4096;
    std::uint8_t* m_base = nullptr;
    std::uint8_t* m_data = nullptr;
};

// The vector copies load and store more than a row where the bytes beyond are
// theirs; at the very end of a period or a host buffer they must not.
TEST(SampleCopy, WholeUnitCopiesTouchNothingBeyondTheirBuffers) {
    ForEachCopyPath([] {
        for (const std::uint32_t bytes : kSampleWidths) {
            for (const std::uint32_t channels : {2u, 4u, 5u, 8u, 16u, 64u}) {
                for (const std::uint32_t frames : {4u, 8u, 12u, 64u, 132u}) {
                    SCOPED_TRACE(::testing::Message() << bytes << " bytes, " << channels << " channels, " << frames
                                                      << " frames");
                    const std::size_t periodBytes = std::size_t{channels} * bytes * frames;
                    CGuardedBlock period(periodBytes);
                    std::iota(period.Data(), period.Data() + periodBytes, std::uint8_t{1});
                    std::vector<std::unique_ptr<CGuardedBlock>> hosts;
                    std::vector<std::uint8_t*> pointers;
                    for (std::uint32_t channel = 0; channel < channels; ++channel) {
                        hosts.push_back(std::make_unique<CGuardedBlock>(std::size_t{bytes} * frames));
                        pointers.push_back(hosts.back()->Data());
                    }
                    CopyUnitFromPeriod(period.Data(), {channels, bytes}, 0, frames, pointers.data());
                    // Frame f of channel c sits at byte (f * channels + c) * bytes of the period.
                    const std::uint32_t lastChannel = channels - 1;
                    EXPECT_EQ(pointers[lastChannel][std::size_t{bytes} * frames - 1],
                              static_cast<std::uint8_t>(periodBytes));
                    const std::vector<const std::uint8_t*> sources(pointers.begin(), pointers.end());
                    std::fill(period.Data(), period.Data() + periodBytes, std::uint8_t{0});
                    CopyUnitIntoPeriod(sources.data(), {channels, bytes}, 0, frames, period.Data());
                    EXPECT_EQ(period.Data()[periodBytes - 1], static_cast<std::uint8_t>(periodBytes));
                }
            }
        }
    });
}

} // namespace
