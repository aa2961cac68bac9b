/*
 * Converts and formats dates and times. Values are held as TDateTime day counts and moved to and
 * from Unix milliseconds through floor division, so instants before the epoch land on the right
 * day. They are split into civil fields and printed by a small pattern formatter with locale
 * separators. Each text-producing DateMod decoder checks one raw form, stores the result in
 * LastValue, shifts it by MinuteOffset and formats it with the pattern chosen by DateOnly and
 * TimeOnly. On failure it returns an empty text, or the raw text for the digit forms when
 * KeepRawText is set.
 */
#include "util/Datemod.h"

#include <ctime>

#include "util/Zavivevu.h"

#include <cmath>
#include <cstdio>

namespace vt {

namespace {

constexpr int64_t kMsPerDay = 86400000;

// Rounds toward negative infinity, unlike /: FloorDiv(-1, 86400000) is -1, so one millisecond
// before the epoch falls on the previous day.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

struct Civil {
    int64_t Year;
    int Month, Day, Hour, Minute, Second, Milli;
};

// Days since 1970-01-01 to year/month/day (proleptic Gregorian).
void CivilFromDays(int64_t days, int64_t& y, int& m, int& d) {
    // Shifts the count so that eras of 146097 days (400 years) begin on 1 March of year 0, which
    // puts the leap day last in each year. Traced for day 0: z 719468, era 4, doe 135080, yoe 369,
    // doy 306, mp 10, giving day 1, month 1, year 1970.
    const int64_t z = days + 719468;
    const int64_t era = FloorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March, so mp 10 and 11 are January and February, which belong to the
    // next civil year.
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

Civil CivilFromUnixMs(int64_t ms) {
    const int64_t days = FloorDiv(ms, kMsPerDay);
    // rest always lies in 0..86399999 because days was floored.
    int64_t rest = ms - days * kMsPerDay;
    Civil c{};
    CivilFromDays(days, c.Year, c.Month, c.Day);
    c.Hour = static_cast<int>(rest / 3600000);
    rest %= 3600000;
    c.Minute = static_cast<int>(rest / 60000);
    rest %= 60000;
    c.Second = static_cast<int>(rest / 1000);
    c.Milli = static_cast<int>(rest % 1000);
    return c;
}

std::string Padded(int64_t v, int width) {
    return IntToStrPadded(v, width);
}

}  // namespace

DateTimeLocale& DateTimeLocale::Default() {
    static DateTimeLocale locale;
    return locale;
}

TDateTime DateTimeFromUnixMs(int64_t unixMs) {
    const int64_t days = FloorDiv(unixMs, kMsPerDay);
    const int64_t msOfDay = unixMs - days * kMsPerDay;
    // d is the TDateTime day number; msOfDay is never negative, so the time of day becomes a plain
    // fraction.
    const int64_t d = days + static_cast<int64_t>(kUnixEpochDateTime);
    const double frac = static_cast<double>(msOfDay) / static_cast<double>(kMsPerDay);
    // For negative day numbers the fraction is subtracted: day -1 at 06:00 becomes -1.25, with the
    // time counting away from zero.
    return d >= 0 ? static_cast<double>(d) + frac : static_cast<double>(d) - frac;
}

int64_t UnixMsFromDateTime(TDateTime value) {
    // NaN and infinities map to the epoch instant.
    if (!std::isfinite(value)) return 0;
    int64_t day;
    int64_t msOfDay;
    if (value >= 0) {
        const int64_t total = std::llround(value * static_cast<double>(kMsPerDay));
        day = total / kMsPerDay;
        msOfDay = total % kMsPerDay;
    } else {
        // Truncating toward zero and taking the size of the rest reverses the negative form above:
        // -1.25 gives day -1 at 06:00.
        const double whole = std::trunc(value);
        day = static_cast<int64_t>(whole);
        msOfDay = std::llround(std::fabs(value - whole) * static_cast<double>(kMsPerDay));
        // Rounding can reach a whole day, which then moves to the next day: -1.9999999999 gives
        // day 0 at 00:00.
        if (msOfDay >= kMsPerDay) {
            ++day;
            msOfDay -= kMsPerDay;
        }
    }
    return (day - static_cast<int64_t>(kUnixEpochDateTime)) * kMsPerDay + msOfDay;
}

std::string FormatDateTimeText(const std::string& pattern, int64_t unixMs, const DateTimeLocale& locale) {
    const Civil c = CivilFromUnixMs(unixMs);
    // An empty pattern prints the short date, and adds the long time only when the time of day is
    // not exactly midnight. Each part falls back to a fixed pattern when the locale leaves it
    // empty.
    if (pattern.empty()) {
        std::string s = FormatDateTimeText(locale.ShortDateFormat.empty() ? "yyyy/mm/dd" : locale.ShortDateFormat,
                                           unixMs, locale);
        if (c.Hour || c.Minute || c.Second || c.Milli)
            s += " " + FormatDateTimeText(locale.LongTimeFormat.empty() ? "hh:nn:ss" : locale.LongTimeFormat,
                                          unixMs, locale);
        return s;
    }
    std::string out;
    bool lastWasHour = false;
    std::size_t i = 0;
    const std::size_t n = pattern.size();
    while (i < n) {
        const char ch = pattern[i];
        // Text between matching quotes is copied as it is; an unclosed quote copies the rest of
        // the pattern.
        if (ch == '"' || ch == '\'') {
            const std::size_t close = pattern.find(ch, i + 1);
            const std::size_t end = close == std::string::npos ? n : close;
            out.append(pattern, i + 1, end - i - 1);
            i = close == std::string::npos ? n : close + 1;
            continue;
        }
        const char lower = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
        std::size_t run = 1;
        // A run is a stretch of the same letter in either case, so "MM" and "mm" each form one run
        // of 2.
        auto sameLetter = [&](char x) { return x == ch || x == lower || x == static_cast<char>(lower - 'a' + 'A'); };
        if (lower >= 'a' && lower <= 'z')
            while (i + run < n && sameLetter(pattern[i + run])) ++run;
        switch (lower) {
            case 'y':
                // Up to two y's print the year modulo 100, kept non-negative; three or more print
                // at least four digits.
                out += run <= 2 ? Padded(((c.Year % 100) + 100) % 100, 2) : Padded(c.Year, 4);
                lastWasHour = false;
                break;
            case 'm':
                // An m or M right after an h run means minutes. Separators and literal text do not
                // clear lastWasHour, so "HH:mm" prints minutes while "yyyy/MM" prints the month.
                if (lastWasHour)
                    out += Padded(c.Minute, run >= 2 ? 2 : 1);
                else
                    out += Padded(c.Month, run >= 2 ? 2 : 1);
                lastWasHour = false;
                break;
            case 'd':
                out += Padded(c.Day, run >= 2 ? 2 : 1);
                lastWasHour = false;
                break;
            case 'h':
                out += Padded(c.Hour, run >= 2 ? 2 : 1);
                lastWasHour = true;
                break;
            case 'n':
                out += Padded(c.Minute, run >= 2 ? 2 : 1);
                lastWasHour = false;
                break;
            case 's':
                out += Padded(c.Second, run >= 2 ? 2 : 1);
                lastWasHour = false;
                break;
            case 'z':
                // A single z prints the milliseconds unpadded; two or more print three digits.
                out += Padded(c.Milli, run >= 2 ? 3 : 1);
                lastWasHour = false;
                break;
            case '/':
                out.push_back(locale.DateSeparator);
                break;
            case ':':
                out.push_back(locale.TimeSeparator);
                break;
            default:
                // Any other character, or a run of any other letter, is copied unchanged.
                out.append(pattern, i, run);
                break;
        }
        i += run;
    }
    return out;
}

// DateTimeFormat starts empty, so plain formatting falls back to the locale's short date plus,
// when needed, the long time.
DateMod::DateMod()
    : UnixEpoch(kUnixEpochDateTime),
      Epoch2001(kEpoch2001DateTime),
      LastValue(0.0),
      MinuteOffset(0),
      KeepRawText(false),
      DateOnly(false),
      TimeOnly(false),
      DateFormat("yyyy/MM/dd"),
      TimeFormat("HH:mm:ss"),
      DateTimeFormat(),
      MsText(),
      Locale(DateTimeLocale::Default()) {}

std::string DateMod::Undecodable(const std::string& text) const { return KeepRawText ? text : std::string(); }

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length in UTF-16 code units of a UTF-8 text (what "characters" counts).
std::size_t Utf16Length(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        // Continuation bytes add nothing, and a four-byte lead counts 2 for its surrogate pair.
        // For example, "é" (two bytes) counts 1.
        if ((c & 0xC0) == 0x80) continue;
        n += c >= 0xF0 ? 2 : 1;
    }
    return n;
}

// A text of digits only as 1..2147483647 (extra leading zeros allowed);
// 0 for anything else.
int64_t DigitsToPositiveInt32(const std::string& s, std::size_t from, std::size_t count) {
    int64_t v = 0;
    for (std::size_t i = from; i < from + count && i < s.size(); ++i) {
        if (!IsDigit(s[i])) return 0;
        v = v * 10 + (s[i] - '0');
        // Checked after each digit so the value never grows past the limit. A text of zeros also
        // yields 0, the same as a failure.
        if (v > 2147483647) return 0;
    }
    return v;
}

}  // namespace

