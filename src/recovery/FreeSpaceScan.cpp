// The free-space scan: records in the bytes of a page that no cell, page
// header or cell pointer occupies. Whole cells that still stand there are
// offered to every table that takes their header; the cells SQLite freed
// into a leaf page's freeblock chain are rebuilt by exact fit first
// (FreeblockRebuild.cpp).
#include <cstring>

#include "platform/Log.h"
#include "platform/UiHost.h"
#include "recovery/LiveRowCopies.h"
#include "recovery/Mydb.h"
#include "recovery/Mysearcher.h"
#include "recovery/Mytables.h"
#include "recovery/RecordMatcher.h"
#include "recovery/SchemaRecordBytes.h"

namespace vt {

namespace {

// The cell at page[p] with every field whose content bytes reach `lostFrom`
// or beyond stored as NULL (fields without content bytes keep their serial
// type), its rowid kept: the record as far as it can be known when later
// writes took its bytes from lostFrom on. False when it does not parse.
bool CellWithFieldsLost(const uint8_t* page, int32_t p, int32_t lostFrom, std::vector<uint8_t>& out) {
    const uint8_t* end = page + lostFrom;
    int32_t n = 0, m = 0, hn = 0;
    DecodeVarint(page + p, end, n);
    if (n == 0) return false;
    DecodeVarint(page + p + n, end, m);
    if (m == 0) return false;
    const uint8_t* hp = page + p + n + m;
    const int64_t hl = DecodeVarint(hp, end, hn);
    if (hn == 0 || hl < 2 || hp + hl > end) return false;
    auto put = [](std::vector<uint8_t>& v, int64_t value) {
        uint8_t bytes[9];
        int64_t k = value;
        EncodeVarint(k, bytes);
        v.insert(v.end(), bytes, bytes + k);
    };
    std::vector<uint8_t> serials, content;
    int64_t at = (hp - page) + hl;
    for (const uint8_t* q = hp + hn; q < hp + hl;) {
        int32_t k = 0;
        const int64_t st = DecodeVarint(q, hp + hl, k);
        if (k == 0 || st < 0 || st == 10 || st == 11) return false;
        static const int8_t sizes[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
        const int64_t size = st < 10 ? sizes[st] : (st - 12) / 2;
        if (size > 0 && at + size > lostFrom) {
            put(serials, 0);
            at = static_cast<int64_t>(lostFrom) + 1;  // every later field is lost too
        } else {
            put(serials, st);
            content.insert(content.end(), page + at, page + at + size);
            at += size;
        }
        q += k;
    }
    int64_t headerLength = static_cast<int64_t>(serials.size()) + 1;
    if (headerLength > 127) ++headerLength;
    out.clear();
    put(out, headerLength + static_cast<int64_t>(content.size()));
    out.insert(out.end(), page + p + n, page + p + n + m);
    put(out, headerLength);
    out.insert(out.end(), serials.begin(), serials.end());
    out.insert(out.end(), content.begin(), content.end());
    return static_cast<int64_t>(out.size()) <= at - p;
}

}  // namespace

bool Searcher::CellFitsRun(const uint8_t* page, int32_t p, int32_t runEnd, const HeaderLimits& limits) {
    // Cheap tests first: most positions of free space are no cell start.
    const uint8_t* end = page + runEnd;
    int32_t n = 0, m = 0;
    const int64_t raw = DecodeVarint(page + p, end, n);
    if (n == 0) return false;
    const int64_t P = static_cast<int32_t>(static_cast<uint32_t>(raw));
    if (P <= 1) return false;
    // A deleted cell lies wholly in its free run; only the overflow part of
    // its payload may leave the page.
    const int64_t local = P > UsableSize - 35 ? LocalPayloadSize(UsableSize, P) + 4 : P;
    DecodeVarint(page + p + n, end, m);
    if (m == 0 || p + n + m + local > runEnd) return false;
    // SQLite writes no varint with a leading empty group (0x80): such a
    // "cell" begins a byte before a real one.
    if ((page[p] == 0x80 && n < 9) || (page[p + n] == 0x80 && m < 9)) return false;
    // The record header: its serial types must declare exactly the content
    // that follows it, which a walk without tokens tells for most junk.
    const uint8_t* hp = page + p + n + m;
    int32_t hn = 0;
    const int64_t hl = DecodeVarint(hp, end, hn);
    if (hn == 0 || hl < 2 || hl > limits.MaxHeaderLength || hl > P || hp + hl > end) return false;
    const int64_t content = P - hl;
    int64_t sum = 0;
    for (const uint8_t* q = hp + hn; q < hp + hl;) {
        int32_t k = 0;
        const int64_t st = *q < 0x80 ? (k = 1, *q) : DecodeVarint(q, hp + hl, k);
        if (k == 0 || st == 10 || st == 11 || st < 0) return false;
        static const int8_t sizes[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
        const int64_t size = st < 10 ? sizes[st] : (st - 12) / 2;
        if (size > content - sum) return false;  // compared, never summed past content
        sum += size;
        q += k;
    }
    if (sum != content) return false;
    if (ParseCell(page, runEnd, p, limits, Cell) <= 0 || !Cell.Header.Accepted()) return false;
    return Cell.PayloadLength - Cell.Header.HeaderLength == Cell.ContentLength;
}

int32_t Searcher::FindStaleCellEnd(const uint8_t* page, int32_t p, int32_t runEnd, bool interior) {
    if (p < 0 || p >= runEnd) return -1;
    if (interior) {
        if (runEnd - p < 5) return -1;
        const int64_t child = (static_cast<int64_t>(page[p]) << 24) | (page[p + 1] << 16) | (page[p + 2] << 8) | page[p + 3];
        if (child < 2 || !PlausiblePage(child)) return -1;
        int32_t n = 0;
        DecodeVarint(page + p + 4, page + runEnd, n);
        return n == 0 ? -1 : p + 4 + n;
    }
    if (runEnd - p < 5) return -1;
    // The searches of a page ask about the same bytes again and again:
    // what no run fits is kept (what fits no run fits no shorter one).
    const bool kept = KeepsAnswers(p);
    bool fits = false;
    if (!(kept && runEnd <= KnownTo(NoFit, p))) {
        fits = CellFitsRun(page, p, runEnd, Limits());
        if (!fits && kept) Known(NoFit, p, runEnd);
    }
    // A record of NULLs and constants only (no content bytes) is a cell
    // too, though it holds nothing to write.
    if (!fits) {
        // Cheap test first: a payload that is all header, one byte long
        // each, of serial types without content.
        const uint8_t P = page[p];
        int32_t m = 0;
        if (P >= 2 && P < 0x80) DecodeVarint(page + p + 1, page + runEnd, m);
        bool none = m == 0 || p + 1 + m + P > runEnd || page[p + 1 + m] != P;
        for (int32_t i = 1; i < P && !none; ++i) {
            const uint8_t st = page[p + 1 + m + i];
            none = st != 0 && st != 8 && st != 9;
        }
        if (none || ParseCell(page, runEnd, p, Limits(), Cell) != 0 || !Cell.Header.Accepted()) {
            if (kept) Known(NoCell, p, runEnd);
            return -1;
        }
    }
    // A cell the page took later is one of its table's, with a key as long
    // as those of the cells it lists.
    int32_t n = 0;
    DecodeVarint(page + p, page + runEnd, n);
    const int32_t rowidBytes = Cell.VarintBytes - n;
    bool taken = rowidBytes >= RowidBytesMin && rowidBytes <= RowidBytesMax;
    if (taken && ScanTable) {
        taken = TableAcceptsHeader(*ScanTable, Cell.Header) >= 0;
    } else if (taken) {
        taken = false;
        for (size_t d = 0; d < Dbs.size() && !taken; ++d) {
            int32_t match = 0, start = 0;
            taken = Dbs[d] && MatchRecordToTable(*Dbs[d], Cell.Header, match, start) != nullptr;
        }
    }
    if (!taken) {
        if (kept) Known(NoCell, p, runEnd);
        return -1;
    }
    const int64_t P = Cell.PayloadLength;
    return p + Cell.VarintBytes + static_cast<int32_t>(P > UsableSize - 35 ? LocalPayloadSize(UsableSize, P) + 4 : P);
}

int32_t Searcher::IndexCellEnd(const uint8_t* page, int32_t q, int32_t runEnd) const {
    const uint8_t* end = page + runEnd;
    int32_t n = 0, hn = 0;
    const int64_t P = DecodeVarint(page + q, end, n);
    if (n == 0 || P < 3 || P > MaxLocalIndexPayload(UsableSize) || q + n + P > runEnd) return -1;
    const uint8_t* hp = page + q + n;
    const int64_t hl = DecodeVarint(hp, end, hn);
    if (hn == 0 || hl < hn + 2 || hl > P) return -1;
    int64_t sum = 0, last = -1;
    int32_t fields = 0;
    for (const uint8_t* at = hp + hn; at < hp + hl;) {
        int32_t k = 0;
        const int64_t st = DecodeVarint(at, hp + hl, k);
        if (k == 0 || st < 0 || st == 10 || st == 11) return -1;
        static const int8_t sizes[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
        const int64_t size = st < 10 ? sizes[st] : (st - 12) / 2;
        if (size > P - sum) return -1;  // compared, never summed past the payload
        sum += size;
        last = st;
        ++fields;
        at += k;
    }
    // Key columns and the rowid, an integer, last.
    if (fields < 2 || !((last >= 1 && last <= 6) || last == 8 || last == 9) || sum != P - hl) return -1;
    return q + n + static_cast<int32_t>(P);
}

bool Searcher::CellsRunTo(const uint8_t* page, int32_t from, int32_t to, bool interior) {
    while (from < to) {
        // A later block header ends the cells written after the bytes
        // they cover as well as the page's structure does.
        if (!interior && LaterHeaderAt(page, from, false)) return true;
        const int32_t next = StaleCellEnd(page, from, to, interior);
        if (next <= from) return false;
        from = next;
    }
    return from == to;
}

bool Searcher::OverwrittenByLaterCells(const uint8_t* page, int32_t firstAt, int32_t to, int32_t pastEnd,
                                       int32_t runEnd, bool interior) {
    for (int32_t x = firstAt; x < to; ++x) {
        const int32_t y = StaleCellEnd(page, x, runEnd, interior);
        if (y > pastEnd && y > x && CellsRunTo(page, y, runEnd, interior)) return true;
    }
    return false;
}

void Searcher::FreeSpaceScan(const std::string& source, int32_t pageLength, TsqlTable* pageTable) {
    if (!ByteMap || Dbs.empty()) return;
    // Records found in free space are carving candidates wherever they lie,
    // live pages included: the carving limits and every check of the row
    // writer apply, and they are never live.
    struct Restore {
        Searcher& s;
        bool live;
        ~Restore() {
            s.LiveRecords = live;
            s.FreeSpaceMode = false;
            s.FreeSpaceScanning = false;
            s.PartialRecord = false;
        }
    } restore{*this, LiveRecords};
    LiveRecords = false;
    FreeSpaceMode = true;
    ByteMap->Freeze();
    uint8_t* page = PageBuffer.data();
    const int32_t U = std::min(pageLength, ByteMap->Positions);
    if (U < 12) return;
    const std::string recovered = source + "-Recovered";
    const std::string partialSource = source + "-Partial";
    BlockDev* overflowDev = DbDev ? DbDev : SourceDev;
    const HeaderLimits limits = Limits();
    const int32_t adjust = CurrentOffset == 100 && !JournalSource && !WalSource ? 100 : 0;
    const bool leaf = page[0] == 13;
    const bool interiorPage = page[0] == 5;
    const bool indexPage = page[0] == 10 || page[0] == 2;
    ScanTable = pageTable;
    ScanAdjust = adjust;
    ScanLength = U;
    ForgetAnswers();  // a new page
    FreeSpaceScanning = true;
    // The database whose model holds the page's table.
    int32_t pageDb = -1;
    for (size_t d = 0; pageTable && d < Dbs.size() && pageDb < 0; ++d)
        if (Dbs[d] && std::find(Dbs[d]->Tables.begin(), Dbs[d]->Tables.end(), pageTable) != Dbs[d]->Tables.end())
            pageDb = static_cast<int32_t>(d);
    Written.clear();
    BlockHeaders.clear();
    // The freeblock chain of a leaf page: each block begins with the cell
    // SQLite freed there, whose first four bytes the block header took.
    FreeblockStarts.clear();
    FreeblockEnds.clear();
    if (leaf) {
        uint32_t block = Get16(page + 1);
        while (block != 0 && FreeblockStarts.size() < 4096) {
            const int64_t at = static_cast<int64_t>(block) - adjust;
            if (at < 8 || at + 4 > U) break;
            const int64_t end = at + Get16(page + at + 2);
            if (end > U) break;
            FreeblockStarts.push_back(static_cast<int32_t>(at));
            FreeblockEnds.push_back(static_cast<int32_t>(end));
            const uint32_t next = Get16(page + at);
            if (next != 0 && next <= block) break;
            block = next;
        }
    }
    // What the live structures of a page of the file's live b-trees own
    // now: the page header, the cell pointer array and the listed cells
    // the map holds, and the header of each block of the chain.
    Owned.Clear();
    if (!JournalSource && !WalSource && (pageTable || IsOwnedPage(PageNumber))) {
        for (int32_t a = ByteMap->IsSet(0) ? 0 : ByteMap->NextSet(0); a >= 0 && a < U;) {
            int32_t b = ByteMap->NextClear(a);
            if (b < 0 || b > U) b = U;
            Owned.Add(a, b);
            if (b >= U) break;
            a = ByteMap->NextSet(b);
        }
        for (int32_t b : FreeblockStarts) Owned.Add(b, b + 4);
        Owned.Seal();
    }
    RowidBytesMin = 1;
    RowidBytesMax = 9;
    CellKeyBytes.clear();
    if (leaf) {
        const int32_t cells = Get16(page + 3);
        int32_t lo = 10, hi = 0;
        for (int32_t j = 0; j < cells && 8 + 2 * j + 2 <= U; ++j) {
            const int32_t ptr = Get16(page + 8 + 2 * j) - adjust;
            if (ptr < 8 || ptr >= U) continue;
            int32_t n = 0, m = 0;
            DecodeVarint(page + ptr, page + U, n);
            if (n == 0) continue;
            DecodeVarint(page + ptr + n, page + U, m);
            if (m == 0) continue;
            lo = std::min(lo, m);
            hi = std::max(hi, m);
            CellKeyBytes.emplace_back(ptr, m);
        }
        if (hi > 0) {
            RowidBytesMin = lo;
            RowidBytesMax = hi;
        }
        std::sort(CellKeyBytes.begin(), CellKeyBytes.end());
    }
    MarkBlockStarts(U);
    // The cell pointers a b-tree page had before cells left it stay behind
    // the live array: two-byte offsets into the page, no record, block
    // header or cell boundary. Known before any freed cell is rebuilt.
    int32_t staleFrom = 0, staleTo = 0;
    if (page[0] == 13 || page[0] == 5 || page[0] == 10 || page[0] == 2) {
        const int32_t header = page[0] == 13 || page[0] == 10 ? 8 : 12;
        staleFrom = staleTo = header + 2 * Get16(page + 3);
        // The array never reached the cells it pointed to.
        int32_t lowest = U;
        while (staleTo + 2 <= std::min(U, lowest)) {
            const int32_t v = Get16(page + staleTo) - adjust;
            if (v < staleFrom || v >= U) break;
            lowest = std::min(lowest, v);
            staleTo += 2;
        }
    }
    // On an interior page, the interior cells the stale pointers still
    // name: a child page number whose first byte is 0 (a leaf cell's
    // payload length never is) and a key. Written when the page became
    // interior, or later, they are newer than any leaf cell left there.
    std::vector<int32_t> staleInteriorCells;
    if (interiorPage) {
        for (int32_t a = staleFrom; a + 2 <= staleTo; a += 2) {
            const int32_t v = Get16(page + a) - adjust;
            if (v < 8 || v + 5 > U || page[v] != 0) continue;
            const int64_t child = (page[v + 1] << 16) | (page[v + 2] << 8) | page[v + 3];
            int32_t n = 0;
            DecodeVarint(page + v + 4, page + U, n);
            if (child >= 2 && n > 0) staleInteriorCells.push_back(v);
        }
        std::sort(staleInteriorCells.begin(), staleInteriorCells.end());
    }
    // Cells freed one after another into the unallocated gap (the free run
    // that ends where the content area begins) leave headers naming one
    // end and one next block: the records their bytes lie in end there.
    GapChain.clear();
    if (leaf) {
        const int32_t top = (Get16(page + 5) ? Get16(page + 5) : 65536) - adjust;
        for (int32_t from = 0;;) {
            const int32_t runStart = ByteMap->NextClear(from);
            if (runStart < 1 || runStart >= top) break;
            int32_t runEnd = ByteMap->NextSet(runStart);
            if (runEnd == -1 || runEnd > U) runEnd = U;
            if (runEnd >= top) {
                FindGapChain(page, runStart, runEnd, staleFrom, staleTo);
                break;
            }
            if (runEnd >= U) break;
            from = runEnd;
        }
    }
    if (RecoveryMode && TryPartialRecords && leaf) {
        const std::string partial = source + "-Partial";
        for (size_t i = 0; i < FreeblockStarts.size(); ++i)
            RebuildFreeblock(page, FreeblockStarts[i], FreeblockEnds[i], pageTable, partial);
    }
    // Cells freed before the page was rebuilt, or before a neighbour merged
    // with them, keep the block header SQLite wrote into them: a next-block offset (0 or past
    // the block) and the block's size, which the rebuild must fill exactly.
    if (RecoveryMode && TryPartialRecords && leaf) {
        const std::string partial = source + "-Partial";
        int32_t from = 0;
        for (;;) {
            const int32_t runStart = ByteMap->NextClear(from);
            if (runStart < 1) break;
            int32_t runEnd = ByteMap->NextSet(runStart);
            if (runEnd == -1 || runEnd > U) runEnd = U;
            // (The unallocated gap, which ends where the content area begins.)
            if (const int32_t top = (Get16(page + 5) ? Get16(page + 5) : 65536) - adjust; runStart < top && runEnd >= top)
                RebuildGapChain(page, runStart, runEnd, pageTable, partial);
            // A block header: a size within the run, a next block past it.
            auto headerAt = [&](int32_t q) {
                if (q < runStart || q + 9 > runEnd || (q < staleTo && q + 4 > staleFrom)) return false;
                const int32_t size = Get16(page + q + 2), next = Get16(page + q);
                return size >= 6 && q + size <= runEnd &&
                       (next == 0 || (next - adjust >= q + size && next - adjust < U)) && !TextNotHeaderAt(page, q);
            };
            // How well a header's next block is known: one of the chain
            // (2), bytes that still read as a block header or the chain's
            // end (1), neither (0).
            auto nextKnown = [&](int32_t q) {
                const int32_t next = Get16(page + q) - adjust;
                if (next == -adjust) return 1;
                if (std::find(FreeblockStarts.begin(), FreeblockStarts.end(), next) != FreeblockStarts.end()) return 2;
                if (next < 0 || next + 4 > U) return 0;
                const int32_t size = Get16(page + next + 2), after = Get16(page + next);
                return size >= 4 && next + size <= U && (after == 0 || after - adjust >= next + size) ? 1 : 0;
            };
            // Cells the page could hold that stand whole in the run: their
            // varints and serial types, which declare exactly the bytes
            // that follow, are theirs, no block header. Their field bytes
            // prove less: a header there is rebuilt behind when its block
            // fits exactly, and the cell keeps the fields before it.
            int32_t coveredTo = 0;
            for (int32_t p = runStart; p + 9 <= runEnd; ++p) {
                const bool covered = p < coveredTo;
                if (StaleCellEnd(page, p, runEnd, false) > p)
                    coveredTo = std::max(coveredTo, p + Cell.VarintBytes + static_cast<int32_t>(Cell.Header.HeaderLength));
                if (covered || !headerAt(p)) continue;
                if (std::find(FreeblockStarts.begin(), FreeblockStarts.end(), p) != FreeblockStarts.end()) continue;
                // Block headers do not overlap: one that shares bytes with
                // a header whose next block is better known gives way to it.
                const int32_t known = nextKnown(p);
                bool yields = false;
                for (int32_t q = p - 3; q <= p + 3 && !yields; ++q)
                    yields = q != p && headerAt(q) && nextKnown(q) > known;
                if (yields) continue;
                bool inside = false;
                for (const auto& w : Written) inside = inside || (p >= w.first && p < w.second);
                if (inside) continue;
                // The block stops at an old cell it would run over: a
                // cell that stands whole in the run from inside it.
                int32_t blockEnd = p + Get16(page + p + 2);
                for (int32_t x = p + 5; x + 5 <= blockEnd; ++x)
                    if (StaleCellEnd(page, x, runEnd, false) > x) {
                        blockEnd = x;
                        break;
                    }
                const int64_t before = RowsAdded;
                RebuildFreeblock(page, p, blockEnd, pageTable, partial);
                if (RowsAdded != before) BlockHeaders.push_back(p);
            }
            if (runEnd >= U) break;
            from = runEnd;
        }
    }
    // Where a cell may end: a live cell or the page's end, a freeblock's
    // start or end, a rebuilt record's start or end.
    auto boundary = [&](int64_t at, int32_t runEnd) {
        if (at == runEnd || at == U) return true;
        for (size_t i = 0; i < FreeblockStarts.size(); ++i)
            if (at == FreeblockStarts[i] || at == FreeblockEnds[i]) return true;
        for (const auto& w : Written)
            if (at == w.first || at == w.second) return true;
        return false;
    };
    auto insideWritten = [&](int64_t from, int64_t to) {
        for (const auto& w : Written)
            if (from >= w.first && to <= w.second) return true;
        return false;
    };
    // An old block header that the page's later state proves: its next
    // block is one of the chain and its block ends where a run, cell or
    // block begins. Stray bytes seldom name both.
    auto oldHeaderProven = [&](int32_t q, int32_t runEnd) {
        const int32_t raw = Get16(page + q), size = Get16(page + q + 2);
        if (size < 4 || q + size > U) return false;
        // A block SQLite zeroed behind its header when it freed it (secure
        // delete): the last of the chain (next 0) or one whose next block
        // is the chain's, with nothing but zeros after the header as far as
        // the free bytes go (cells written later may stand on its end).
        const int32_t zeroedTo = std::min(q + size, runEnd);
        if (zeroedTo - (q + 4) >= 8 &&
            (raw == 0 || (raw - adjust >= q + size &&
                          std::find(FreeblockStarts.begin(), FreeblockStarts.end(), raw - adjust) !=
                              FreeblockStarts.end()))) {
            bool zeros = true;
            for (int32_t i = q + 4; zeros && i < zeroedTo; ++i) zeros = page[i] == 0;
            if (zeros) return true;
        }
        // An interior page keeps no chain of its life as a leaf: a block
        // header written then whose block ends exactly where the page's
        // cells begin now, naming no next block or one past it on the page.
        // (On pages of 8 KiB or less a size is exact: stray bytes seldom
        // name that end, and text bytes name none on the page.)
        if (interiorPage && U <= 8192 && q + size == runEnd && runEnd < U &&
            (raw == 0 || (raw - adjust >= q + size && raw - adjust < U)))
            return true;
        if (raw == 0) return false;
        const int32_t next = raw - adjust;
        if (next < q + size || std::find(FreeblockStarts.begin(), FreeblockStarts.end(), next) == FreeblockStarts.end())
            return false;
        if (boundary(q + size, runEnd)) return true;
        for (const auto& k : CellKeyBytes)
            if (k.first == q + size) return true;
        return false;
    };
    // An index page keeps index cells in its free space too: freed ones
    // whose start survived, ones a split or a rebuild of the page left
    // behind. Their bytes are index records, no table's. A page of no
    // b-tree type (one freed, its type byte gone) says nothing of what it
    // held: there index cells count only where two or more run back to
    // back, which a table's cells do not.
    const bool untypedPage = !leaf && !interiorPage && !indexPage;
    std::vector<std::pair<int32_t, int32_t>> indexCells;
    if (indexPage || untypedPage) {
        for (int32_t from = 0;;) {
            const int32_t runStart = ByteMap->NextClear(from);
            if (runStart < 1) break;
            int32_t runEnd = ByteMap->NextSet(runStart);
            if (runEnd == -1 || runEnd > U) runEnd = U;
            const size_t runFirst = indexCells.size();
            for (int32_t q = runStart; q + 4 <= runEnd;) {
                const int32_t e = IndexCellEnd(page, q, runEnd);
                if (e > q) {
                    indexCells.emplace_back(q, e);
                    q = e;
                } else {
                    ++q;
                }
            }
            if (untypedPage) {
                std::vector<std::pair<int32_t, int32_t>> chained;
                for (size_t i = runFirst; i < indexCells.size(); ++i) {
                    const bool after = i > runFirst && indexCells[i - 1].second == indexCells[i].first;
                    const bool before = i + 1 < indexCells.size() && indexCells[i].second == indexCells[i + 1].first;
                    if (after || before) chained.push_back(indexCells[i]);
                }
                indexCells.resize(runFirst);
                indexCells.insert(indexCells.end(), chained.begin(), chained.end());
            }
            if (runEnd >= U) break;
            from = runEnd;
        }
    }
    int32_t position = 0;
    int32_t tried = 0;
    do {
        const int32_t runStart = ByteMap->NextClear(position);
        if (runStart < 1) break;
        int32_t runEnd = ByteMap->NextSet(runStart);
        if (runEnd == -1 || runEnd > U) runEnd = U;
        if (runEnd - runStart > 10) {
            for (int32_t p = runStart; p < runEnd - 10; ++p) {
                if (p + 8 <= pageLength) {
                    uint64_t w;
                    std::memcpy(&w, page + p, 8);
                    if (w == 0) {
                        p += 7;
                        continue;
                    }
                }
                if ((++tried & 63) == 0 && !Handed) PumpEvents();
                PartialRecord = false;
                // (Where the searches before found that no cell fits, none is parsed again.)
                if (KnownNoFit(p, runEnd) || !CellFitsRun(page, p, runEnd, limits)) continue;
                const RecordHeader header = Cell.Header;
                const int32_t contentAt = p + Cell.VarintBytes + static_cast<int32_t>(Cell.Header.HeaderLength);
                const int64_t P = Cell.PayloadLength;
                const int64_t cellEnd =
                    p + Cell.VarintBytes + (P > UsableSize - 35 ? LocalPayloadSize(UsableSize, P) + 4 : P);
                // No record lies wholly inside one written from this free
                // space (its bytes are that record's fields) or begins
                // among the stale cell pointers.
                if (insideWritten(p, cellEnd)) continue;
                if (p >= staleFrom && p < staleTo) continue;
                // Nor one whose record begins inside an index cell the
                // index page keeps in its free space.
                if (indexPage || untypedPage) {
                    const int32_t record = p + Cell.VarintBytes;
                    bool inIndexCell = false;
                    for (const auto& c : indexCells) inIndexCell = inIndexCell || (record >= c.first && record < c.second);
                    if (inIndexCell) continue;
                }
                // A record equal, byte for byte, to a live cell is a copy of
                // that row: it goes to that row's table, whatever other
                // table's shape it fits.
                if (const int32_t copy = LiveCopyAt(page, p); copy >= 0) {
                    TsqlTable* t = Ties->Tables[static_cast<size_t>(copy)];
                    const int64_t before = RowsAdded, kept = RowsKept;
                    bool ovf = false;
                    ReadingCopy = true;
                    CopyRefused = false;
                    try {
                        DoRecAtOfs(overflowDev, page, p, t->ColumnCount, t, Ties->TableDbs[static_cast<size_t>(copy)],
                                   ovf, "False", LiveRowCopySource);
                    } catch (const std::exception& e) {
                        Log::Exception("DoRecAtOfs gtofs=" + std::to_string(CurrentOffset) + "  ofs=" + std::to_string(p), e);
                    }
                    ReadingCopy = false;
                    if (RowsAdded != before) {
                        if (RowsKept != kept) Written.emplace_back(p, static_cast<int32_t>(cellEnd));
                        continue;
                    }
                    CellFitsRun(page, p, runEnd, limits);
                }
                // A block header inside a whole cell (of the chain, an old
                // one a record was rebuilt behind, or an old one whose next
                // block is the chain's and whose block ends where a cell or
                // block begins) was written after the cell was freed: the
                // bytes from it on are no longer the cell's own. A header
                // among the record's serial types leaves no record; one among
                // its fields leaves the fields before it, the rest NULL.
                int32_t lostFrom = static_cast<int32_t>(cellEnd);
                for (int32_t b : FreeblockStarts)
                    if (b > p && b < lostFrom) lostFrom = b;
                for (int32_t b : BlockHeaders)
                    if (b > p && b < lostFrom) lostFrom = b;
                for (int32_t q = p + 1; q < lostFrom && q + 4 <= U; ++q)
                    if (oldHeaderProven(q, runEnd)) lostFrom = q;
                // A cell that begins among the record's fields and still
                // stands, cut off or not, was written after it.
                // (Not the first overflow page's number a spilled cell ends with.)
                // On an interior page too: a leaf cell there is of the page's
                // life as a leaf, and one that begins among a stale leaf
                // record's fields was written after it.
                if (leaf || interiorPage) {
                    const int32_t to = P > UsableSize - 35 ? std::min<int32_t>(lostFrom, static_cast<int32_t>(cellEnd) - 4)
                                                           : lostFrom;
                    int32_t payloadBytes = 0;
                    DecodeVarint(page + p, page + U, payloadBytes);
                    const int32_t later =
                        LaterWriteFrom(page, contentAt, to, false, {static_cast<int32_t>(cellEnd)}, p + payloadBytes);
                    if (later < to) lostFrom = later;
                }
                for (int32_t c : staleInteriorCells)
                    if (c > p && c < lostFrom) {
                        lostFrom = c;
                        break;
                    }
                if (lostFrom < contentAt || (lostFrom < cellEnd && P > UsableSize - 35)) continue;
                // Nor one whose fields hold a schema record read out of step.
                if (SchemaRecordWordIn(page, U, p, std::min<int32_t>(lostFrom, static_cast<int32_t>(cellEnd)), Utf16Text,
                                       Utf16BigEndian, {contentAt}))
                    continue;
                // Nor one whose end lies under cells written later: cells
                // back to back from inside it, past its end, to where the
                // page's structure begins (stale interior cells below an
                // interior page's content, a cell put at the end of a freed
                // block). On an interior page those cells are its own and
                // any leaf cell there is older.
                if (OverwrittenByLaterCells(page, p + 1, static_cast<int32_t>(cellEnd),
                                            interiorPage ? p : static_cast<int32_t>(cellEnd), runEnd, interiorPage)) {
                    PartialRecord = false;
                    continue;
                }
                // A table of few columns takes a record only where a cell
                // ends: its short records are too easily read out of stray bytes.
                auto endsAtCell = [&](int64_t at) {
                    if (boundary(at, runEnd)) return true;
                    return at < runEnd && !KnownNoFit(static_cast<int32_t>(at), runEnd) &&
                           CellFitsRun(page, static_cast<int32_t>(at), runEnd, limits);
                };
                const bool ends = endsAtCell(cellEnd);
                // Two cells one byte apart are not both cells: where the one
                // a byte on ends where a cell or block begins and this one
                // does not, this one took the byte before a cell (the last of
                // the cell in front) for its payload length.
                if (!ends && p + 1 < runEnd && !KnownNoFit(p + 1, runEnd) && CellFitsRun(page, p + 1, runEnd, limits)) {
                    const int64_t P1 = Cell.PayloadLength;
                    const int64_t nextEnd =
                        p + 1 + Cell.VarintBytes + (P1 > UsableSize - 35 ? LocalPayloadSize(UsableSize, P1) + 4 : P1);
                    if (endsAtCell(nextEnd)) continue;
                }
                // Bytes at the record's end that a later write may have taken
                // where the page does not prove it: the fields that reach
                // them are named in doubt.
                const int32_t tailDoubtFrom = lostFrom == cellEnd && P <= UsableSize - 35 && contentAt < cellEnd
                                                  ? TailInDoubtFrom(page, contentAt, static_cast<int32_t>(cellEnd))
                                                  : static_cast<int32_t>(cellEnd);
                auto fieldDoubt = [&](const TsqlTable* t) {
                    std::string names;
                    int64_t at = contentAt;
                    for (size_t k = 0; k < header.Tokens.size() && tailDoubtFrom < cellEnd; ++k) {
                        at += header.Tokens[k].Size;
                        if (header.Tokens[k].Size > 0 && at > tailDoubtFrom && k < t->Columns.size())
                            names += (names.empty() ? "" : ", ") + t->Columns[k]->SourceName;
                    }
                    return names.empty() ? names : kFieldDoubtMark + names;
                };
                CellFitsRun(page, p, runEnd, limits);  // this cell again, after the cells asked about
                struct Saved {
                    uint8_t* at = nullptr;
                    std::vector<uint8_t> bytes;
                    ~Saved() {
                        if (at) std::memcpy(at, bytes.data(), bytes.size());
                    }
                } saved;
                bool fieldsLost = false;
                if (lostFrom < cellEnd) {
                    std::vector<uint8_t> cell;
                    if (!CellWithFieldsLost(page, p, lostFrom, cell)) continue;
                    saved.at = page + p;
                    saved.bytes.assign(page + p, page + p + cell.size());
                    std::memcpy(page + p, cell.data(), cell.size());
                    // The tables are those the intact serial types name.
                    if (!CellFitsRun(page, p, runEnd, limits)) continue;
                    fieldsLost = true;
                }
                // (Only rows the writer does not refuse claim the record's
                // bytes: a cell that stands whole inside a refused one is offered.)
                const int64_t before = RowsAdded, kept = RowsKept;
                std::string doubt;
                auto offer = [&](TsqlTable* t, int32_t match, size_t d) {
                    if (!ends && t->Columns.size() <= 3) return;
                    bool ovf = false;
                    // (The NULLs of the fields lost stand for values not known.)
                    NullsUnknown = fieldsLost;
                    struct Reset {
                        bool& flag;
                        ~Reset() { flag = false; }
                    } reset{NullsUnknown};
                    try {
                        DoRecAtOfs(overflowDev, page, p, match, t, static_cast<int32_t>(d), ovf, "False",
                                   (fieldsLost ? partialSource : recovered) + fieldDoubt(t) + doubt);
                    } catch (const std::exception& e) {
                        Log::Exception("DoRecAtOfs gtofs=" + std::to_string(CurrentOffset) +
                                           "  ofs=" + std::to_string(p),
                                       e);
                    }
                };
                // A record on a page of a live table's b-tree that the table
                // takes goes to that table only, naming the other tables it
                // fits (the b-tree may have taken the page from the freelist
                // with another table's records on it). One it refuses may be
                // another table's, left on such a page.
                if (pageDb >= 0) {
                    const int32_t match = IsWithoutRowidTable(*ScanTable) ? -1 : TableAcceptsHeader(*ScanTable, header);
                    if (match >= 0) {
                        doubt = PageTableDoubt(ScanTable, header);
                        offer(ScanTable, match, static_cast<size_t>(pageDb));
                    }
                    if (RowsAdded != before) {
                        if (RowsKept != kept) Written.emplace_back(p, fieldsLost ? lostFrom : static_cast<int32_t>(cellEnd));
                        continue;
                    }
                }
                // Every other record that parses here is offered to every
                // table that accepts its header, whatever other candidates
                // begin inside its bytes; where its bytes fit more than one
                // table (or a dropped one), the rows name them.
                std::vector<std::pair<size_t, std::pair<TsqlTable*, int32_t>>> fits;
                std::vector<TsqlTable*> fitTables;
                for (size_t d = 0; d < Dbs.size(); ++d) {
                    int32_t start = 0;
                    do {
                        int32_t match = 0;
                        TsqlTable* t = MatchRecordToTable(*Dbs[d], header, match, start);
                        if (!t) break;
                        if (IsWithoutRowidTable(*t)) continue;
                        fits.push_back({d, {t, match}});
                        fitTables.push_back(t);
                    } while (start != -1);
                }
                // The table whose live b-tree holds the page (this image of
                // it or another) and did not take the record is a rival too.
                if (TsqlTable* own = ScanTable ? ScanTable : ImageOfPageOf;
                    own && std::find(fitTables.begin(), fitTables.end(), own) == fitTables.end())
                    fitTables.push_back(own);
                if (!fits.empty()) doubt = TableDoubt(header.FieldCount, fitTables);
                for (const auto& f : fits) offer(f.second.first, f.second.second, f.first);
                if (RowsKept != kept) Written.emplace_back(p, fieldsLost ? lostFrom : static_cast<int32_t>(cellEnd));
            }
        }
        position = runEnd;
    } while (position > 0 && position < U);
}

}  // namespace vt
