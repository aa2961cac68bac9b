// The engine's side of rebuilding the cells SQLite freed into a leaf
// page's freeblock chain: the tables a page's blocks are fitted to, the
// column checks a rebuilt field must pass, where a block may end, the
// rowid length of the cells around it, and the rebuild of each block from
// the fits FitFreedCell lists (FreedCellRebuild.h), overflow chains read,
// the rows written. The free-space scan (FreeSpaceScan.cpp) calls it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "evidence/blockdev.h"
#include "platform/Log.h"
#include "recovery/FieldText.h"
#include "recovery/FreedCellRebuild.h"
#include "recovery/Mycolumns.h"
#include "recovery/Mydb.h"
#include "recovery/Mysearcher.h"
#include "recovery/Mytables.h"
#include "recovery/RecordHeader.h"
#include "recovery/RecordMatcher.h"
#include "recovery/SchemaRecordBytes.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

TypeClass ClassOfSerial(int64_t serial) {
    if (serial == 0) return TypeClass::NUL;
    if (serial <= 6) return TypeClass::INT;
    if (serial == 7) return TypeClass::REA;
    if (serial <= 9) return TypeClass::CON;
    if (serial < 12) return TypeClass::UNK;
    return serial & 1 ? TypeClass::TXT : TypeClass::BLB;
}

// Appends the varint of v.
void PutVarint(std::vector<uint8_t>& out, int64_t v) {
    uint8_t bytes[9];
    int64_t n = v;
    EncodeVarint(n, bytes);
    out.insert(out.end(), bytes, bytes + n);
}

// First byte past a fit's record header: where its field content begins.
int32_t FirstContent(const FreedCellFit& f) {
    int32_t at = f.End;
    for (const RebuiltField& g : f.Fields)
        if (g.Size > 0) at = std::min(at, g.Offset);
    return at;
}

// Whether the last field of a fit with content is a text whose last
// character is NUL (read where the record ends).
bool TextEndsInNul(const uint8_t* page, const FreedCellFit& f) {
    for (auto g = f.Fields.rbegin(); g != f.Fields.rend(); ++g) {
        if (g->Size == 0) continue;
        if (g->Serial < 13 || !(g->Serial & 1)) return false;
        return page[g->Offset + g->Size - 1] == 0 && (g->Size < 2 || page[g->Offset + g->Size - 2] == 0);
    }
    return false;
}

}  // namespace

bool Searcher::RebuiltFieldPasses(const TsqlTable& table, int32_t column, int64_t serial, const uint8_t* bytes,
                                  int32_t size) const {
    if (column < 0 || column >= static_cast<int32_t>(table.Columns.size())) return false;
    const TsqlColumn& c = *table.Columns[static_cast<size_t>(column)];
    // A rowid alias is stored as NULL: the rowid holds its value.
    if (c.IsRowidAlias()) return serial == 0;
    const TypeClass cls = ClassOfSerial(serial);
    switch (cls) {
        case TypeClass::NUL: return !c.RefusesNull();
        case TypeClass::UNK: return false;
        default: break;
    }
    if (!c.AdmitsClass(cls)) return false;
    switch (cls) {
        case TypeClass::CON: return c.CheckValue(serial == 9 ? "1" : "0");
        case TypeClass::INT: return c.CheckValue(std::to_string(ReadRecordInteger(bytes, size)));
        case TypeClass::REA: {
            uint64_t bits = 0;
            for (int i = 0; i < 8; ++i) bits = (bits << 8) | bytes[i];
            double v;
            std::memcpy(&v, &bits, 8);
            return std::isfinite(v);
        }
        case TypeClass::TXT: {
            if (size > TextLimit) return false;
            if (Utf16Text) {
                if (!IsPlausibleUtf16Text(bytes, static_cast<int64_t>(size), Utf16BigEndian)) return false;
            } else if (!IsWellFormedUtf8(bytes, static_cast<int64_t>(size))) {
                return false;
            }
            const std::string text = DecodeText(bytes, size, Utf16Text, Utf16BigEndian);
            if (HasControlCharacters(text) || text.size() != (Utf16Text ? text.size() : static_cast<size_t>(size)))
                return false;
            return text.empty() || text == "0" || c.CheckValue(text);
        }
        case TypeClass::BLB: return BlobClip <= 0 || size <= BlobClip;
        default: return false;
    }
}

void Searcher::RebuildTables(TsqlTable* pageTable, std::vector<std::pair<int32_t, TsqlTable*>>& out) const {
    out.clear();
    for (size_t d = 0; d < Dbs.size(); ++d) {
        TDb* db = Dbs[d];
        if (!db || !db->Active) continue;
        for (TsqlTable* t : db->Tables) {
            if (!t || t->Columns.size() < 2 || IsWithoutRowidTable(*t)) continue;
            if (pageTable && t != pageTable) continue;
            out.emplace_back(static_cast<int32_t>(d), t);
        }
    }
}

bool Searcher::CellBeginsAt(const uint8_t* page, int32_t at, int32_t end) {
    if (at == end) return true;
    if (at > end || end - at < 5) return false;
    if (CellFitsRun(page, at, end, Limits())) return true;
    if (TextNotHeaderAt(page, at)) return CellFitsRun(page, at, ScanLength > 0 ? ScanLength : UsableSize, Limits());
    // A cell whose start was lost lost it to the header of the block it
    // was freed as: a size within the block it was merged into, a next
    // block beyond it.
    const int32_t size = Get16(page + at + 2);
    const int32_t next = Get16(page + at);
    const int32_t U = ScanLength > 0 ? ScanLength : UsableSize;
    // (The block it names next lies on the page.)
    if (size >= 5 && at + size <= end && (next == 0 || (next - ScanAdjust >= at + size && next - ScanAdjust < U)) &&
        (at + size == end || LargePageHeaderShown(page, at, U)))
        return true;
    // The header of a block freed before a later cell took the bytes past
    // this block: its size reaches past the block, yet its next block lay
    // beyond it on the page when it was written.
    if (size >= 5 && at + size <= U && (next == 0 || (next - ScanAdjust >= at + size && next - ScanAdjust < U)) &&
        LargePageHeaderShown(page, at, U))
        return true;
    // An old cell that a later one cut off: whole but for the bytes past
    // the block.
    return CellFitsRun(page, at, U, Limits());
}

bool Searcher::LargePageHeaderShown(const uint8_t* page, int32_t at, int32_t U) {
    // On a page of 8 KiB or less a block size is a byte of few values and
    // another; on a larger one any two bytes name a block on the page,
    // and a next block past it half of them: there the page must show
    // where the block ended (its end, or the block it named next, begins
    // a cell or a block of the chain).
    if (U <= 8192) return true;
    const int32_t e = at + Get16(page + at + 2), next = Get16(page + at) - ScanAdjust;
    if (e == U || BlockEndKnown(e) || (e < U && StandingCellAt(page, e, U))) return true;
    return next > 0 && std::find(FreeblockStarts.begin(), FreeblockStarts.end(), next) != FreeblockStarts.end();
}

