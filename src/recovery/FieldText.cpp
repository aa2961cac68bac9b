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

std::string DecodeText(const uint8_t* p, int64_t n, bool utf16, bool bigEndian) {
    std::string out;
    if (!p || n <= 0) return out;
    if (!utf16) {
        const void* z = std::memchr(p, 0, static_cast<size_t>(n));
        out.assign(reinterpret_cast<const char*>(p), z ? static_cast<const uint8_t*>(z) - p : n);
        return out;
    }
    return Utf16ToUtf8(p, static_cast<std::size_t>(n), bigEndian);
}

}  // namespace vt
