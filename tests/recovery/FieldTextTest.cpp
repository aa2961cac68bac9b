#include <gtest/gtest.h>

#include <clocale>
#include <vector>

#include "recovery/FieldText.h"

using namespace vt;

TEST(FieldText, RecordIntegersAreSignExtended) {
    struct Case { std::vector<uint8_t> bytes; int64_t value; };
    const Case cases[] = {
        {{0xFF, 0xFF, 0xFE}, -2}, {{0x80}, -128}, {{0x7F}, 127},
        {{0x80, 0, 0, 0, 0, 0}, -140737488355328LL}, {{0x80, 0, 0, 0, 0, 0, 0, 0}, INT64_MIN},
        {{0x01, 0x00}, 256}, {{0x00, 0x00, 0x00, 0x01, 0x00, 0x00}, 65536},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadRecordInteger(c.bytes.data(), int32_t(c.bytes.size())), c.value);
}

TEST(FieldText, RealsUseFifteenDigitsAndAPointInAnyLocale) {
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    struct Case { double v; const char* text; };
    for (const Case& c : {Case{1.5, "1.5"}, Case{100, "100"}, Case{0.1 * 3, "0.3"}, Case{-2.25e10, "-22500000000"},
                          Case{1e20, "1E+20"}, Case{1.0e-7, "1E-07"}}) {
        EXPECT_EQ(FormatReal(c.v), c.text);
    }
    std::setlocale(LC_ALL, "C");
}

TEST(FieldText, TextDecoding) {
    const uint8_t hi16le[] = {0x48, 0x00, 0x69, 0x00};
    const uint8_t hi16be[] = {0x00, 0x48, 0x00, 0x69};
    const uint8_t pair[] = {0x3D, 0xD8, 0x00, 0xDE, 0x00, 0x00, 0x41, 0x00};  // U+1F600 then a zero unit
    const uint8_t zero8[] = {'a', 'b', 0, 'c'};
    EXPECT_EQ(DecodeText(hi16le, 4, true, false), "Hi");
    EXPECT_EQ(DecodeText(hi16be, 4, true, true), "Hi");
    // A NUL is kept like any other character SQLite stored.
    EXPECT_EQ(DecodeText(pair, 8, true, false), std::string("\xF0\x9F\x98\x80\0A", 6));
    EXPECT_EQ(DecodeText(zero8, 4, false, false), std::string("ab\0c", 4));
    const uint8_t latin[] = {0x48, 0xE9, 0x6C};
    EXPECT_FALSE(IsWellFormedUtf8(latin, 3));
    const uint8_t ok[] = {0x48, 0xC3, 0xA9, 0x6C};
    EXPECT_TRUE(IsWellFormedUtf8(ok, 4));
    const uint8_t surrogate[] = {0xED, 0xA0, 0x80};
    EXPECT_FALSE(IsWellFormedUtf8(surrogate, 3));
}

namespace {

std::string Utf16Bytes(const std::u16string& t, bool bigEndian) {
    std::string bytes;
    for (char16_t u : t) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        bytes += bigEndian ? hi : lo;
        bytes += bigEndian ? lo : hi;
    }
    return bytes;
}

bool Plausible(const std::string& bytes, bool bigEndian) {
    return IsPlausibleUtf16Text(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()),
                                bigEndian);
}

}  // namespace

TEST(FieldText, Utf16TextFromFreeSpaceKeepsOneWritingSystemInAWord) {
    // Real text: words of one writing system, Latin inside a Japanese word,
    // Latin words with a Hangul or Cyrillic ending, Han whose code points
    // have a zero low byte (U+4E00, U+5200) side by side; read-out bytes: a
    // word that jumps between blocks.
    const struct {
        const char16_t* text;
        bool plausible;
    } cases[] = {
        {u"Anna Dvořák", true},       {u"Émile207 Bea", true},  {u"Юлія Ґудзь", true},
        {u"Tシャツ 東京", true},        {u"Ολα καλά", true},       {u"Yuki 由紀, Ola Kim", true},
        {u"一一介绍一下", true},         {u"一刀流の稽古", true},     {u"Skype에서 만나요", true},
        {u"LG전자 서비스센터", true},    {u"SMSка пришла", true},
        {u"AnnaȠ%ʤ㤩", false},         {u"Ém䤁瘀Ȁ", false},       {u"━㐀ȀMᤂ", false},
        {u"Li ก㴀", false},            {u"ࠀܥ℁Ola N", false},     {u"܇Émile207Bea ", false},
        {u"SMSкаΑλ", false},           {u"에서Skype", false},      {u"LG전자Ok", false},
        {u"Yuki Okafor86쀀", false},  {u"Jö爀最 5", false},        {u"爀最Jö", false},
        // Emoji (past U+FFFF) and symbols beside any writing system; names
        // of four writing systems side by side.
        {u"😀👍", true},               {u"日本😀", true},          {u"東京 Tokyo 도쿄 Токио", true},
        {u"Привет 👍🏽 ok", true},      {u"좋아요❤️😂", true},       {u"Ola 😀, Ζωή 東京 Юлія", true},
        {u"東京도쿄Токио", false},      {u"東京 도쿄Токио", false},
        // Control, private-use and noncharacter units stay refused beside emoji.
        {u"😀\u0001", false},          {u"日本\uE000😀", false},   {u"😀\uFDD0", false},
        {u"👍\uFFFE", false},          {u"\U000F0000😀", false},
    };
    for (const auto& c : cases)
        for (const bool bigEndian : {false, true})
            EXPECT_EQ(Plausible(Utf16Bytes(c.text, bigEndian), bigEndian), c.plausible)
                << Utf16Bytes(c.text, false) << (bigEndian ? " be" : " le");
}