bool Searcher::LostFirstTypeInDoubt(const uint8_t* page, const FreedCellFit& f, const TsqlTable& table,
                                    int32_t blockEnd) {
    // SQLite takes a later cell from the end of a freed block, which keeps
    // its header with the smaller size: a record whose first serial type
    // the header took, and that seems to fill its block up to a cell, may
    // have run on under that cell, or under several taken one after the
    // other (each from the end of what was left), to where one of them
    // ends; and a fit that ends at a later block header inside its own
    // block may have run to the block's end, or to that header's. The fit
    // is certain only where no other length of the first
    // field, of a one-byte serial type, reaches such an end with
    // every byte up to the fit's end read as the field's (a rowid alias
    // knows its NULL). Every such length is tried, odd and even.
    const TsqlColumn& c = *table.Columns[0];
    const int32_t U = ScanLength > 0 ? ScanLength : UsableSize;
    if (c.IsRowidAlias() || f.Fields.empty() || f.End >= U) return false;
    const RebuiltField& first = f.Fields[0];
    // The payload length kept its varint's length; the record stayed on the page.
    const int64_t payloadCap = std::min<int64_t>(f.PayloadBytes <= 1 ? 127 : 16383, MaxLocal());
    const int64_t others = f.PayloadLength - first.Size;
    const int32_t limit = f.End;
    // Whether the first field, of serial type st, fits the bytes up to the
    // limit (a text by its whole characters there) and every later field
    // its type (their bytes are the later cells').
    auto reads = [&](int64_t st, int64_t size) {
        if (others + size > payloadCap) return false;
        const TypeClass cls = ClassOfSerial(st);
        const int32_t known = limit - first.Offset;
        bool ok = false;
        if (cls == TypeClass::TXT)
            ok = RebuiltFieldPasses(table, 0, st, page + first.Offset, Utf16Text ? known & ~1 : known);
        else if (cls == TypeClass::BLB)
            ok = RebuiltFieldPasses(table, 0, st, page + first.Offset, static_cast<int32_t>(size));
        else
            ok = (cls == TypeClass::INT || cls == TypeClass::REA) && c.AdmitsClass(cls);
        for (size_t i = 1; ok && i < f.Fields.size(); ++i) {
            const RebuiltField& g = f.Fields[i];
            const TypeClass gc = ClassOfSerial(g.Serial);
            const TsqlColumn& k = *table.Columns[i];
            if (g.Size == 0 || gc == TypeClass::TXT || gc == TypeClass::BLB)
                ok = RebuiltFieldPasses(table, static_cast<int32_t>(i), g.Serial, page, 0);
            else
                ok = !k.IsRowidAlias() && k.AdmitsClass(gc);
        }
        return ok;
    };
    static const int64_t intSerial[] = {0, 1, 2, 3, 4, 0, 5, 0, 6};
    // Whether the first field, longer by the bytes up to `to`, reads.
    auto reaches = [&](int32_t to) {
        const int64_t size = first.Size + (to - f.End);
        if (size <= 8 && intSerial[size] > 0 && reads(intSerial[size], size)) return true;
        if (size == 8 && reads(7, 8)) return true;
        return (12 + 2 * size <= 127 && reads(12 + 2 * size, size)) ||
               (13 + 2 * size <= 127 && reads(13 + 2 * size, size));
    };
    if (blockEnd > f.End && blockEnd <= U && reaches(blockEnd)) return true;
    int32_t at = f.End;
    for (int32_t guard = 0; guard < 256 && at < U; ++guard) {
        // The next end: of a cell standing whole there, of a block of the
        // chain, or of the block whose header the fit ended at.
        int32_t e = StaleCellEnd(page, at, U, false);
        if (e <= at && at + 4 <= U &&
            (at == f.End || std::find(FreeblockStarts.begin(), FreeblockStarts.end(), at) != FreeblockStarts.end()) &&
            Get16(page + at + 2) >= 4 && at + Get16(page + at + 2) <= U)
            e = at + Get16(page + at + 2);
        if (e <= at) break;
        at = e;
        if (reaches(at)) return true;
        const int64_t size = first.Size + (at - f.End);
        if (size > 57 || others + size > payloadCap) break;
    }
    // Where a freed block was merged with its neighbour before the later
    // cells took its end, the record ended anywhere under them: a text or
    // BLOB of any length up to there, read by its bytes up to the fit's end.
    const int32_t reach = std::max(at, blockEnd);
    for (int64_t size = first.Size + 1; size <= 57 && f.End + (size - first.Size) < reach; ++size)
        if ((13 + 2 * size <= 127 && reads(13 + 2 * size, size)) || reads(12 + 2 * size, size)) return true;
    return false;
}

bool Searcher::RunsPastBlockInDoubt(const uint8_t* page, int32_t c, int32_t end, const TsqlTable& table,
                                    int32_t keyLo, int32_t keyHi) {
    // SQLite gives a later cell the end of a freed block and keeps the
    // block's header with the smaller size: a record of any key length may
    // have run on under that cell. Only where a cell begins at the end.
    const int32_t U = ScanLength > 0 ? ScanLength : UsableSize;
    if (end >= U || !(BlockEndKnown(end) || StandingCellAt(page, end, U))) return false;
    std::vector<FreedCellFit> longer;
    // A field that runs past the end is checked by its bytes within the
    // block (a text's first characters), else by its type alone.
    auto check = [this, &table, page, end](int32_t col, int64_t st, const uint8_t* b, int32_t n) {
        const int32_t known = end - static_cast<int32_t>(b - page);
        if (n <= known) return RebuiltFieldPasses(table, col, st, b, n);
        const TypeClass cls = ClassOfSerial(st);
        if (cls == TypeClass::TXT)
            return RebuiltFieldPasses(table, col, st, b, std::max(0, Utf16Text ? known & ~1 : known));
        if (cls == TypeClass::BLB) return RebuiltFieldPasses(table, col, st, b, n);
        const TsqlColumn& c = *table.Columns[static_cast<size_t>(col)];
        return !c.IsRowidAlias() && (cls == TypeClass::INT || cls == TypeClass::REA) && c.AdmitsClass(cls);
    };
    for (int32_t fields = table.FewestFields(); fields <= static_cast<int32_t>(table.Columns.size()); ++fields) {
        longer.clear();
        FitFreedCell(page, c, U, fields, MaxLocal(), check, longer, UsableSize, 0);
        // A rival reading gives a value whole within the block: the first
        // bytes of a long text past the end fit nearly any bytes.
        for (const FreedCellFit& f : longer)
            if (f.LostTypes == 0 && f.End > end && FirstContent(f) < end && f.RowidBytes >= keyLo &&
                f.RowidBytes <= keyHi &&
                std::any_of(f.Fields.begin(), f.Fields.end(),
                            [end](const RebuiltField& g) { return g.Size > 0 && g.Offset + g.Size <= end; }))
                return true;
    }
    return false;
}

bool Searcher::OldHeaderProvenAt(const uint8_t* page, int32_t q, bool lastBlocks, int32_t depth) const {
    const int32_t U = ScanLength;
    if (q < 8 || q + 4 > U) return false;
    const int32_t raw = Get16(page + q), size = Get16(page + q + 2);
    if (size < 4 || q + size > U) return false;
    const int32_t e = q + size;
    const int32_t next = raw - ScanAdjust;
    if (raw != 0 && (next < e || next >= U)) return false;
    // The content area's first cell begins inside the block and ends
    // where it ends: the block went back to the unallocated gap, which gave
    // the cell, whatever became of the block it named next.
    // The serial types of a wide record behind it, whose length and key
    // the header took, the record within the block: a freed cell.
    if (FreedRecordEndsBlock(page, q, e)) return true;
    // The last block of its day: proven only by a block or cell that
    // begins where it ends.
    if (raw == 0) return lastBlocks && e != U && BlockEndKnown(e);
    // Where the page's later state proves a block ended.
    auto endKnown = [&](int32_t at) {
        if (BlockEndKnown(at) || std::find(FreeblockEnds.begin(), FreeblockEnds.end(), at) != FreeblockEnds.end())
            return true;
        return ByteMap && at < ByteMap->Positions && ByteMap->IsSet(at) && !ByteMap->IsSet(at - 1);
    };
    // Its next block is one of the chain, or an old block the page proves
    // in turn (a chain of an earlier day that led into today's).
    if (std::find(FreeblockStarts.begin(), FreeblockStarts.end(), next) == FreeblockStarts.end() &&
        (depth >= 4 || !OldHeaderProvenAt(page, next, false, depth + 1))) {
        // A block it named that is gone proves nothing, but blocks freed in
        // turn before the same one, each ending where the next begins and
        // the last where the page proves a block ends, are the page's
        // history, not a record's bytes.
        int32_t at = e;
        for (int32_t link = 0; link < 4; ++link) {
            if (at + 4 > U || Get16(page + at) != raw) return false;
            const int32_t size2 = Get16(page + at + 2), e2 = at + size2;
            if (size2 < 4 || e2 > next) return false;
            if (endKnown(e2) || TopCellEndsBlock(page, at, e2)) return true;
            at = e2;
        }
        return false;
    }
    if (endKnown(e)) return true;
    // Or where an old block the page proves in turn begins: freed after
    // this one, it lay behind it.
    return depth < 4 && OldHeaderProvenAt(page, e, false, depth + 1);
}

bool Searcher::FreedRecordEndsBlock(const uint8_t* page, int32_t q, int32_t e) const {
    // Asked of the same header by every record whose bytes hold it, and
    // of every table: the answer is kept for the page.
    const bool keep = FreeSpaceScanning && q >= 0 && q < ScanLength;
    if (keep) {
        if (FreedBlockAnswers.size() < static_cast<size_t>(ScanLength))
            FreedBlockAnswers.resize(static_cast<size_t>(ScanLength), 0);
        const uint32_t kept = FreedBlockAnswers[static_cast<size_t>(q)];
        if (kept >> 2 == KnownPage) return (kept & 3) == 2;
    }
    const bool freed = TopCellEndsBlock(page, q, e) ||
                       LengthTakenRecordAt(page, q, e - q, [](int32_t, bool, bool, bool wide) { return wide; });
    if (keep) FreedBlockAnswers[static_cast<size_t>(q)] = (KnownPage << 2) | (freed ? 2u : 1u);
    return freed;
}

