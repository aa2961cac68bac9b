/*
 * Checks how DBB records are decoded: the record size taken from a file name or from the bytes,
 * the single-field finders, the field table's ordering, the per-kind scorers and the helpers that
 * turn raw values into text. Each test builds small records with the helpers below, runs one
 * finder or scorer over a fresh or cleared DbbFieldTable, and compares the entries in Fields with
 * the tag, position, length and decoded value it expects.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acquisition/DbbRecord.h"
#include "acquisition/DbbImport.h"

using namespace vt;

namespace {

using Bytes = std::vector<uint8_t>;

// A record of size bytes: signature, length 1, zeros, then each piece of
// bytes written at its offset.
Bytes Record(int32_t size, std::initializer_list<std::pair<int32_t, Bytes>> pieces) {
    // The buffer starts zero-filled and the signature and byte 4 are written before the pieces, so
    // a piece placed at offset 4 overwrites them. Every piece must fit inside size.
    Bytes r(static_cast<size_t>(size), 0);
    std::memcpy(r.data(), kDbbSignature, 4);
    r[4] = 1;
    for (const auto& [at, b] : pieces) std::copy(b.begin(), b.end(), r.begin() + at);
    return r;
}

// Tags are stored low byte first, so 0x0403 becomes {0x03, 0x04}.
Bytes Tag(uint16_t t) { return {static_cast<uint8_t>(t & 0xFF), static_cast<uint8_t>(t >> 8)}; }
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The trailing zero is part of the bytes but not of the expected length: "abc" writes 4 bytes and
// the field length is 3.
Bytes Text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}
// The start marker is in bytes 0 to 3 and the end marker in the last two, with 0x55 filler
// between, so length must be at least 6 for the markers not to overlap.
Bytes Jpeg(int32_t length) {
    Bytes b(static_cast<size_t>(length), 0x55);
    b[0] = 0xFF, b[1] = 0xD8, b[2] = 0xFF, b[3] = 0xE0;
    b[length - 2] = 0xFF, b[length - 1] = 0xD9;
    return b;
}

}  // namespace

// In the name cases the size is the number in the file name plus 8 (1024 gives 1032, 65536 gives
// 65544). Only the last path part counts, the number must end the name, and a leading zero, 1000
// or 131072 all give 0.
TEST(DbbRecord, RecordSizeFromTheNameAndFromTheContent) {
    struct NameCase {
        const char* path;
        int32_t size;
    };
    for (const NameCase& c : std::vector<NameCase>{
             {"/cases/chatmsg1024.dbb", 1032},
             {"/Export256/chatmsg1024.dbb", 1032},  // folders never count
             {"chatmsg256.dbb", 264},
             {"user65536.DBB", 65544},
             {"chat.dbb", 0},
             {"chatmsg1000.dbb", 0},        // not a record size
             {"chatmsg256 (copy).dbb", 0},  // the number does not end the name
             {"chatmsg0256.dbb", 0},
             {"chatmsg131072.dbb", 0}})
        EXPECT_EQ(DbbBlockSizeFromName(c.path), c.size) << c.path;

    // From the content: the distance of the second signature, also 32776 and
    // 65544; a single record gives its own size; anything else is unknown.
    for (int32_t size : {264, 520, 16392, 32776, 65544}) {
        // Signatures at offset 0 and at offset size, so the distance between them is the record
        // size.
        Bytes file(static_cast<size_t>(size) * 2, 0);
        std::memcpy(file.data(), kDbbSignature, 4);
        std::memcpy(file.data() + size, kDbbSignature, 4);
        // The content probe never gets more than kDbbProbeBytes, even for the two 65544-byte
        // records.
        const size_t read = std::min(file.size(), kDbbProbeBytes);
        EXPECT_EQ(DbbBlockSizeFromContent(file.data(), read), size);
    }
    Bytes one = Record(520, {});
    EXPECT_EQ(DbbBlockSizeFromContent(one.data(), one.size()), 520);
    Bytes odd = Record(300, {});
    EXPECT_EQ(DbbBlockSizeFromContent(odd.data(), odd.size()), 0);
    Bytes twoButShort = Record(266, {{264, {0x6C, 0x33}}});  // second signature cut off
    EXPECT_EQ(DbbBlockSizeFromContent(twoButShort.data(), twoButShort.size()), 0);
}

TEST(DbbRecord, FieldDecoding) {
    // One record per case; the finder runs over the whole record.
    enum Finder { kText, kByte, kInt16, kTime, kPicture };
    struct Case {
        const char* what;
        Bytes record;
        Finder finder;
        uint16_t tag;
        bool found;
        int32_t position, length;
        int64_t value;      // integer or Unix time
        std::string text;
    };
    // Every finder except the picture finder uses this tag, and its value starts right after the
    // two tag bytes: a tag at 20 gives position 22.
    const uint16_t T = 0x0403;
    // Time values are five base-128 groups, low group first: 80 80 80 80 01 is 1 << 28 =
    // 268435456, and all FF is expected to cap at 4294967295. Pictures are found with tag 1, only
    // when longer than 1000 bytes, and at the offset of their start marker.
    const std::vector<Case> cases = {
        {"text abc", Record(64, {{20, Cat(Tag(T), Text("abc"))}}), kText, T, true, 22, 3, 0, "abc"},
        {"text with CR LF and high bytes", Record(64, {{20, Cat(Tag(T), Text("a\r\n\xC3\xA9"))}}), kText, T, true, 22, 5, 0,
         "a\r\n\xC3\xA9"},
        {"text with a tab", Record(64, {{20, Cat(Tag(T), Text("a\tb"))}}), kText, T, false, 0, 0, 0, ""},
        {"empty text", Record(64, {{20, Cat(Tag(T), Text(""))}}), kText, T, false, 0, 0, 0, ""},
        {"text ending on the last byte, no zero inside", Record(32, {{26, Cat(Tag(T), Bytes{'a', 'b', 'c', 'd'})}}), kText,
         T, false, 0, 0, 0, ""},
        {"text whose zero is the last byte", Record(32, {{25, Cat(Tag(T), Text("abcd"))}}), kText, T, true, 27, 4, 0,
         "abcd"},
        {"tag in the last two bytes", Record(32, {{30, Tag(T)}}), kText, T, false, 0, 0, 0, ""},
        // The first occurrence counts: tag bytes inside the header hide the
        // real field after them.
        {"tag first seen in the header", Record(64, {{4, Tag(T)}, {30, Cat(Tag(T), Text("x"))}}), kText, T, false, 0, 0,
         0, ""},
        {"value starting at offset 11", Record(64, {{9, Cat(Tag(T), Text("ok"))}}), kText, T, true, 11, 2, 0, "ok"},
        {"byte", Record(64, {{20, Cat(Tag(T), Bytes{0xFE})}}), kByte, T, true, 22, 1, 0xFE, ""},
        {"byte past the end", Record(32, {{30, Tag(T)}}), kByte, T, false, 0, 0, 0, ""},
        {"16-bit", Record(64, {{20, Cat(Tag(T), Bytes{0x34, 0xF2})}}), kInt16, T, true, 22, 2, 0xF234, ""},
        {"16-bit cut by the end", Record(33, {{30, Cat(Tag(T), Bytes{0x01})}}), kInt16, T, false, 0, 0, 0, ""},
        {"time 2^28", Record(64, {{20, Cat(Tag(T), Bytes{0x80, 0x80, 0x80, 0x80, 0x01})}}), kTime, T, true, 22, 5,
         268435456, ""},
        {"time: bytes after a zero count as zero", Record(64, {{20, Cat(Tag(T), Bytes{0x01, 0x00, 0x07, 0x7F, 0x0F})}}),
         kTime, T, true, 22, 5, 1, ""},
        {"time: top of the range", Record(64, {{20, Cat(Tag(T), Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}}), kTime, T, true,
         22, 5, 4294967295LL, ""},
        {"time cut by the end", Record(30, {{24, Cat(Tag(T), Bytes{1, 2, 3, 4})}}), kTime, T, false, 0, 0, 0, ""},
        {"picture of 1001 bytes", Record(1100, {{40, Jpeg(1001)}}), kPicture, 1, true, 40, 1001, 0, ""},
        {"picture of 1000 bytes", Record(1100, {{40, Jpeg(1000)}}), kPicture, 1, false, 0, 0, 0, ""},
        {"picture without its end marker", Record(1100, {{40, Bytes{0xFF, 0xD8, 0xFF, 0xE0}}}), kPicture, 1, false, 0, 0,
         0, ""},
        // FF bytes before the start marker, one of them right before it.
        {"picture after other FF bytes", Record(1100, {{20, Bytes{0xFF, 0xD8, 0xFF, 0x00, 0xFF}}, {39, Cat(Bytes{0xFF},
         Jpeg(1001))}}), kPicture, 1, true, 40, 1001, 0, ""},
    };
    // A new table for each case, so Count reflects that case's finder alone.
    for (const Case& c : cases) {
        DbbFieldTable t;
        const int32_t len = static_cast<int32_t>(c.record.size());
        switch (c.finder) {
            case kText: t.FindDbbText(c.record.data(), c.tag, len); break;
            case kByte: t.FindDbbByte(c.record.data(), c.tag, len); break;
            case kInt16: t.FindDbbInt16(c.record.data(), c.tag, len); break;
            case kTime: t.FindDbbTime(c.record.data(), c.tag, len); break;
            case kPicture: t.FindDbbPicture(c.record.data(), len); break;
        }
        // ASSERT rather than EXPECT, so Fields[0] is never read when nothing was found.
        ASSERT_EQ(t.Count(), c.found ? 1 : 0) << c.what;
        if (!c.found) continue;
        const DbbField& f = t.Fields[0];
        EXPECT_EQ(f.tag, c.tag) << c.what;
        EXPECT_EQ(f.position, c.position) << c.what;
        EXPECT_EQ(f.length, c.length) << c.what;
        // Only the member the case's finder fills is compared; the others keep their defaults.
        if (c.finder == kTime) EXPECT_EQ(f.unixTime, c.value) << c.what;
        if (c.finder == kByte || c.finder == kInt16) EXPECT_EQ(f.integer, c.value) << c.what;
        if (c.finder == kText) EXPECT_EQ(f.text, c.text) << c.what;
    }

    // The time's date-time is the same moment: 2^28 s is 1978-07-04 21:24:16.
    DbbFieldTable t;
    // These are the same five time bytes as the "time 2^28" case, so dateTime converted back must
    // give 268435456 * 1000 ms.
    Bytes r = Record(64, {{20, Cat(Tag(T), Bytes{0x80, 0x80, 0x80, 0x80, 0x01})}});
    t.FindDbbTime(r.data(), T, 64);
    ASSERT_EQ(t.Count(), 1);
    EXPECT_EQ(UnixMsFromDateTime(t.Fields[0].dateTime), 268435456LL * 1000);

    // A picture at offset 0 is not seen; nor is one cut off by the length.
    Bytes atZero = Jpeg(1100);
    // Clear is needed because t still holds the time field found just above.
    t.Clear();
    t.FindDbbPicture(atZero.data(), 1100);
    EXPECT_EQ(t.Count(), 0);
    Bytes late = Record(1100, {{40, Jpeg(1001)}});
    // The picture runs from 40 to 1041, past the 1040 bytes given, so it is not found.
    t.FindDbbPicture(late.data(), 1040);
    EXPECT_EQ(t.Count(), 0);
}

TEST(DbbRecord, TableKeepsPositionOrderAndWholeEntries) {
    Bytes r = Record(128, {{20, Text("first")}, {50, Text("fifty")}, {60, Text("second")}});
    DbbFieldTable t;
    // The arguments are record, position, tag, length and type; the tag-7 entry reads the five
    // bytes "fifty" at 50.
    t.AddDbbField(r.data(), 50, 7, 5, DbbFieldType::Text);
    t.AddDbbField(r.data(), 20, 8, 5, DbbFieldType::Text);
    t.AddDbbField(r.data(), 20, 9, 5, DbbFieldType::Text);
    // All three calls are kept, including the two at position 20. Entries are ordered by position,
    // and the two at 20 stay in the order they were added (tag 8 before tag 9).
    ASSERT_EQ(t.Count(), 3);
    EXPECT_EQ(t.Fields[0].tag, 8);
    EXPECT_EQ(t.Fields[1].tag, 9);
    EXPECT_EQ(t.Fields[2].tag, 7);
    EXPECT_EQ(t.Fields[2].text, "fifty");
    // A text of 20,000 bytes is kept whole.
    Bytes big = Record(32776, {{100, Cat(Tag(0x03FC), Text(std::string(20000, 'x')))}});
    // 0x03FC is the body tag 1020 used in the chat message below. The scorer starts from an empty
    // table: the three earlier entries are gone and Count is 1.
    t.ScoreChatmsgDbb(big.data(), 32776);
    ASSERT_EQ(t.Count(), 1);
    EXPECT_EQ(t.Fields[0].text.size(), 20000u);
}

TEST(DbbRecord, ScorersCountTheirKindsFieldsAndTheWalkSkipsNestedTags) {
    // A chat message: chat name, author, body and time.
    Bytes msg = Record(264, {{12, Cat(Tag(8963), Text("#a/$b;1"))},
                             {24, Cat(Tag(1000), Text("a"))},
                             {30, Cat(Tag(1020), Text("hello"))},
                             {40, Cat(Tag(997), Bytes{0x81, 0x80, 0x80, 0x80, 0x04})}});
    DbbFieldTable t;
    // The message carries four chatmsg fields, and the score counts one for each. The user and
    // transfer scorers recognise none of them here.
    EXPECT_EQ(t.ScoreChatmsgDbb(msg.data(), 264), 4);
    EXPECT_EQ(t.ScoreUserDbb(msg.data(), 264), 0);
    EXPECT_EQ(t.ScoreTransferDbb(msg.data(), 264), 0);

    // A tag found inside the value of the field before it is not used: the
    // last two time bytes read as the author tag.
    Bytes nested = Record(128, {{12, Cat(Cat(Tag(997), Bytes{0x81, 0x80, 0x80, 0xE8, 0x03}), Text("zz"))}});
    t.ScoreChatmsgDbb(nested.data(), 128);
    ASSERT_EQ(t.Count(), 2);
    EXPECT_EQ(t.Fields[1].text, "zz");
    EXPECT_TRUE(t.Usable(0));
    EXPECT_FALSE(t.Usable(1));
}

TEST(DbbRecord, ValueTexts) {
    // Status 9 and 8 have names; any other value is shown as "Unknown (n)".
    EXPECT_EQ(DbbTransferStatusText(9), "Rejected");
    EXPECT_EQ(DbbTransferStatusText(8), "Accepted");
    EXPECT_EQ(DbbTransferStatusText(5), "Unknown (5)");
    EXPECT_EQ(DbbTransferDirectionText(2), "Out");
    // The duration is base 128 over two bytes: 0x85 keeps 5 and 0x03 adds 3 * 128, giving 389. A
    // first byte below 0x80 (0x2C = 44) stands alone.
    EXPECT_EQ(DbbCallDurationSeconds(0x2C, 0x00), 44);
    EXPECT_EQ(DbbCallDurationSeconds(0x85, 0x03), 389);
    // 389 s is 6 min 29 s. Hours do not wrap at 24: 90061 s gives 25:01:01.
    EXPECT_EQ(DbbDurationText(389), "00:06:29");
    EXPECT_EQ(DbbDurationText(90061), "25:01:01");
    int64_t v = 0;
    // Spaces around the number are accepted and INT64_MIN reads. One past INT64_MAX, inner spaces,
    // a lone sign and hex are all refused.
    EXPECT_TRUE(ParseDbbInteger(" 12345 ", v));
    EXPECT_EQ(v, 12345);
    EXPECT_TRUE(ParseDbbInteger("-9223372036854775808", v));
    EXPECT_EQ(v, INT64_MIN);
    for (const char* bad : {"", "12x", "9223372036854775808", "1 2", "+", "0x10"})
        EXPECT_FALSE(ParseDbbInteger(bad, v)) << bad;
    // For a "#a/$b;..." name, the other party is returned when the given user matches the first
    // part, with or without '#'. Otherwise the result is the first part, and a name without '/'
    // also gives its first part.
    EXPECT_EQ(DbbDialogPartner("#user1/$user2;4f2a", "#user1"), "user2");
    EXPECT_EQ(DbbDialogPartner("#user1/$user2;4f2a", "user1"), "user2");
    EXPECT_EQ(DbbDialogPartner("#user1/$user2;4f2a", "someone"), "#user1");
    EXPECT_EQ(DbbDialogPartner("#user1;4f2a", "someone"), "#user1");
}
