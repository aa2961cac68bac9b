/*
 * Checks the byte-level helpers. These are byte swapping; a varint of up to nine bytes whose first
 * eight bytes carry seven bits each, a set high bit meaning more follow, and whose ninth carries
 * eight; sign extension of 8- to 64-bit record integers; Adler-32 compared with zlib's; upper-case
 * hex text; a power-of-two test; and the layout of the memory status line.
 */
#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "util/Zavivevu.h"

#include <zlib.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The last case checks that the high and low bytes trade ends.
TEST(ByteOrder, SwapsReverseTheBytes) {
    EXPECT_EQ(vt::Swap16(0x1234), 0x3412);
    EXPECT_EQ(vt::Swap32(0x12345678u), 0x78563412u);
    EXPECT_EQ(vt::Swap64(0x0102030405060708ull), 0x0807060504030201ull);
    EXPECT_EQ(vt::Swap64(0xFF00000000000001ull), 0x01000000000000FFull);
}

// One decode case: the input bytes, the value expected, and the number of bytes the decode should
// report using.
struct VarintCase {
    Bytes In;
    int64_t Value;
    int32_t Count;
};

TEST(Varint, DecodesKnownEncodings) {
    // For example, {0x81,0x00} gives 1<<7 | 0 = 128 from two bytes. Eight 0x80 bytes add nothing,
    // so the ninth byte 0x01 gives 1. 0x81 followed by seven zero groups and a ninth byte shifted
    // by eight gives 1<<(7·7+8) = 1<<57.
    const std::vector<VarintCase> cases = {
        {{0x00}, 0, 1},
        {{0x7F}, 127, 1},
        {{0x81, 0x00}, 128, 2},
        {{0xFF, 0x7F}, 16383, 2},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -1, 9},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 1, 9},
        {{0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, int64_t{1} << 57, 9},
        {{0x05, 0xFF, 0xFF}, 5, 1},  // bytes after the end are not read
    };
    // Each case is decoded by both the unbounded form and the form with an end pointer; both must
    // give the same value and count.
    for (const auto& c : cases) {
        int32_t n = -1;
        EXPECT_EQ(vt::DecodeVarint(c.In.data(), n), c.Value);
        EXPECT_EQ(n, c.Count);
        n = -1;
        EXPECT_EQ(vt::DecodeVarint(c.In.data(), c.In.data() + c.In.size(), n), c.Value);
        EXPECT_EQ(n, c.Count);
    }
    int32_t n = -1;
    EXPECT_EQ(vt::DecodeVarint(nullptr, n), 0);
    EXPECT_EQ(n, 0);
}