void DateMod::ApplyMinuteOffset() {
    // Changes LastValue itself, so each formatting call moves the stored value by the offset once
    // more.
    if (MinuteOffset != 0)
        LastValue = DateTimeFromUnixMs(UnixMsFromDateTime(LastValue) + int64_t{MinuteOffset} * 60000);
}

std::string DateMod::FormatDateTime() {
    try {
        ApplyMinuteOffset();
        const std::string* pattern = &DateTimeFormat;
        if (DateOnly) pattern = &DateFormat;
        // TimeOnly wins when both flags are set, because it is tested last.
        if (TimeOnly) pattern = &TimeFormat;
        return FormatDateTimeText(*pattern, UnixMsFromDateTime(LastValue), Locale);
    } catch (...) {
        return "";
    }
}

std::string DateMod::FormatDateTimeMs() {
    try {
        ApplyMinuteOffset();
        // Always uses DateTimeFormat, whatever DateOnly and TimeOnly say, and appends the
        // milliseconds saved in MsText.
        return FormatDateTimeText(DateTimeFormat, UnixMsFromDateTime(LastValue), Locale) + "." + MsText;
    } catch (...) {
        return "";
    }
}

std::string DateMod::Unix10ToText(std::string text, bool strict) {
    try {
        // Strict mode needs exactly ten characters, and returns an empty text rather than the raw
        // one when the length differs.
        if (strict && Utf16Length(text) != 10) return "";
        if (text.size() < 10) return Undecodable(text);
        for (std::size_t i = 0; i < 10; ++i)
            if (!IsDigit(text[i])) return Undecodable(text);
        // The whole text is read, so a longer text decodes only if its extra characters are digits
        // and the value stays below 2147483648; "12345678901" exceeds that and is undecodable.
        const int64_t seconds = DigitsToPositiveInt32(text, 0, text.size());
        // Zero also rules out a text of zeros, which is not taken as the epoch.
        if (seconds == 0) return Undecodable(text);
        LastValue = DateTimeFromUnixMs(seconds * 1000);
        return FormatDateTime();
    } catch (...) {
        return Undecodable(text);
    }
}

