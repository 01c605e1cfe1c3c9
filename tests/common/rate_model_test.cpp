// The rate model: rate lists, label tables, DSD conversions and the tables the
// driver answers from, checked against the values the driver must report.
#include "rates/rate_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The expected rows are written out by hand rather than computed, so an error in the model's
// tables cannot repeat itself here.
struct Row {
    std::uint32_t rate;
    std::wstring label;
};

const std::vector<Row> kExpectedPcm{
    {32000, L"32000 Hz"},   {44100, L"44100 Hz"},   {48000, L"48000 Hz"},   {88200, L"88200 Hz"},
    {96000, L"96000 Hz"},   {176400, L"176400 Hz"}, {192000, L"192000 Hz"}, {352800, L"352800 Hz"},
    {384000, L"384000 Hz"}, {705600, L"705600 Hz"}, {768000, L"768000 Hz"},
};

// Ordered by rate across both families, unlike kDsdRates, which lists the multiples of 2822400
// before those of 3072000. These labels have four decimals and no space before the unit: 2822400
// reads "2.8224MHz".
const std::vector<Row> kExpectedDsd{
    {2822400, L"2.8224MHz"},   {3072000, L"3.0720MHz"},   {5644800, L"5.6448MHz"},
    {6144000, L"6.1440MHz"},   {11289600, L"11.2896MHz"}, {12288000, L"12.2880MHz"},
    {22579200, L"22.5792MHz"}, {24576000, L"24.5760MHz"},
};

template <std::size_t N>
void ExpectTable(const std::array<RateLabel, N>& table, const std::vector<Row>& expected) {
    // Stops the helper on a size mismatch, since the loop would otherwise index past the end of
    // the expected rows.
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t i = 0; i < N; ++i) {
        EXPECT_EQ(table[i].rate, expected[i].rate) << "row " << i;
        EXPECT_EQ(std::wstring(table[i].label), expected[i].label) << "row " << i;
    }
}

TEST(RateModel, PcmLabelsInOrder) { ExpectTable(kPcmRateLabels, kExpectedPcm); }

TEST(RateModel, DsdLabelsInOrder) { ExpectTable(kDsdRateLabels, kExpectedDsd); }

TEST(RateModel, RateListsInOrder) {
    const std::vector<std::uint32_t> standard(kStandardRates.begin(), kStandardRates.end());
    // The eleven labelled PCM rates come first, followed by 1411200 and 1536000, which have no
    // label.
    EXPECT_EQ(standard, (std::vector<std::uint32_t>{32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800,
                                                    384000, 705600, 768000, 1411200, 1536000}));
    const std::vector<std::uint32_t> dsd(kDsdRates.begin(), kDsdRates.end());
    EXPECT_EQ(dsd, (std::vector<std::uint32_t>{2822400, 5644800, 11289600, 22579200, 45158400, 3072000, 6144000,
                                               12288000, 24576000, 49152000}));
    // Every DSD rate a host may choose is 32 times a standard rate.
    for (const std::uint32_t rate : kDsdRates) {
        // The two unlabelled standard rates are needed here: 45158400 / 32 = 1411200 and 49152000
        // / 32 = 1536000.
        EXPECT_TRUE(IsStandardRate(DsdToPcmRate(rate))) << rate;
        EXPECT_EQ(PcmToDsdRate(DsdToPcmRate(rate)), rate);
    }
}

TEST(RateModel, Lookups) {
    // One row holds the answers of four separate lookups for a rate. They differ on purpose:
    // 1411200 is standard but has no PCM label, and 45158400 is selectable although IsDsdRate
    // rejects it.
    struct Case {
        std::uint32_t rate;
        bool dsd;
        bool pcmLabel;
        bool standard;
        bool selectableDsd;
    };
    const Case cases[] = {
        {44100, false, true, true, false},       {768000, false, true, true, false},
        {1411200, false, false, true, false},    {22050, false, false, false, false},
        {0, false, false, false, false},         {2822400, true, false, false, true},
        {24576000, true, false, false, true},    {45158400, false, false, false, true},
        {49152000, false, false, false, true},   {88200, false, true, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsDsdRate(c.rate), c.dsd) << c.rate;
        EXPECT_EQ(IsPcmLabelRate(c.rate), c.pcmLabel) << c.rate;
        EXPECT_EQ(IsStandardRate(c.rate), c.standard) << c.rate;
        EXPECT_EQ(IsSelectableDsdRate(c.rate), c.selectableDsd) << c.rate;
    }
}

TEST(RateModel, EveryDsdRateMapsToALabelledPcmRate) {
    for (const RateLabel& dsd : kDsdRateLabels) {
        // Stricter than the check on kDsdRates, which asks just for a standard rate. The highest
        // labelled DSD rate, 24576000, gives 768000, the last PCM label.
        EXPECT_TRUE(IsPcmLabelRate(DsdToPcmRate(dsd.rate))) << dsd.rate;
    }
    EXPECT_EQ(DsdToPcmRate(5644800), 176400u);
    EXPECT_EQ(DsdToPcmRate(2822400), 88200u);
}

