/*
 * Unit tests for the Zavivevu text helpers. They cover number formatting, date text, CSV and word
 * splitting, trimming and quote stripping, SQL quoting, keyword-safe column names, type signatures
 * of table definitions, and UTF-16, UTF-8 and code page 1252 decoding. Each test is a table of
 * inputs with expected outputs, checked in a loop that streams the input on failure.
 */
#include <gtest/gtest.h>

#include "util/Zavivevu.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using S = std::string;

TEST(Numbers, ThousandsSeparators) {
    const std::vector<std::pair<int64_t, S>> cases = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {-123, "-123"},
        {-1234, "-1,234"}, {-123456, "-123,456"}, {INT64_MIN, "-9,223,372,036,854,775,808"}};
    // INT64_MIN checks the most negative value, whose magnitude has no positive int64_t
    // counterpart.
    for (const auto& [v, text] : cases) EXPECT_EQ(vt::IntToStrThousands(v), text) << v;
    // InsertThousandsSeparators works on text and keeps a leading '-' out of the groups of three.
    // An empty string or a lone "-" comes back unchanged.
    EXPECT_EQ(vt::InsertThousandsSeparators("-1234567"), "-1,234,567");
    EXPECT_EQ(vt::InsertThousandsSeparators("123456"), "123,456");
    EXPECT_EQ(vt::InsertThousandsSeparators(""), "");
    EXPECT_EQ(vt::InsertThousandsSeparators("-"), "-");
}

TEST(Numbers, ZeroPaddingGoesInFrontOfTheSign) {
    struct Case { int64_t V; int32_t W; S Text; };
    const std::vector<Case> cases = {
        {7, 3, "007"}, {1234, 2, "1234"}, {-5, 2, "-5"}, {-5, 3, "0-5"}, {0, 0, "0"}, {12, -4, "12"}};
    // The width counts the sign and zeros go in front of it, so -5 at width 3 gives "0-5". A width
    // no larger than the text, zero or negative leaves the number as it is.
    for (const auto& c : cases) EXPECT_EQ(vt::IntToStrPadded(c.V, c.W), c.Text) << c.V << "/" << c.W;
}

TEST(Numbers, UnixSecondsToDmyText) {
    const std::vector<std::pair<int32_t, S>> cases = {
        {0, "01/01/1970 00:00:00"},
        {68169600, "29/02/1972 00:00:00"},
        {951782400, "29/02/2000 00:00:00"},
        {1234567890, "13/02/2009 23:31:30"},
        {2147483647, "19/01/2038 03:14:07"},
        {-1, "31/12/1969 23:59:59"},
        {INT32_MIN, "13/12/1901 20:45:52"}};
    // The time is always shown, even at midnight. Negative seconds go back before 1970, and
    // INT32_MIN reaches 1901.
    for (const auto& [v, text] : cases) EXPECT_EQ(vt::UnixSecondsToDmyText(v), text) << v;
}

