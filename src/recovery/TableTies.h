// What ties a recovered record to a table, and what the file's live
// structures own now. Shared by the engine and its decoding copies:
//  - whole pages a live structure owns (pages of live table and index
//    b-trees, pages of the overflow chains of live cells, freelist trunk
//    pages, pointer-map pages): a deleted record's overflow chain that
//    enters one ends there, and no such page is searched as a freed page;
//  - the live cells by their bytes: a record equal, byte for byte, to a
//    live cell (its key, payload length and local payload) is a copy of
//    that live row, whichever table's shape it also fits;
//  - the tables the schema's own deleted records show were dropped;
//  - the pages no live structure owns that name another page as the next
//    of their overflow chain: a page two chains claim holds one chain's
//    bytes at most, and which one no longer shows.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "recovery/HashSort.h"

namespace vt {

class TsqlTable;

// Separates a row's source from the tables its bytes leave open (the row
// writer turns it into ", table uncertain: ...").
constexpr char kTableDoubtMark = '\x1f';
// Ends a row's source when the fields past its local part came from overflow
// pages another record could have taken since (the row writer turns it into
// ", overflow pages uncertain").
constexpr char kTailDoubtMark = '\x1e';
// Separates a row's source from the fields whose last bytes may be a later
// write's that the page does not prove (the row writer turns it into
// ", field uncertain: ..."); it comes before kTableDoubtMark.
constexpr char kFieldDoubtMark = '\x1c';
// Separates a live row's source from the fields its record's header gives
// more bytes than the record holds, left empty (the row writer turns it into
// "Live, in doubt: ...").
constexpr char kLiveDoubtMark = '\x1d';
// Behind kLiveDoubtMark: whether the fields ran past the record, or ended
// before it (the last field then left empty); the field names follow.
constexpr char kLiveFieldsPast = '>';
constexpr char kLiveFieldsShort = '<';

struct TableTies {
    // ---- owned pages (1-based page numbers) ----
    void SizePages(int64_t pageCount);
    void MarkOwned(int64_t page);
    bool IsOwned(int64_t page) const;
    // A page wholly a live record's (an overflow page of a live chain) or
    // the file's own map (pointer-map pages): owned, and never searched as
    // a freed page.
    void MarkWhole(int64_t page);
    bool IsWhole(int64_t page) const;

    // ---- links of freed overflow chains ----
    // links: (named page, naming page) for each page no live structure owns
    // whose first four bytes name a page of the file. Set once, before the
    // searches.
    void SetLinks(std::vector<std::pair<uint32_t, uint32_t>> links);
    // Whether a page other than `from` (0: the chain's cell) names `page`
    // as the next of its chain.
    bool NamedByOther(uint32_t page, uint32_t from) const;

    // ---- live cells ----
    // Hash of a cell's bytes (the key a copy of it shares).
    static uint64_t CellKey(const uint8_t* bytes, int64_t length);
    // The index of table among those the keys name (added when new);
    // -1 past the 4096 the keys can tell apart.
    int32_t TableIndex(TsqlTable* table, int32_t db);
    // Room for the keys of this many live cells (the rows the probe
    // counted), taken before the live pass: the keys never move while it runs.
    void ReserveLiveCells(size_t cells);
    // Keys of live cells found by one decoder, handed over at once.
    void AddLiveCells(std::vector<uint64_t>& keys);
    // Sorts the keys: called once the live pass is over.
    void Seal();
    // The table index of the live cell with this key, -1 when none (or
    // before Seal).
    int32_t LiveCellTable(uint64_t key) const;
    // Starts reading what LiveCellTable(key) reads.
    void PrefetchLiveCell(uint64_t key) const;
    std::vector<TsqlTable*> Tables;
    std::vector<int32_t> TableDbs;

    // ---- live cells whose payload spills ----
    // Keys (CellKey over the varints, local payload and first overflow
    // page number) of the live cells that spill, set once when the live
    // tables are mapped: a record with the same bytes shares that live
    // cell's chain, so its chain is read through the pages the live cell
    // owns.
    void SetSpilledCells(std::vector<uint64_t> keys);
    bool IsSpilledLiveCell(uint64_t key) const;

    // ---- live records whose payload spills, by their whole payload ----
    // Keys (WholeKey) of the live records whose payload goes on over
    // overflow pages: a record whose local part equals such a cell's is a
    // copy of that row only when its whole payload does too (its chain may
    // be another record's now).
    static uint64_t WholeKey(const uint8_t* varints, int64_t varintBytes, const uint8_t* payload, int64_t length);
    void AddLiveWholeCells(std::vector<uint64_t>& keys);
    bool IsLiveWholeCell(uint64_t key) const;

    // ---- dropped tables ----
    struct Dropped {
        std::string Name;
        int32_t Columns = 0;
    };
    std::vector<Dropped> DroppedTables;
    // Reads CREATE TABLE statements left in the bytes of a schema page
    // (rows of sqlite_master that were deleted) and keeps those that name
    // no table in liveNames (upper case).
    void FindDroppedTables(const uint8_t* page, int32_t length, const std::vector<std::string>& liveNames,
                           bool utf16, bool bigEndian);

private:
    std::unique_ptr<std::atomic<uint8_t>[]> owned_, whole_;
    size_t ownedBytes_ = 0;
    std::mutex lock_;
    std::vector<uint64_t> cells_;
    HashBrackets cellBrackets_;  // over cells_, once sealed
    std::vector<std::pair<uint32_t, uint32_t>> links_;  // sorted
    std::vector<uint64_t> spilled_;                     // sorted
    std::vector<uint64_t> whole_cells_;                 // sorted once sealed
    bool sealed_ = false;
};

// Number of column definitions of a CREATE TABLE statement (table
// constraints not counted); 0 when it names none.
int32_t CreateTableColumnCount(const std::string& sql, std::string& name);

}  // namespace vt
