/*
 * Checks the shared block-device rules through MemDev, a device held in memory: clamped seeks,
 * size queries, reads that stop at the end, a start offset that is stored but not applied, and the
 * source's info lines. Each case works on a new device, so the position never carries over from an
 * earlier case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "evidence/blockdev.h"
#include "support/MemDev.h"

namespace {

using vt::test::MemDev;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(BlockDev, SeekClampsToTheEvidence) {
    struct Case { int64_t start, offset; int origin; int64_t want; };
    // Origin 0 counts from the start, 1 from Position and 2 back from Size; for example {50, 10,
    // 2} gives 100 - 10 = 90. The kMax and kMin cases would overflow if the offset were added
    // naively, and they must clamp instead.
    const Case cases[] = {
        {50, 0, 2, 100},      // from the end: Size - offset
        {50, 10, 2, 90},
        {50, -10, 2, 100},    // past the end clamps to Size
        {50, -5, 0, 0},       // before the start clamps to 0
        {50, 500, 0, 100},
        {50, 7, 0, 7},
        {50, 20, 1, 70},      // relative to Position
        {50, -80, 1, 0},
        {50, 3, 7, 50},       // unknown origin leaves Position alone
        {50, kMax, 1, 100},   // no overflow at the int64 limits
        {50, kMin, 1, 0},
        {50, kMin, 2, 100},
        {50, kMax, 2, 0},
    };
    for (const auto& c : cases) {
        MemDev dev(std::string(100, 'x'));
        dev.Position = c.start;
        EXPECT_EQ(dev.Seek(c.offset, c.origin), c.want) << c.offset << " origin " << c.origin;
        EXPECT_EQ(dev.Position, c.want);
    }
}

TEST(BlockDev, StreamSizeEqualsDeviceSizeAndKeepsPosition) {
    MemDev dev(std::string(1234, 'x'));
    dev.Position = 77;
    EXPECT_EQ(dev.StreamSize(), dev.DeviceSize());
    EXPECT_EQ(dev.StreamSize(), 1234);
    EXPECT_EQ(dev.Position, 77);
    dev.SetSize(10);  // changes the size only
    EXPECT_EQ(dev.StreamSize(), 10);
}

TEST(BlockDev, ReadAdvancesPositionUntilTheEnd) {
    MemDev dev("abcdefghij");
    char buf[8] = {};
    dev.Seek(6, 0);
    EXPECT_EQ(dev.Read(buf, 8), 4);
    EXPECT_EQ(std::string(buf, 4), "ghij");
    EXPECT_EQ(dev.Position, 10);
    EXPECT_EQ(dev.Read(buf, 8), 0);  // at Size: nothing, Position stays
    EXPECT_EQ(dev.Position, 10);
}

TEST(BlockDev, StartOffsetIsStoredButNotApplied) {
    MemDev dev("abcdef");
    dev.SetStartOffset(3);
    EXPECT_EQ(dev.StartOffset, 3);
    char c = 0;
    // Still reads 'a', so the offset of 3 was not added.
    ASSERT_EQ(dev.ReadAbs(0, &c, 1), 1);
    EXPECT_EQ(c, 'a');
}

TEST(BlockDev, InfoLinesAppendsOnlyTheSourcesLines) {
    MemDev dev("x");
    std::vector<std::string> lines{"kept"};
    dev.InfoLines(lines);
    EXPECT_EQ(lines, std::vector<std::string>{"kept"});
    dev.Info = {"Case: 7", "MD5: AB"};
    dev.InfoLines(lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"kept", "Case: 7", "MD5: AB"}));
    // With no verification data, Verify returns an empty string.
    EXPECT_EQ(dev.Verify(), "");
}

}  // namespace