TEST(Splitting, CsvFieldsKeepQuotedCommas) {
    struct Case { S Text; int32_t N; bool Strip; S Trimmed; S Raw; };
    const S abcd = "a,\"b,c\",d";
    const std::vector<Case> cases = {
        {abcd, 1, true, "a", "a"},
        {abcd, 2, true, "b,c", "b,c"},
        {abcd, 3, true, "d", "d"},
        {abcd, 4, true, "", ""},
        {abcd, 0, false, "a", "a"},
        {abcd, -3, false, "a", "a"},
        // One character after the closing quote is skipped: a blank there
        // leaves the comma, so the next field is empty.
        {"\"a\" ,b", 2, false, "", ""},
        {"\"a\" ,b", 3, false, "b", "b"},
        {" x , y ", 2, false, "y", " y "},
        {" x , y ", 1, false, "x", " x "},
        // A missing closing quote runs to the end of the text.
        {"\"open, still", 1, false, "open, still", "open, still"},
        // Strip flag: one trailing quote goes, the inner one stays.
        {"x\"y\"", 1, true, "x\"y", "x\"y"},
        {"x\"y\"", 1, false, "x\"y\"", "x\"y\""},
        {"", 1, true, "", ""},
        {"a,b", 1000000000, false, "", ""},
        // A quote right at the end: nothing after it to skip.
        {"\"q\"", 1, false, "q", "q"},
        {"\"q\"", 2, false, "", ""},
    };
    // Field numbers start at 1, and 0 or negative numbers act as 1. A number past the last field
    // gives "". The trimmed form drops blanks around a field, so " y " becomes "y".
    for (const auto& c : cases) {
        EXPECT_EQ(vt::CsvFieldTrimmed(c.Text, c.N, c.Strip), c.Trimmed) << c.Text << " #" << c.N;
        EXPECT_EQ(vt::CsvField(c.Text, c.N, c.Strip), c.Raw) << c.Text << " #" << c.N;
    }
    // Walking the fields in one pass gives each field as its number does.
    for (const S text : {abcd, S("\"a\" ,b"), S(" x , y "), S("\"open, still"), S("x\"y\""), S(""), S("\"q\""),
                         S("a,,b, \"c\",\"d\"\" , e ,")}) {
        for (const bool trim : {true, false}) {
            for (const bool strip : {true, false}) {
                // A new walker for each trim and strip pair. Trim is fixed when the walker is
                // built, while strip is passed on each Next. Seven calls run past the last field
                // of most texts, so the past-the-end result is compared too.
                vt::CsvFieldWalker walker(text, trim);
                for (int32_t n = 1; n <= 7; ++n)
                    EXPECT_EQ(walker.Next(strip), trim ? vt::CsvFieldTrimmed(text, n, strip) : vt::CsvField(text, n, strip))
                        << text << " #" << n << " trim " << trim << " strip " << strip;
            }
        }
    }
}

TEST(Splitting, WordsAreCutAtSingleBlanks) {
    const S def = "id INTEGER PRIMARY KEY";
    const std::vector<std::pair<int32_t, S>> cases = {{0, "id"}, {1, "INTEGER"}, {3, "KEY"}, {4, ""}, {-2, "id"}};
    // Words are numbered from 0 and a negative number acts as 0. Each single blank separates
    // words, so "a  b" has an empty word 1 and "b" as word 2.
    for (const auto& [n, word] : cases) EXPECT_EQ(vt::WordField(def, n), word) << n;
    EXPECT_EQ(vt::WordField("a  b", 1), "");
    EXPECT_EQ(vt::WordField("a  b", 2), "b");
    EXPECT_EQ(vt::WordField("", 0), "");
}

TEST(Cleaning, TrimsAndStrips) {
    struct Case { S (*Fn)(S); S In; S Out; };
    // StripParentheses trims blanks, then removes outer parentheses but keeps blanks inside.
    // RemoveLineBreaks drops only mixed CR/LF pairs; the "\n\n\r\r" case shows that pairs formed
    // after a removal go too, while lone breaks and same-kind runs stay. In LineBreaksToHtml,
    // "\r\n\r\n" becomes "\r<br>\n", as if "\n\r" pairs are replaced before "\r\n" ones.
    // StripDoubleQuotes removes one leading quote, not all.
    const std::vector<Case> cases = {
        {vt::TrimBlanks, " \t\r\na b\n ", "a b"},
        {vt::TrimBlanks, "\x01" "a\x0b", "\x01" "a\x0b"},  // only the four blank kinds
        {vt::TrimControls, "\x01 a b\x0b\x1f", "a b"},
        {vt::StripParentheses, "((a))", "a"},
        {vt::StripParentheses, "( a )", " a "},
        {vt::StripParentheses, " (a)b) ", "a)b"},
        {vt::StripBrackets, "[[name]]", "name"},
        {vt::StripSingleQuotes, " 'it''s' ", "it''s"},
        {vt::StripDoubleQuotes, "\"word\" ", "word"},
        {vt::StripDoubleQuotes, "\"\"\"x", "\"\"x"},
        {vt::StripDoubleQuotes, "\"", ""},
        {vt::RemoveSingleQuotes, "'a'b''", "ab"},
        {vt::RemoveDoubleQuotes, "\"a\"b", "ab"},
        {vt::RemoveLineFeeds, "a\nb\r\n", "ab\r"},
        {vt::RemoveLineBreaks, "a\r\n\r\nb", "ab"},
        {vt::RemoveLineBreaks, "a\r\rb\n\n", "a\r\rb\n\n"},
        {vt::RemoveLineBreaks, "\n\n\r\r|\r\r\n\n", "|"},
        {vt::RemoveLineBreaks, "a\rb\nc", "a\rb\nc"},
        {vt::LineBreaksToHtml, "\r\n\r\n", "\r<br>\n"},
        {vt::LineBreaksToHtml, "a\r\nb\n\rc\nd", "a<br>b<br>c\nd"},
        {vt::CollapseDoubleSpaces, "a  b   c ", "a b c "},
        {vt::CollapseDoubleSpaces, "a\t\tb", "a\t\tb"},
    };
    // Fn takes and returns a string by value, so all the cleaners fit one table.
    for (const auto& c : cases) EXPECT_EQ(c.Fn(c.In), c.Out) << c.In;
}

