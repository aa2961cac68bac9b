/*
 * Low-level helpers that the rest of the program calls without keeping state of its own. They
 * cover byte-order swaps, a big-endian 7-bit varint codec, sign extension of packed integers, an
 * Adler-32 checksum with an SSE2 fast path and a scalar tail, and hex and SQL blob literals. They
 * also build a memory report from /proc files, format numbers and dates, split CSV and
 * space-separated fields, clean quotes and line breaks, quote SQL text and column names, reduce a
 * CREATE TABLE statement to column affinity codes, and convert single-byte, UTF-16 and ill-formed
 * UTF-8 text to UTF-8. Only the function-local tables and the keyword array are shared, and they
 * are constant.
 */
#include "util/Zavivevu.h"

#include "platform/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vt {

// ---------------------------------------------------------------------------
// Binary and integer helpers
// ---------------------------------------------------------------------------

uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

// Moves each of the four bytes to its mirrored position, so 0x11223344 becomes 0x44332211.
uint32_t Swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

// Each pass moves the lowest remaining byte of v into the low end of r, shifting earlier ones up,
// so after eight passes the byte order is reversed.
uint64_t Swap64(uint64_t v) {
    uint64_t r = 0;
    for (int i = 0; i < 8; ++i) {
        r = (r << 8) | (v & 0xFF);
        v >>= 8;
    }
    return r;
}

// Reads big-endian groups of 7 bits while the high bit of a byte is set, for up to eight bytes.
// For example 0x81 0x00 gives 1, then (1 << 7) | 0 = 128 with count 2. A null pointer gives 0 with
// count 0; p must hold 9 readable bytes unless a terminating byte comes sooner.
int64_t DecodeVarint(const uint8_t* p, int32_t& count) {
    count = 0;
    if (!p) return 0;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        v = (v << 7) | (p[i] & 0x7F);
        if (!(p[i] & 0x80)) {
            count = i + 1;
            return static_cast<int64_t>(v);
        }
    }
    // A ninth byte adds all 8 of its bits, so 8*7 + 8 = 64 bits fit.
    v = (v << 8) | p[8];
    count = 9;
    return static_cast<int64_t>(v);
}

// On entry valueInCountOut holds the value; on return it holds the number of bytes written to out,
// from 1 to 9, in the layout DecodeVarint reads.
void EncodeVarint(int64_t& valueInCountOut, uint8_t out[9]) {
    std::memset(out, 0, 9);
    uint64_t v = static_cast<uint64_t>(valueInCountOut);
    // Values needing more than 56 bits, negative values included, take the 9-byte form: the last
    // byte carries the low 8 bits and the eight bytes before it carry 7 bits each, all flagged.
    if (v >> 56) {
        out[8] = static_cast<uint8_t>(v & 0xFF);
        v >>= 8;
        for (int i = 7; i >= 0; --i) {
            out[i] = static_cast<uint8_t>((v & 0x7F) | 0x80);
            v >>= 7;
        }
        valueInCountOut = 9;
        return;
    }
    // n is the fewest 7-bit groups that hold v. For 128, v >> 7 is 1 and v >> 14 is 0, so n = 2
    // and out becomes 0x81 0x00. Only the last byte has its high bit clear.
    int n = 1;
    while (n < 8 && (v >> (7 * n)) != 0) ++n;
    for (int i = n - 1; i >= 0; --i) {
        out[i] = static_cast<uint8_t>((v & 0x7F) | (i == n - 1 ? 0x00 : 0x80));
        v >>= 7;
    }
    valueInCountOut = n;
}