bool Searcher::TopCellEndsBlock(const uint8_t* page, int32_t q, int32_t e) const {
    // A cell freed at the top of the content area gives its bytes back to
    // the unallocated gap, its block header written all the same; the
    // next cell the gap gives ends where that block ended. It is the
    // lowest cell of the page, where the content area begins.
    const int32_t U = ScanLength > 0 ? ScanLength : UsableSize;
    const int32_t top = Get16(page + 5) - ScanAdjust;
    if (top < q + 4 || top >= e) return false;
    const auto c = std::lower_bound(CellKeyBytes.begin(), CellKeyBytes.end(), std::make_pair(top, 0));
    if (c == CellKeyBytes.end() || c->first != top) return false;
    int32_t n = 0;
    const int64_t P = DecodeVarint(page + top, page + U, n);
    if (n == 0 || P < 1) return false;
    const int64_t local = P > UsableSize - 35 ? LocalPayloadSize(UsableSize, P) + 4 : P;
    if (top + n + c->second + local != e) return false;
    // Bytes between the header and that cell that read as block sizes and
    // cell ends by chance (two characters of text) are no freed cell: the
    // cell follows the header at once, or the freed cell's serial types
    // (the header took its key and their length) stand behind it.
    if (top == q + 4 || LengthTakenRecordAt(page, q, e - q, [](int32_t, bool, bool strong, bool) { return strong; }))
        return true;
    // Or its record header begins whole (a key of four bytes) and the cell
    // cut it: a length a table's serial types fill, the first of them
    // values of its first columns (NULL only for a rowid alias).
    const int32_t h = q + 4;
    const int32_t hl = page[h];
    if (hl < 2 || hl > 127) return false;
    int64_t serials[16];
    int32_t count = 0;
    for (int32_t at = h + 1; at < std::min(top, h + hl) && count < 16;) {
        int32_t k = 0;
        const int64_t st = page[at] != 0x80 ? DecodeVarint(page + at, page + top, k) : -1;
        if (k == 0 || st < 0 || st == 10 || st == 11) return false;
        serials[count++] = st;
        at += k;
    }
    return count >= 3 && SomeTableTakes([&](const TsqlTable& t) {
        const int32_t columns = static_cast<int32_t>(t.Columns.size());
        if (!t.Valid || count > columns || hl - 1 < t.FewestFields() || hl - 1 > 9 * columns) return false;
        int32_t values = 0;
        for (int32_t i = 0; i < count; ++i) {
            const TsqlColumn& c = *t.Columns[static_cast<size_t>(i)];
            const TypeClass cls = ClassOfSerial(serials[i]);
            if (cls == TypeClass::UNK || !c.FitsClass(cls)) return false;
            if (c.IsRowidAlias() ? serials[i] != 0 : serials[i] == 0) return false;
            values += serials[i] != 0;
        }
        return values >= 2;
    });
}

Searcher::StackedKey Searcher::StackedKeyAt(const uint8_t* page, int32_t x, int32_t U) const {
    StackedKey key;
    if (x < 8 || x + 4 > U || page[x] < 2 || page[x] == 0x80) return key;
    int32_t n = 0, m = 0;
    const int64_t P = DecodeVarint(page + x, page + U, n);
    if (n == 0 || n > 3 || P > UsableSize - 35 || page[x + n] == 0x80) return key;
    const int64_t rowid = DecodeVarint(page + x + n, page + U, m);
    if (m == 0 || m < RowidBytesMin || m > RowidBytesMax || rowid < 1) return key;
    const int64_t e = x + n + m + P;
    if (e > U) return key;
    key.LengthBytes = n;
    key.RowidBytes = m;
    key.End = static_cast<int32_t>(e);
    return key;
}

int32_t Searcher::LaterWriteFrom(const uint8_t* page, int32_t from, int32_t to, bool lastBlocks,
                                 const std::vector<int32_t>& ends, int32_t ownRowidAt) {
    const int32_t U = ScanLength > 0 ? ScanLength : UsableSize;
    int32_t ownRowidBytes = 0;
    if (ownRowidAt > 0 && ownRowidAt < U) DecodeVarint(page + ownRowidAt, page + U, ownRowidBytes);
    // Asked at every byte, so the tests that are known before the walk
    // are made once: the first header of the chain or of a rebuilt record
    // in the range, and the listed cells a cut-off cell's varints (two to
    // eighteen bytes) could end at.
    int32_t chainHeader = to;
    for (int32_t b : FreeblockStarts)
        if (b >= from && b < chainHeader) chainHeader = b;
    for (int32_t b : BlockHeaders)
        if (b >= from && b < chainHeader) chainHeader = b;
    // (An old cell cut off inside its record header ends as far past its
    // key as a header reaches.)
    const int32_t cutHeaderReach = static_cast<int32_t>(std::min<int64_t>(Limits().MaxHeaderLength, U));
    int32_t rowidAt = -1;  // where the listed cell's rowid begins (0: not on the page)
    // (The cheap first tests of StackedCellAt, below.)
    const uint8_t ownRowidFirst = ownRowidBytes > 0 ? page[ownRowidAt] : 0;
    if (BlockStartBits.size() * 64 < static_cast<size_t>(U)) MarkBlockStarts(U);
    const uint64_t* startBits = BlockStartBits.data();
    auto listed = std::lower_bound(CellKeyBytes.begin(), CellKeyBytes.end(), from + 2,
                                   [](const std::pair<int32_t, int32_t>& k, int32_t at) { return k.first < at; });
    for (int32_t x = from; x < to; ++x) {
        if (x == chainHeader) return x;
        // An old block header or a freed cell's: a block size that stays
        // on the page.
        const int32_t size = x >= 8 && x + 4 <= U ? Get16(page + x + 2) : 0;
        if (size >= 4 && x + size <= U &&
            (OldHeaderProvenAt(page, x, lastBlocks) || (lastBlocks && FreedCellAt(page, x))))
            return x;
        // Inside a cell that stands whole: a freed cell whose record
        // header stands whole; a block whose end the page proves (the
        // page's end, a chain block or a listed cell begins there) with a
        // freed cell's record header cut by a later write behind its
        // header, or, for a last block, with a header that reaches past the
        // record's end (bytes the record never held complete it). None
        // whose header reaches past the record's end where a cell begins:
        // that cell's key and the record's last bytes read as one.
        if (!lastBlocks && size >= 4 && x + size <= U) {
            const auto end = std::find_if(ends.begin(), ends.end(), [x](int32_t e) { return e > x && e < x + 4; });
            const bool pastEnd = end != ends.end();
            if (!pastEnd || (!(ByteMap && *end < ByteMap->Positions && ByteMap->IsSet(*end)) &&
                             !StandingCellAt(page, *end, U))) {
                if (FreedCellAt(page, x, false) || SpilledFreedCellAt(page, x)) return x;
                if (BlockEndKnown(x + size) && ((pastEnd && Get16(page + x) == 0) || FreedCellAt(page, x))) return x;
            }
        }
        while (listed != CellKeyBytes.end() && listed->first < x + 2) {
            ++listed;
            rowidAt = -1;
        }
        if (listed != CellKeyBytes.end() && listed->first <= x + 18 + cutHeaderReach) {
            // Past the reach of a key that ends where the listed cell
            // begins, only an older version of that cell can be cut off
            // inside its record header: its rowid is that cell's, byte for
            // byte, behind a payload length of at most three bytes (a
            // page holds no longer payload); asked first, as it fails at
            // nearly every byte.
            const int32_t at = listed->first, rowidBytes = listed->second;
            bool ask = at <= x + 18;
            if (!ask) {
                if (rowidAt < 0) {
                    int32_t pn = 0;
                    DecodeVarint(page + at, page + U, pn);
                    rowidAt = pn > 0 && at + pn + rowidBytes <= U ? at + pn : 0;
                }
                for (int32_t n = 1; n <= 3 && !ask && rowidAt > 0 && x + n + rowidBytes <= U; ++n)
                    ask = page[x + n] == page[rowidAt] &&
                          std::memcmp(page + x + n, page + rowidAt, static_cast<size_t>(rowidBytes)) == 0;
            }
            if (ask && CutCellAt(page, x, ends)) return x;
        }
        // A cell whose varints and record header stand whole, its end on
        // the page (a later cell may have cut it off in turn).
        if (x + 5 <= U && StandingCellAt(page, x, U)) return x;
        // (StackedCellAt's own first tests, made here without a call: they
        // fail at nearly every byte. With a one-byte payload length, the
        // usual, the cell's end is known for each rowid length the page's
        // keys have before the rowid is read.)
        if (x < 8 || x + 4 > U || page[x] < 2) continue;
        if (page[x] < 0x80) {
            bool endKnown = ownRowidBytes >= RowidBytesMin && ownRowidBytes <= RowidBytesMax && page[x + 1] == ownRowidFirst;
            for (int32_t e = x + 1 + RowidBytesMin + page[x], last = x + 1 + RowidBytesMax + page[x]; e <= last && !endKnown; ++e)
                endKnown = e == U || (e < U && (startBits[static_cast<size_t>(e) >> 6] >> (e & 63)) & 1);
            if (!endKnown) continue;
        }
        const StackedKey key = StackedKeyAt(page, x, U);
        if (key.End > 0 && StackedCellAt(page, x, to, ownRowidAt, ownRowidBytes, key)) return x;
    }
    return to;
}