TEST(Cleaning, CountOccurrencesIncludesOverlaps) {
    EXPECT_EQ(vt::CountOccurrences("(a(b)", "("), 2);
    // Each start position counts, so "aa" occurs in "aaa" at 0 and 1. An empty pattern counts 0.
    EXPECT_EQ(vt::CountOccurrences("aaa", "aa"), 2);
    EXPECT_EQ(vt::CountOccurrences("abc", "d"), 0);
    EXPECT_EQ(vt::CountOccurrences("abc", ""), 0);
}

TEST(SqlQuoting, DoublesEverySingleQuote) {
    const std::vector<std::pair<S, S>> cases = {
        {"plain", "plain"}, {"it's", "it''s"}, {"'start", "''start"}, {"end'", "end''"},
        {"a''b", "a''''b"}, {"'''", "''''''"}, {"x'); drop table t; --", "x''); drop table t; --"},
        {"", ""}, {"naïve 'ü'", "naïve ''ü''"}};
    // Only single quotes change, each doubled. Other characters, including non-ASCII bytes, pass
    // through untouched.
    for (const auto& [in, out] : cases) EXPECT_EQ(vt::SQLiteify3(in), out) << in;
}

TEST(SqlQuoting, StrictVariantCleansThenRefusesControls) {
    const std::vector<std::pair<S, S>> cases = {
        {"a\tb", "ZEVORUVEZEDEERROR"},
        {" 'it's' ", "it''s"},
        {"\"quoted\"", "quoted"},
        {"'\"both\"'", "both"},
        {"\x01value\x02", "value"},  // outer controls go with the trim
        {"line\nbreak", "ZEVORUVEZEDEERROR"},
        {"ok", "ok"}};
    // SQLiteify2 trims outer blanks and controls and removes an outer layer of single and double
    // quotes, so " 'it's' " gives "it''s". A control left inside, such as a tab or newline,
    // returns "ZEVORUVEZEDEERROR" instead.
    for (const auto& [in, out] : cases) EXPECT_EQ(vt::SQLiteify2(in), out) << in;
}

TEST(ColumnNames, KeywordsAndLeadingDigitsGetAPrefix) {
    const std::vector<std::pair<S, S>> cases = {
        {"order", "_order"}, {"Select", "_Select"}, {"2ndName", "_2ndName"}, {"key", "key"},
        {"replace", "replace"}, {"current_timestamp", "_current_timestamp"}, {"without", "_without"},
        {"orders", "orders"}, {"", ""}, {"name", "name"}, {"9", "_9"}};
    // An underscore goes in front of a keyword, matched regardless of case ("Select"), or a name
    // starting with a digit. "key" and "replace" are left alone because the keyword table lacks
    // them, and "orders" is not an exact match.
    for (const auto& [in, out] : cases) EXPECT_EQ(vt::SafeColumnName(in), out) << in;
    // PrefixLeadingDigit only looks at the first character, so a keyword passes through unchanged.
    EXPECT_EQ(vt::PrefixLeadingDigit("order"), "order");
}

