// Rebuilding a cell that SQLite freed on a table leaf page. Freeing a cell
// makes it a freeblock: the block's header (next-block offset and block
// size) takes the cell's first four bytes, which held the payload-length
// and rowid varints, the record header's length and, for the smallest
// cells, the first serial type. The rest of the record stands.
//
// FitFreedCell tries every way those four bytes can have been filled for
// one table: payload-length varint of 1 to 3 bytes, rowid varint of 1 to 9
// (its surviving bytes must carry the continuation bits a varint has), the
// header-length byte, and a lost first serial type among those its column
// admits. Each way whose record header and fields parse and pass the
// column checks is a fit; where it ends tells the caller whether it fills
// the freed cell exactly. A record too long for the page spills: its cell
// holds the payload's first bytes (SQLite's local size for that payload
// length) and the number of its first overflow page, where the fit ends;
// its fields beyond those bytes lie on the overflow pages, which the
// caller reads and checks.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace vt {

// One field of a rebuilt record: its serial type and where its content
// lies on the page.
struct RebuiltField {
    int64_t Serial = 0;
    int32_t Offset = 0;
    int32_t Size = 0;
};

struct FreedCellFit {
    int32_t End = 0;            // first byte past the cell (after the overflow page number of a spilled one)
    int32_t PayloadBytes = 0;   // length of the payload-length varint
    int32_t RowidBytes = 0;     // length of the rowid varint
    int32_t LostTypes = 0;      // serial types the block header took (0 or 1)
    int64_t PayloadLength = 0;  // the record's whole payload
    int32_t PayloadStart = 0;   // where the payload begins on the page
    int32_t LocalBytes = 0;     // payload bytes on the page (fewer than PayloadLength when it spills)
    // Offsets count from the page's start: a field at or past
    // PayloadStart + LocalBytes lies on the overflow pages.
    std::vector<RebuiltField> Fields;
    bool Spills() const { return LocalBytes < PayloadLength; }
};

// Whether field `column` of the table may hold the value of serial type
// `serial` whose content is bytes[0 .. size).
using RebuiltFieldCheck = std::function<bool(int32_t column, int64_t serial, const uint8_t* bytes, int32_t size)>;

// Fits of a record of `columns` fields whose cell began at cellStart (the
// freeblock header's place) and ends at or before limit. maxLocal is the
// largest payload a cell keeps whole on the page. A longer payload spills
// to overflow pages when usable (the page's usable size) is given, and is
// at most maxPayload bytes; with usable 0 it is not fitted. Only fields
// whose bytes lie on the page are checked. Fits are appended to out.
void FitFreedCell(const uint8_t* page, int32_t cellStart, int32_t limit, int32_t columns, int64_t maxLocal,
                  const RebuiltFieldCheck& check, std::vector<FreedCellFit>& out, int64_t usable = 0,
                  int64_t maxPayload = 0);

// Content bytes a serial type declares (-1 for the reserved types 10 and 11).
int64_t SerialTypeSize(int64_t serial);

}  // namespace vt