bool Searcher::StackedCellAt(const uint8_t* page, int32_t x, int32_t to, int32_t ownRowidAt, int32_t ownRowidBytes,
                             const StackedKey& key) {
    const int32_t U = ScanLength > 0 ? ScanLength : UsableSize;
    const int32_t n = key.LengthBytes, m = key.RowidBytes, e = key.End;
    const bool own = ownRowidBytes == m && page[x + n] == page[ownRowidAt] &&
                     std::memcmp(page + x + n, page + ownRowidAt, static_cast<size_t>(m)) == 0;
    if (!own && !BlockEndKnown(static_cast<int32_t>(e))) return false;
    // The later cell: over the first bytes of the record header behind
    // the key, or over the key itself when it is a later version of the
    // same row (the rowid's bytes before it are its own rowid's).
    constexpr int32_t kStackedHeaderBytes = 4;
    auto ListedAt = [this](int32_t y) {
        return std::binary_search(CellKeyBytes.begin(), CellKeyBytes.end(), std::make_pair(y, 0),
                                  [](const auto& a, const auto& b) { return a.first < b.first; });
    };
    for (int32_t y = x + n + 1; y <= x + n + m + kStackedHeaderBytes && y + 2 < e; ++y) {
        if (page[y] < 2 || page[y] == 0x80) continue;
        int32_t yn = 0, ym = 0;
        const int64_t yP = DecodeVarint(page + y, page + U, yn);
        if (yn == 0 || y + yn >= U || page[y + yn] == 0x80) continue;
        DecodeVarint(page + y + yn, page + U, ym);
        if (ym == 0 || y + yn + ym + yP != e) continue;
        // Of the same row: the same rowid, or over the key the rowid's
        // bytes before it.
        if (y < x + n + m) {
            if (ym != m || std::memcmp(page + x + n, page + y + yn, static_cast<size_t>(y - x - n)) != 0) continue;
        } else if (ym != m || std::memcmp(page + y + yn, page + x + n, static_cast<size_t>(m)) != 0) {
            // Else, unless the key is the record's own, only a cell in
            // free space that stands whole among the record's bytes (a
            // proven later write there already): a record's last bytes
            // read as a key ending where a cell behind it ends too easily.
            const bool listed = ByteMap && y < ByteMap->Positions && ByteMap->IsSet(y);
            if ((y < to || own) && !listed && StandingCellAt(page, y, U)) return true;
            if (own && listed && ListedAt(y)) return true;
            // A rebuilt record whose own rowid its block header took: a
            // key whose cell ends where a cell that begins at the record's
            // end ends too (listed, or standing whole in free space), the
            // record header begun behind the key as that cell's begins, is
            // a later cell of the same table cut off by a still later one,
            // SQLite putting both at the end of the block: the record's
            // last bytes are theirs.
            const int32_t begun = y - (x + n + m);
            if (ownRowidAt == 0 && y == to && begun > 0 && y + yn + ym + begun <= U &&
                std::memcmp(page + x + n + m, page + y + yn + ym, static_cast<size_t>(begun)) == 0 &&
                (listed ? ListedAt(y) : StandingCellAt(page, y, U)))
                return true;
            continue;
        }
        // A listed cell, a cell that stands whole, or a cut one when the
        // rowid is the record's own.
        if (own || StandingCellAt(page, y, U) || ListedAt(y)) return true;
    }
    return false;
}

template <class Takes>
bool Searcher::SomeTableTakes(Takes&& takes) const {
    if (ScanTable) return takes(*ScanTable);
    for (TDb* db : Dbs) {
        if (!db || !db->Active) continue;
        for (TsqlTable* t : db->Tables)
            if (t && takes(*t)) return true;
    }
    return false;
}

void Searcher::MarkBlockStarts(int32_t length) {
    BlockStartBits.assign(static_cast<size_t>(std::max(length, 0)) / 64 + 1, 0);
    auto mark = [this, length](int32_t at) {
        if (at >= 0 && at < length) BlockStartBits[static_cast<size_t>(at) >> 6] |= uint64_t(1) << (at & 63);
    };
    for (int32_t b : FreeblockStarts) mark(b);
    for (const auto& c : CellKeyBytes) mark(c.first);
}

bool Searcher::BlockEndKnown(int32_t e) const {
    const int32_t U = ScanLength > 0 ? ScanLength : UsableSize;
    if (e == U) return true;
    if (e < 0 || static_cast<size_t>(e) >> 6 >= BlockStartBits.size()) return false;
    return (BlockStartBits[static_cast<size_t>(e) >> 6] >> (e & 63)) & 1;
}

bool Searcher::CutHeaderTakenAt(const uint8_t* page, int32_t h, int64_t room) {
    const int32_t U = ScanLength > 0 ? ScanLength : UsableSize;
    if (h < 8 || h + 2 > U || (ByteMap && h < ByteMap->Positions && ByteMap->IsSet(h))) return false;
    const HeaderLimits limits = Limits();
    int32_t hn = 0;
    const int64_t hl = page[h] == 0x80 ? 0 : DecodeVarint(page + h, page + U, hn);
    if (hn == 0 || hl < 2 || hl > limits.MaxHeaderLength || hl > room) return false;
    const int64_t he = std::min<int64_t>(h + hl, U);
    // The serial types, each with where it begins, up to the first one
    // that cannot be a record's (SQLite writes no varint with a leading
    // zero group).
    int64_t serials[kCutHeaderSerials];
    int32_t at[kCutHeaderSerials + 1];
    int32_t count = 0;
    int64_t content = 0;
    int32_t q = h + hn;
    while (q < he && count < kCutHeaderSerials) {
        int32_t k = 0;
        if (page[q] == 0x80) break;
        const int64_t st = DecodeVarint(page + q, page + he, k);
        if (k == 0 || st < 0 || st == 10 || st == 11) break;
        const int64_t n = SerialTypeSize(st);
        if (n > room - hl - content) break;
        content += n;
        at[count] = q;
        serials[count++] = st;
        q += k;
    }
    at[count] = q;
    if (count < kCutHeaderFewest) return false;
    // The later write: a present cell, or a freed cell whose record
    // header stands whole, beginning among the serial types, behind the
    // first few of them.
    int32_t stop = -1;
    const int32_t from = at[kCutHeaderFewest], to = static_cast<int32_t>(std::min<int64_t>(he, q + 1));
    if (ByteMap && ByteMap->Positions > from) {
        const int32_t s = ByteMap->NextSet(from);
        if (s >= from && s < to) stop = s;
    }
    for (int32_t y = from; y < (stop < 0 ? to : stop) && y + 6 <= U; ++y)
        if (FreedCellAt(page, y, false)) {
            stop = y;
            break;
        }
    if (stop < 0) return false;
    // The serial types before it, each whole there, are the first of a
    // record a table takes, and enough of them are values (zero bytes
    // read as NULLs).
    int32_t whole = 0, values = 0;
    while (whole < count && at[whole + 1] <= stop) values += serials[whole++] != 0;
    if (values < kCutHeaderFewest) return false;
    auto prefix = [&](const TsqlTable& t) {
        if (!t.Valid || whole > static_cast<int32_t>(t.Columns.size())) return false;
        for (int32_t i = 0; i < whole; ++i) {
            const TsqlColumn& c = *t.Columns[static_cast<size_t>(i)];
            const TypeClass cls = ClassOfSerial(serials[i]);
            if (cls == TypeClass::UNK || !c.FitsClass(cls)) return false;
            if ((c.IsRowidAlias() && serials[i] != 0) || (cls == TypeClass::NUL && c.RefusesNull())) return false;
        }
        return true;
    };
    return SomeTableTakes(prefix);
}