TEST(ColumnNames, KeywordTableHas122EntriesAndAnEnd) {
    // The table ends with one empty entry after the 122 keywords, and the entries before it are in
    // sorted order.
    ASSERT_TRUE(vt::SqliteKeywords.back().empty());
    EXPECT_EQ(std::count_if(vt::SqliteKeywords.begin(), vt::SqliteKeywords.end(),
                            [](std::string_view k) { return !k.empty(); }),
              122);
    EXPECT_TRUE(std::is_sorted(vt::SqliteKeywords.begin(), vt::SqliteKeywords.end() - 1));
    for (std::string_view absent : {"KEY", "REPLACE"})
        EXPECT_EQ(std::find(vt::SqliteKeywords.begin(), vt::SqliteKeywords.end(), absent), vt::SqliteKeywords.end());
}

TEST(TableSignature, CodesFromTheFirstTypeWord) {
    const std::vector<std::pair<S, S>> cases = {
        {"CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, data, price DECIMAL(10,2), score DOUBLE)",
         "INT, TXT, BLB, NUM, REA"},
        {"CREATE TABLE sqlite_sequence(name,seq)", ""},
        {"CREATE TABLE \"sqlite_stat1\"(tbl,idx,stat)", ""},
        {"CREATE TABLE t (a INT, b VARCHAR(20), PRIMARY KEY (a, b))", "INT, TXT, NUM"},
        {"CREATE TABLE t (a INT, b CLOB, UNIQUE(a, b))", "INT, TXT"},
        {"CREATE TABLE t (a FLOAT, b REAL, c NUMERIC, d BLOB, e POINT)", "REA, REA, NUM, BLB, INT"},
        {"CREATE TABLE t (a INT, CONSTRAINT pk PRIMARY KEY (a))", "INT"},
        {"CREATE TABLE t (a INT;)", ""},
        {"CREATE TABLE t (a DECIMAL(1,2,3,4,5,6))", ""},  // needs a fifth join
        {"CREATE TABLE t (a DECIMAL(1,2,3,4,5))", "NUM"},
        {"CREATE TABLE t", ""},
        {"", ""},
        {"CREATE TABLE t (\n  id INTEGER,\n  body TEXT\n)", "INT, TXT"},
    };
    // Each column gets one code from its first type word: INT for types containing INT (POINT
    // too), TXT for CHAR or CLOB, REA for FLOAT, REAL or DOUBLE, BLB with no type, NUM for DECIMAL
    // or NUMERIC. Tables named sqlite_ and definitions with ';' give "". Definitions spread over
    // several lines still work.
    for (const auto& [in, out] : cases) EXPECT_EQ(vt::TableAffinitySignature(in), out) << in;
}

TEST(TableSignature, PlainTextSet) {
    const std::vector<std::pair<S, bool>> cases = {
        {"", true}, {"abc xyz_09", true}, {"a;", false}, {";a", false}, {"(a),[b]'`~.-\\/*\"\r\n", true},
        {"tab\there", false}, {"é", false}, {"a=b", false}};
    // Letters, digits, blanks, underscore, CR, LF and the listed punctuation count as plain, and
    // so does the empty string. ';', a tab, '=' and non-ASCII bytes do not.
    for (const auto& [in, plain] : cases) EXPECT_EQ(vt::IsPlainText(in), plain) << in;
}

}  // namespace