// Fewer than nine 0xFF bytes never end the varint, so the bounded form returns 0 with a count of 0
// rather than reading past the end. A null start does the same.
TEST(Varint, BoundedDecodeStopsAtTheEnd) {
    const Bytes nine(9, 0xFF);
    for (std::size_t len = 0; len < 9; ++len) {
        int32_t n = -1;
        EXPECT_EQ(vt::DecodeVarint(nine.data(), nine.data() + len, n), 0) << len;
        EXPECT_EQ(n, 0) << len;
    }
    const Bytes two = {0x81, 0x00};
    int32_t n = -1;
    EXPECT_EQ(vt::DecodeVarint(two.data(), two.data() + 1, n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(vt::DecodeVarint(two.data(), two.data() + 2, n), 128);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(vt::DecodeVarint(nullptr, two.data(), n), 0);
    EXPECT_EQ(n, 0);
}

TEST(Varint, EncodesSmallestFormAndRoundTrips) {
    struct EncodeCase {
        int64_t Value;
        Bytes Out;
    };
    // (1<<56)-1 fills exactly eight seven-bit groups. 1<<56 needs all nine bytes: the ninth takes
    // the low eight bits (0x00), and the remaining 1<<48 sits in bit 6 of the second group, hence
    // 0xC0.
    const std::vector<EncodeCase> cases = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {(int64_t{1} << 56) - 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
        {int64_t{1} << 56, {0x80, 0xC0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}},
        {-1, Bytes(9, 0xFF)},
    };
    for (const auto& c : cases) {
        uint8_t out[9];
        // The 0xAA fill shows the encoder zeroes every byte after the encoding. v goes in as the
        // value and comes back as the byte count.
        std::memset(out, 0xAA, sizeof out);
        int64_t v = c.Value;
        vt::EncodeVarint(v, out);
        ASSERT_EQ(v, static_cast<int64_t>(c.Out.size())) << c.Value;
        EXPECT_EQ(Bytes(out, out + c.Out.size()), c.Out) << c.Value;
        for (std::size_t i = c.Out.size(); i < 9; ++i) EXPECT_EQ(out[i], 0) << "buffer not cleared";
    }

    // The fixed seed repeats the values on every run. The random right shifts spread them over all
    // bit lengths.
    std::mt19937_64 rng(7);
    std::vector<int64_t> values = {INT64_MIN, INT64_MAX, -2};
    for (int bits = 0; bits < 64; ++bits) {
        values.push_back(int64_t(uint64_t{1} << bits));
        values.push_back(int64_t((uint64_t{1} << bits) - 1));
    }
    for (int i = 0; i < 2000; ++i) values.push_back(int64_t(rng() >> (rng() % 64)));
    for (int64_t value : values) {
        uint8_t out[9];
        int64_t n = value;
        vt::EncodeVarint(n, out);
        int32_t count = 0;
        EXPECT_EQ(vt::DecodeVarint(out, out + 9, count), value);
        // The count the decoder reports must equal the length the encoder returned in n.
        EXPECT_EQ(count, n) << value;
    }
}

// The top bit of each width sets the sign. For example, 24-bit 8388608 is 0x800000, which becomes
// -8388608.
TEST(SignExtension, GivesRecordIntegersTheirSign) {
    EXPECT_EQ(vt::SignExtend8(255), -1);
    EXPECT_EQ(vt::SignExtend8(127), 127);
    EXPECT_EQ(vt::SignExtend16(0x8000), -32768);
    EXPECT_EQ(vt::SignExtend16(0x7FFF), 32767);
    EXPECT_EQ(vt::SignExtend24(8388608), -8388608);
    EXPECT_EQ(vt::SignExtend24(8388607), 8388607);
    EXPECT_EQ(vt::SignExtend24(0xFFFFFF), -1);
    EXPECT_EQ(vt::SignExtend32(0xFFFFFFFFu), -1);
    EXPECT_EQ(vt::SignExtend48(uint64_t{1} << 47), -140737488355328LL);
    EXPECT_EQ(vt::SignExtend48((uint64_t{1} << 47) - 1), 140737488355327LL);
    EXPECT_EQ(vt::SignExtend64(0xFFFFFFFFFFFFFFFEull), -2);
}

// Every result is compared with zlib's adler32 seeded with 1. The lengths include 15 to 17 and 31
// to 33 around 16, 5551 to 5554 around 5552, and 11104 and 11105 at twice 5552.
TEST(Adler32, EqualsZlibForAnyLengthAndChains) {
    const auto data = vt::test::RandomBytes(3 * 5552 + 17, 11);
    const std::vector<std::size_t> lengths = {1, 2, 15, 16, 17, 31, 33, 5551, 5552, 5553, 5554, 11104, 11105,
                                              data.size() - 3};
    // Whole 16-byte blocks, a tail after them, and starts off any alignment.
    for (std::size_t start : {0, 3})
        for (std::size_t len : lengths) {
            EXPECT_EQ(vt::Adler32(data.data() + start, static_cast<int64_t>(len), 1),
                      adler32(1, data.data() + start, static_cast<uInt>(len)))
                << start << "+" << len;
        }
    // All 0xFF bytes give the largest sums between reductions.
    const std::vector<uint8_t> ff(100000, 0xFF);
    EXPECT_EQ(vt::Adler32(ff.data(), ff.size(), 1), adler32(1, ff.data(), ff.size()));
    // Continuing from a seed equals one pass over the whole.
    const uint32_t part = vt::Adler32(data.data(), 7000, 1);
    // Seeding the second call with the first call's result over 7000 bytes must match one pass
    // over all the data.
    EXPECT_EQ(vt::Adler32(data.data() + 7000, data.size() - 7000, part), adler32(1, data.data(), data.size()));
    // An empty buffer gives the seed, whatever it is.
    EXPECT_EQ(vt::Adler32(data.data(), 0, 0xDEADBEEF), 0xDEADBEEFu);
    EXPECT_EQ(vt::Adler32(nullptr, 5, 1), 1u);
    // An unreduced seed does not overflow the sums: the result is reduced.
    const uint32_t odd = vt::Adler32(ff.data(), ff.size(), 0xFFFFFFFF);
    EXPECT_LT(odd & 0xFFFF, 65521u);
    EXPECT_LT(odd >> 16, 65521u);
    EXPECT_EQ(odd, vt::Adler32(ff.data(), ff.size(), ((65535u % 65521) << 16) | (65535u % 65521)));
}

// Negative and zero lengths give empty text. BlobToSqlLiteral wraps the hex in X'…'.
TEST(HexText, UpperCaseInBufferOrder) {
    const uint8_t two[] = {0x00, 0xAB};
    EXPECT_EQ(vt::BytesToHex(two, 2), "00AB");
    EXPECT_EQ(vt::HexOfBytes(two, 2), "00AB");
    EXPECT_EQ(vt::BytesToHex(two, 0), "");
    EXPECT_EQ(vt::BytesToHex(two, -3), "");
    EXPECT_EQ(vt::BlobToSqlLiteral(two, 2), "X'00AB'");
    EXPECT_EQ(vt::BlobToSqlLiteral(two, 0), "X''");
    uint8_t digest[16];
    // i·17 gives the bytes 0x00, 0x11, … 0xFF, so the digest text climbs through each hex digit.
    for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(i * 17);
    EXPECT_EQ(vt::DigestToHex(digest), "00112233445566778899AABBCCDDEEFF");
}

// INT32_MIN is 0x80000000, a single bit, so it counts as a power of two; 0 and -1 do not.
TEST(IsPowerOfTwo, OneBitOnly) {
    const std::vector<std::pair<int32_t, bool>> cases = {
        {0, false}, {3, false}, {1, true}, {512, true}, {65536, true}, {INT32_MIN, true},
        {-1, false}, {65535, false}, {6, false}};
    for (auto [v, expected] : cases) EXPECT_EQ(vt::IsPowerOfTwo(v), expected) << v;
}

TEST(MemoryStatusText, HasTheFourLabelsWithGroupedNumbers) {
    const std::string s = vt::MemoryStatusText();
    // Each number: 1-3 digits, then groups of "," and three digits.
    auto grouped = [](const std::string& n) {
        // A grouped number has 1 to 3 leading digits and then four-character ",ddd" groups, so its
        // length is never a multiple of 4. For "1,234", size 5 gives a lead of 1, and a comma is
        // expected at i = 1.
        if (n.empty() || n.size() % 4 == 0) return false;
        for (std::size_t i = 0; i < n.size(); ++i) {
            const bool comma = i >= n.size() % 4 && (i - n.size() % 4) % 4 == 0;
            if (comma ? n[i] != ',' : !std::isdigit(static_cast<unsigned char>(n[i]))) return false;
        }
        return true;
    };
    std::size_t at = 0;
    // The labels must follow one another with nothing else between them. Each number runs up to
    // the next space, and the last must end the string.
    for (const std::string label : {"Load:", "  PhysAvail:", "  PageFile:", "  Virtual:"}) {
        ASSERT_EQ(s.compare(at, label.size(), label), 0) << s;
        at += label.size();
        const std::size_t end = s.find(' ', at);
        const std::string number = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
        EXPECT_TRUE(grouped(number)) << s;
        at += number.size();
    }
    EXPECT_EQ(at, s.size()) << s;
}

}  // namespace