TEST(RateModel, StoredRatesNormalise) {
    // A labelled DSD rate becomes its PCM rate (5644800 / 32 = 176400), and a labelled PCM rate
    // stays as it is. Everything else falls back to 44100, including 1411200 and 45158400, which
    // other lookups accept.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {5644800, 176400}, {2822400, 88200}, {12345, 44100}, {48000, 48000},
        {768000, 768000},  {1411200, 44100}, {45158400, 44100}, {0, 44100},
    };
    for (const auto& [stored, normal] : cases) {
        EXPECT_EQ(NormalisedStoredRate(stored), normal) << stored;
    }
}

TEST(RateModel, DsdWordsCarryThirtyTwoSamples) {
    EXPECT_TRUE(IsWholeDsdWords(2048));
    // 2050 leaves a remainder of 2 after division by 32, so it does not fill whole words; 2048
    // makes exactly 64.
    EXPECT_FALSE(IsWholeDsdWords(2050));
    EXPECT_EQ(DsdSamplesToWords(2048), 64u);
    EXPECT_EQ(WordsToDsdSamples(256), 8192u);
}

using TableFunction = std::uint32_t (*)(std::uint32_t, std::uint32_t) noexcept;

// Lets one test body check all the tables, as their lookups share the signature of rate first,
// index second.
struct TableCase {
    const char* name;
    TableFunction lookup;
    // Rows for 44100, 48000, 88200 and 96000 Hz.
    std::array<std::array<std::uint32_t, 6>, 4> rows;
};

// Columns are buffer size indexes 0 to 5. The input latency at 88200 Hz and index 2, for example,
// is in the third row, third column: 413.
const TableCase kTables[] = {
    {"buffer frames",
     &BufferFramesFor,
     {{{64, 64, 128, 256, 256, 512},
       {64, 64, 128, 128, 256, 512},
       {64, 128, 128, 256, 256, 512},
       {64, 64, 128, 128, 256, 512}}}},
    {"input latency",
     &InputLatencyFor,
     {{{175, 231, 303, 367, 559, 799},
       {184, 232, 248, 312, 376, 632},
       {285, 349, 413, 477, 669, 925},
       {304, 328, 368, 420, 560, 816}}}},
    {"output latency",
     &OutputLatencyFor,
     {{{205, 265, 344, 413, 622, 884},
       {216, 269, 286, 357, 428, 711},
       {359, 432, 506, 580, 802, 1098},
       {369, 397, 445, 508, 676, 984}}}},
    {"input margin",
     &InputMarginFor,
     {{{0, 56, 64, 0, 192, 176}, {0, 48, 0, 64, 0, 0}, {0, 0, 64, 0, 192, 192}, {0, 24, 0, 52, 64, 64}}}},
    {"output margin",
     &OutputMarginFor,
     {{{0, 111, 132, 0, 439, 365},
       {0, 102, 0, 135, 0, 0},
       {0, 0, 138, 0, 416, 417},
       {0, 51, 0, 111, 138, 138}}}},
};

TEST(RateModel, TablesByRateRowAndIndex) {
    // Must keep the order of the rows in TableCase, because the loop uses one counter for both.
    const std::uint32_t rowRates[] = {44100, 48000, 88200, 96000};
    // Every other rate, DSD rates included, reads the 44100 row.
    const std::uint32_t otherRates[] = {32000, 192000, 2822400, 0};
    for (const TableCase& table : kTables) {
        SCOPED_TRACE(table.name);
        for (std::size_t row = 0; row < 4; ++row) {
            for (std::uint32_t index = 0; index < kBufferSizeSteps; ++index) {
                EXPECT_EQ(table.lookup(rowRates[row], index), table.rows[row][index])
                    << rowRates[row] << " index " << index;
            }
        }
        // The input latency for 192000 at index 0 must be 175, the 44100 value, even though 192000
        // is a multiple of 48000.
        for (const std::uint32_t rate : otherRates) {
            for (std::uint32_t index = 0; index < kBufferSizeSteps; ++index) {
                EXPECT_EQ(table.lookup(rate, index), table.rows[0][index]) << rate << " index " << index;
            }
        }
        // Indexes past the last column give 0 instead of reading beyond the table; 0xFFFFFFFF is
        // what -1 becomes as an unsigned value.
        for (const std::uint32_t index : {6u, 7u, 0xFFFFFFFFu}) {
            EXPECT_EQ(table.lookup(48000, index), 0u) << index;
        }
    }
}

TEST(RateModel, OfferedBufferSizesFollowTheRow) {
    EXPECT_TRUE(IsOfferedBufferSize(88200, 128));
    EXPECT_TRUE(IsOfferedBufferSize(48000, 512));
    EXPECT_FALSE(IsOfferedBufferSize(48000, 192));
    // A size of 0 is refused even though BufferFramesFor returns 0 for an index out of range, so
    // that result cannot pass as an offered size.
    EXPECT_FALSE(IsOfferedBufferSize(44100, 0));
    // A DSD rate uses the 44100 row, whose largest size is 512.
    EXPECT_FALSE(IsOfferedBufferSize(2822400, 2048));
    // Index 3 means 256 frames at 44100 and 88200 Hz, but 128 at 48000 and 96000 Hz.
    EXPECT_EQ(kDefaultBufferSizeIndex, 3u);
}

} // namespace
