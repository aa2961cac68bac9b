/*
 * Checks the record-header decoder against hand-built bytes. Varint encodes integers the way
 * SQLite does and Cat joins pieces into cells and records. The tests cover cell prefixes,
 * serial-type tokens and their size limits, header-length bounds, the local-payload split of
 * spilled cells, and which integer widths SQLite itself writes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "recovery/RecordHeader.h"

using namespace vt;

namespace {
// Keys that need more than 56 bits take the nine-byte form. The last byte carries a full 8 bits
// and the eight before it carry 7 bits each, all with the high bit set.
std::vector<uint8_t> Varint(uint64_t v) {
    std::vector<uint8_t> out;
    if (v >> 56) {
        uint8_t b[9];
        b[8] = static_cast<uint8_t>(v);
        v >>= 8;
        for (int i = 7; i >= 0; --i) { b[i] = static_cast<uint8_t>((v & 0x7F) | 0x80); v >>= 7; }
        return {b, b + 9};
    }
    // Builds big-endian 7-bit groups, setting the high bit on all but the last. For 128 this gives
    // {0x81, 0x00}, the two-byte payload length used below.
    do { out.insert(out.begin(), static_cast<uint8_t>((v & 0x7F) | (out.empty() ? 0 : 0x80))); v >>= 7; } while (v);
    return out;
}
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> r;
    for (auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}
}  // namespace

TEST(RecordHeader, CellWithOneNullField) {
    std::vector<uint8_t> cell = {0x05, 0x01, 0x02, 0x00, 0, 0, 0, 0};
    CellInfo c;
    // Payload length 5, rowid 1, header length 2, serial type 0.
    EXPECT_EQ(ParseCell(cell.data(), int32_t(cell.size()), 0, HeaderLimits{}, c), 0);
    EXPECT_EQ(c.Header.HeaderLength, 2);
    EXPECT_EQ(c.Header.Text(), "1,NUL");
    EXPECT_EQ(c.VarintBytes, 2);
    EXPECT_EQ(c.Rowid, 1);
}

TEST(RecordHeader, CellVarintsAndRejections) {
    // The two-byte payload length, the one-byte rowid, a header of length 2 and serial type 1 give
    // VarintBytes 3 and payload 128.
    std::vector<uint8_t> twoByte = Cat({{0x81, 0x00}, {0x05}, {0x02, 0x01}, std::vector<uint8_t>(140, 0x41)});
    CellInfo c;
    ParseCell(twoByte.data(), int32_t(twoByte.size()), 0, HeaderLimits{}, c);
    EXPECT_EQ(c.PayloadLength, 128);
    EXPECT_EQ(c.VarintBytes, 3);
    std::vector<uint8_t> one = {0x01, 0x01, 0x02, 0x00};
    // A cell claiming one payload byte with a two-byte header in a four-byte buffer is refused.
    EXPECT_EQ(ParseCell(one.data(), 4, 0, HeaderLimits{}, c), -1);
    // A varint running off the end of the buffer is unusable, not read past.
    std::vector<uint8_t> cut = {0x85, 0x85, 0x85};
    EXPECT_EQ(ParseCell(cut.data(), 3, 0, HeaderLimits{}, c), -1);
}

TEST(RecordHeader, SerialTypesBecomeTokens) {
    struct Case { uint64_t serial; const char* text; int64_t content; bool accepted; };
    HeaderLimits small;
    small.BlobClip = 1024;
    small.BlobReject = 10240;
    // Text and blob serial types are 13+2n and 12+2n. 20493 is text of 10240 bytes and is
    // accepted; 20495 is 10241 bytes and is refused. 2062 is a 1025-byte blob, clipped to
    // BlobClip. 20494 is a 10241-byte blob, over BlobReject. Types 10 and 11 are refused but still
    // tokenised.
    const Case cases[] = {
        {0, "1,NUL", 0, true},        {1, "1,INT8", 1, true},     {3, "1,INT24", 3, true},
        {5, "1,INT48", 6, true},      {6, "1,INT64", 8, true},    {7, "1,REAL", 8, true},
        {8, "1,CON0", 0, true},       {9, "1,CON1", 0, true},     {12, "1,BLB0", 0, true},
        {13, "1,TXT0", 0, true},      {20493, "1,TXT10240", 10240, true},
        {20495, "", 0, false},        {2060, "1,BLB1024", 1024, true}, {2062, "1,BLB1024", 1024, true},
        {10 * 1024 * 2 + 14, "", 0, false}, {10, "-1,UNK", 0, false}, {11, "-1,UNK", 0, false},
    };
    for (const Case& k : cases) {
        auto st = Varint(k.serial);
        // A one-field record: the header-length byte counts itself plus the serial type's varint.
        // The zero padding gives every accepted length bytes to cover.
        std::vector<uint8_t> rec = Cat({{uint8_t(1 + st.size())}, st});
        rec.resize(rec.size() + 30000, 0);
        RecordHeader h;
        const bool ok = ParseRecordHeader(rec.data(), rec.data() + rec.size(), 40000, small, h);
        EXPECT_EQ(ok, k.accepted) << k.serial;
        if (ok) {
            EXPECT_EQ(h.Text(), k.text) << k.serial;
            EXPECT_EQ(h.ContentLength, k.content) << k.serial;
        } else if (*k.text) {
            EXPECT_EQ(h.Text(), k.text) << k.serial;
        }
    }
}

TEST(RecordHeader, HeaderLengthLimits) {
    std::vector<uint8_t> rec(600, 0);
    RecordHeader h;
    auto l201 = Varint(201);
    std::copy(l201.begin(), l201.end(), rec.begin());
    // 201 is past the default header limit, and a refused header leaves HeaderLength at 0.
    EXPECT_FALSE(ParseRecordHeader(rec.data(), rec.data() + rec.size(), 600, HeaderLimits{}, h));
    EXPECT_EQ(h.HeaderLength, 0);
    // The live pass has no such limit.
    EXPECT_TRUE(ParseRecordHeader(rec.data(), rec.data() + rec.size(), 600, HeaderLimits::Unlimited(), h));
    // Varint(201) takes two bytes, leaving 199 zero serial types.
    EXPECT_EQ(h.FieldCount, 199);
    auto l200 = Varint(200);
    std::fill(rec.begin(), rec.end(), 0);
    std::copy(l200.begin(), l200.end(), rec.begin());
    EXPECT_TRUE(ParseRecordHeader(rec.data(), rec.data() + rec.size(), 200, HeaderLimits{}, h));
    // The third argument bounds the header: a 200-byte header passes at 200 and fails at 199.
    EXPECT_FALSE(ParseRecordHeader(rec.data(), rec.data() + rec.size(), 199, HeaderLimits{}, h));
    // A header of length 1 still reads the serial type after it.
    std::vector<uint8_t> one = {0x01, 0x01, 0x07};
    EXPECT_TRUE(ParseRecordHeader(one.data(), one.data() + 3, 10, HeaderLimits{}, h));
    EXPECT_EQ(h.Text(), "1,INT8");
    // A header that claims more bytes than the buffer holds is refused.
    std::vector<uint8_t> cut = {0x30, 0x01};
    EXPECT_FALSE(ParseRecordHeader(cut.data(), cut.data() + 2, 100, HeaderLimits{}, h));
}

TEST(RecordHeader, LocalPayloadOfOverflowingCells) {
    struct Case { int64_t u, p, local; };
    for (const Case& k : {Case{4096, 4061, 4061}, Case{4096, 4062, 489}, Case{4096, 5000, 908},
                          Case{1024, 989, 989}, Case{65536, 70000, 8199}}) {
        EXPECT_EQ(LocalPayloadSize(k.u, k.p), k.local) << k.u << " " << k.p;
    }
}

TEST(RecordHeader, IntegersInTheWidthSqliteWrites) {
    struct Case { int64_t value; int64_t bytes; bool format4; bool sqlite; };
    // Only the smallest width SQLite would choose is accepted. With format4, 0 and 1 use the
    // contentless types, so a 1-byte 1 is false. 32767 fits in 2 bytes, so 3 is false. 2^47
    // overflows 48 bits and needs 8.
    const Case cases[] = {
        {0, 0, true, true},   {0, 1, true, false},   {1, 1, true, false},   {0, 1, false, true},
        {5, 1, true, true},   {5, 2, true, false},   {-128, 1, true, true}, {128, 2, true, true},
        {-129, 2, true, true}, {32768, 3, true, true}, {32767, 3, true, false},
        {2147483648LL, 6, true, true}, {2147483648LL, 8, true, false},
        {0x800000000000LL, 8, true, true}, {INT64_MIN, 8, true, true}, {-1, 1, true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SqliteIntegerWidth(c.value, c.bytes, c.format4), c.sqlite) << c.value << " in " << c.bytes;
}