template <class Accept>
bool Searcher::LengthTakenRecordAt(const uint8_t* page, int32_t x, int32_t size, Accept&& accept) const {
    const int32_t U = ScanLength > 0 ? ScanLength : UsableSize;
    if (x + 6 > U) return false;
    const HeaderLimits limits = Limits();
    uint8_t header[130];
    RecordHeader parsed;
    // A key of three bytes left the block header the record header's
    // length; one of two bytes its first serial type too, which only a
    // rowid alias first column knows (NULL). The rest of the serial types
    // follow from x + 4, as many as the table has fields; the header's
    // one-byte length counts them, and the record lies in the block.
    // accept says which records count (short serial types fit a block by
    // chance too readily).
    auto takes = [&](TsqlTable& t) {
        if (!t.Valid || t.Columns.empty()) return false;
        const int32_t columns = static_cast<int32_t>(t.Columns.size());
        for (int32_t lost = 0; lost <= 1; ++lost) {
            if (lost == 1 && !t.Columns[0]->IsRowidAlias()) break;
            const int32_t keyBytes = 3 - lost;
            const int32_t fewest = std::max(1 + lost, t.FewestFields());
            // One walk over the serial types: the record of `fields` fields
            // is the first fields of the next. Its header and payload only
            // grow, so the walk ends where either no longer fits.
            int32_t q = x + 4;
            int64_t content = 0;
            int32_t values = 0, strayNulls = 0;
            for (int32_t fields = lost + 1; fields <= columns; ++fields) {
                const int32_t i = fields - 1;
                int32_t k = 0;
                const int64_t st = q < U && page[q] != 0x80 ? DecodeVarint(page + q, page + U, k) : -1;
                if (k == 0 || st < 0 || st == 10 || st == 11) break;
                values += st != 0;
                strayNulls += st == 0 && !t.Columns[static_cast<size_t>(i)]->IsRowidAlias();
                const int64_t n = SerialTypeSize(st);
                if (n > size - content) break;  // compared, never summed past the block
                content += n;
                q += k;
                const int32_t serialBytes = q - (x + 4);
                const int32_t hl = 1 + lost + serialBytes;
                const int64_t payload = hl + content;
                if (hl > 127 || payload > size - keyBytes) break;
                if (fields < fewest) continue;
                const int32_t rowidBytes = keyBytes - (payload <= 127 ? 1 : 2);
                if (rowidBytes < std::max(1, RowidBytesMin) || rowidBytes > RowidBytesMax) continue;
                // Serial types too many, or too free of NULLs, to read as a
                // record by chance (strong), or a value for every column of a
                // wide table whose columns all declare a type (wide). Asked
                // before the header is parsed: most counts are refused here.
                const bool strong = values >= 2 && (fields >= 5 || strayNulls == 0);
                bool wide = fields >= 5 && values == fields && fields == columns;
                for (int32_t j = 0; j < fields && wide; ++j) wide = t.Columns[static_cast<size_t>(j)]->TypeCode != "NON";
                if (!accept(x + keyBytes + static_cast<int32_t>(payload), payload == size - keyBytes, strong, wide))
                    continue;
                header[0] = static_cast<uint8_t>(hl);
                header[1] = 0;
                std::memcpy(header + 1 + lost, page + x + 4, static_cast<size_t>(serialBytes));
                if (!ParseRecordHeader(header, header + hl, payload, limits, parsed) || !parsed.Accepted()) continue;
                if (TableAcceptsHeader(t, parsed) >= 0) return true;
            }
        }
        return false;
    };
    return SomeTableTakes(takes);
}

bool Searcher::HeaderLengthTakenAt(const uint8_t* page, int32_t x, int32_t size) {
    const int32_t U = ScanLength > 0 ? ScanLength : UsableSize;
    // A cell freed alone: the record fills the block exactly. A block
    // merged with the free bytes behind the cell holds more than its
    // record: the record ends where a cell stands whole, or a fragment
    // before one (SQLite gives a cell the whole slot when fewer than four
    // bytes would be left, and a freed cell's block takes them back), as
    // many bytes as the page counts as fragments at most.
    const int32_t fragments = std::min<int32_t>(3, page[7]);
    return LengthTakenRecordAt(page, x, size, [&](int32_t end, bool fills, bool strong, bool) {
        if (fills) return true;
        if (!strong) return false;
        for (int32_t gap = 0; gap <= fragments && end + gap < U; ++gap)
            if (StandingCellAt(page, end + gap, U)) return true;
        return false;
    });
}

int32_t Searcher::TailInDoubtFrom(const uint8_t* page, int32_t from, int32_t end) {
    const int32_t U = ScanLength > 0 ? ScanLength : UsableSize;
    if (from < 8 || end <= from || end > U) return end;
    // A block header that stays on the page: its size, and a next block
    // of 0 or past its own on the page.
    auto blockSize = [&](int32_t x) {
        if (x < 8 || x + 4 > U) return 0;
        const int32_t raw = Get16(page + x), size = Get16(page + x + 2), next = raw - ScanAdjust;
        if (size < 4 || x + size > U || (raw != 0 && (next < x + size || next >= U))) return 0;
        return size;
    };
    auto zeros = [page](int32_t a, int32_t b) {
        for (; a < b; ++a)
            if (page[a] != 0) return false;
        return a == b;
    };
    // A header among the fields whose block reaches past the record's end:
    // the record and the block overlap, so one of them was written after
    // the other. The block is a later write's where what lies behind its
    // header is what a freed block holds: the zeros of a secure delete (up
    // to past the record's end where they begin inside it: its own last
    // bytes would be zeros only by chance where they run into the next
    // bytes' zeros), a freed record's serial types (its key and their
    // length taken), a record header whole, a spilled record's first part;
    // or the page proves where the block ends. Its bytes may be the
    // record's all the same.
    for (int32_t x = from; x < end; ++x) {
        const int32_t size = blockSize(x);
        if (size == 0 || x + size <= end) continue;
        const int32_t h = x + 4;
        if (h < end ? zeros(h, std::min(end + 1, U)) : x + size > h && zeros(h, std::min(x + size, h + 4))) return x;
        if (BlockEndKnown(x + size) ||
            LengthTakenRecordAt(page, x, size, [](int32_t, bool, bool strong, bool) { return strong; }) ||
            FreedCellAt(page, x, false) || SpilledFreedCellAt(page, x))
            return x;
    }
    return end;
}

namespace {
// The longest payload a freed cell's record header is read as declaring.
constexpr int64_t kMaxFreedPayload = int64_t{1} << 30;
}  // namespace

bool Searcher::FreedCellAt(const uint8_t* page, int32_t x, bool cutHeaders) {
    const int32_t U = ScanLength > 0 ? ScanLength : UsableSize;
    if (x < 8 || x + 6 > U) return false;
    const int32_t next = Get16(page + x), size = Get16(page + x + 2);
    if (size < 6 || x + size > U) return false;
    if (next != 0 && (next - ScanAdjust < x + size || next - ScanAdjust >= U)) return false;
    const HeaderLimits limits = Limits();
    // Whether a table takes the record header at hp (its length varint
    // first), whose payload (set) the block holds behind `lost` bytes.
    int64_t payload = 0;
    auto taken = [&](const uint8_t* hp, const uint8_t* he, int32_t lost) {
        int32_t hn = 0;
        const int64_t hl = DecodeVarint(hp, he, hn);
        if (hn == 0 || hl < 2 || hl > limits.MaxHeaderLength || hl > size - lost || hp + hl > he) return false;
        int64_t content = 0;
        // A payload past the block is an overflow cell's at best, whose
        // first part on the page is never shorter than this.
        const bool spillFits = (int64_t{UsableSize} - 12) * 32 / 255 - 23 + 4 <= size - lost;
        for (const uint8_t* q = hp + hn; q < hp + hl;) {
            int32_t k = 0;
            const int64_t st = DecodeVarint(q, hp + hl, k);
            if (k == 0 || st < 0 || st == 10 || st == 11) return false;
            const int64_t n = SerialTypeSize(st);
            if (n > kMaxFreedPayload - hl - content) return false;  // compared, never summed past the bound
            if (!spillFits && n > size - lost - hl - content) return false;
            content += n;
            q += k;
        }
        payload = hl + content;
        // The cell's bytes on the page, an overflow cell's first part and
        // its overflow page number, lie in the block.
        const int64_t local = payload > UsableSize - 35 ? LocalPayloadSize(UsableSize, payload) + 4 : payload;
        if (local > size - lost) return false;
        RecordHeader header;
        if (!ParseRecordHeader(hp, he, payload, limits, header) || !header.Accepted()) return false;
        if (ScanTable) return TableAcceptsHeader(*ScanTable, header) >= 0;
        for (TDb* db : Dbs) {
            int32_t match = 0, start = 0;
            if (db && MatchRecordToTable(*db, header, match, start)) return true;
        }
        return false;
    };
    // The block header took the first four bytes of the cell's key, its
    // payload-length and rowid varints. A key of four bytes leaves none:
    // the record header follows whole and declares a payload that the
    // block holds.
    if (taken(page + x + 4, page + U, 4)) return true;
    // A longer key leaves the rowid varint's last bytes (the high bit set
    // on all but the last) before the record header: as many as the
    // payload's varint and a rowid as long as the page's own make past four.
    int32_t k = 4;
    while (k < 4 + RowidBytesMax && x + k < U && (page[x + k] & 0x80)) ++k;
    const bool keyTail = x + k < U && !(page[x + k] & 0x80);
    ++k;
    if (keyTail && taken(page + x + k, page + U, k)) {
        const int32_t payloadBytes = payload <= 127 ? 1 : payload <= 16383 ? 2 : 3;
        if (k - payloadBytes >= RowidBytesMin && k - payloadBytes <= RowidBytesMax) return true;
    }
    // A record header that a later write took in turn, past its first
    // serial types; a key of three bytes, whose record header's length
    // the block header took too.
    if (!cutHeaders) return false;
    if (HeaderLengthTakenAt(page, x, size)) return true;
    if (CutHeaderTakenAt(page, x + 4, size - 4)) return true;
    return keyTail && k - 3 <= RowidBytesMax && k - 1 >= RowidBytesMin && CutHeaderTakenAt(page, x + k, size - k);
}