int8_t SignExtend8(uint64_t v) { return static_cast<int8_t>(static_cast<uint8_t>(v)); }
int16_t SignExtend16(uint64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
// Bit 23 is the sign: 0xFFFFFF gives 0xFFFFFF - 0x1000000 = -1, while 0x7FFFFF stays positive.
int32_t SignExtend24(uint64_t v) {
    const int32_t x = static_cast<int32_t>(v & 0xFFFFFF);
    return (x & 0x800000) ? x - 0x1000000 : x;
}
int32_t SignExtend32(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
// Same as the 24-bit case with bit 47 as the sign, so 0xFFFFFFFFFFFF gives -1.
int64_t SignExtend48(uint64_t v) {
    const int64_t x = static_cast<int64_t>(v & 0xFFFFFFFFFFFFull);
    return (x & 0x800000000000ll) ? x - 0x1000000000000ll : x;
}
int64_t SignExtend64(uint64_t v) { return static_cast<int64_t>(v); }

// The seed packs the running sums, s2 in the high 16 bits and s1 in the low 16, so a checksum can
// be continued over more data by passing back the previous result. A null pointer or length of
// zero or less returns the seed unchanged.
uint32_t Adler32(const uint8_t* data, int64_t length, uint32_t seed) {
    if (!data || length <= 0) return seed;
    constexpr uint32_t kBase = 65521;
    // Reducing the seed first keeps an odd seed from overflowing the first
    // run; the result is the same modulo kBase.
    uint32_t s1 = (seed & 0xFFFF) % kBase;
    // Both sums are reduced to 0..65520 before any data is added.
    uint32_t s2 = (seed >> 16) % kBase;
#if defined(__SSE2__)
    // Sixteen bytes at a time. Over a block b0..b15, s1 grows by the byte
    // sum and s2 by 16 * s1 (before the block) + sum((16 - i) * bi); over n
    // blocks s2 grows by 16 * (n * s1 + the running s1 sums of the earlier
    // blocks) + the weighted sums. Lanes stay far below 2^32 for a run of
    // 347 blocks; the run's total is reduced in 64 bits.
    constexpr int64_t kBlocks = 5552 / 16;
    // Each weight is 16 - i for byte i of the block, so the first byte of a block counts 16 times
    // and the last once.
    const __m128i zero = _mm_setzero_si128();
    const __m128i weightsLo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weightsHi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    while (length >= 16) {
        const int64_t n = std::min<int64_t>(length / 16, kBlocks);
        length -= n * 16;
        __m128i sums = zero, runningSums = zero, weighted = zero;
        for (int64_t j = 0; j < n; ++j, data += 16) {
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
            // runningSums is added before sums takes in the current block, so it ends up holding,
            // summed over the run, the byte sums of the blocks before each block.
            runningSums = _mm_add_epi32(runningSums, sums);
            // _mm_sad_epu8 against zero puts the sum of bytes 0..7 in lane 0 and of bytes 8..15 in
            // lane 2, which is why only those two lanes are read back below.
            sums = _mm_add_epi32(sums, _mm_sad_epu8(d, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(d, zero), weightsLo));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(d, zero), weightsHi));
        }
        alignas(16) uint32_t a[4], r[4], w[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(a), sums);
        _mm_store_si128(reinterpret_cast<__m128i*>(r), runningSums);
        _mm_store_si128(reinterpret_cast<__m128i*>(w), weighted);
        // Lanes 1 and 3 of the SAD results stay zero, so adding lanes 0 and 2 gives the full
        // totals; all four lanes of weighted hold real partial sums.
        const uint64_t byteSum = uint64_t{a[0]} + a[2];
        const uint64_t running = uint64_t{r[0]} + r[2];
        const uint64_t weightedSum = uint64_t{w[0]} + w[1] + w[2] + w[3];
        const uint64_t t2 = s2 + 16 * (static_cast<uint64_t>(n) * s1 + running) + weightedSum;
        s1 = static_cast<uint32_t>((s1 + byteSum) % kBase);
        s2 = static_cast<uint32_t>(t2 % kBase);
    }
#endif
    // 5552 is the longest run after which the sums, starting below kBase,
    // still fit 32 bits.
    constexpr int64_t kRun = 5552;
    // With SSE2 only fewer than 16 bytes reach this loop; without it, all bytes do, in runs of at
    // most 5552 between reductions.
    while (length > 0) {
        const int64_t n = length < kRun ? length : kRun;
        for (int64_t i = 0; i < n; ++i) {
            s1 += data[i];
            s2 += s1;
        }
        s1 %= kBase;
        s2 %= kBase;
        data += n;
        length -= n;
    }
    // s2 goes in the high half and s1 in the low half, the same packing the seed uses.
    return (s2 << 16) | s1;
}

namespace {
constexpr char kHex[] = "0123456789ABCDEF";
}

// Upper-case hex, two characters per byte, so byte 0x3A gives "3A". A null pointer or non-positive
// length gives an empty string.
std::string BytesToHex(const uint8_t* data, int64_t length) {
    std::string s;
    if (!data || length <= 0) return s;
    s.resize(static_cast<std::size_t>(length) * 2);
    for (int64_t i = 0; i < length; ++i) {
        s[2 * i] = kHex[data[i] >> 4];
        s[2 * i + 1] = kHex[data[i] & 0x0F];
    }
    return s;
}

