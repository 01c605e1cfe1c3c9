/*
 * Runs the ring copies on rings built in ordinary memory, so that header fields can be set to any
 * state, including impossible ones. Input tests drain a ring into a period and output tests write
 * a period into a ring; both then compare the bytes moved, the offsets and the fill. The ring's
 * data area and the period start with known patterns, which show a wrong source position or a
 * write too far. The capacity is passed to the copies separately from the header's own field, and
 * the corruption tests rely on the two being compared.
 */
#include "device/ring_transfer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace {

// A ring in ordinary memory: header followed by its data area.
class TestRing {
public:
    // The vector starts zeroed, so offsets, fill and error flag are 0 until a test sets them.
    explicit TestRing(std::uint32_t capacity) : m_memory(sizeof(RING_HEADER) + capacity) {
        Header().capacity = capacity;
        // A recognisable pattern: byte i of the data area holds i mod 251.
        for (std::uint32_t i = 0; i < capacity; ++i) {
            // 251 is just under 256, so the pattern does not line up with powers of two: a copy
            // that is off by 256 bytes reads a different value.
            Data()[i] = static_cast<std::uint8_t>(i % 251);
        }
    }
    RING_HEADER& Header() { return *reinterpret_cast<RING_HEADER*>(m_memory.data()); }
    std::uint8_t* Data() { return RingData(Header()); }

private:
    std::vector<std::uint8_t> m_memory;
};

// What a period's bytes hold before a copy.
constexpr std::uint8_t kUnwritten = 0xEE;
constexpr std::uint32_t kUnwrittenWord = 0xEEEEEEEE;

PERIOD_BUFFER MakePeriod(std::uint32_t size) {
    PERIOD_BUFFER period;
    period.Size = size;
    // Storage is in 32-bit words, rounded up: 101 bytes take (101 + 3) / 4 = 26 words. Size keeps
    // the exact byte count.
    period.Data.assign((size + 3) / 4, kUnwrittenWord);
    return period;
}

std::uint8_t Pattern(std::uint32_t ringOffset) { return static_cast<std::uint8_t>(ringOffset % 251); }

struct DrainCase {
    const char* name;
    // `threshold` is the margin in bytes that a drain leaves in the ring: with a fill of 300 and a
    // threshold of 256 only 44 bytes may be taken.
    std::uint32_t capacity, readOffset, fill, threshold, periodSize, alreadyFilled;
    InputDrain outcome;
    std::uint32_t copied;
    // True in the rows where the copy takes the fill down to 0, even if the period is completed by
    // that same copy.
    bool ranDry;
};

// In the wrapping row, 100 bytes come from offsets 900 to 999 and 100 from 0 to 99, leaving the
// read offset at 100. In the last row only 512 - 500 = 12 bytes are still wanted, although 744 lie
// above the margin.
const DrainCase kDrainCases[] = {
    {"PlentyOneWholePeriod", 4096, 0, 1000, 256, 512, 0, InputDrain::PeriodComplete, 512, false},
    {"AboveMarginBy44", 4096, 0, 300, 256, 512, 0, InputDrain::NeedData, 44, false},
    {"AtTheMarginNothing", 4096, 0, 256, 256, 512, 0, InputDrain::NeedData, 0, false},
    {"WrapsAtTheEnd", 1000, 900, 300, 0, 200, 0, InputDrain::PeriodComplete, 200, false},
    {"EndsExactlyAtTheEnd", 1000, 800, 300, 0, 200, 0, InputDrain::PeriodComplete, 200, false},
    {"RunsDry", 1000, 10, 100, 0, 512, 0, InputDrain::NeedData, 100, true},
    {"RunsDryOnTheLastByte", 1000, 10, 100, 0, 150, 50, InputDrain::PeriodComplete, 100, true},
    {"CompletesAPartlyFilledPeriod", 4096, 0, 1000, 256, 512, 500, InputDrain::PeriodComplete, 12, false},
};

