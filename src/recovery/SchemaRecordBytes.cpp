/*
 * Looks for a schema-table record inside page bytes. It finds one of the record's type words in
 * the database's text encoding, then checks that five serial types of the expected shape end
 * exactly where the word starts. Encoded widens the ASCII words to UTF-16 in either byte order.
 */
#include "recovery/SchemaRecordBytes.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "util/Zavivevu.h"

namespace vt {

namespace {

// The word as the database stores it.
std::string Encoded(const char* word, bool utf16, bool bigEndian) {
    std::string out;
    for (const char* p = word; *p; ++p) {
        if (utf16 && bigEndian) out += '\0';
        out += *p;
        if (utf16 && !bigEndian) out += '\0';
    }
    return out;
}

bool IsText(int64_t st) { return st >= 13 && (st & 1); }

}  // namespace

bool SchemaRecordWordIn(const uint8_t* page, int32_t length, int32_t from, int32_t to, bool utf16, bool bigEndian,
                        const std::vector<int32_t>& ownFieldsAt) {
    static const char* const kWords[] = {"table", "index", "view", "trigger"};
    // Five serial types of at least one byte each must fit before the word, so no word can begin
    // before offset 5.
    from = std::max(from, 5);
    to = std::min(to, length);
    for (const char* w : kWords) {
        const std::string word = Encoded(w, utf16, bigEndian);
        const int32_t n = static_cast<int32_t>(word.size());
        // This is the word's own serial type. "table" in UTF-8 is 5 bytes, giving 13 + 2*5 = 23;
        // in UTF-16 it is 10 bytes, giving 33.
        const int64_t wordSerial = 13 + 2 * static_cast<int64_t>(n);
        for (int32_t s = from; s < to && s + n <= length; ++s) {
            if (page[s] != static_cast<uint8_t>(word[0]) || std::memcmp(page + s, word.data(), static_cast<size_t>(n)) != 0)
                continue;
            if (std::find(ownFieldsAt.begin(), ownFieldsAt.end(), s) != ownFieldsAt.end()) continue;
            // Five serial types ending right where the word begins, each of
            // one or two bytes (the statement's length may take three).
            for (int32_t q = std::max(0, s - 5 * 3); q + 5 <= s; ++q) {
                int64_t st[5];
                int32_t at = q, i = 0;
                for (; i < 5 && at < s; ++i) {
                    int32_t k = 0;
                    // A varint opening with 0x80 is not taken as the start of a serial type.
                    if (page[at] == 0x80) break;
                    st[i] = DecodeVarint(page + at, page + s, k);
                    if (k == 0) break;
                    at += k;
                }
                if (i != 5 || at != s) continue;
                if (st[0] == wordSerial && IsText(st[1]) && IsText(st[2]) &&
                    ((st[3] >= 1 && st[3] <= 6) || st[3] == 8 || st[3] == 9) && (IsText(st[4]) || st[4] == 0))
                    return true;
            }
        }
    }
    return false;
}

}  // namespace vt
