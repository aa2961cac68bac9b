// The set of rowids a table reader has handed over: runs of consecutive
// rowids, checked against a plain ordered set on random and edge inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <set>

#include "acquisition/TableRowReader.h"

namespace vt {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

std::optional<int64_t> BelowIn(const std::set<int64_t>& s, int64_t r) {
    auto it = s.lower_bound(r);
    if (it == s.begin()) return std::nullopt;
    return *std::prev(it);
}

std::optional<int64_t> AboveIn(const std::set<int64_t>& s, int64_t r) {
    auto it = s.upper_bound(r);
    if (it == s.end()) return std::nullopt;
    return *it;
}

TEST(RowidSet, AgreesWithAnOrderedSetWhateverTheOrderOfArrival) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937_64 rng(seed);
        RowidSet runs;
        std::set<int64_t> plain;
        int64_t next = 0;
        for (int i = 0; i < 3000; ++i) {
            // Mostly in order with holes, now and then a key far off or one
            // already there (as a damaged page hands them over).
            int64_t r;
            switch (rng() % 6) {
                case 0: r = static_cast<int64_t>(rng() % 200); break;
                case 1: r = next - static_cast<int64_t>(rng() % 40); break;
                default: r = next += 1 + static_cast<int64_t>(rng() % 3);
            }
            ASSERT_EQ(runs.Add(r), plain.insert(r).second) << "seed " << seed << " rowid " << r;
        }
        for (int64_t r = -5; r < next + 5; ++r) {
            ASSERT_EQ(runs.Has(r), plain.count(r) == 1) << "seed " << seed << " rowid " << r;
            ASSERT_EQ(runs.Below(r), BelowIn(plain, r)) << "seed " << seed << " rowid " << r;
            ASSERT_EQ(runs.Above(r), AboveIn(plain, r)) << "seed " << seed << " rowid " << r;
        }
    }
}

TEST(RowidSet, TheEndsOfTheRowidRange) {
    RowidSet s;
    EXPECT_TRUE(s.Add(kMax));
    EXPECT_TRUE(s.Add(kMin));
    EXPECT_TRUE(s.Add(kMax - 1));
    EXPECT_TRUE(s.Add(kMin + 1));
    EXPECT_FALSE(s.Add(kMax));
    EXPECT_FALSE(s.Add(kMin));
    EXPECT_TRUE(s.Has(kMax - 1));
    EXPECT_FALSE(s.Has(0));
    EXPECT_EQ(s.Below(0), kMin + 1);
    EXPECT_EQ(s.Above(0), kMax - 1);
    EXPECT_EQ(s.Above(kMax), std::nullopt);
    EXPECT_EQ(s.Below(kMin), std::nullopt);
}

}  // namespace
}  // namespace vt