bool Searcher::SpilledFreedCellAt(const uint8_t* page, int32_t x) const {
    const int32_t U = ScanLength > 0 ? ScanLength : UsableSize;
    if (x < 8 || x + 8 > U || RowidBytesMin > 1 || UsableSize <= 35) return false;
    const int32_t next = Get16(page + x), size = Get16(page + x + 2);
    // The shortest first part a spilled payload keeps, its key and the
    // overflow page number.
    const int64_t minLocal = (int64_t{UsableSize} - 12) * 32 / 255 - 23;
    if (size < 3 + minLocal + 4 || x + size > U) return false;
    if (next != 0 && (next - ScanAdjust < x + size || next - ScanAdjust >= U)) return false;
    const HeaderLimits limits = Limits();
    uint8_t header[128];
    RecordHeader parsed;
    return SomeTableTakes([&](TsqlTable& t) {
        if (!t.Valid || t.Columns.empty()) return false;
        const int32_t columns = static_cast<int32_t>(t.Columns.size());
        int32_t q = x + 4;
        int64_t content = 0;
        for (int32_t fields = 1; fields <= columns; ++fields) {
            int32_t k = 0;
            const int64_t st = q < U && page[q] != 0x80 ? DecodeVarint(page + q, page + U, k) : -1;
            if (k == 0 || st < 0 || st == 10 || st == 11) return false;
            const int64_t n = SerialTypeSize(st);
            if (n > 16383 - content) return false;  // a payload of a two-byte length
            content += n;
            q += k;
            const int32_t hl = 1 + (q - (x + 4));
            const int64_t payload = hl + content;
            if (hl > 127 || payload > 16383) return false;
            if (fields < t.FewestFields() || payload <= UsableSize - 35) continue;
            const int64_t local = LocalPayloadSize(UsableSize, payload);
            if (hl > local || 3 + local + 4 > size) continue;
            const uint32_t first = Get32(page + x + 3 + local);
            if (first < 2 || !PlausiblePage(first)) continue;
            header[0] = static_cast<uint8_t>(hl);
            std::memcpy(header + 1, page + x + 4, static_cast<size_t>(hl - 1));
            if (ParseRecordHeader(header, header + hl, payload, limits, parsed) && parsed.Accepted() &&
                TableAcceptsHeader(t, parsed) >= 0)
                return true;
        }
        return false;
    });
}

bool Searcher::CutCellAt(const uint8_t* page, int32_t x, const std::vector<int32_t>& ends) {
    const int32_t U = ScanLength > 0 ? ScanLength : UsableSize;
    if (!ByteMap || x < 8 || x + 6 > U || page[x] == 0x80) return false;
    int32_t n = 0, m = 0;
    const int64_t P = DecodeVarint(page + x, page + U, n);
    if (n == 0 || P < 2 || P > UsableSize - 35) return false;
    const int64_t rowid = DecodeVarint(page + x + n, page + U, m);
    if (m == 0 || m < RowidBytesMin || m > RowidBytesMax || x + n + m + P > U) return false;
    // Where a cell of the page's present state begins.
    int32_t stop = ByteMap->NextSet(x);
    if (stop < 0 || stop > U) stop = U;
    if (x + n + m > stop) return false;
    auto listedAt = [this](int32_t at) {
        return std::binary_search(CellKeyBytes.begin(), CellKeyBytes.end(), std::make_pair(at, 0),
                                  [](const auto& a, const auto& b) { return a.first < b.first; });
    };
    // The same key as the listed cell at stop.
    auto sameKey = [&] {
        int32_t pn = 0, rn = 0;
        DecodeVarint(page + stop, page + U, pn);
        return pn > 0 && DecodeVarint(page + stop + pn, page + U, rn) == rowid && rn == m;
    };
    // One the present cell cut off inside its record header: the same
    // key, and the serial types before that cell the first of a record a
    // table takes (its fields ran on under the cell).
    if (x + n + m < stop && stop < U && x + n + m + P > stop && listedAt(stop) && sameKey() &&
        CutHeaderTakenAt(page, x + n + m, P))
        return true;
    // Else only varints that end where a listed cell begins are claimed.
    if (!listedAt(x + n + m)) return false;
    // An older version of the row whose present cell cut it off right
    // after its key: the same key. The record it stood behind ended where
    // it begins, or ran on under the present cell; a record whose own
    // fields end where the present cell begins holds bytes that merely
    // read as that key (a field equal to the next row's id).
    const bool behind = std::find(ends.begin(), ends.end(), x) != ends.end() ||
                        std::any_of(ends.begin(), ends.end(), [stop](int32_t e) { return e > stop; });
    return behind && x + n + m == stop && stop < U && sameKey();
}

bool Searcher::LaterHeaderAt(const uint8_t* page, int32_t q, bool lastBlocks) const {
    return std::find(FreeblockStarts.begin(), FreeblockStarts.end(), q) != FreeblockStarts.end() ||
           std::find(BlockHeaders.begin(), BlockHeaders.end(), q) != BlockHeaders.end() ||
           OldHeaderProvenAt(page, q, lastBlocks);
}

void Searcher::KeyBytesNear(int32_t at, int32_t& lo, int32_t& hi) const {
    lo = RowidBytesMin;
    hi = RowidBytesMax;
    const auto next = std::lower_bound(CellKeyBytes.begin(), CellKeyBytes.end(), std::make_pair(at, 0));
    if (next == CellKeyBytes.end() || next == CellKeyBytes.begin()) return;
    const int32_t below = std::prev(next)->second, above = next->second;
    lo = std::min(below, above);
    hi = std::max(below, above);
}

void Searcher::FindGapChain(const uint8_t* page, int32_t gapFrom, int32_t gapTo, int32_t staleFrom,
                            int32_t staleTo) {
    GapChain.clear();
    const int32_t U = ScanLength;
    if (gapFrom < 8 || gapTo > U || gapTo - gapFrom < 12) return;
    for (int32_t q = gapFrom; q + 9 <= gapTo; ++q) {
        if (q < staleTo && q + 4 > staleFrom) continue;
        const int32_t raw = Get16(page + q), size = Get16(page + q + 2);
        const int32_t e = q + size;
        if (size < 6 || e <= gapTo || e > U || TextNotHeaderAt(page, q)) continue;
        if (raw != 0 && (raw - ScanAdjust < e || raw - ScanAdjust >= U)) continue;
        GapChain.push_back({e, raw, q});
    }
    if (GapChain.size() < 2) return;
    std::sort(GapChain.begin(), GapChain.end());
    // (Cells are four bytes at least: headers closer than that overlap, and
    // one of them is no header.)
    for (size_t i = 0; i + 1 < GapChain.size(); ++i) {
        const GapHeader& h = GapChain[i];
        const GapHeader& n = GapChain[i + 1];
        if (n.End != h.End || n.Next != h.Next || n.At - h.At < 4) continue;
        for (int32_t b : {h.At, n.At})
            if (std::find(BlockHeaders.begin(), BlockHeaders.end(), b) == BlockHeaders.end()) BlockHeaders.push_back(b);
    }
}

void Searcher::RebuildGapChain(uint8_t* page, int32_t gapFrom, int32_t gapTo, TsqlTable* pageTable,
                               const std::string& source) {
    const std::vector<GapHeader>& headers = GapChain;
    for (size_t i = 0; i + 1 < headers.size(); ++i) {
        const GapHeader& h = headers[i];
        const GapHeader& n = headers[i + 1];
        if (h.At < gapFrom || n.At >= gapTo) continue;
        // The next header of the same merged block bounds this cell; the
        // last one's cell ran into the bytes the gap gave again.
        if (n.End != h.End || n.Next != h.Next || n.At - h.At < 6) continue;
        bool inside = false;
        for (const auto& w : Written) inside = inside || (h.At < w.second && n.At > w.first);
        if (inside) continue;
        RebuildFreeblock(page, h.At, n.At, pageTable, source);
    }
}

