// Record headers of SQLite table b-tree leaf cells, turned into serial-type
// tokens: the common language in which the recovery engine matches records to
// tables, checks and decodes their fields.
//
// Tokens are small structs; their text form ("NUL", "INT8" .. "INT64",
// "REAL", "CON0", "CON1", "TXT<n>", "BLB<n>", "UNK") exists for logs and
// tests only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/Zavivevu.h"

namespace vt {

enum class TypeClass : uint8_t { NUL, INT, REA, CON, TXT, BLB, UNK };

// "NUL", "INT", "REA", "CON", "TXT", "BLB" or "UNK".
const std::string& TypeClassName(TypeClass c);

struct SerialTypeToken {
    TypeClass Class = TypeClass::UNK;
    uint8_t Serial = 10;   // serial type for 0..9; 12 for blobs, 13 for texts
    int64_t Size = 0;      // content bytes the field occupies (a blob's clipped length)
    std::string Text() const;
};

// Limits of a header parse. Carving candidates use the engine's limits; the
// live pass reads whatever the b-tree holds (Unlimited()).
struct HeaderLimits {
    int64_t TextLimit = 10240;     // longest text a header may declare
    int64_t BlobClip = 65536LL << 10;
    int64_t BlobReject = 10 * (65536LL << 10);
    int64_t MaxHeaderLength = 200;
    static HeaderLimits Unlimited();
};

struct RecordHeader {
    int32_t FieldCount = -1;      // -1 while parsing and after a rejection
    int64_t HeaderLength = 0;     // the header-length varint (counts itself)
    int64_t ContentLength = 0;    // sum of the fields' content bytes
    std::vector<SerialTypeToken> Tokens;  // one per field, header order
    bool Accepted() const { return FieldCount >= 0; }
    // "<count>" then the tokens, comma separated: for logs and tests.
    std::string Text() const;
};

// Parses the record header at p (bytes up to end may be read) whose payload
// is payloadLength bytes. Returns whether the header was accepted.
bool ParseRecordHeader(const uint8_t* p, const uint8_t* end, int64_t payloadLength,
                       const HeaderLimits& limits, RecordHeader& out);

struct CellInfo {
    int64_t PayloadLength = 0;
    int32_t VarintBytes = 0;   // bytes of the payload-length and rowid varints
    int64_t Rowid = 0;
    int64_t ContentLength = -1;
    RecordHeader Header;
};

// Parses the leaf-table cell at page[cellOffset] (page holds pageLength
// bytes). Returns the content length, or -1 when the cell's varints are
// unusable; a rejected header leaves Header.Accepted() false.
int64_t ParseCell(const uint8_t* page, int32_t pageLength, int32_t cellOffset,
                  const HeaderLimits& limits, CellInfo& out);

// Bytes of an overflowing payload that stay on the page (usable size u).
int64_t LocalPayloadSize(int64_t u, int64_t payloadLength);
// Largest payload kept whole on a page of usable size u (u - 35).
inline int64_t MaxLocalPayload(int64_t u) { return u - 35; }
// The same for the cells of index b-trees, whose pages keep less of a
// payload: ((u - 12) * 64 / 255) - 23 bytes whole.
int64_t LocalIndexPayloadSize(int64_t u, int64_t payloadLength);
inline int64_t MaxLocalIndexPayload(int64_t u) { return ((u - 12) * 64) / 255 - 23; }

// Whether SQLite writes the integer v in `bytes` bytes: the fewest of 1, 2,
// 3, 4, 6 and 8 that hold it, and none for 0 and 1 where the file's schema
// format is 4 (serial types 8 and 9).
inline bool SqliteIntegerWidth(int64_t v, int64_t bytes, bool format4) {
    if (format4 && (v == 0 || v == 1)) return bytes == 0;
    const uint64_t u = v < 0 ? ~static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    const int64_t fewest = u <= 127 ? 1 : u <= 32767 ? 2 : u <= 8388607 ? 3 : u <= 2147483647 ? 4
                         : u <= 0x00007FFFFFFFFFFFull ? 6 : 8;
    return bytes == fewest;
}

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Get32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace vt