std::string DateMod::Unix13ToText(std::string text, bool strict) {
    try {
        if (strict && Utf16Length(text) != 13) return "";
        if (text.size() < 13) return Undecodable(text);
        for (std::size_t i = 0; i < 13; ++i)
            if (!IsDigit(text[i])) return Undecodable(text);
        // The first ten digits are seconds and the next three milliseconds, kept as padded text
        // rather than added to LastValue. Characters after the thirteenth are ignored outside
        // strict mode.
        const int64_t seconds = DigitsToPositiveInt32(text, 0, 10);
        if (seconds == 0) return Undecodable(text);
        const int64_t ms = (text[10] - '0') * 100 + (text[11] - '0') * 10 + (text[12] - '0');
        LastValue = DateTimeFromUnixMs(seconds * 1000);
        MsText = IntToStrPadded(ms, 3);
        return FormatDateTimeMs();
    } catch (...) {
        return Undecodable(text);
    }
}

std::string DateMod::UnixSecondsToText(uint32_t seconds) {
    // Values of 2000000000 or more are refused before the wider range check.
    if (seconds >= 2000000000u) return "";
    return WideUnixSecondsToText(seconds);
}

std::string DateMod::WideUnixSecondsToText(int64_t seconds) {
    try {
        // Only 100000001 through kLastWideUnixSecond are converted; anything else gives an empty
        // text.
        if (seconds <= 100000000 || seconds > kLastWideUnixSecond) return "";
        LastValue = DateTimeFromUnixMs(seconds * 1000);
        return FormatDateTime();
    } catch (...) {
        return "";
    }
}