namespace {

TEST(Encodings, Utf8OfCodePointsAndUtf16Text) {
    struct Case { uint32_t Cp; S Utf8; };
    const std::vector<Case> points = {
        {0x41, "A"}, {0x7F, "\x7F"}, {0x80, "\xC2\x80"}, {0x7FF, "\xDF\xBF"}, {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, "\xEF\xBF\xBD"}, {0x110000, "\xEF\xBF\xBD"}};
    // Code points take one to four bytes, split at 0x80, 0x800 and 0x10000. A surrogate like
    // 0xD800, or anything above 0x10FFFF, becomes U+FFFD.
    for (const auto& c : points) {
        S out;
        vt::AppendUtf8(out, c.Cp);
        EXPECT_EQ(out, c.Utf8) << std::hex << c.Cp;
    }
    struct Text { std::vector<uint8_t> Bytes; bool BigEndian; S Utf8; };
    const std::vector<Text> texts = {
        {{'H', 0, 'i', 0}, false, "Hi"},
        {{0, 'H', 0, 'i'}, true, "Hi"},
        {{'a', 0, 0, 0, 'b', 0}, false, "a"},                              // stops at NUL
        {{'a', 0, 'b'}, false, "a"},                                       // odd byte ignored
        {{0x3D, 0xD8, 0x00, 0xDE}, false, "\xF0\x9F\x98\x80"},             // pair joined
        {{0x3D, 0xD8, 'x', 0}, false, "\xEF\xBF\xBD" "x"},                 // lone high
        {{0x00, 0xDE, 'x', 0}, false, "\xEF\xBF\xBD" "x"},                 // lone low
        {{0x3D, 0xD8}, false, "\xEF\xBF\xBD"},                             // high at the end
        {{}, false, ""}};
    // Units are read in the chosen byte order. Decoding stops at the first zero unit and a
    // trailing odd byte is dropped. A high and low surrogate join into one code point, and any
    // unpaired half becomes U+FFFD.
    for (const auto& t : texts)
        EXPECT_EQ(vt::Utf16ToUtf8(t.Bytes.data(), t.Bytes.size(), t.BigEndian), t.Utf8);
    // A null pointer gives "" even with a nonzero length.
    EXPECT_EQ(vt::Utf16ToUtf8(nullptr, 4, false), "");
}

}  // namespace

TEST(TextHelpers, Utf8AndAnsiDecoding) {
    struct Case {
        std::string in;
        bool wellFormed;
        std::string lossy;
    };
    const std::string R = "\xEF\xBF\xBD";  // U+FFFD
    // Lossy decoding puts one U+FFFD per byte of a bad sequence, so an overlong pair gives two, an
    // encoded surrogate three, and a sequence cut after two bytes two. Several literals are split
    // in two so the next letter is not read as a further hex digit.
    for (const Case& c : std::vector<Case>{
             {"plain", true, "plain"},
             {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
             {"a\xFF" "b", false, "a" + R + "b"},
             {"\xC0\xAF", false, R + R},                // overlong
             {"\xED\xA0\x80", false, R + R + R},        // surrogate
             {"\xF4\x90\x80\x80", false, R + R + R + R},  // past U+10FFFF
             {"ok\xE2\x82", false, "ok" + R + R},       // cut short
         }) {
        const auto* p = reinterpret_cast<const uint8_t*>(c.in.data());
        EXPECT_EQ(vt::IsWellFormedUtf8(p, c.in.size()), c.wellFormed) << c.in;
        EXPECT_EQ(vt::Utf8Lossy(p, c.in.size()), c.lossy) << c.in;
    }
    const std::string ansi = "caf\xE9 \x80 \x81 \x9F";
    // 0x80 and 0x9F go through the 1252 table, 0x81 has no entry and keeps its own number, and
    // 0xE9 is Latin-1.
    EXPECT_EQ(vt::AnsiToUtf8(reinterpret_cast<const uint8_t*>(ansi.data()), ansi.size()),
              "caf\xC3\xA9 \xE2\x82\xAC \xC2\x81 \xC5\xB8");
}

TEST(AnsiToUtf8, CodePage1252ByteByByte) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"skype.name", "skype.name"},
        {"\x80", "\xE2\x82\xAC"},                      // euro sign from the 0x80-0x9F table
        {"\x81", "\xC2\x81"},                          // unassigned: the C1 control of that number
        {"\x9F", "\xC5\xB8"},                          // Y with diaeresis
        {"Ren\xE9 \xFF", "Ren\xC3\xA9 \xC3\xBF"},      // Latin-1 above 0x9F
        {std::string("a\0b", 3), std::string("a\0b", 3)},  // nothing stops at a NUL
    };
    // The length is passed explicitly, so bytes below 0x80, a NUL among them, are copied as they
    // are.
    for (const auto& c : cases)
        EXPECT_EQ(vt::AnsiToUtf8(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size()), c.out) << c.in;
}
