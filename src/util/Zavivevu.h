// Zavivevu: the shared helper library. Stateless free functions used by every
// reader of on-disk structures and by the writers of SQL, logs and reports:
// byte order, SQLite varints, record-integer sign extension, Adler-32, hex
// text, number formatting, field splitting, trimming, SQL quoting and the
// SQLite keyword table.
//
// Texts are UTF-8 std::string. Where a helper speaks of characters it works
// on bytes; every delimiter it looks for is ASCII, so multi-byte characters
// pass through untouched. Upper-casing is ASCII-only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vt {

// ---------------------------------------------------------------------------
// Binary and integer helpers
// ---------------------------------------------------------------------------

// Byte order. The host is little-endian; SQLite pages and journal headers are
// big-endian: load the field as it lies in memory, then swap.
uint16_t Swap16(uint16_t v);
uint32_t Swap32(uint32_t v);
uint64_t Swap64(uint64_t v);
// The big-endian 32-bit field at p (four readable bytes).
inline uint32_t Big32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return Swap32(v);
}

// SQLite varint (1 to 9 bytes). Returns the value (a nine-byte varint may be
// negative) and sets count to 1..9; a null pointer gives value 0, count 0.
// The caller guarantees nine readable bytes or a varint that ends earlier.
int64_t DecodeVarint(const uint8_t* p, int32_t& count);
// The same, never reading at or past end: a varint that does not finish
// before end (or p == nullptr, or p >= end) gives value 0 and count 0.
inline int64_t DecodeVarint(const uint8_t* p, const uint8_t* end, int32_t& count) {
    count = 0;
    if (!p || !end || p >= end) return 0;
    const std::ptrdiff_t avail = end - p;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        if (i >= avail) return 0;
        v = (v << 7) | (p[i] & 0x7F);
        if (!(p[i] & 0x80)) {
            count = i + 1;
            return static_cast<int64_t>(v);
        }
    }
    if (avail < 9) return 0;
    v = (v << 8) | p[8];
    count = 9;
    return static_cast<int64_t>(v);
}

// Writes the varint of valueInCountOut into out[0..n) (out is cleared to
// zero first, all nine bytes) and replaces valueInCountOut with n (1..9).
void EncodeVarint(int64_t& valueInCountOut, uint8_t out[9]);

// Sign of SQLite record integers of 1, 2, 3, 4, 6 and 8 bytes, given the
// unsigned value read big-endian from the record.
int8_t SignExtend8(uint64_t v);
int16_t SignExtend16(uint64_t v);
int32_t SignExtend24(uint64_t v);
int32_t SignExtend32(uint64_t v);
int64_t SignExtend48(uint64_t v);
int64_t SignExtend64(uint64_t v);

// Adler-32 continued from seed (start a new checksum with seed 1). An empty
// buffer returns the seed unchanged.
uint32_t Adler32(const uint8_t* data, int64_t length, uint32_t seed);

// Upper-case hex, two digits per byte, bytes in buffer order.
std::string DigestToHex(const uint8_t* digest16);
std::string BytesToHex(const uint8_t* data, int64_t length);  // "" when length <= 0
std::string HexOfBytes(const uint8_t* data, int64_t length);  // same text as BytesToHex
// "X'" + hex + "'", e.g. X'00AB'; an empty buffer gives X''.
std::string BlobToSqlLiteral(const uint8_t* data, int64_t length);

// True when v is not 0 and has exactly one bit set (bit 31 alone included).
bool IsPowerOfTwo(int32_t v);

// One line on the machine's memory for the diagnostic log:
// "Load:<pct>  PhysAvail:<MiB>  PageFile:<MiB>  Virtual:<MiB>", the numbers
// with "," thousands separators. Built from /proc/meminfo and
// /proc/self/status; amounts that cannot be read show as 0.
std::string MemoryStatusText();

// ---------------------------------------------------------------------------
// Numbers and dates
// ---------------------------------------------------------------------------

// Decimal with "," between groups of three digits: -1234567 -> "-1,234,567".
std::string IntToStrThousands(int64_t v);
// Inserts "," into a text of decimal digits, optionally led by "-".
std::string InsertThousandsSeparators(std::string digits);
// Decimal text with "0" put in front until it is at least width long; the
// zeros go before a minus sign (-5, width 3 -> "0-5").
std::string IntToStrPadded(int64_t v, int32_t width);
// "dd/MM/yyyy HH:mm:ss" of seconds since 1970-01-01 00:00:00 (UTC wall
// clock). Negative counts give the proleptic-Gregorian dates before 1970.
std::string UnixSecondsToDmyText(int32_t seconds);

// ---------------------------------------------------------------------------
// Splitting
// ---------------------------------------------------------------------------

