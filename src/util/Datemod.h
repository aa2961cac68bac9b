// DateMod: turns the timestamp encodings found in Skype data into display
// text. All arithmetic is on integers in the proleptic Gregorian calendar and
// no time zone is applied: a stored instant shows as the UTC wall-clock time
// it encodes, unless the caller shifted it first.
//
// Date-time values are TDateTime: days since 1899-12-30 00:00 as a double,
// the fraction being the time of day (before 1899-12-30 the integer part is
// negative and the fraction still counts forward from midnight).
#pragma once

#include <cstdint>
#include <string>

namespace vt {

using TDateTime = double;

// How date-time patterns render, and what the empty pattern means: the short
// date, then (unless the time is exactly 00:00:00.000) a blank and the long
// time.
//
// Pattern letters (case-insensitive): y/yy two-digit year, yyy+ four-digit
// year; m/mm month, or minutes when the nearest specifier before it is an
// hour; d/dd day; h/hh hour (0-23); n/nn minutes; s/ss seconds; z/zzz
// milliseconds. "/" is DateSeparator, ":" is TimeSeparator, text in single
// or double quotes is copied, any other character is copied as it is.
struct DateTimeLocale {
    std::string ShortDateFormat = "yyyy/mm/dd";
    std::string LongTimeFormat = "hh:nn:ss";
    char DateSeparator = '-';
    char TimeSeparator = ':';

    // The built-in layout above: 2014-05-13 16:53:20.
    static DateTimeLocale Fixed() { return {}; }
    // The layout new DateMod instances start with (the built-in one unless
    // the program set another). Not thread-safe: set it once at start-up.
    static DateTimeLocale& Default();
};

inline constexpr TDateTime kUnixEpochDateTime = 25569.0;    // 1970-01-01
inline constexpr TDateTime kEpoch2001DateTime = 36892.0;    // 2001-01-01
inline constexpr int64_t kFiletimeUnixOffsetSeconds = 11644473600;  // 1601 -> 1970
inline constexpr int64_t kLastWideUnixSecond = 253402300799;        // 9999-12-31 23:59:59

// Conversions between TDateTime and milliseconds since 1970-01-01 (rounded
// to the millisecond).
TDateTime DateTimeFromUnixMs(int64_t unixMs);
int64_t UnixMsFromDateTime(TDateTime value);

// Renders unixMs with pattern (empty: short date [+ long time]).
std::string FormatDateTimeText(const std::string& pattern, int64_t unixMs, const DateTimeLocale& locale);

// The local date and time as a case's history stores it: "YYYY-MM-DD HH:MM:SS".
std::string LocalDateTimeText();

class DateMod {
public:
    DateMod();

    TDateTime UnixEpoch;   // 1970-01-01 00:00
    TDateTime Epoch2001;   // 2001-01-01 00:00
    TDateTime LastValue;   // value of the latest decoder call
    int32_t MinuteOffset;  // minutes added to LastValue before formatting
    bool KeepRawText;      // text decoders return undecodable input unchanged
    bool DateOnly;
    bool TimeOnly;         // wins over DateOnly
    std::string DateFormat;
    std::string TimeFormat;
    std::string DateTimeFormat;  // "" means short date + long time
    std::string MsText;          // millisecond digits of the latest Unix13ToText
    DateTimeLocale Locale;       // copied from DateTimeLocale::Default()

    // Ten-digit Unix seconds text: decodes when the first ten characters are
    // digits and the whole text is a decimal number 1..2147483647. With
    // strict, a text that is not exactly ten characters gives "".
    std::string Unix10ToText(std::string text, bool strict);
    // Thirteen-digit Unix milliseconds text: seconds from characters 1-10,
    // milliseconds from 11-13 (shown after "."), the rest ignored.
    std::string Unix13ToText(std::string text, bool strict);
    // "" for 0 and anything outside 100000000 < seconds < 2000000000.
    std::string UnixSecondsToText(uint32_t seconds);
    // The same for 64-bit seconds without the upper bound: every second
    // after 100000000 up to the end of the year 9999 decodes (2040 shows
    // as 2040); "" otherwise.
    std::string WideUnixSecondsToText(int64_t seconds);
    // Seconds since 2001-01-01, taken as unsigned; every value decodes.
    std::string MacAbsoluteToText(uint32_t seconds);
    // 100-ns intervals since 1601-01-01; "" when the top bit is set or the
    // year passes 9999. Sub-second parts are dropped.
    std::string FiletimeToText(uint64_t filetime);

    // The 5-byte seconds value of .dbb records (7 bits from each of the first
    // four bytes, 4 from the fifth, least significant first) as a date-time.
    // Touches nothing but out.
    void Leb128SecondsToDateTime(const uint8_t* bytes5, TDateTime& out);
    bool MacAbsoluteToDateTime(uint32_t seconds, TDateTime& out);
    // On success sets LastValue and out; false for an invalid FILETIME.
    bool FiletimeToDateTime(uint64_t filetime, TDateTime& out);

    // LastValue += MinuteOffset minutes (stored), then the text of LastValue
    // in the pattern chosen by the flags.
    std::string FormatDateTime();
    // The same with DateTimeFormat alone, then "." and MsText.
    std::string FormatDateTimeMs();

private:
    std::string Undecodable(const std::string& text) const;
    void ApplyMinuteOffset();
};

}  // namespace vt