void Searcher::RebuildFreeblock(uint8_t* page, int32_t start, int32_t end, TsqlTable* pageTable,
                                const std::string& source) {
    std::vector<std::pair<int32_t, TsqlTable*>> tables;
    RebuildTables(pageTable, tables);
    if (tables.empty()) return;
    struct Candidate {
        int32_t Db;
        TsqlTable* Table;
        FreedCellFit Fit;
        // A spilled record's whole payload, read from its overflow chain;
        // empty when the chain does not give exactly the payload.
        std::vector<uint8_t> Payload;
    };
    std::vector<Candidate> kept;
    BlockDev* overflowDev = DbDev ? DbDev : SourceDev;
    const int32_t ps = Summary.PageSize > 0 ? Summary.PageSize : DbPageSize;
    // A spilled payload is no longer than the file's pages can hold.
    const int64_t maxPayload =
        overflowDev && ps > 0 && UsableSize > 4 ? MaxLocal() + (overflowDev->DeviceSize() / ps) * (UsableSize - 4) : 0;
    // Where a field's bytes are: on the page, or in the payload read from
    // the overflow chain; null when they cannot be read.
    auto fieldBytes = [page](const Candidate& k, const RebuiltField& f) -> const uint8_t* {
        if (f.Size == 0 || f.Offset + f.Size <= k.Fit.PayloadStart + k.Fit.LocalBytes) return page + f.Offset;
        if (k.Payload.empty()) return nullptr;
        return k.Payload.data() + (f.Offset - k.Fit.PayloadStart);
    };
    std::vector<FreedCellFit> fits;
    // Where any reading of the record at c ends.
    std::vector<int32_t> readEnds;
    std::vector<uint8_t> cell;
    int32_t c = start;
    // A block SQLite merged from neighbours holds several cells: each one
    // behind the first either stands whole (the scan finds it) or lost its
    // start to an earlier block header.
    for (int32_t guard = 0; c + 5 <= end && guard < 256; ++guard) {
        kept.clear();
        int32_t keyLo = 1, keyHi = 9;
        KeyBytesNear(c, keyLo, keyHi);
        readEnds.clear();
        for (const auto& [d, t] : tables) {
            fits.clear();
            const size_t keptBefore = kept.size();
            TsqlTable* table = t;
            // A table whose live records end early (columns added later)
            // takes records of those field counts too.
            for (int32_t fields = t->FewestFields(); fields <= static_cast<int32_t>(t->Columns.size()); ++fields)
                FitFreedCell(page, c, end, fields, MaxLocal(),
                             [this, table](int32_t col, int64_t st, const uint8_t* b, int32_t n) {
                                 return RebuiltFieldPasses(*table, col, st, b, n);
                             },
                             fits, UsableSize, maxPayload);
            for (const FreedCellFit& f : fits) readEnds.push_back(f.End);
            for (FreedCellFit& f : fits) {
                if (f.RowidBytes < keyLo || f.RowidBytes > keyHi || (f.End != end && !CellBeginsAt(page, f.End, end)))
                    continue;
                if (f.LostTypes > 0 && LostFirstTypeInDoubt(page, f, *t, end)) continue;
                // SQLite gives a freed cell's block the fragment of up to
                // three bytes behind it: a first field whose length was
                // chosen so that a text ending in NULs (those bytes) reaches
                // where the record ends is in doubt where another reading,
                // its first serial type lost too, ends that much before.
                if (f.LostTypes > 0 && TextEndsInNul(page, f) &&
                    std::any_of(fits.begin(), fits.end(), [&](const FreedCellFit& g) {
                        return g.LostTypes > 0 && g.End < f.End && g.End >= f.End - 3 && g.RowidBytes >= keyLo &&
                               g.RowidBytes <= keyHi;
                    }))
                    continue;
                if (!f.Spills()) {
                    kept.push_back({d, t, std::move(f), {}});
                    continue;
                }
                // A spilled cell ends with the number of its first overflow
                // page, a page of the file.
                const uint32_t first = Get32(page + f.End - 4);
                if (first < 2 || !PlausiblePage(first)) continue;
                Candidate k{d, t, std::move(f), {}};
                // The chain must give exactly the payload, and its fields
                // pass the column checks; else they stay unknown.
                bool ovf = false;
                const int64_t got = AssembleOverflow(overflowDev, page, c, k.Fit.PayloadLength,
                                                     k.Fit.PayloadBytes + k.Fit.RowidBytes, ovf);
                bool whole = got == k.Fit.PayloadLength && OverflowChainNext == 0;
                const int64_t localEnd = k.Fit.PayloadStart + k.Fit.LocalBytes;
                for (size_t i = 0; i < k.Fit.Fields.size() && whole; ++i) {
                    const RebuiltField& g = k.Fit.Fields[i];
                    if (g.Offset + g.Size <= localEnd) continue;
                    whole = RebuiltFieldPasses(*t, static_cast<int32_t>(i), g.Serial,
                                               OverflowBuffer.data() + (g.Offset - k.Fit.PayloadStart), g.Size);
                }
                if (whole) k.Payload.assign(OverflowBuffer.begin(), OverflowBuffer.begin() + got);
                kept.push_back(std::move(k));
            }
            // Fits that chose a lost first serial type to fill the block
            // are in doubt where the record, its first type whole, may have
            // run past the block: the bytes give no one split.
            if (kept.size() > keptBefore &&
                std::any_of(kept.begin() + static_cast<std::ptrdiff_t>(keptBefore), kept.end(),
                            [](const Candidate& k) { return k.Fit.LostTypes > 0; }) &&
                RunsPastBlockInDoubt(page, c, end, *t, keyLo, keyHi))
                kept.erase(std::remove_if(kept.begin() + static_cast<std::ptrdiff_t>(keptBefore), kept.end(),
                                          [](const Candidate& k) { return k.Fit.LostTypes > 0; }),
                           kept.end());
        }
        if (kept.empty()) return;
        // Bytes that hold a record of the schema table (its type word behind
        // its serial types) read as a row out of step: the block is the
        // schema's.
        {
            int32_t readTo = c;
            std::vector<int32_t> ownFieldsAt;
            for (const Candidate& k : kept) {
                readTo = std::max(readTo, k.Fit.End);
                if (!k.Fit.Fields.empty()) ownFieldsAt.push_back(k.Fit.Fields.front().Offset);
            }
            if (SchemaRecordWordIn(page, ScanLength > 0 ? ScanLength : UsableSize, c, readTo, Utf16Text,
                                   Utf16BigEndian, ownFieldsAt))
                return;
        }
        // A text may hold a NUL, but a rebuild that reads one gives way to
        // one that reads none: the zero bytes of a later block header read
        // as the end of a text.
        if (kept.size() > 1) {
            auto readsNul = [&](const Candidate& k) {
                for (const RebuiltField& f : k.Fit.Fields) {
                    if (f.Serial < 13 || !(f.Serial & 1) || f.Size == 0) continue;
                    const uint8_t* b = fieldBytes(k, f);
                    if (b && HasNulCharacter(b, f.Size, Utf16Text)) return true;
                }
                return false;
            };
            std::vector<uint8_t> nul(kept.size());
            for (size_t i = 0; i < kept.size(); ++i) nul[i] = readsNul(kept[i]);
            if (std::find(nul.begin(), nul.end(), 0) != nul.end()) {
                size_t w = 0;
                for (size_t i = 0; i < kept.size(); ++i) {
                    if (nul[i]) continue;
                    if (w != i) kept[w] = std::move(kept[i]);
                    ++w;
                }
                kept.resize(w);
            }
        }
        // Rebuilds for different tables cannot be told apart.
        for (const Candidate& k : kept)
            if (k.Table != kept.front().Table) return;
        TsqlTable* t = kept.front().Table;
        const int32_t db = kept.front().Db;
        // A first field whose serial type the block header took, of a column
        // that is no rowid alias, has its length from where the block ends
        // alone: where a cell that stands whole began before the block and
        // ends where it ends, the block's bytes are that cell's, and the
        // "record" read in them is out of step with it.
        if (!t->Columns.empty() && !t->Columns.front()->IsRowidAlias()) {
            int32_t lost = 0;
            for (const Candidate& k : kept) lost = std::max(lost, k.Fit.LostTypes);
            if (lost > 0)
                for (int32_t q = std::max(0, start - 24); q < start; ++q)
                    if (StaleCellEnd(page, q, end, false) == end) return;
        }
        // Off the table's own pages a record of a dropped table's shape,
        // or of fewer fields than the table's columns, says so.
        // The record's fields (fewer than the columns when it was written
        // before columns were added: the rest take their defaults).
        size_t columns = 0;
        for (const Candidate& k : kept) columns = std::max(columns, k.Fit.Fields.size());
        std::string label;
        if (pageTable) {
            // On the table's own page: the other tables the record's shape fits.
            RecordHeader shape;
            for (const RebuiltField& f : kept.front().Fit.Fields)
                shape.Tokens.push_back({ClassOfSerial(f.Serial), static_cast<uint8_t>(f.Serial < 12 ? f.Serial : 12 + (f.Serial & 1)),
                                        f.Size});
            shape.FieldCount = static_cast<int32_t>(shape.Tokens.size());
            label = source + PageTableDoubt(pageTable, shape);
        } else {
            // (Another image of a page a live table holds: that table is a rival.)
            std::vector<TsqlTable*> rivals{t};
            if (ImageOfPageOf && ImageOfPageOf != t) rivals.push_back(ImageOfPageOf);
            label = source + TableDoubt(static_cast<int32_t>(columns), rivals);
        }
        // Only what every rebuild agrees on is kept; the rest is NULL.
        std::vector<const RebuiltField*> known(columns, nullptr);
        int32_t values = 0;
        std::vector<const uint8_t*> knownBytes(columns, nullptr);
        for (size_t k = 0; k < columns; ++k) {
            bool same = true;
            for (const Candidate& other : kept) same = same && k < other.Fit.Fields.size();
            if (!same) continue;
            const RebuiltField& f = kept.front().Fit.Fields[k];
            const uint8_t* bytes = fieldBytes(kept.front(), f);
            same = bytes != nullptr;
            for (const Candidate& other : kept) {
                if (!same) break;
                const RebuiltField& g = other.Fit.Fields[k];
                const uint8_t* b = fieldBytes(other, g);
                same = b && g.Serial == f.Serial && std::memcmp(b, bytes, static_cast<size_t>(f.Size)) == 0;
            }
            if (same) {
                known[k] = &f;
                knownBytes[k] = bytes;
                if (f.Serial != 0) ++values;
            }
        }
        // A block header or cell written later among the record's fields
        // took its bytes from there on: the fields that reach it are
        // unknown. (None is looked for among the serial types, which read
        // as block headers too easily.)
        int32_t cut = end, reach = c, contentAt = end;
        for (const Candidate& k : kept) {
            // A spilled cell ends with its first overflow page's number.
            reach = std::max(reach, k.Fit.End - (k.Fit.Spills() ? 4 : 0));
            contentAt = std::min(contentAt, FirstContent(k.Fit));
        }
        cut = LaterWriteFrom(page, contentAt, std::min(reach, cut), true, readEnds);
        if (cut == std::min(reach, end)) cut = end;
        // Nor is a field read from a byte a live structure of the page owns.
        if (const int32_t owned = Owned.FirstOwned(contentAt, std::min(reach, end)); owned < std::min(reach, end))
            cut = std::min(cut, owned);
        if (cut < end) {
            for (size_t k = 0; k < columns; ++k)
                if (known[k] && known[k]->Size > 0 && known[k]->Offset + known[k]->Size > cut) {
                    if (known[k]->Serial != 0) --values;
                    known[k] = nullptr;
                    knownBytes[k] = nullptr;
                }
        }
        // Bytes at the end of the known fields that a later write may have
        // taken, where the page does not prove it: the fields that reach
        // them are named in doubt.
        if (values > 0) {
            int32_t first = end, last = 0;
            for (size_t k = 0; k < columns; ++k)
                if (known[k] && known[k]->Size > 0) {
                    first = std::min(first, known[k]->Offset);
                    last = std::max(last, known[k]->Offset + known[k]->Size);
                }
            if (last > first && last <= std::min(reach, end)) {
                const int32_t from = TailInDoubtFrom(page, first, last);
                std::string names;
                for (size_t k = 0; k < columns && from < last; ++k)
                    if (known[k] && known[k]->Size > 0 && known[k]->Offset + known[k]->Size > from && k < t->Columns.size())
                        names += (names.empty() ? "" : ", ") + t->Columns[k]->SourceName;
                if (!names.empty()) label.insert(source.size(), kFieldDoubtMark + names);
            }
        }
        const int32_t recordEnd = kept.front().Fit.End;
        bool oneEnd = true;
        int32_t lastEnd = recordEnd;
        for (const Candidate& k : kept) {
            oneEnd = oneEnd && k.Fit.End == recordEnd;
            lastEnd = std::max(lastEnd, k.Fit.End);
        }
        // SQLite takes a new cell from the end of a freed block: whole
        // cells that run from inside the rebuilt bytes to the block's end
        // were written over the freed record, which is no longer there.
        // (A cut above already ended the record where such cells begin.)
        if (cut == end && OverwrittenByLaterCells(page, c + 4, lastEnd, c, end, false)) return;
        if (values > 0) {
            // A NULL the record's surviving header gives (every rebuild
            // agreeing) is one it holds; the rest stand for fields lost.
            int32_t lostTypes = 0;
            for (const Candidate& k : kept) lostTypes = std::max(lostTypes, k.Fit.LostTypes);
            RebuiltNullsHeld.assign(columns, 0);
            for (size_t k = lostTypes; k < columns; ++k) RebuiltNullsHeld[k] = known[k] && known[k]->Serial == 0;
            struct Forget {
                std::vector<uint8_t>& held;
                ~Forget() { held.clear(); }
            } forget{RebuiltNullsHeld};
            // The record as it can be known, rebuilt in place: payload
            // length, a rowid of 0 (unknown: its column stays NULL), header
            // and the known fields. It is never longer than the cell it
            // replaces; the page bytes are put back afterwards.
            std::vector<uint8_t> header, content;
            for (size_t k = 0; k < columns; ++k) {
                const int64_t st = known[k] ? known[k]->Serial : 0;
                PutVarint(header, st);
                if (known[k]) content.insert(content.end(), knownBytes[k], knownBytes[k] + known[k]->Size);
            }
            int64_t headerLength = static_cast<int64_t>(header.size()) + 1;
            if (headerLength > 127) ++headerLength;
            cell.clear();
            PutVarint(cell, headerLength + static_cast<int64_t>(content.size()));
            cell.push_back(0);
            PutVarint(cell, headerLength);
            cell.insert(cell.end(), header.begin(), header.end());
            cell.insert(cell.end(), content.begin(), content.end());
            if (c + static_cast<int64_t>(cell.size()) <= recordEnd) {
                struct Saved {
                    uint8_t* at;
                    std::vector<uint8_t> bytes;
                    ~Saved() { std::memcpy(at, bytes.data(), bytes.size()); }
                } saved{page + c, std::vector<uint8_t>(page + c, page + c + cell.size())};
                std::memcpy(page + c, cell.data(), cell.size());
                PartialRecord = true;
                const int64_t before = RowsKept;
                try {
                    bool ovf = false;
                    DoRecAtOfs(SourceDev, page, c, 0, t, db, ovf, "False", label);
                } catch (const std::exception& e) {
                    Log::Exception("Partial Records " + std::to_string(CurrentOffset) + "  " + std::to_string(c), e);
                }
                PartialRecord = false;
                // (Bytes past a cut are a later write's: a cell may stand whole there.)
                if (RowsKept != before) Written.emplace_back(c, std::min(cut, recordEnd));
            } else {
                // Longer than its cell (the rest came from the overflow
                // pages): the row writer reads the record, header and
                // known fields, from the overflow buffer.
                const int64_t payload = headerLength + static_cast<int64_t>(content.size());
                if (OverflowBuffer.size() < static_cast<size_t>(payload)) OverflowBuffer.resize(static_cast<size_t>(payload));
                uint8_t* to = OverflowBuffer.data();
                int64_t n = headerLength;
                EncodeVarint(n, to);
                std::memcpy(to + n, header.data(), header.size());
                std::memcpy(to + n + header.size(), content.data(), content.size());
                ParseRecordHeader(to, to + payload, payload, Limits(), Cell.Header);
                if (Cell.Header.Accepted() && Cell.Header.HeaderLength == headerLength &&
                    Cell.Header.ContentLength == static_cast<int64_t>(content.size())) {
                    Cell.PayloadLength = payload;
                    Cell.ContentLength = Cell.Header.ContentLength;
                    Cell.Rowid = 0;
                    PartialRecord = true;
                    OverflowAssembled = payload;
                    // The rest came from freed overflow pages.
                    TailInDoubt = !ReadingCopy;
                    PageLimit = PageBytes;
                    const int64_t before = RowsKept;
                    try {
                        Populate(page, c, payload, headerLength, c, t, Dbs[static_cast<size_t>(db)], 0, "False", label,
                                 recordEnd - c);
                    } catch (const std::exception& e) {
                        Log::Exception("Partial Records " + std::to_string(CurrentOffset) + "  " + std::to_string(c), e);
                    }
                    PartialRecord = false;
                    OverflowAssembled = 0;
                    TailInDoubt = false;
                    if (RowsKept != before) Written.emplace_back(c, recordEnd);
                }
            }
        }
        if (!oneEnd || recordEnd >= end) return;
        // The next cell of a merged block: whole ones are the scan's.
        c = recordEnd;
        while (c + 5 <= end && CellFitsRun(page, c, end, Limits())) {
            const int64_t P = Cell.PayloadLength;
            c += Cell.VarintBytes + static_cast<int32_t>(P > UsableSize - 35 ? LocalPayloadSize(UsableSize, P) + 4 : P);
        }
        // One that lost its start lost it to the header of the block it was
        // freed as, before a neighbour merged with it: a next block past it
        // (or none) and a size on the page. Other bytes there begin a cell
        // a later write cut off at the block's end, whose own key and
        // record header stand: no freed record is read out of them.
        if (c + 5 <= end) {
            const int32_t U = ScanLength > 0 ? ScanLength : UsableSize;
            const int32_t next = Get16(page + c), size = Get16(page + c + 2);
            if (size < 4 || c + size > U || (next != 0 && (next - ScanAdjust <= c || next - ScanAdjust >= U))) return;
        }
    }
}

}  // namespace vt