// GoogleTest finds this by its name and prints the row's name in failures instead of the struct's
// raw bytes.
void PrintTo(const DrainCase& c, std::ostream* out) { *out << c.name; }

class InputDrainRows : public ::testing::TestWithParam<DrainCase> {};

TEST_P(InputDrainRows, CopiesAcrossTheWrapAndKeepsTheMargin) {
    const DrainCase& c = GetParam();
    TestRing ring(c.capacity);
    ring.Header().readOffset = c.readOffset;
    ring.Header().fill = static_cast<LONG>(c.fill);
    PERIOD_BUFFER period = MakePeriod(c.periodSize);
    period.Filled = c.alreadyFilled;

    const InputDrainResult result = DrainInputRing(ring.Header(), c.capacity, period, c.threshold);

    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.ranDry, c.ranDry);
    EXPECT_EQ(period.Filled, c.alreadyFilled + c.copied);
    EXPECT_EQ(ring.Header().fill, static_cast<LONG>(c.fill - c.copied));
    // An offset that reaches the capacity must be stored as 0: 800 + 200 in a ring of 1000 gives
    // 0, not 1000.
    EXPECT_EQ(ring.Header().readOffset, (c.readOffset + c.copied) % c.capacity);
    for (std::uint32_t i = 0; i < c.copied; ++i) {
        ASSERT_EQ(period.Bytes()[c.alreadyFilled + i], Pattern((c.readOffset + i) % c.capacity)) << i;
    }
    // A full period has no byte left to look at, so the check for overrun applies only to partly
    // filled ones.
    if (c.alreadyFilled + c.copied < c.periodSize) {
        EXPECT_EQ(period.Bytes()[c.alreadyFilled + c.copied], kUnwritten) << "wrote past the copied bytes";
    }
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Rows, InputDrainRows, ::testing::ValuesIn(kDrainCases),
                         [](const ::testing::TestParamInfo<DrainCase>& row) { return std::string(row.param.name); });

TEST(OutputWrite, SplitsAtTheEndOfTheRing) {
    TestRing ring(1000);
    // 200 bytes from offset 900 split into 100 at the end and 100 at the start. The write offset
    // ends at 100 and the fill at 50 + 200 = 250.
    ring.Header().writeOffset = 900;
    ring.Header().fill = 50;
    PERIOD_BUFFER period = MakePeriod(200);
    std::iota(period.Bytes(), period.Bytes() + 200, std::uint8_t{1});

    ASSERT_TRUE(WriteOutputRing(ring.Header(), 1000, period.Bytes(), period.Size));

    EXPECT_EQ(0, std::memcmp(ring.Data() + 900, period.Bytes(), 100));
    EXPECT_EQ(0, std::memcmp(ring.Data(), period.Bytes() + 100, 100));
    // The first byte after the wrapped part still has the ring's own pattern, so the second piece
    // was not too long.
    EXPECT_EQ(ring.Data()[100], Pattern(100));
    EXPECT_EQ(ring.Header().writeOffset, 100u);
    EXPECT_EQ(ring.Header().fill, 250);
}

TEST(OutputRoomCheck, NeedsRoomForAWholePeriod) {
    struct Case {
        LONG fill;
        OutputRoom expected;
    };
    // A fill of 800 leaves exactly the 200 bytes needed and 801 leaves one too few. A fill below 0
    // or above the capacity is corruption, not a lack of room.
    for (const Case& c : {Case{800, OutputRoom::Room}, Case{801, OutputRoom::NoRoom}, Case{0, OutputRoom::Room},
                          Case{1000, OutputRoom::NoRoom}, Case{1001, OutputRoom::Corrupt},
                          Case{-1, OutputRoom::Corrupt}}) {
        TestRing ring(1000);
        ring.Header().fill = c.fill;
        EXPECT_EQ(CheckOutputRoom(ring.Header(), 1000, 200), c.expected) << c.fill;
    }
}

