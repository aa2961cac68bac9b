/*
 * Checks a fixed-size bitmap of positions: NextSet and NextClear search from the position after
 * the one given and return -1 when nothing is found. Marks outside [0, Positions), or made after
 * Freeze, change nothing. Alternating the two searches lists the unmarked runs, here across ranges
 * that straddle multiples of 64.
 */
#include <gtest/gtest.h>

#include "recovery/Bitmapper.h"

using vt::Bitmapper;

TEST(Bitmapper, EmptyMapSearchesStartAfterThePosition) {
    Bitmapper m(4096);
    EXPECT_EQ(m.NextClear(0), 1);
    EXPECT_EQ(m.NextClear(-1), 0);
    EXPECT_EQ(m.NextSet(0), -1);
    EXPECT_EQ(m.NextSet(4095), -1);
    EXPECT_EQ(m.NextClear(4095), -1);
}

TEST(Bitmapper, MarksOutsideTheMapOrWhenFrozenAreIgnored) {
    Bitmapper m(4096);
    m.Mark(4096);
    m.Mark(-1);
    EXPECT_EQ(m.NextSet(-1), -1);
    m.Mark(70);
    m.Mark(70);
    EXPECT_EQ(m.NextSet(-1), 70);
    EXPECT_EQ(m.NextSet(70), -1);
    EXPECT_EQ(m.NextClear(69), 71);
    m.Freeze();
    m.Mark(5);
    m.MarkRange(0, 4096);
    EXPECT_EQ(m.NextSet(-1), 70);
}

TEST(Bitmapper, WalksRunsAcrossWordBoundaries) {
    // Marked: [0,8), [60,130), [4000,4096): runs [8,60) and [130,4000).
    Bitmapper m(4096);
    m.MarkRange(0, 8);
    m.MarkRange(60, 130);
    m.MarkRange(4000, 5000);
    std::vector<std::pair<int, int>> runs;
    int p = 0;
    while (true) {
        int s = m.NextClear(p);
        // With p starting at 0, NextClear cannot return 0, so a result below 1 is the -1 of a
        // search that ran off the end.
        if (s < 1) break;
        int e = m.NextSet(s);
        if (e < 0) e = m.Positions;
        runs.emplace_back(s, e);
        p = e;
        if (p >= m.Positions) break;
    }
    EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{8, 60}, {130, 4000}}));
    for (int i : {0, 7, 60, 129, 4000, 4095}) EXPECT_TRUE(m.IsSet(i)) << i;
    for (int i : {8, 59, 130, 3999}) EXPECT_FALSE(m.IsSet(i)) << i;
}
