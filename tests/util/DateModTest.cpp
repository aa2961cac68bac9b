/*
 * Checks DateMod. It turns Unix seconds and milliseconds held as text, plain Unix seconds, seconds
 * from 2001, FILETIME counts and seven-bit-per-byte seconds into text. It keeps the decoded day
 * value in LastValue and applies its date-only, time-only, minute-offset, locale and format
 * settings. Values are TDateTime days, and UnixMsFromDateTime and DateTimeFromUnixMs are checked
 * to convert between them and Unix milliseconds both ways.
 */
#include <gtest/gtest.h>

#include "util/Datemod.h"

#include <string>
#include <vector>

namespace {

using S = std::string;

TEST(DateMod, StartsWithTheDocumentedMembers) {
    vt::DateMod dm;
    // 25569 and 36892 are the day numbers of 1970-01-01 and 2001-01-01, counting from 1899-12-30
    // as day 0.
    EXPECT_EQ(dm.UnixEpoch, 25569.0);
    EXPECT_EQ(dm.Epoch2001, 36892.0);
    EXPECT_EQ(dm.LastValue, 0.0);
    EXPECT_EQ(dm.MinuteOffset, 0);
    EXPECT_FALSE(dm.KeepRawText || dm.DateOnly || dm.TimeOnly);
    EXPECT_EQ(dm.DateFormat, "yyyy/MM/dd");
    EXPECT_EQ(dm.TimeFormat, "HH:mm:ss");
    EXPECT_EQ(dm.DateTimeFormat, "");
    EXPECT_EQ(dm.MsText, "");
}

TEST(DateMod, TenDigitUnixText) {
    struct Case { S In; bool Strict; S Decoded; };  // "" = not decodable
    // Accepted values range from 1 to 2147483647 seconds, and extra leading zeros are allowed.
    // Zero, 2147483648, nine digits and a trailing space are all rejected. A time of exactly
    // midnight prints the date alone.
    const std::vector<Case> cases = {
        {"1400000000", false, "2014-05-13 16:53:20"},
        {"0000000001", false, "1970-01-01 00:00:01"},
        {"2147483647", false, "2038-01-19 03:14:07"},
        {"1400000000", true, "2014-05-13 16:53:20"},
        {"00001400000000", false, "2014-05-13 16:53:20"},  // extra leading zeros still parse
        {"1388534400", false, "2014-01-01"},                // midnight: the date alone
        {"0000000000", false, ""},
        {"140000000", false, ""},
        {"3000000000", false, ""},
        {"2147483648", false, ""},
        {"1400000000 ", false, ""},
        {"-140000000", false, ""},
        {"14000000001400000000", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        vt::DateMod dm;
        EXPECT_EQ(dm.Unix10ToText(c.In, c.Strict), c.Decoded) << c.In;
        dm.KeepRawText = true;
        // When KeepRawText is set, rejected input is returned unchanged instead of "".
        EXPECT_EQ(dm.Unix10ToText(c.In, c.Strict), c.Decoded.empty() ? c.In : c.Decoded) << c.In;
    }
    vt::DateMod dm;
    dm.KeepRawText = true;
    // With strict set, eleven characters give "" even though KeepRawText is set.
    EXPECT_EQ(dm.Unix10ToText("01400000000", true), "") << "strict length test wins over KeepRawText";
    dm.Unix10ToText("1400000000", false);
    // LastValue holds the decoded time: 1400000000 s is 1400000000000 ms.
    EXPECT_EQ(vt::UnixMsFromDateTime(dm.LastValue), 1400000000000);
}

TEST(DateMod, ThirteenDigitUnixText) {
    struct Case { S In; S Decoded; };
    // Only the first thirteen characters are read, so trailing text is ignored when not strict.
    // The milliseconds are appended even after a date-only midnight, as in "2014-01-01.999".
    const std::vector<Case> cases = {
        {"1400000000123", "2014-05-13 16:53:20.123"},
        {"1400000000123abc", "2014-05-13 16:53:20.123"},
        {"1400000000007", "2014-05-13 16:53:20.007"},
        {"1388534400999", "2014-01-01.999"},
        {"0000000000123", ""},
        {"3000000000123", ""},
        {"140000000012", ""},
        {"14000000001x3", ""},
    };
    for (const auto& c : cases) {
        vt::DateMod dm;
        EXPECT_EQ(dm.Unix13ToText(c.In, false), c.Decoded) << c.In;
        dm.KeepRawText = true;
        EXPECT_EQ(dm.Unix13ToText(c.In, false), c.Decoded.empty() ? c.In : c.Decoded) << c.In;
    }
    vt::DateMod dm;
    dm.KeepRawText = true;
    EXPECT_EQ(dm.Unix13ToText("140000000012", true), "");
    EXPECT_EQ(dm.Unix13ToText("1400000000123x", true), "");
    EXPECT_EQ(dm.Unix13ToText("1400000000042", true), "2014-05-13 16:53:20.042");
    // MsText keeps the three digits, with their leading zero.
    EXPECT_EQ(dm.MsText, "042");
    EXPECT_EQ(vt::UnixMsFromDateTime(dm.LastValue), 1400000000000) << "milliseconds stay out of the value";
}

TEST(DateMod, NumericDecoders) {
    vt::DateMod dm;
    // The bounds 100000000 and 2000000000 are themselves rejected, while a value just inside each
    // is accepted.
    const std::vector<std::pair<uint32_t, S>> unix = {
        {0, ""}, {100000000, ""}, {2000000000, ""}, {100000001, "1973-03-03 09:46:41"},
        {1999999999, "2033-05-18 03:33:19"}, {4000000000u, ""}};
    for (const auto& [v, text] : unix) EXPECT_EQ(dm.UnixSecondsToText(v), text) << v;

    EXPECT_EQ(dm.MacAbsoluteToText(0), "2001-01-01");
    EXPECT_EQ(dm.MacAbsoluteToText(static_cast<uint32_t>(-1)), "2137-02-07 06:28:15");
    EXPECT_EQ(dm.MacAbsoluteToText(421345678), "2014-05-09 16:27:58");

    EXPECT_EQ(dm.FiletimeToText(0), "1601-01-01");
    // 130444736000000000 hundred-nanosecond units is 13044473600 s from 1601. Less 11644473600
    // that gives 1400000000, and the extra 12345 units (about 1.2 ms) are dropped.
    EXPECT_EQ(dm.FiletimeToText(130444736000000000ull + 12345), "2014-05-13 16:53:20");  // sub-second dropped
    EXPECT_EQ(dm.FiletimeToText(0x8000000000000000ull), "");
    // 9999-12-31 23:59:59 is the last FILETIME that decodes.
    EXPECT_EQ(dm.FiletimeToText(2650467743990000000ull), "9999-12-31 23:59:59");
    EXPECT_EQ(dm.FiletimeToText(2650467744000000000ull), "");
    vt::TDateTime out = 1.0;
    dm.LastValue = 7.0;
    // On failure neither out nor LastValue is changed.
    EXPECT_FALSE(dm.FiletimeToDateTime(0xFFFFFFFFFFFFFFFFull, out));
    EXPECT_EQ(out, 1.0);
    EXPECT_EQ(dm.LastValue, 7.0);
    EXPECT_TRUE(dm.FiletimeToDateTime(6 * 3600 * 10000000ull, out));
    // 1601-01-01 is day -109205. Six hours later keeps that day as the whole part and adds .25 as
    // the fraction, giving -109205.25.
    EXPECT_EQ(out, -109205.25) << "before 1899-12-30 the fraction still counts forward";
    EXPECT_EQ(dm.LastValue, out);
}

TEST(DateMod, DbbSecondsUseSevenBitsPerByte) {
    vt::DateMod dm;
    dm.LastValue = 3.0;
    struct Case { std::vector<uint8_t> B; int64_t UnixMs; };
    // The bytes are taken low group first, seven bits each. Four 0xFF bytes and 0x0F give 2³²-1 s,
    // and 0x80,0x01 gives 1<<7 = 128 s. The fifth byte's 0x10 and 0xF0 add nothing, because the
    // result keeps only 32 bits.
    const std::vector<Case> cases = {
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 4294967295000},
        {{0x80, 0x80, 0x80, 0x80, 0x10}, 0},
        {{0x01, 0x00, 0x00, 0x00, 0x00}, 1000},
        {{0x80, 0x01, 0x80, 0x80, 0xF0}, 128000},
    };
    for (const auto& c : cases) {
        vt::TDateTime out = 0;
        dm.Leb128SecondsToDateTime(c.B.data(), out);
        EXPECT_EQ(vt::UnixMsFromDateTime(out), c.UnixMs);
    }
    EXPECT_EQ(dm.LastValue, 3.0) << "the .dbb decoder leaves LastValue alone";
    vt::TDateTime out = 0;
    dm.Leb128SecondsToDateTime(cases[0].B.data(), out);
    EXPECT_EQ(vt::FormatDateTimeText("", vt::UnixMsFromDateTime(out), vt::DateTimeLocale::Fixed()),
              "2106-02-07 06:28:15");
}

TEST(DateMod, FormattingFlagsOffsetAndLocale) {
    vt::DateMod dm;
    dm.DateOnly = true;
    EXPECT_EQ(dm.Unix10ToText("1400000000", false), "2014-05-13");
    dm.TimeOnly = true;
    EXPECT_EQ(dm.Unix10ToText("1400000000", false), "16:53:20");
    dm.DateOnly = dm.TimeOnly = false;
    // A 90-minute offset turns 16:53:20 into 18:23:20. Formatting LastValue afterwards adds the
    // offset again, giving 19:53:20.
    dm.MinuteOffset = 90;
    EXPECT_EQ(dm.Unix10ToText("1400000000", false), "2014-05-13 18:23:20");
    EXPECT_EQ(dm.FormatDateTime(), "2014-05-13 19:53:20") << "the offset is stored back into LastValue";
    dm.MinuteOffset = -24 * 60;
    EXPECT_EQ(dm.Unix13ToText("1400000000001", false), "2014-05-12 16:53:20.001");

    vt::DateMod de;
    // '/' in the short date format stands for DateSeparator, so a '.' separator yields 17.01.2014.
    // Midnight (1389916800) again prints the date alone.
    de.Locale.ShortDateFormat = "dd/mm/yyyy";
    de.Locale.LongTimeFormat = "h:nn:ss 'Uhr'";
    de.Locale.DateSeparator = '.';
    EXPECT_EQ(de.Unix10ToText("1390000000", false), "17.01.2014 23:06:40 Uhr");
    EXPECT_EQ(de.Unix10ToText("1389916800", false), "17.01.2014");
    de.DateTimeFormat = "yy m d hh:mm z";  // mm after an hour is minutes
    EXPECT_EQ(de.Unix13ToText("1390000000050", false), "14 1 17 23:06 0.050");
    EXPECT_EQ(vt::FormatDateTimeText("yyyy-mm-dd\"T\"hh:nn:ss.zzz", 1400000000123, vt::DateTimeLocale::Fixed()),
              "2014-05-13T16:53:20.123");
}

TEST(DateMod, DateTimeValuesRoundTrip) {
    const std::vector<int64_t> ms = {0, 1, -1, 1400000000123, -2209161600000 /* 1899-12-30 */,
                                     -11644473600000 /* 1601 */, -2209161600000 - 21600000, 253402300799999};
    for (int64_t v : ms) EXPECT_EQ(vt::UnixMsFromDateTime(vt::DateTimeFromUnixMs(v)), v) << v;
    EXPECT_EQ(vt::DateTimeFromUnixMs(0), 25569.0);
    // -2209161600000 ms is 1899-12-30, day 0. Six hours earlier is day -1 plus 0.75 of a day,
    // stored as -1.75.
    EXPECT_EQ(vt::DateTimeFromUnixMs(-2209161600000 - 21600000), -1.75);
}

}  // namespace