// Values the kernel driver could write into a header that no copy may follow.
TEST(CorruptRingHeader, StopsEveryCopy) {
    struct Case {
        const char* name;
        std::uint32_t capacity;
        LONG fill;
        std::uint32_t offset;
    };
    // The capacity passed in equals the header's in every row, so a mismatch cannot be the reason
    // for refusal. In the last row the capacity exceeds 0x7FFFFFFF, the largest value a LONG fill
    // can hold.
    const Case cases[] = {
        {"zero capacity", 0, 0, 0},
        {"fill above capacity", 1000, 1001, 0},
        {"negative fill", 1000, -4, 0},
        {"offset at capacity", 1000, 500, 1000},
        {"offset far outside", 1000, 500, 0x7FFFFFF0},
        {"capacity beyond a signed fill", 0x80000000u, 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The data area is only 64 bytes whatever the header claims.
        TestRing ring(64);
        ring.Header().capacity = c.capacity;
        ring.Header().fill = c.fill;
        ring.Header().readOffset = c.offset;
        ring.Header().writeOffset = c.offset;
        PERIOD_BUFFER period = MakePeriod(32);

        // The threshold is 0, so an empty period here cannot be explained by the margin.
        EXPECT_EQ(DrainInputRing(ring.Header(), c.capacity, period, 0).outcome, InputDrain::Corrupt);
        EXPECT_EQ(period.Filled, 0u);
        EXPECT_EQ(ring.Header().fill, c.fill);
        EXPECT_FALSE(WriteOutputRing(ring.Header(), c.capacity, period.Bytes(), period.Size));
        EXPECT_EQ(ring.Header().fill, c.fill);
        EXPECT_EQ(ring.Header().writeOffset, c.offset);
    }
}

// A header whose capacity moved after preparation steers no copy, whichever way it moved.
TEST(CorruptRingHeader, CapacityChangedSincePreparation) {
    // With 999 or 1001 claimed, offset 900 and fill 300 are still plausible by themselves. Only
    // the comparison with the prepared 1000 can reveal the change.
    for (const std::uint32_t claimed : {999u, 1001u, 64u, 0x10000u}) {
        SCOPED_TRACE(claimed);
        TestRing ring(1000);
        ring.Header().capacity = claimed;
        ring.Header().fill = 300;
        ring.Header().readOffset = 900;
        ring.Header().writeOffset = 900;
        PERIOD_BUFFER period = MakePeriod(200);

        EXPECT_FALSE(RingKeepsCapacity(ring.Header(), 1000));
        EXPECT_EQ(DrainInputRing(ring.Header(), 1000, period, 0).outcome, InputDrain::Corrupt);
        EXPECT_EQ(period.Filled, 0u);
        EXPECT_EQ(CheckOutputRoom(ring.Header(), 1000, 200), OutputRoom::Corrupt);
        EXPECT_FALSE(WriteOutputRing(ring.Header(), 1000, period.Bytes(), period.Size));
        EXPECT_EQ(ring.Header().fill, 300);
        EXPECT_EQ(ring.Header().writeOffset, 900u);
    }
}

TEST(OutputWrite, RefusesAPeriodLargerThanTheRing) {
    TestRing ring(100);
    // The ring is empty, so the refusal comes from the period's size alone: 101 bytes can never
    // fit into 100.
    PERIOD_BUFFER period = MakePeriod(101);
    EXPECT_FALSE(WriteOutputRing(ring.Header(), 100, period.Bytes(), period.Size));
    EXPECT_EQ(ring.Header().fill, 0);
    EXPECT_EQ(ring.Data()[0], Pattern(0));
}

TEST(RingError, IsTakenAndCleared) {
    TestRing ring(16);
    EXPECT_EQ(TakeRingError(ring.Header()), 0);
    // Taking the flag returns its value and resets it to 0, so one error is reported once.
    ring.Header().errorFlag = 3;
    EXPECT_EQ(TakeRingError(ring.Header()), 3);
    EXPECT_EQ(ring.Header().errorFlag, 0);
}

} // namespace
