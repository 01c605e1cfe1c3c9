/*
 * Compares the PCM and DSD rate tables row by row with hand-written copies, then checks the
 * functions that classify and convert the same rates. Both table tests run through ExpectTable, so
 * a row that is added, dropped, moved or relabelled fails until the expected copy is changed to
 * match.
 */
#include "rate_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Row {
    std::uint32_t rate;
    std::wstring label;
};

const std::vector<Row> kExpectedPcm{
    {32000, L"32000 Hz"},   {44100, L"44100 Hz"},   {48000, L"48000 Hz"},   {88200, L"88200 Hz"},
    {96000, L"96000 Hz"},   {176400, L"176400 Hz"}, {192000, L"192000 Hz"}, {352800, L"352800 Hz"},
    {384000, L"384000 Hz"}, {705600, L"705600 Hz"}, {768000, L"768000 Hz"},
};

const std::vector<Row> kExpectedDsd{
    {2822400, L"2.8224MHz"},   {3072000, L"3.0720MHz"},   {5644800, L"5.6448MHz"},
    {6144000, L"6.1440MHz"},   {11289600, L"11.2896MHz"}, {12288000, L"12.2880MHz"},
    {22579200, L"22.5792MHz"}, {24576000, L"24.5760MHz"},
};

template <std::size_t N>
void ExpectTable(const std::array<RateLabel, N>& table, const std::vector<Row>& expected) {
    // Ends the comparison on a size mismatch, because the loop runs to N and would index past the
    // end of a shorter expected list.
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t i = 0; i < N; ++i) {
        EXPECT_EQ(table[i].rate, expected[i].rate) << "row " << i;
        EXPECT_EQ(std::wstring(table[i].label), expected[i].label) << "row " << i;
    }
}

TEST(RateTables, PcmLabelsInOrder) { ExpectTable(kPcmRateLabels, kExpectedPcm); }

TEST(RateTables, DsdLabelsInOrder) { ExpectTable(kDsdRateLabels, kExpectedDsd); }

TEST(RateTables, Lookups) {
    struct Case {
        std::uint32_t rate;
        bool dsd;
        bool pcmLabel;
    };
    // The DSD check accepts listed rates only: 45158400 is twice 22579200 and still refused, as is
    // 1411200, half of the lowest entry.
    const Case cases[] = {
        {44100, false, true},    {768000, false, true},   {1411200, false, false}, {22050, false, false},
        {0, false, false},       {2822400, true, false},  {24576000, true, false}, {45158400, false, false},
        {49152000, false, false}, {88200, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsDsdRate(c.rate), c.dsd) << c.rate;
        EXPECT_EQ(IsPcmLabelRate(c.rate), c.pcmLabel) << c.rate;
    }
}

TEST(RateTables, EveryDsdRateMapsToALabelledPcmRate) {
    for (const RateLabel& dsd : kDsdRateLabels) {
        EXPECT_TRUE(IsPcmLabelRate(DsdToPcmRate(dsd.rate))) << dsd.rate;
    }
    // The divisor is 32: 5644800 / 32 = 176400.
    EXPECT_EQ(DsdToPcmRate(5644800), 176400u);
    EXPECT_EQ(DsdToPcmRate(2822400), 88200u);
}

} // namespace