std::string HexOfBytes(const uint8_t* data, int64_t length) { return BytesToHex(data, length); }

std::string DigestToHex(const uint8_t* digest16) { return BytesToHex(digest16, 16); }

// Builds an SQLite blob literal such as X'0A1B'; empty input gives X''.
std::string BlobToSqlLiteral(const uint8_t* data, int64_t length) {
    return "X'" + HexOfBytes(data, length) + "'";
}

// The value is viewed as unsigned, so among negatives only INT32_MIN (0x80000000) passes; zero
// fails.
bool IsPowerOfTwo(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    return u != 0 && (u & (u - 1)) == 0;
}

namespace {

// Reads "Key:   123 kB" lines of a /proc file into bytes; -1 when absent.
int64_t ProcValueBytes(const std::string& file, const std::string& key) {
    // The first line whose key is followed directly by ':' decides. A key that only begins another
    // key, such as MemTotal against MemTotalX, is skipped.
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // A match needs the full key at the start of the line and a colon right after it.
        if (line.compare(0, key.size(), key) != 0 || line.size() <= key.size() || line[key.size()] != ':')
            continue;
        std::istringstream fields(line.substr(key.size() + 1));
        long long value = 0;
        std::string unit;
        if (!(fields >> value)) return -1;
        fields >> unit;
        // Values marked kB are scaled by 1024; a value with no unit is returned as it is.
        return unit == "kB" ? value * 1024 : value;
    }
    return -1;
}

}  // namespace

// Each figure is in MiB except Load, a percentage, and a value that can't be read shows as 0. For
// example MemTotal 8 GiB with MemAvailable 2 GiB gives Load:75 and PhysAvail:2,048.
std::string MemoryStatusText() {
    constexpr int64_t kMiB = 1048576;
    const int64_t total = ProcValueBytes("/proc/meminfo", "MemTotal");
    const int64_t avail = ProcValueBytes("/proc/meminfo", "MemAvailable");
    const int64_t commitLimit = ProcValueBytes("/proc/meminfo", "CommitLimit");
    const int64_t committed = ProcValueBytes("/proc/meminfo", "Committed_AS");
    const int64_t vmSize = ProcValueBytes("/proc/self/status", "VmSize");

    int64_t load = 0;
    // avail above total, or either value missing, leaves the load at 0 rather than giving a
    // negative or nonsense percentage.
    if (total > 0 && avail >= 0 && avail <= total) load = (total - avail) * 100 / total;
    const int64_t physAvail = avail > 0 ? avail / kMiB : 0;
    // Room left for commitments before the kernel's commit limit: the
    // counterpart of the free page-file space.
    const int64_t pageFile =
        (commitLimit >= 0 && committed >= 0 && commitLimit > committed) ? (commitLimit - committed) / kMiB : 0;
    // User address space of a 64-bit process (47 bits) less what is mapped.
    constexpr int64_t kUserSpace = int64_t{1} << 47;
    const int64_t virt = (vmSize >= 0 && vmSize < kUserSpace) ? (kUserSpace - vmSize) / kMiB : 0;

    // Fields are separated by two spaces and use comma thousands separators.
    return "Load:" + IntToStrThousands(load) + "  PhysAvail:" + IntToStrThousands(physAvail) +
           "  PageFile:" + IntToStrThousands(pageFile) + "  Virtual:" + IntToStrThousands(virt);
}


// ---------------------------------------------------------------------------
// Numbers and dates
// ---------------------------------------------------------------------------