// Latin text read one byte off: each letter becomes a unit with a zero low
// byte. Two of them in a row are refused where the bytes read back in step
// are Latin text, three or more always; Han with such units is kept.
TEST(FieldText, Utf16LatinReadOneByteOffIsRefused) {
    for (const bool bigEndian : {false, true}) {
        for (const char16_t* latin : {u"Li Ng", u"Anna Berger", u"Ola Kim 2", u"x Bo, Li", u"Yuki 由紀 Ng"}) {
            std::string bytes = Utf16Bytes(latin, bigEndian);
            bytes = bytes.substr(1, bytes.size() - 2);  // one byte off, whole units
            EXPECT_FALSE(Plausible(bytes, bigEndian)) << Utf16Bytes(latin, false) << (bigEndian ? " be" : " le");
        }
        // U+4E00 U+5200 beside text whose bytes read one byte off are no Latin text.
        for (const char16_t* han : {u"一刀", u"统一一次", u"最开心的一天", u"一刀 Ok"})
            EXPECT_TRUE(Plausible(Utf16Bytes(han, bigEndian), bigEndian)) << (bigEndian ? "be" : "le");
        EXPECT_FALSE(Plausible(Utf16Bytes(u"一一一", bigEndian), bigEndian));
    }
}

// Cyrillic and Greek read one byte off read as Han, Yi or Hangul
// ('䈄䀄㔄䜄〄'): refused; the same text read in step, and Han or Hangul
// that merely holds such a unit, stays.
TEST(FieldText, Utf16CyrillicAndGreekReadOneByteOffAreRefused) {
    for (const bool bigEndian : {false, true}) {
        for (const char16_t* text : {u"привет мир", u"Сообщение", u"καλημέρα", u"Ελλάδα λόγος",
                                     u"ΑΒΓ", u"Юлія Ґудзь"}) {
            const std::string bytes = Utf16Bytes(text, bigEndian);
            EXPECT_TRUE(Plausible(bytes, bigEndian)) << Utf16Bytes(text, false) << (bigEndian ? " be" : " le");
            const std::string off = bytes.substr(1, bytes.size() - 2);  // one byte off, whole units
            EXPECT_FALSE(Plausible(off, bigEndian)) << Utf16Bytes(text, false) << (bigEndian ? " be off" : " le off");
        }
        EXPECT_FALSE(Plausible(Utf16Bytes(u"\u4204\u4004\u3504\u4704\u3004", bigEndian), bigEndian));
        for (const char16_t* text : {u"丄下 东京", u"한국어 \uB203입니다", u"上海市 丄"})
            EXPECT_TRUE(Plausible(Utf16Bytes(text, bigEndian), bigEndian)) << (bigEndian ? "be" : "le");
    }
}

TEST(FieldText, TextsOfZeroedBytesAreToldFromTextsWithNul) {
    using namespace std::string_literals;
    struct Case { std::string text; bool zeroed; };
    const Case cases[] = {
        {"\0\0\0"s, true}, {"\0"s, true}, {"\0lead"s, true}, {"tail\0\0\0\0"s, true},
        {"a\0b"s, false}, {"tail\0"s, false}, {"tail\0\0\0"s, false}, {"", false}, {"plain", false},
    };
    for (const Case& c : cases) EXPECT_EQ(TextOfZeroedBytes(c.text), c.zeroed) << c.text.size();
}
