/*
 * Pins the results of two protocol calculations at their limits and at values between them.
 */
#include "device/wire_protocol.h"

#include <gtest/gtest.h>

namespace {

TEST(WireProtocol, BufferSizePositionSpansZeroToHundred) {
    EXPECT_EQ(BufferSizePosition(64), 0u);
    // The fraction is cut off: (256 - 64) * 100 / (2048 - 64) = 9.67 gives 9.
    EXPECT_EQ(BufferSizePosition(256), 9u);
    EXPECT_EQ(BufferSizePosition(512), 22u);
    EXPECT_EQ(BufferSizePosition(2048), 100u);
}

TEST(WireProtocol, UnitLabelReplySizeDoesNotOverflow) {
    EXPECT_EQ(UnitLabelReplySize(0), 6u);
    EXPECT_EQ(UnitLabelReplySize(10), 26u);
    // The size is 6 + 2 * count, which needs 64 bits here.
    EXPECT_EQ(UnitLabelReplySize(0xFFFFFFFFu), 0x200000004ull);
}

} // namespace