std::string InsertThousandsSeparators(std::string digits) {
    // A leading minus is kept out of the grouping. For "-1234567", first is 1 and n is 7, and
    // commas go before digit indices 1 and 4, giving "-1,234,567". The input is expected to be
    // digits after an optional sign.
    const std::size_t first = (!digits.empty() && digits[0] == '-') ? 1 : 0;
    if (digits.size() - first <= 3) return digits;
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    out.append(digits, 0, first);
    const std::size_t n = digits.size() - first;
    for (std::size_t i = 0; i < n; ++i) {
        // A comma goes before a digit whenever a multiple of three digits remains after it.
        if (i > 0 && (n - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[first + i]);
    }
    return out;
}

std::string IntToStrThousands(int64_t v) { return InsertThousandsSeparators(std::to_string(v)); }

// Pads on the left with zeros up to width; a width of zero or less, or a number already at least
// that wide, is returned as is.
std::string IntToStrPadded(int64_t v, int32_t width) {
    std::string s = std::to_string(v);
    if (width > 0 && s.size() < static_cast<std::size_t>(width))
        s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
    return s;
}

// Formats as DD/MM/YYYY HH:MM:SS in UTC. For example -1 gives days 0 and remainder -1, corrected
// to day -1 and 86399, so the result is 31/12/1969 23:59:59.
std::string UnixSecondsToDmyText(int32_t seconds) {
    // Floor division so that counts before 1970 land on the right day.
    int64_t days = seconds / 86400;
    int64_t rem = seconds % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    const int64_t z = days + 719468;
    // 719468 shifts day 0 to 1 March of year 0, so each 400-year era of 146097 days starts on a
    // March 1, and era is floored for negative counts.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Removing the leap days per 4, 100 and 400 years gives the year within the era (0..399),
    // counted from March.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    // The month index mp runs from 0 for March to 11 for February, so January and February belong
    // to the next calendar year, which is why year adds 1 for them.
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", static_cast<int>(day),
                  static_cast<int>(month), static_cast<int>(year), static_cast<int>(rem / 3600),
                  static_cast<int>(rem % 3600 / 60), static_cast<int>(rem % 60));
    return buf;
}

// ---------------------------------------------------------------------------
// Splitting
// ---------------------------------------------------------------------------