bool DateMod::MacAbsoluteToDateTime(uint32_t seconds, TDateTime& out) {
    // 978307200 is the Unix time of 2001-01-01 00:00 UTC (11323 days), so seconds count from that
    // instant. Every uint32 value converts, hence the result is always true. LastValue is left
    // untouched.
    out = DateTimeFromUnixMs((int64_t{978307200} + int64_t{seconds}) * 1000);
    return true;
}

std::string DateMod::MacAbsoluteToText(uint32_t seconds) {
    try {
        TDateTime v;
        MacAbsoluteToDateTime(seconds, v);
        LastValue = v;
        return FormatDateTime();
    } catch (...) {
        return "";
    }
}

bool DateMod::FiletimeToDateTime(uint64_t filetime, TDateTime& out) {
    // A set top bit would make the value negative when cast to int64, so such values are refused.
    if (filetime >> 63) return false;
    // Dividing by 10000000 turns the ticks into whole seconds, dropping any fraction, before the
    // offset moves them to the Unix epoch.
    const int64_t unixSeconds = static_cast<int64_t>(filetime / 10000000u) - kFiletimeUnixOffsetSeconds;
    int64_t y;
    int m, d;
    CivilFromDays(FloorDiv(unixSeconds, 86400), y, m, d);
    // Years past 9999 are refused; the year is found from the day count alone.
    if (y > 9999) return false;
    // Unlike the other converters, this one also stores the result in LastValue, which
    // FiletimeToText then formats.
    LastValue = DateTimeFromUnixMs(unixSeconds * 1000);
    out = LastValue;
    return true;
}

std::string DateMod::FiletimeToText(uint64_t filetime) {
    try {
        TDateTime v;
        if (!FiletimeToDateTime(filetime, v)) return "";
        return FormatDateTime();
    } catch (...) {
        return "";
    }
}

void DateMod::Leb128SecondsToDateTime(const uint8_t* b, TDateTime& out) {
    // Reads exactly five bytes: seven low bits from each of the first four and four from the
    // fifth, ignoring continuation bits. Bytes 0x81 0x01 0 0 0 give 1 + 128 = 129 seconds.
    const uint32_t seconds = (uint32_t{b[0]} & 0x7F) | ((uint32_t{b[1]} & 0x7F) << 7) |
                             ((uint32_t{b[2]} & 0x7F) << 14) | ((uint32_t{b[3]} & 0x7F) << 21) |
                             ((uint32_t{b[4]} & 0x0F) << 28);
    out = DateTimeFromUnixMs(int64_t{seconds} * 1000);
}

std::string LocalDateTimeText() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r is the POSIX re-entrant form; it fills local rather than a shared buffer.
    localtime_r(&now, &local);
    char buf[32];
    // The 19-character result fits buf with room to spare.
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

}  // namespace vt
