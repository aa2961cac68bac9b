#include "recovery/FieldText.h"

#include "util/Zavivevu.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace vt {

int64_t ReadRecordInteger(const uint8_t* p, int32_t size) {
    if (size <= 0 || size > 8) return 0;
    uint64_t v = 0;
    for (int32_t i = 0; i < size; ++i) v = (v << 8) | p[i];
    const int bits = size * 8;
    if (bits < 64 && (v >> (bits - 1)) & 1) v |= ~uint64_t{0} << bits;
    return static_cast<int64_t>(v);
}

std::string FormatReal(double v) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    std::string s(buf, r.ptr);
    for (char& c : s)
        if (c == 'e') c = 'E';
    return s;
}

bool IsWellFormedUtf8(const uint8_t* p, int64_t n) {
    int64_t i = 0;
    while (i < n) {
        // Plain ASCII eight bytes at a time.
        if (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            if ((w & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const uint8_t c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
        else return false;
        if (i + len > n) return false;
        for (int k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

bool IsWellFormedUtf16(const uint8_t* p, int64_t n, bool bigEndian) {
    if (n % 2) return false;
    auto unit = [&](int64_t i) -> uint32_t {
        return bigEndian ? (uint32_t{p[i]} << 8) | p[i + 1] : (uint32_t{p[i + 1]} << 8) | p[i];
    };
    for (int64_t i = 0; i < n; i += 2) {
        const uint32_t u = unit(i);
        if (u >= 0xDC00 && u <= 0xDFFF) return false;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 2 >= n) return false;
            const uint32_t v = unit(i + 2);
            if (v < 0xDC00 || v > 0xDFFF) return false;
            i += 2;
        }
    }
    return true;
}

bool IsPlausibleUtf16Text(const uint8_t* p, int64_t n, bool bigEndian) {
    if (!IsWellFormedUtf16(p, n, bigEndian)) return false;
    auto unit = [&](int64_t i) -> uint32_t {
        return bigEndian ? (uint32_t{p[i]} << 8) | p[i + 1] : (uint32_t{p[i + 1]} << 8) | p[i];
    };
    auto shiftedLetter = [](uint32_t u) {
        const uint32_t hi = u >> 8;
        return (u & 0xFF) == 0 && ((hi >= 'A' && hi <= 'Z') || (hi >= 'a' && hi <= 'z'));
    };
    // Latin text read one byte off gives units with a zero low byte, one
    // per letter; so do Han characters such as U+4E00. Two such units in a
    // row are Latin read off only where the units read one byte off (from
    // the bytes 2j+1 and 2j+2, in the text's byte order) are Latin text
    // themselves on the two units' own bytes and beside them.
    const int64_t offUnits = n / 2 - 1;
    auto latinText = [](uint32_t u) {
        return (u >= 0x20 && u < 0x7F) || u == '\t' || u == '\n' || u == '\r' || (u >= 0xA0 && u < 0x250) ||
               (u >= 0x1E00 && u < 0x1F00) || (u >= 0x2000 && u < 0x2070);
    };
    auto offLatin = [&](int64_t from, int64_t to) {  // the units read one byte off, from..to inclusive
        for (int64_t j = from; j <= to; ++j)
            if (!latinText(unit(2 * j + 1))) return false;
        return true;
    };
    // The pair of shifted units at byte offset b: their letter bytes are
    // the low bytes of the off units r and r + 1.
    auto pairReadsLatinOff = [&](int64_t b) {
        const int64_t r = bigEndian ? b / 2 - 1 : b / 2;
        const int64_t own0 = std::max<int64_t>(r, 0), own1 = std::min<int64_t>(r + 1, offUnits - 1);
        if (own0 > own1 || !offLatin(own0, own1)) return false;
        // Latin text around it on at least one side.
        const bool before = r - 1 >= 0 && offLatin(std::max<int64_t>(r - 2, 0), r - 1);
        const bool after = r + 2 < offUnits && offLatin(r + 2, std::min<int64_t>(r + 3, offUnits - 1));
        return before || after;
    };
    // Writing systems other than Latin (a rough map of the blocks): a text
    // holds one or two of them, bytes of other fields read as code units
    // scatter over many.
    auto script = [](uint32_t cp) -> int {
        if (cp < 0x0370 || (cp >= 0x1E00 && cp < 0x1F00)) return 0;  // Latin
        if (cp < 0x0530 || (cp >= 0x1F00 && cp < 0x2000)) return 1;  // Greek, Cyrillic
        if (cp < 0x0900) return 2;                                    // Armenian .. Thaana, Samaritan
        if (cp < 0x0E00) return 3;                                    // Indic
        if (cp < 0x1100) return 4;                                    // Thai .. Georgian
        if (cp < 0x1E00) return 5;                                    // Hangul Jamo .. Mongolian
        if (cp < 0x2E80) return 0;                                    // punctuation, symbols
        if (cp < 0xA000 || (cp >= 0xF900 && cp < 0xFB00) || cp >= 0x20000) return 6;  // CJK
        if (cp < 0xAC00) return 7;                                    // Yi .. other scripts
        if (cp < 0xD800) return 8;                                    // Hangul
        return 0;
    };
    // Within a word the writing system changes only where writing changes
    // it: Latin letters inside Japanese or Chinese words, once. Bytes of
    // other fields read as code units jump between blocks.
    enum : int { Break = -1, Joins = -2, LatinLetters = 1000, Han = 1001 };
    auto wordClass = [](uint32_t cp) -> int {
        if ((cp >= '0' && cp <= '9') || (cp >= 0x0300 && cp < 0x0370) || (cp >= 0xFE00 && cp < 0xFE10))
            return Joins;  // digits, combining marks, variation selectors
        // Emoji and the other symbols past U+FFFF stand beside words of any
        // writing system and belong to none.
        if (cp >= 0x10000 && cp < 0x20000) return Break;
        if ((cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= 0xC0 && cp < 0x250 && cp != 0xD7 && cp != 0xF7) ||
            (cp >= 0x1E00 && cp < 0x1F00))
            return LatinLetters;
        if (cp < 0x250 || (cp >= 0x2B0 && cp < 0x0300) || (cp >= 0x2000 && cp < 0x2E80) || (cp >= 0x3000 && cp < 0x3040) ||
            (cp >= 0xFE30 && cp < 0xFE70) || (cp >= 0xFF00 && cp < 0xFF10))
            return Break;  // spaces, punctuation, symbols
        if ((cp >= 0x2E80 && cp < 0xA000) || (cp >= 0xF900 && cp < 0xFB00) || (cp >= 0xFF10 && cp < 0xFFF0) ||
            cp >= 0x20000)
            return Han;  // with kana and the full- and half-width forms
        if (cp >= 0xA720 && cp < 0xA800) return LatinLetters;
        // Other writing systems by their Unicode block: the block's first
        // code point, one for the blocks of one script.
        static const uint32_t blocks[][2] = {
            {0x0250, 0x0250}, {0x0370, 0x0370}, {0x0400, 0x0400}, {0x0530, 0x0530}, {0x0590, 0x0590},
            {0x0600, 0x0600}, {0x0700, 0x0700}, {0x0750, 0x0600}, {0x0780, 0x0780}, {0x07C0, 0x07C0},
            {0x0800, 0x0800}, {0x0840, 0x0840}, {0x0860, 0x0700}, {0x0870, 0x0600}, {0x0900, 0x0900},
            {0x0980, 0x0980}, {0x0A00, 0x0A00}, {0x0A80, 0x0A80}, {0x0B00, 0x0B00}, {0x0B80, 0x0B80},
            {0x0C00, 0x0C00}, {0x0C80, 0x0C80}, {0x0D00, 0x0D00}, {0x0D80, 0x0D80}, {0x0E00, 0x0E00},
            {0x0E80, 0x0E80}, {0x0F00, 0x0F00}, {0x1000, 0x1000}, {0x10A0, 0x10A0}, {0x1100, 0xAC00},
            {0x1200, 0x1200}, {0x13A0, 0x13A0}, {0x1400, 0x1400}, {0x1680, 0x1680}, {0x16A0, 0x16A0},
            {0x1700, 0x1700}, {0x1780, 0x1780}, {0x1800, 0x1800}, {0x18B0, 0x1400}, {0x1900, 0x1900},
            {0x1950, 0x1950}, {0x1980, 0x1980}, {0x19E0, 0x1780}, {0x1A00, 0x1A00}, {0x1B00, 0x1B00},
            {0x1C80, 0x0400}, {0x1C90, 0x10A0}, {0x1CC0, 0x1CC0}, {0x1D00, 0x0250}, {0x1F00, 0x0370},
            {0x2000, 0x2000}, {0xA000, 0xA000}, {0xA4D0, 0xA4D0}, {0xA500, 0xA500}, {0xA640, 0x0400},
            {0xA6A0, 0xA6A0}, {0xA800, 0xA800}, {0xAC00, 0xAC00}, {0xD800, 0xD800}, {0xFB00, 0xFB00},
            {0xFB50, 0x0600}, {0xFE00, 0xFE00}, {0xFE70, 0x0600}, {0xFF00, 0xFF00}, {0x10000, 0x10000},
        };
        int k = 0;
        for (const auto& b : blocks)
            if (cp >= b[0]) k = static_cast<int>(b[1]);
        return cp >= 0x10000 ? static_cast<int>(cp >> 7) : k;
    };
    int wordScript = Break, changes = 0;
    // Several writing systems in one text are names or phrases side by
    // side ("東京 Tokyo 도쿄 Токио"): each word keeps its own and a blank
    // stands between words of different ones.
    bool wordsApart = true, blankSinceWord = true;
    int lastWordScript = Break;
    bool afterJoin = false;  // the last unit of the word was a digit or a mark
    bool latinBeforeRun = false;
    uint32_t scripts = 0;
    int64_t shiftedRun = 0, runStart = 0;
    // Cyrillic and Greek read one byte off: each letter (U+0410-U+045F,
    // U+0386-U+03CE) becomes a unit whose low byte is its block's (04, 03)
    // and whose high byte is its own low byte, CJK, Yi or Hangul to the
    // eye ("Бдеж" reads "䐄䔄㘄"). Three in a row, or units of that kind
    // filling half the text or more, are letters read off; real text
    // holds them as one character in 256 of those blocks.
    auto shiftedAlphabet = [](uint32_t u) {
        const uint32_t lo = u & 0xFF, hi = u >> 8;
        return (lo == 0x04 && hi >= 0x10 && hi <= 0x5F) || (lo == 0x03 && hi >= 0x86 && hi <= 0xCE);
    };
    int64_t alphabetRun = 0, alphabetUnits = 0;
    for (int64_t i = 0; i + 1 < n; i += 2) {
        uint32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        }
        if (cp < 0x20 && cp != 0 && cp != '\t' && cp != '\n' && cp != '\r') return false;
        if (cp >= 0x7F && cp <= 0x9F) return false;
        if ((cp >= 0xE000 && cp <= 0xF8FF) || cp >= 0xF0000) return false;
        if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) return false;
        if (shiftedAlphabet(cp)) {
            ++alphabetUnits;
            if (++alphabetRun >= 3) return false;
        } else {
            alphabetRun = 0;
        }
        if (shiftedLetter(cp)) {
            if (shiftedRun++ == 0) {
                runStart = i;
                latinBeforeRun = wordScript == LatinLetters && !afterJoin;
            }
            // Two inside a Latin word ("Jö" and "r\0g\0" read from its
            // zero bytes) are letters read off too.
            if (shiftedRun >= 3 || (shiftedRun == 2 && (latinBeforeRun || pairReadsLatinOff(runStart)))) return false;
        } else {
            if (shiftedRun >= 2 && wordClass(cp) == LatinLetters) return false;
            shiftedRun = 0;
        }
        scripts |= 1u << script(cp);
        const int k = wordClass(cp);
        if (k == Break) {
            if (wordScript != Break) lastWordScript = wordScript;
            wordScript = Break;
            changes = 0;
            afterJoin = false;
            if (cp == ' ' || cp == '\n' || cp == '\r' || cp == '\t' || cp == 0x3000) blankSinceWord = true;
        } else if (k == Joins) {
            afterJoin = true;
        } else {
            if (wordScript != Break && k != wordScript) {
                // A Latin word with an ending in another writing system
                // ("Skype에서", "SMSка"; behind a letter, as "Okafor86" and
                // the next field's bytes are not), or Han and Latin either way.
                const bool fromLatin = wordScript == LatinLetters && (k == Han || !afterJoin);
                const bool hanToLatin = k == LatinLetters && wordScript == Han;
                if (!(fromLatin || hanToLatin) || ++changes > 1) return false;
                wordsApart = false;
            }
            if (wordScript == Break) {
                if (lastWordScript != Break && lastWordScript != k && !blankSinceWord) wordsApart = false;
                blankSinceWord = false;
            }
            wordScript = k;
            afterJoin = false;
        }
    }
    if (alphabetUnits >= 2 && alphabetUnits * 2 >= n / 2) return false;
    scripts &= ~1u;
    const int systems = __builtin_popcount(scripts);
    return systems < 3 || (wordsApart && systems < 5);
}

namespace {
// UTF-8 with every ill-formed sequence (the maximal subpart of one) replaced
// by U+FFFD.
std::string RepairUtf8(const uint8_t* p, int64_t n) {
    std::string out;
    out.reserve(static_cast<size_t>(n) + 8);
    int64_t i = 0;
    while (i < n) {
        const uint8_t c = p[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        int len = 0;
        uint8_t lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        int k = 1;
        if (len) {
            for (; k < len && i + k < n; ++k) {
                const uint8_t b = p[i + k];
                if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
            }
        }
        if (len && k == len) {
            out.append(reinterpret_cast<const char*>(p + i), static_cast<size_t>(len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i += len ? k : 1;
        }
    }
    return out;
}
}  // namespace

std::string DecodeText(const uint8_t* p, int64_t n, bool utf16, bool bigEndian) {
    std::string out;
    if (!p || n <= 0) return out;
    if (!utf16) {
        if (IsWellFormedUtf8(p, n)) return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
        return RepairUtf8(p, n);
    }
    return Utf16ToUtf8(p, static_cast<std::size_t>(n), bigEndian, false);
}

bool HasNulCharacter(const uint8_t* p, int64_t n, bool utf16) {
    if (!p || n <= 0) return false;
    if (!utf16) return std::memchr(p, 0, static_cast<size_t>(n)) != nullptr;
    for (int64_t i = 0; i + 1 < n; i += 2)
        if (p[i] == 0 && p[i + 1] == 0) return true;
    return false;
}

bool HasControlCharacters(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 && c != 0 && c != '\t' && c != '\n' && c != '\r') return true;
    return false;
}

bool TextOfZeroedBytes(const std::string& text) {
    if (text.empty()) return false;
    if (text.front() == '\0') return true;
    size_t run = 0;
    for (size_t i = text.size(); i-- > 0 && text[i] == '\0';) ++run;
    return run >= 4;
}

}  // namespace vt
