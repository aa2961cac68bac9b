#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "recovery/HashSort.h"

// The radix sort puts keys in std::sort's order whatever their spread:
// hashes spread over 64 bits, keys that agree in their top bytes (small
// numbers, one run per byte until the last), many equal keys, runs at the
// edge of the comparison sort's size, and already ordered input.
TEST(HashSort, OrdersKeysAsStdSort) {
    std::mt19937_64 random(20261214);
    auto make = [&](size_t n, auto&& key) {
        std::vector<uint64_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = key(i);
        return v;
    };
    struct Case {
        std::string Name;
        std::vector<uint64_t> Keys;
    } cases[] = {
        {"empty", {}},
        {"one", {42}},
        {"hashes", make(100000, [&](size_t) { return random(); })},
        {"small numbers", make(50000, [&](size_t) { return random() % 100000; })},
        {"one top byte, spread below", make(20000, [&](size_t) { return 0xAB00000000000000ull | (random() >> 8); })},
        {"only the lowest byte differs", make(5000, [&](size_t) { return 0x0123456789ABCD00ull | (random() & 0xFF); })},
        {"few values", make(30000, [&](size_t) { return (random() % 7) * 0x1111111111111111ull; })},
        {"all equal", make(1000, [](size_t) { return ~uint64_t(0); })},
        {"ascending", make(10000, [](size_t i) { return i * 0x9E3779B9ull; })},
        {"descending", make(10000, [](size_t i) { return ~(i << 40); })},
        {"64 keys", make(64, [&](size_t) { return random(); })},
        {"65 keys", make(65, [&](size_t) { return random(); })},
        {"extremes", {~uint64_t(0), 0, 1, ~uint64_t(0) - 1, uint64_t(1) << 63, (uint64_t(1) << 63) - 1}},
    };
    for (Case& c : cases) {
        std::vector<uint64_t> want = c.Keys;
        std::sort(want.begin(), want.end());
        vt::SortHashes(c.Keys);
        EXPECT_EQ(c.Keys, want) << c.Name;
    }
}

// The bracket of a key holds every sorted key that differs from it in its
// low 12 bits only (a live cell's key whatever its table index, a
// fingerprint itself), for arrays too small for a table, around a power
// of two, and large; keys absent get a bracket where they would lie.
TEST(HashSort, BracketsHoldEveryKeyThatSharesTheTopBits) {
    std::mt19937_64 random(7);
    for (size_t n : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(255), size_t(256), size_t(257),
                     size_t(100000)}) {
        std::vector<uint64_t> keys(n);
        for (uint64_t& k : keys) k = random();
        // Some keys that share all but their low 12 bits, as live cells of
        // two tables do.
        for (size_t i = 0; i + 1 < n; i += 97) keys[i + 1] = (keys[i] & ~uint64_t(0xFFF)) | 0x123;
        vt::SortHashes(keys);
        vt::HashBrackets brackets;
        brackets.Build(keys);
        std::vector<uint64_t> probes(keys.begin(), keys.end());
        for (int i = 0; i < 2000; ++i) probes.push_back(random());
        probes.push_back(0);
        probes.push_back(~uint64_t(0));
        for (uint64_t probe : probes) {
            const uint64_t low = probe & ~uint64_t(0xFFF), high = probe | 0xFFF;
            const size_t first = static_cast<size_t>(std::lower_bound(keys.begin(), keys.end(), low) - keys.begin());
            const size_t last = static_cast<size_t>(std::upper_bound(keys.begin(), keys.end(), high) - keys.begin());
            const auto [lo, hi] = brackets.Of(probe);
            ASSERT_LE(lo, first) << n << " " << probe;
            ASSERT_GE(hi, last) << n << " " << probe;
            ASSERT_LE(hi, n) << n << " " << probe;
        }
    }
}
