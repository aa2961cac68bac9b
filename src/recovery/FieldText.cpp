#include "recovery/FieldText.h"

#include "util/Zavivevu.h"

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
    uint32_t scripts = 0;
    bool lastShifted = false;
    for (int64_t i = 0; i + 1 < n; i += 2) {
        uint32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        }
        if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') return false;
        if (cp >= 0x7F && cp <= 0x9F) return false;
        if ((cp >= 0xE000 && cp <= 0xF8FF) || cp >= 0xF0000) return false;
        if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) return false;
        const bool shifted = shiftedLetter(cp);
        if (shifted && lastShifted) return false;
        lastShifted = shifted;
        scripts |= 1u << script(cp);
    }
    scripts &= ~1u;
    return __builtin_popcount(scripts) < 3;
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
        const void* z = std::memchr(p, 0, static_cast<size_t>(n));
        const int64_t len = z ? static_cast<const uint8_t*>(z) - p : n;
        if (IsWellFormedUtf8(p, len)) return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
        return RepairUtf8(p, len);
    }
    return Utf16ToUtf8(p, static_cast<std::size_t>(n), bigEndian);
}

bool HasControlCharacters(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
    return false;
}

}  // namespace vt
