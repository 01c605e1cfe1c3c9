// The system time a host gets: timeGetTime's milliseconds, which wrap after
// 2^32 ms (49.7 days), carried on in 64 bits by the tick count of the same clock.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "host/host_clock.h"

namespace {

constexpr std::uint64_t kWrap = std::uint64_t{1} << 32;

struct ClockCase {
    const char* what;
    std::uint32_t fine;   // timeGetTime
    std::uint64_t coarse; // GetTickCount64, a little behind or ahead of it
    std::uint64_t expected;
};

class HostClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(HostClock, CarriesTheMillisecondsOnPastTheWrap) {
    const ClockCase& c = GetParam();
    EXPECT_EQ(UnwrapMilliseconds(c.fine, c.coarse), c.expected);
}

const ClockCase kCases[] = {
    {"soon after the start", 1000, 984, 1000},
    {"the tick count a step ahead", 1000, 1015, 1000},
    {"just before the wrap", 0xFFFFFFF0u, 0xFFFFFFE0u, 0xFFFFFFF0u},
    {"timeGetTime wrapped, the tick count not yet past it", 5, 0xFFFFFFF8u, kWrap + 5},
    {"the tick count past the wrap, timeGetTime not yet", 0xFFFFFFFEu, kWrap + 3, 0xFFFFFFFEu},
    {"both past the wrap", 100, kWrap + 90, kWrap + 100},
    {"a year of uptime", 12345, 7 * kWrap + 12300, 7 * kWrap + 12345},
};

INSTANTIATE_TEST_SUITE_P(Cases, HostClock, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ClockCase>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c != '\0'; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

// Readings taken one after the other never go back.
TEST(HostClockReadings, NeverGoBack) {
    std::uint64_t previous = SystemMilliseconds();
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t now = SystemMilliseconds();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

} // namespace
