#include <gtest/gtest.h>

#include "recovery/OwnedBytes.h"

using vt::OwnedBytes;

// Ranges added out of order and overlapping (a page header and pointer
// array, two cells, a block header inside nothing) answer where a field's
// bytes first meet one.
TEST(OwnedBytes, FirstOwnedByteOfAFieldsBytes) {
    OwnedBytes owned;
    EXPECT_EQ(owned.FirstOwned(0, 100), 100);
    owned.Add(900, 1024);
    owned.Add(0, 18);
    owned.Add(600, 650);
    owned.Add(640, 700);
    owned.Add(300, 304);
    owned.Add(500, 500);  // empty: nothing
    owned.Seal();
    struct Case {
        int32_t From, To, First;
    } cases[] = {
        {0, 4, 0},        // the page header
        {18, 300, 300},   // free bytes up to a block header
        {18, 299, 299},   // ... not reaching it
        {302, 310, 302},  // starting inside it
        {304, 600, 600},  // between ranges
        {500, 501, 501},  // an empty range added is no range
        {660, 680, 660},  // inside two merged cells
        {699, 720, 699},
        {700, 900, 900},  // ends where a cell begins: free
        {1000, 1010, 1000},
        {1024, 1030, 1030},
        {20, 20, 20},     // an empty field
    };
    for (const Case& c : cases) EXPECT_EQ(owned.FirstOwned(c.From, c.To), c.First) << c.From << ".." << c.To;
    owned.Clear();
    EXPECT_TRUE(owned.Empty());
    EXPECT_EQ(owned.FirstOwned(0, 1024), 1024);
}