namespace {

// Every byte up to space counts, so tab, CR, LF and NUL are all trimmed; bytes 0x80 and above are
// not.
bool IsControlOrBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

// Returns a view into s with leading and trailing bytes <= 0x20 removed; the view is only valid
// while s lives.
std::string_view TrimControlsView(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsControlOrBlank(s[b])) ++b;
    while (e > b && IsControlOrBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

namespace {

// Takes one field off the front of rest (see CsvFieldTrimmed).
std::string_view NextCsvField(std::string_view& rest, bool trim) {
    // A field that starts with a double quote runs to the next double quote, so it may contain
    // commas. A doubled quote inside is not treated as an escape.
    bool quoted = false;
    char delim = ',';
    if (!rest.empty() && rest.front() == '"') {
        rest.remove_prefix(1);
        quoted = true;
        delim = '"';
    }
    const std::size_t p = rest.find(delim);
    std::string_view field;
    if (p == std::string_view::npos) {
        field = rest;
        rest = {};
    } else {
        field = rest.substr(0, p);
        // For a quoted field the closing quote and the one character after it, normally the comma,
        // are skipped. For example "a,b",c gives field a,b and leaves c.
        const std::size_t skip = p + 1 + (quoted ? 1 : 0);
        rest = skip < rest.size() ? rest.substr(skip) : std::string_view{};
        // Trimming the rest here lets the next field's opening quote be seen even after ", ".
        if (trim) rest = TrimControlsView(rest);
    }
    // An unquoted field that runs to the end of the input takes all of it and empties rest.
    return trim ? TrimControlsView(field) : field;
}

// One leading and one trailing double quote off.
std::string_view StripQuotePair(std::string_view field) {
    if (!field.empty() && field.front() == '"') field.remove_prefix(1);
    if (!field.empty() && field.back() == '"') field.remove_suffix(1);
    return field;
}

// n counts fields from 1. For "x,y,z", n = 2 gives "y"; n past the last field gives an empty
// string.
std::string CsvFieldImpl(const std::string& text, int32_t n, bool stripQuotes, bool trim) {
    CsvFieldWalker fields(text, trim);
    std::string_view field;
    // An n below 1 is read as 1, the first field.
    const int32_t runs = n < 1 ? 1 : n;
    for (int32_t i = 0; i < runs; ++i) {
        field = fields.Next(false);
        // The loop stops early once the input is used up and an empty field came back, since
        // further reads cannot give anything else.
        if (fields.Done() && field.empty()) break;  // every later field is "" too
    }
    return std::string(stripQuotes ? StripQuotePair(field) : field);
}

}  // namespace

// Fields come back as views into the walker's text, so that text must outlive them; stripQuotes
// removes one literal quote from each end after the quoted-field handling.
std::string_view CsvFieldWalker::Next(bool stripQuotes) {
    const std::string_view field = NextCsvField(rest_, trim_);
    return stripQuotes ? StripQuotePair(field) : field;
}

// Same as CsvField but with fields and the text between them trimmed of bytes <= 0x20.
std::string CsvFieldTrimmed(std::string text, int32_t n, bool stripQuotes) {
    return CsvFieldImpl(text, n, stripQuotes, true);
}

std::string CsvField(std::string text, int32_t n, bool stripQuotes) {
    return CsvFieldImpl(text, n, stripQuotes, false);
}

// n counts words from 0 and each single space ends a word, so "a  b" has words "a", "" and "b". An
// n below 0 is read as 0, and an n past the end gives an empty string.
std::string WordField(std::string text, int32_t n) {
    std::string_view rest = text;
    std::string_view word;
    const int64_t runs = n < 0 ? 1 : int64_t{n} + 1;
    for (int64_t i = 0; i < runs; ++i) {
        const std::size_t p = rest.find(' ');
        if (p == std::string_view::npos) {
            word = rest;
            rest = {};
        } else {
            word = rest.substr(0, p);
            rest = rest.substr(p + 1);
        }
        // Once both the rest and the word are empty, later words can only be empty too.
        if (rest.empty() && word.empty()) break;
    }
    return std::string(word);
}

// ---------------------------------------------------------------------------
// Cleaning and counting
// ---------------------------------------------------------------------------

namespace {

// A narrower set than IsControlOrBlank: only LF, CR, tab and space.
bool IsBlankish(char c) { return c == '\n' || c == '\r' || c == '\t' || c == ' '; }

// Trims blanks, then drops every trailing closing byte and then every leading opening byte. So
// "((x))" becomes "x", while "(a) (b)" becomes "a) (b", because inner brackets stay.
std::string StripRuns(std::string text, char closing, char opening) {
    text = TrimBlanks(std::move(text));
    std::size_t e = text.size();
    while (e > 0 && text[e - 1] == closing) --e;
    std::size_t b = 0;
    while (b < e && text[b] == opening) ++b;
    return text.substr(b, e - b);
}

std::string RemoveChar(std::string text, char c) {
    std::erase(text, c);
    return text;
}

// Deletes the two-character pair ab (a != b) until none is left. The pair
// cannot overlap itself, so one pass with a stack gives the same result as
// deleting the first pair and searching again from the start.
std::string DeletePairs(const std::string& text, char a, char b) {
    std::string out;
    out.reserve(text.size());
    // When b arrives and the last kept byte is a, the pair is removed instead of appended, so
    // pairs that form after an earlier deletion are caught too.
    for (char c : text) {
        if (c == b && !out.empty() && out.back() == a)
            out.pop_back();
        else
            out.push_back(c);
    }
    return out;
}

// Replaces each non-overlapping a-b pair from left to right. Unlike DeletePairs, text produced by
// a replacement is never matched again.
std::string ReplacePairs(const std::string& text, char a, char b, std::string_view with) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bounds test keeps a lone a at the end from reading past the string.
        if (text[i] == a && i + 1 < text.size() && text[i + 1] == b) {
            out.append(with);
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

std::string TrimControls(std::string text) { return std::string(TrimControlsView(text)); }

// Only LF, CR, tab and space are removed from each end; other control bytes stay.
std::string TrimBlanks(std::string text) {
    std::size_t e = text.size();
    while (e > 0 && IsBlankish(text[e - 1])) --e;
    std::size_t b = 0;
    while (b < e && IsBlankish(text[b])) ++b;
    return text.substr(b, e - b);
}

// Both ends are handled separately, so unbalanced input such as "(x" still loses its parenthesis.
std::string StripParentheses(std::string text) { return StripRuns(std::move(text), ')', '('); }
std::string StripBrackets(std::string text) { return StripRuns(std::move(text), ']', '['); }
std::string StripSingleQuotes(std::string text) { return StripRuns(std::move(text), '\'', '\''); }

// Trims blanks first, then removes at most one quote from each end. So "\"\"x\"\"" keeps one quote
// on each side, unlike the run-stripping helpers.
std::string StripDoubleQuotes(std::string text) {
    text = TrimBlanks(std::move(text));
    if (!text.empty() && text.back() == '"') text.pop_back();
    if (!text.empty() && text.front() == '"') text.erase(0, 1);
    return text;
}

std::string RemoveSingleQuotes(std::string text) { return RemoveChar(std::move(text), '\''); }
std::string RemoveDoubleQuotes(std::string text) { return RemoveChar(std::move(text), '"'); }
std::string RemoveLineFeeds(std::string text) { return RemoveChar(std::move(text), '\n'); }

// Pairs "\n\r" go first, then pairs "\r\n". A lone LF or CR stays, and nested input such as
// "\r\r\n\n" empties completely because of the stack in DeletePairs.
std::string RemoveLineBreaks(std::string text) {
    return DeletePairs(DeletePairs(text, '\n', '\r'), '\r', '\n');
}

// The pass order matters: "\r\n\r" becomes "\r<br>", because the "\n\r" pair is replaced first and
// leaves no "\r\n" behind. A lone CR or LF is not converted.
std::string LineBreaksToHtml(std::string text) {
    return ReplacePairs(ReplacePairs(text, '\n', '\r', "<br>"), '\r', '\n', "<br>");
}

// Each run of spaces becomes a single space; tabs and other blanks are not touched.
std::string CollapseDoubleSpaces(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (!(c == ' ' && !out.empty() && out.back() == ' ')) out.push_back(c);
    return out;
}

// Counts overlapping matches, because the search restarts one byte after each hit, so "aa" occurs
// twice in "aaa". An empty part gives 0.
int32_t CountOccurrences(const std::string& text, const std::string& part) {
    if (part.empty()) return 0;
    int32_t n = 0;
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

// ---------------------------------------------------------------------------
// SQL
// ---------------------------------------------------------------------------

namespace {

// Doubles each single quote so the text can sit inside an SQL string literal, so O'Brien becomes
// O''Brien.
std::string DoubleQuotes(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    return out;
}

}  // namespace

// If building the copy throws, the exception is logged and the input is returned unescaped.
std::string SQLiteify3(std::string value) {
    try {
        return DoubleQuotes(value);
    } catch (const std::exception& e) {
        Log::Exception("SQLiteify3 len=" + std::to_string(value.size()) + " j=0", e);
        return value;
    }
}

// Trims control bytes, strips runs of single quotes at both ends, then one double quote per end.
// Any control byte still left inside, such as an embedded tab or newline, makes the result
// kSqliteify2Error instead of escaped text.
std::string SQLiteify2(std::string value) {
    try {
        value = StripDoubleQuotes(StripSingleQuotes(TrimControls(std::move(value))));
        for (char c : value)
            if (static_cast<unsigned char>(c) < 0x20) return kSqliteify2Error;
        return DoubleQuotes(value);
    } catch (const std::exception& e) {
        Log::Exception("SQLiteify2 len=" + std::to_string(value.size()) + " j=0", e);
        return value;
    }
}

// The last entry is an empty string that marks the end; SafeColumnName stops there.
const std::array<std::string_view, 123> SqliteKeywords = {
    "ABORT", "ACTION", "ADD", "AFTER", "ALL", "ALTER", "ANALYZE", "AND", "AS", "ASC", "ATTACH",
    "AUTOINCREMENT", "BEFORE", "BEGIN", "BETWEEN", "BY", "CASCADE", "CASE", "CAST", "CHECK",
    "COLLATE", "COLUMN", "COMMIT", "CONFLICT", "CONSTRAINT", "CREATE", "CROSS", "CURRENT_DATE",
    "CURRENT_TIME", "CURRENT_TIMESTAMP", "DATABASE", "DEFAULT", "DEFERRABLE", "DEFERRED", "DELETE",
    "DESC", "DETACH", "DISTINCT", "DROP", "EACH", "ELSE", "END", "ESCAPE", "EXCEPT", "EXCLUSIVE",
    "EXISTS", "EXPLAIN", "FAIL", "FOR", "FOREIGN", "FROM", "FULL", "GLOB", "GROUP", "HAVING", "IF",
    "IGNORE", "IMMEDIATE", "IN", "INDEX", "INDEXED", "INITIALLY", "INNER", "INSERT", "INSTEAD",
    "INTERSECT", "INTO", "IS", "ISNULL", "JOIN", "LEFT", "LIKE", "LIMIT", "MATCH", "NATURAL", "NO",
    "NOT", "NOTNULL", "NULL", "OF", "OFFSET", "ON", "OR", "ORDER", "OUTER", "PLAN", "PRAGMA",
    "PRIMARY", "QUERY", "RAISE", "RECURSIVE", "REFERENCES", "REGEXP", "REINDEX", "RELEASE", "RENAME",
    "RESTRICT", "RIGHT", "ROLLBACK", "ROW", "SAVEPOINT", "SELECT", "SET", "TABLE", "TEMP",
    "TEMPORARY", "THEN", "TO", "TRANSACTION", "TRIGGER", "UNION", "UNIQUE", "UPDATE", "USING",
    "VACUUM", "VALUES", "VIEW", "VIRTUAL", "WHEN", "WHERE", "WITH", "WITHOUT", ""};

// Only ASCII a..z change; multibyte UTF-8 bytes pass through untouched.
std::string UpperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Column names starting with a digit get a leading underscore, so "2nd" becomes "_2nd".
std::string PrefixLeadingDigit(std::string name) {
    if (!name.empty() && name[0] >= '0' && name[0] <= '9') return "_" + name;
    return name;
}

// A name that matches a listed keyword without regard to case, such as "order" or "Order", becomes
// "_order". Other names only get the leading-digit check.
std::string SafeColumnName(std::string name) {
    const std::string upper = UpperAscii(name);
    for (std::string_view k : SqliteKeywords) {
        if (k.empty()) break;
        if (upper == k) return "_" + name;
    }
    return PrefixLeadingDigit(std::move(name));
}

// Allows ASCII letters, digits, space, CR, LF and the listed punctuation. Any other byte,
// including tab and every byte of multibyte UTF-8, makes the text not plain.
bool IsPlainText(const std::string& text) {
    for (char raw : text) {
        char c = raw;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
        switch (c) {
            case ' ': case '_': case '-': case '\'': case '`': case '~': case '.': case ',':
            case '(': case ')': case '[': case ']': case '\\': case '/': case '*': case '"':
            case '\r': case '\n':
                continue;
            default:
                return false;
        }
    }
    return true;
}

// Reduces a table definition to a comma-separated list of column affinity codes. For example
// CREATE TABLE t (id INTEGER, name TEXT, v) gives "INT, TXT, BLB". It returns an empty string for
// sqlite_ tables, for columns that are not plain text, for a parenthesis still unclosed after four
// joins, and for any exception.
std::string TableAffinitySignature(std::string statement) {
    try {
        const std::size_t open = statement.find('(');
        if (open == std::string::npos) return "";
        std::string name;
        // The statement is taken to begin with the 12 characters "CREATE TABLE", so the name is
        // what lies between them and the first parenthesis.
        if (open > 12) name = statement.substr(12, open - 12);
        name = UpperAscii(TrimControls(name));
        if (!name.empty() && name.back() == '"') name.pop_back();
        if (!name.empty() && name.front() == '"') name.erase(0, 1);
        // SQLite reserves names beginning with sqlite_ for its own tables, so these produce no
        // signature.
        if (name.rfind("SQLITE_", 0) == 0) return "";

        // Everything after the first parenthesis, including the closing one, which stays on the
        // last field, for example "v)".
        const std::string columns = TrimControls(statement.substr(open + 1));
        CsvFieldWalker fields(columns, true);
        auto next = [&fields]() { return std::string(fields.Next(true)); };

        std::string signature;
        for (;;) {
            std::string field = next();
            if (field.empty()) return signature;
            if (!IsPlainText(field)) return "";
            int joined = 0;
            // A type such as NUMERIC(10, 2) is split at its comma, so the following fields are
            // glued back with ", " until a closing parenthesis appears.
            while (field.find('(') != std::string::npos && field.find(')') == std::string::npos) {
                if (joined == 4) return "";
                field += ", " + next();
                ++joined;
            }
            std::string columnName;
            std::string typeWord;
            // The first word is the column name and the second word after a single space is the
            // declared type.
            const std::size_t blank = field.find(' ');
            if (blank != std::string::npos) {
                columnName = TrimControls(field.substr(0, blank));
                typeWord = UpperAscii(TrimControls(WordField(field, 1)));
            } else {
                columnName = field;
                // A column with no declared type gets the BLB code.
                typeWord = "BLOB";
            }
            // The checks run in this order, so a type that contains INT is INT even if it also
            // contains CHAR. A type matching none of the listed substrings gets NUM.
            const char* code = "NUM";
            if (typeWord.find("INT") != std::string::npos)
                code = "INT";
            else if (typeWord.find("CHAR") != std::string::npos || typeWord.find("CLOB") != std::string::npos ||
                     typeWord.find("TEXT") != std::string::npos)
                code = "TXT";
            else if (typeWord.find("BLOB") != std::string::npos)
                code = "BLB";
            else if (typeWord.find("REAL") != std::string::npos || typeWord.find("FLOA") != std::string::npos ||
                     typeWord.find("DOUB") != std::string::npos)
                code = "REA";
            // Table constraints written as UNIQUE( or CONSTRAINT ... are parsed but add no code to
            // the signature.
            if (columnName.rfind("UNIQUE(", 0) != 0 && columnName.rfind("CONSTRAINT", 0) != 0) {
                if (!signature.empty()) signature += ", ";
                signature += code;
            }
        }
    } catch (...) {
        return "";
    }
}

// ---------------------------------------------------------------------------
// Character encodings
// ---------------------------------------------------------------------------

void AppendUtf8(std::string& out, uint32_t cp) {
    // Surrogate halves and values above U+10FFFF are replaced by U+FFFD before encoding. For
    // example 0xE9 encodes as C3 A9 and 0x20AC as E2 82 AC.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string AnsiToUtf8(const uint8_t* text, std::size_t length) {
    static constexpr uint16_t k80to9F[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const uint8_t b = text[i];
        // ASCII bytes are copied as they are. Bytes 0x80..0x9F map through the 32-entry table, and
        // bytes 0xA0..0xFF map to the code point of the same value.
        if (b < 0x80) out += static_cast<char>(b);
        else AppendUtf8(out, b < 0xA0 ? k80to9F[b - 0x80] : b);
    }
    return out;
}

// An odd final byte is ignored. With untilNul the conversion stops at the first zero unit, and
// otherwise zeros are kept as NUL bytes.
std::string Utf16ToUtf8(const uint8_t* data, std::size_t length, bool bigEndian, bool untilNul) {
    std::string out;
    if (data == nullptr) return out;
    const std::size_t units = length / 2;
    out.reserve(units);
    auto unit = [&](std::size_t k) -> uint32_t {
        return bigEndian ? (uint32_t{data[2 * k]} << 8) | data[2 * k + 1]
                         : (uint32_t{data[2 * k + 1]} << 8) | data[2 * k];
    };
    for (std::size_t i = 0; i < units; ++i) {
        const uint32_t u = unit(i);
        if (u == 0 && untilNul) break;
        // A high surrogate followed by a low one is combined into one code point. For D83D DE00
        // that is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const uint32_t lo = unit(i + 1);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        AppendUtf8(out, u);  // a lone surrogate comes out as U+FFFD
    }
    return out;
}

namespace {

// Length of the well-formed UTF-8 sequence at p (at most end - p bytes), 0
// when none starts there; cp receives its code point.
std::size_t Utf8SequenceAt(const uint8_t* p, const uint8_t* end, uint32_t& cp) {
    // Rejects lead bytes C0, C1 and F5..FF and stray continuation bytes, as well as sequences cut
    // short by end.
    const uint8_t b = *p;
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    std::size_t len;
    uint32_t min;
    if (b >= 0xC2 && b <= 0xDF) len = 2, cp = b & 0x1F, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) len = 3, cp = b & 0x0F, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) len = 4, cp = b & 0x07, min = 0x10000;
    else return 0;
    // A lead byte whose sequence would run past end is rejected rather than read beyond the
    // buffer.
    if (static_cast<std::size_t>(end - p) < len) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    // The minimum rejects overlong forms such as E0 80 80 (cp 0, below 0x800). The other tests
    // reject values above U+10FFFF and the encoded surrogates ED A0..ED BF.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

bool IsWellFormedUtf8(const uint8_t* data, std::size_t length) {
    // A null pointer counts as well-formed only when the length is zero.
    if (data == nullptr) return length == 0;
    const uint8_t* p = data;
    const uint8_t* end = data + length;
    uint32_t cp = 0;
    while (p < end) {
        const std::size_t n = Utf8SequenceAt(p, end, cp);
        if (n == 0) return false;
        p += n;
    }
    return true;
}

std::string Utf8Lossy(const uint8_t* data, std::size_t length) {
    std::string out;
    if (data == nullptr) return out;
    out.reserve(length);
    const uint8_t* p = data;
    const uint8_t* end = data + length;
    uint32_t cp = 0;
    while (p < end) {
        const std::size_t n = Utf8SequenceAt(p, end, cp);
        // Each byte that cannot start a well-formed sequence becomes one U+FFFD, and decoding
        // resumes at the next byte. So a cut-off E2 82 yields two replacement characters.
        if (n == 0) {
            AppendUtf8(out, 0xFFFD);
            ++p;
        } else {
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
        }
    }
    return out;
}

// Valid UTF-8 is returned unchanged; anything else is rebuilt by Utf8Lossy, so the result is
// always well-formed.
std::string CaseSafeText(std::string text) {
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    if (IsWellFormedUtf8(data, text.size())) return text;
    return Utf8Lossy(data, text.size());
}

}  // namespace vt
