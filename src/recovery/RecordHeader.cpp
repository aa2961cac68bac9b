/*
 * Turns the bytes of a table leaf cell into payload length, rowid and serial-type tokens,
 * rejecting headers beyond the given limits, and computes how much of an overflowing payload stays
 * on its page. ParseCell reads the cell's two leading varints and hands the rest to
 * ParseRecordHeader, which fills the caller's RecordHeader.
 */
#include "recovery/RecordHeader.h"

#include <limits>

namespace vt {

const std::string& TypeClassName(TypeClass c) {
    static const std::string names[] = {"NUL", "INT", "REA", "CON", "TXT", "BLB", "UNK"};
    // Indexed by the enum's value, so the names keep the enum's order.
    return names[static_cast<int>(c)];
}

std::string SerialTypeToken::Text() const {
    switch (Class) {
        case TypeClass::NUL: return "NUL";
        case TypeClass::INT: {
            static const char* w[] = {"", "INT8", "INT16", "INT24", "INT32", "INT48", "INT64"};
            // Serials 1 to 6 hold 1, 2, 3, 4, 6 and 8 bytes: serial 5 reads INT48.
            return Serial >= 1 && Serial <= 6 ? w[Serial] : "INT";
        }
        case TypeClass::REA: return "REAL";
        case TypeClass::CON: return Serial == 9 ? "CON1" : "CON0";
        case TypeClass::TXT: return "TXT" + std::to_string(Size);
        case TypeClass::BLB: return "BLB" + std::to_string(Size);
        default: return "UNK";
    }
}

HeaderLimits HeaderLimits::Unlimited() {
    HeaderLimits l;
    const int64_t big = std::numeric_limits<int32_t>::max();
    l.TextLimit = big;
    l.BlobClip = big;
    // BlobClip equals BlobReject, so any blob that passes the reject check keeps its full length.
    l.BlobReject = big;
    l.MaxHeaderLength = big;
    return l;
}

std::string RecordHeader::Text() const {
    std::string s = std::to_string(FieldCount);
    for (const auto& t : Tokens) s += "," + t.Text();
    return s;
}

bool ParseRecordHeader(const uint8_t* p, const uint8_t* end, int64_t payloadLength,
                       const HeaderLimits& limits, RecordHeader& out) {
    out.FieldCount = -1;
    out.HeaderLength = 0;
    out.ContentLength = 0;
    out.Tokens.clear();
    int32_t n = 0;
    // Only the low 32 bits of the header-length varint count, read unsigned, so the length is
    // never negative.
    const int64_t hl = static_cast<int64_t>(static_cast<uint64_t>(DecodeVarint(p, end, n)) & 0xFFFFFFFFu);
    if (n == 0) return false;
    if (hl > limits.MaxHeaderLength) return false;   // reported header length stays 0
    out.HeaderLength = hl;
    // A header of length 0, or longer than the payload, cannot belong to this record.
    if (hl > payloadLength || hl < 1) return false;
    if (end - p < hl) return false;                      // header must lie in the buffer
    const uint8_t* hend = p + hl;
    // pos starts after the header-length varint, which hl counts.
    int64_t pos = n;
    int32_t count = 0;
    do {
        ++count;
        int32_t m = 0;
        // The first serial type is read even when the header claims length 1.
        const int64_t st = DecodeVarint(p + pos, pos < hl ? hend : end, m);
        if (m == 0) return false;
        SerialTypeToken t;
        if (st >= 0 && st <= 9) {
            // Content sizes of serial types 0 to 9; 8 and 9 are the constants 0 and 1 and take no
            // bytes.
            static const int8_t sizes[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
            static const TypeClass classes[] = {TypeClass::NUL, TypeClass::INT, TypeClass::INT, TypeClass::INT,
                                                TypeClass::INT, TypeClass::INT, TypeClass::INT, TypeClass::REA,
                                                TypeClass::CON, TypeClass::CON};
            t.Class = classes[st];
            t.Serial = static_cast<uint8_t>(st);
            t.Size = sizes[st];
        } else if (st >= 12) {
            // Length is (st - 12) / 2, odd for text: st 23 is a 5-byte text, st 22 a 5-byte blob.
            int64_t len = (st - 12) / 2;
            if (st & 1) {
                if (len > limits.TextLimit) return false;
                t.Class = TypeClass::TXT;
                t.Serial = 13;
            } else {
                if (len > limits.BlobReject) return false;
                // A blob above BlobClip but within BlobReject keeps only BlobClip bytes in Size
                // and ContentLength.
                if (len > limits.BlobClip) len = limits.BlobClip;
                t.Class = TypeClass::BLB;
                t.Serial = 12;
            }
            t.Size = len;
        } else {
            // Serial types 10 and 11 are reserved; the UNK token stays for logs while FieldCount
            // remains -1.
            out.Tokens.push_back(t);  // "UNK"
            return false;
        }
        out.Tokens.push_back(t);
        out.ContentLength += t.Size;
        pos += m;
    } while (pos < hl);
    out.FieldCount = count;
    return true;
}

int64_t ParseCell(const uint8_t* page, int32_t pageLength, int32_t cellOffset,
                  const HeaderLimits& limits, CellInfo& out) {
    // Fields reset one by one: the token vector keeps its room between calls.
    out.PayloadLength = 0;
    out.VarintBytes = 0;
    out.Rowid = 0;
    out.ContentLength = -1;
    out.Header.FieldCount = -1;
    out.Header.HeaderLength = 0;
    out.Header.ContentLength = 0;
    out.Header.Tokens.clear();
    if (!page || cellOffset < 0 || cellOffset >= pageLength) return -1;
    const uint8_t* end = page + pageLength;
    const uint8_t* p = page + cellOffset;
    int32_t n = 0;
    const int64_t raw = DecodeVarint(p, end, n);
    if (n == 0) return -1;
    // Cut to 32 bits and taken as signed, so a length of 2^31 or more turns negative and fails the
    // next check.
    const int64_t payload = static_cast<int32_t>(static_cast<uint32_t>(raw));
    if (payload <= 1) return -1;
    out.PayloadLength = payload;
    out.VarintBytes = n;
    int32_t m = 0;
    out.Rowid = DecodeVarint(p + n, end, m);
    if (m == 0) return -1;
    out.VarintBytes += m;
    // The result is not checked: a header rejected partway returns the content bytes summed so
    // far, so callers test Header.Accepted().
    ParseRecordHeader(p + out.VarintBytes, end, payload, limits, out.Header);
    out.ContentLength = out.Header.ContentLength;
    return out.ContentLength;
}

// For u 4096: x is 4061, m is 489; a 5000-byte payload gives k = 489 + 4511 % 4092 = 908, which
// fits, so 908 bytes stay local.
int64_t LocalPayloadSize(int64_t u, int64_t p) {
    const int64_t x = u - 35;
    if (p <= x) return p;
    const int64_t m = ((u - 12) * 32) / 255 - 23;
    const int64_t k = m + (p - m) % (u - 4);
    return k <= x ? k : m;
}

// For u 4096 the index limit x is 1002; a 1500-byte payload gives k = 1500, above x, so only m
// (489) stays local.
int64_t LocalIndexPayloadSize(int64_t u, int64_t p) {
    const int64_t x = MaxLocalIndexPayload(u);
    if (p <= x) return p;
    const int64_t m = ((u - 12) * 32) / 255 - 23;
    const int64_t k = m + (p - m) % (u - 4);
    return k <= x ? k : m;
}

}  // namespace vt