// The n-th (1-based; n <= 1 means the first) comma-separated field. A field
// that starts with a double quote runs to the next double quote, keeping its
// commas, and the one character after the closing quote is skipped. With
// stripQuotes one leading and one trailing double quote of the result go.
// Fields beyond the last are "". CsvFieldTrimmed trims every field and the
// rest after it of characters up to U+0020; CsvField trims nothing.
std::string CsvFieldTrimmed(std::string text, int32_t n, bool stripQuotes);
std::string CsvField(std::string text, int32_t n, bool stripQuotes);
// The same fields in one pass: the k-th Next() is the field CsvFieldTrimmed
// (trim) or CsvField (no trim) numbers k. Views into text, which must stay.
class CsvFieldWalker {
public:
    CsvFieldWalker(std::string_view text, bool trim) : rest_(text), trim_(trim) {}
    std::string_view Next(bool stripQuotes);
    bool Done() const { return rest_.empty(); }  // no field but "" follows
private:
    std::string_view rest_;
    bool trim_;
};
// The n-th (0-based; negative means the first) blank-separated word. Two
// blanks in a row give an empty word; nothing is trimmed.
std::string WordField(std::string text, int32_t n);

// ---------------------------------------------------------------------------
// Cleaning and counting
// ---------------------------------------------------------------------------

// Removes every character up to U+0020 at both ends.
std::string TrimControls(std::string text);
std::string_view TrimControlsView(std::string_view text);
// Removes line feeds, carriage returns, tabs and blanks at both ends.
std::string TrimBlanks(std::string text);
// TrimBlanks, then every ")" from the end, then every "(" from the start.
std::string StripParentheses(std::string text);
std::string StripBrackets(std::string text);      // "]" and "["
std::string StripSingleQuotes(std::string text);  // "'" at both ends
// TrimBlanks, then one double quote from the end and one from the start.
std::string StripDoubleQuotes(std::string text);
std::string RemoveSingleQuotes(std::string text);
std::string RemoveDoubleQuotes(std::string text);
std::string RemoveLineFeeds(std::string text);
// Deletes LF+CR pairs until none is left, then CR+LF pairs likewise.
std::string RemoveLineBreaks(std::string text);
// Replaces LF+CR pairs by "<br>", then CR+LF pairs.
std::string LineBreaksToHtml(std::string text);
// Every run of blanks becomes one blank.
std::string CollapseDoubleSpaces(std::string text);
// Positions at which part starts in text, overlaps included; 0 for an empty part.
int32_t CountOccurrences(const std::string& text, const std::string& part);

// ---------------------------------------------------------------------------
// SQL
// ---------------------------------------------------------------------------

// The value with every single quote doubled, for use inside '...'.
std::string SQLiteify3(std::string value);
// Trimmed, outer single and double quotes stripped, then quotes doubled;
// "ZEVORUVEZEDEERROR" when the cleaned value holds a control character.
std::string SQLiteify2(std::string value);
inline constexpr const char* kSqliteify2Error = "ZEVORUVEZEDEERROR";

// The 122 SQLite keywords (SQLite's list without KEY and REPLACE) followed by
// an empty entry that ends the table.
extern const std::array<std::string_view, 123> SqliteKeywords;

// "_" + name when the ASCII-upper-cased name is in SqliteKeywords, else
// PrefixLeadingDigit(name).
std::string SafeColumnName(std::string name);
// "_" + name when it begins with "0".."9", else the name.
std::string PrefixLeadingDigit(std::string name);

// Affinity codes ("INT", "TXT", "BLB", "REA", "NUM") of the columns of a
// CREATE TABLE statement, joined by ", "; "" for sqlite_ tables, statements
// with characters outside the plain set, and anything it cannot follow.
std::string TableAffinitySignature(std::string statement);
// True when every character of the upper-cased text is A-Z, 0-9, blank, CR,
// LF or one of _ - ' ` ~ . , ( ) [ ] \ / * "; the empty text is plain.
bool IsPlainText(const std::string& text);

// ASCII upper-casing (the only case folding the helpers need).
std::string UpperAscii(std::string text);

// ---------------------------------------------------------------------------
// Character encodings
// ---------------------------------------------------------------------------

// Appends the UTF-8 bytes of one code point; a surrogate or a value past
// U+10FFFF appends U+FFFD instead.
void AppendUtf8(std::string& out, uint32_t codePoint);
// 8-bit text in the Windows ANSI code page (1252) as UTF-8: ASCII as it is,
// 0x80-0x9F through the code page's table (its five unassigned bytes as the
// C1 controls of the same number, as Windows converts them), 0xA0-0xFF as
// Latin-1. Every byte gives one character; nothing stops at a NUL.
std::string AnsiToUtf8(const uint8_t* text, std::size_t length);
// UTF-16 text of length bytes (an odd last byte is ignored) as UTF-8, up to
// the first NUL unit (every unit, NULs included, when untilNul is false).
// Surrogate pairs are joined; an unpaired surrogate becomes U+FFFD. No
// byte-order mark is looked for: the caller says the order.
std::string Utf16ToUtf8(const uint8_t* data, std::size_t length, bool bigEndian, bool untilNul = true);
// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF, no truncated sequence).
bool IsWellFormedUtf8(const uint8_t* data, std::size_t length);
// The bytes read as UTF-8: well-formed sequences are kept, every byte that
// does not start or continue one becomes U+FFFD.
std::string Utf8Lossy(const uint8_t* data, std::size_t length);
// Text as the case stores it: Utf8Lossy. Well-formed text is returned as it
// is, NUL characters included (a report shows a NUL as U+FFFD, a grid as it
// shows other control characters).
std::string CaseSafeText(std::string text);

}  // namespace vt
