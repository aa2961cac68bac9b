// Searcher: the page-level record recovery engine of one SQLite database file
// and its rollback journal. It reads pages itself (through the page reader,
// or straight from the evidence source), never through the SQL engine; every
// record it finds is matched to a table of a registered schema model and
// written as a row of that table's working copy with the program-added
// columns that say where it was found.
//
// Order of work (driven by RecoverMainDb in acquisition/): OpenDb maps the
// live tables from sqlite_master and writes their live rows; then the pages
// of the database file that belong to no live table, and every page image of
// the journal, are searched (PostSearch). Every page read, live pages too, is
// also scanned for records in the bytes no cell occupies.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "recovery/Bitmapper.h"
#include "recovery/LiveTableMap.h"
#include "recovery/KeptRunEnd.h"
#include "recovery/OwnedBytes.h"
#include "recovery/RecordHeader.h"
#include "recovery/TableTies.h"

namespace vt {

struct FreedCellFit;
class BlockDev;
class DBPager;
class LiveRowCopies;
class TDb;
class TsqlTable;
struct mpt;
namespace db { class Statement; }

// Summary of the schema model registered last.
struct DBDeffos {
    int32_t DbNo = 0;
    int32_t PageSize = 0;
};

// One decoded field (see Searcher::DoTok).
struct FieldValue {
    int32_t Kind = 0;          // 0 NULL, 1 integer/constant, 7 real, 12 blob, 13 text, <0 failure
    int64_t Integer = 0;
    double Real = 0;
    std::string Text;          // reals (15 significant digits) and texts (UTF-8)
    const uint8_t* Bytes = nullptr;  // blob or text content bytes
    int64_t Length = 0;
    bool ZeroOrEmpty = false;
};

class Searcher {
public:
    // caseQuery is accepted for the interface's sake; this build never passes one.
    Searcher(void* caseQuery, int32_t blobClipKiB, BlockDev* device);
    ~Searcher();
    Searcher(const Searcher&) = delete;
    Searcher& operator=(const Searcher&) = delete;

    // ---- set-up ----
    BlockDev* SourceDev = nullptr;   // pages and re-reads come from here (not owned)
    BlockDev* DbDev = nullptr;       // database file (owned)
    BlockDev* JournalDev = nullptr;  // journal file (owned)
    DBPager* Pager = nullptr;        // page reader with the journal overlay (not owned)
    int32_t CandidateCount = 0;
    int64_t BlobClip = 0;
    int64_t TextLimit = 10240;
    int64_t BlobReject = 0;
    int64_t RowsAdded = 0;           // rows handed to the writer (the next oxrecno)
    int64_t RowsWritten = 0;         // rows the working tables took
    int64_t RowsKept = 0;            // rows handed over that the writer does not refuse (they claim their bytes)
    // Rows refused for a NULL that stands for a field lost in a column every
    // live row of the table fills (the NOT NULL learnt from the live rows),
    // each distinct row once (a record left on several pages is one row),
    // in all and by table; the run tells them (RowsRefusedText). A NULL the
    // record itself holds is a value.
    int64_t RowsRefused = 0;
    std::map<std::string, int64_t> RefusedByTable;
    std::set<std::string> RefusedRows;  // table and values of each refused row
    // The examiner's words for the rows refused ("" when none): how many,
    // why, and how many of each table.
    std::string RowsRefusedText() const;
    // Live rows whose record's header gives its last fields more bytes than
    // the record holds (a damaged header): kept with the fields that lie
    // inside the record, the rest left empty and named in the row's source.
    // Per table: how many, and the first few by rowid with the fields left
    // empty (the run's account names those and counts the rest).
    struct LiveRowsInPart {
        int64_t Rows = 0;
        std::vector<std::pair<int64_t, std::string>> Named;  // rowid, fields left empty
    };
    static constexpr size_t kLiveRowsInPartNamed = 10;
    std::map<std::string, LiveRowsInPart> LiveInPartByTable;
    void NoteLiveRowInPart(const TsqlTable& table, int64_t rowid, const std::string& source);
    bool ScanFreeSpace = false;
    bool LiveRecords = false;
    bool TryPartialRecords = false;
    bool RequireUtf8 = false;
    bool ShowProgress = false;
    bool PartialRecord = false;
    // Of a record rebuilt from a freed cell (PartialRecord): the fields whose
    // NULL its own surviving header gives; every other NULL of it stands for
    // a field lost.
    std::vector<uint8_t> RebuiltNullsHeld;
    bool RecoveryMode = false;
    bool Utf16Text = false;
    bool Utf16BigEndian = false;     // text encoding 3
    // Threads that decode pages in the page loops (0: a few, by the cores). The
    // rows reach the working database in page order whatever the number,
    // so the working database is the same; 1 decodes on the calling thread.
    int32_t Workers = 0;
    // Copies of live rows, looked for as the rows are written (not owned; none: not looked for).
    LiveRowCopies* Copies = nullptr;
    // Status panel 0 and the progress bar of the main window (may be empty).
    std::function<void(const std::string&)> StatusBar;
    std::function<void(int64_t position, int64_t maximum)> ProgressBar;  // maximum < 0: unchanged

    std::vector<TDb*> Dbs;
    std::vector<int64_t> CandidatePages;
    // Column and value lists of the last insert that failed (for its log).
    std::string InsertColumns;
    std::string InsertValues;
    std::vector<TableDefinition> LiveTables;
    DBDeffos Summary;

    // ---- state of the page being processed ----
    CellInfo Cell;                   // the cell (and its tokens) parsed last
    int64_t CurrentOffset = 0;
    int32_t PageNumber = 0;
    int32_t CommitIndex = 0;
    uint32_t Salt = 0;
    int32_t PageLimit = 0;
    int32_t DbPageSize = 0;          // page size of the model being matched
    int32_t UsableSize = 0;          // page size less the reserved bytes of the file
    bool WalPresent = false;
    bool WalSource = false;
    bool JournalSource = false;
    bool FreeSpaceMode = false;
    bool UsingOverflow = false;
    std::unique_ptr<Bitmapper> ByteMap;
    // The bytes the live structures of the page being scanned own (empty
    // on a page no live b-tree holds, and on journal pages): no field of a
    // record that is no longer live is read from them.
    OwnedBytes Owned;
    std::vector<uint8_t> PageBuffer;      // 0xA0000 bytes
    std::vector<uint8_t> OverflowBuffer;  // 0x50000 bytes (grown for live records)
    int32_t PageBytes = 0;                // valid bytes in PageBuffer

    // ---- registration and loops over the models ----
    int AddDb(TDb* db, bool quiet);
    void AddCandidatePage(int64_t offset);
    void RefreshTables();
    void StartTransactions();
    void CommitTransactions();
    void LogTableCounts();
    void LogConstraints();
    void SetTablesUniDirectional(bool on);

    // ---- live-table map ----
    int32_t OpenDb(const std::string& path, const std::string& folder, BlockDev* device);
    void MapTables();
    // Set by a caller that ran MapTables ahead of OpenDb: OpenDb takes that
    // map (once) instead of mapping again.
    bool MappedAhead = false;
    void MapTablePages(int32_t page, TableDefinition& d);
    void ProcessTables(const std::string& walPath);
    // Reads the record headers of each live table's leaf pages and sets
    // TsqlTable::FewestLiveFields where some hold fewer fields than the
    // table has columns (rows written before ALTER TABLE ADD COLUMN).
    void CountLiveFields();
    // The number of decoding threads the page loops use.
    int32_t WorkerCount() const;
    bool IsLivePage(int64_t offset) const;

    // ---- search driver ----
    void PostSearch(BlockDev* device, int32_t pageSize, int32_t sourceKind);
    // Lists the candidate pages of one source file and searches them (the
    // acquisition command's SearchDeletedPages).
    void SearchDeletedPages(BlockDev* device, int32_t pageSize, int32_t sourceKind);

    // ---- page and cell scan ----
    void ProcessPage(int32_t index, int64_t offset, int32_t lengthBound, int32_t sourceKind,
                     std::string liveness, const std::string& tableName, int32_t pagerMode);
    // Cell count of a page header, 0 when it fails (length 0: loose test).
    static int32_t CheckPageHeader(const uint8_t* p, int32_t length);
    bool DoRecAtOfs(BlockDev* overflowDev, const uint8_t* page, int32_t cellOffset, int32_t matchResult,
                    TsqlTable* table, int32_t dbIndex, bool& overflowed, const std::string& liveness,
                    const std::string& source);
    // The number of leading fields of a record whose bytes end within its
    // first contentBytes content bytes (the fields before the first that
    // runs past them).
    static int32_t FieldsInPayload(const RecordHeader& h, int64_t contentBytes);
    // A live cell of an index b-tree page (a WITHOUT ROWID table's row):
    // cellOffset is the cell's start, payloadOffset its payload-length
    // varint (behind the child page number on interior pages).
    bool DoIndexRecAtOfs(BlockDev* overflowDev, const uint8_t* page, int32_t cellOffset, int32_t payloadOffset,
                         TsqlTable* table, int32_t dbIndex, bool& overflowed, const std::string& liveness,
                         const std::string& source);
    // Records in the bytes of the page no cell occupies (FreeSpaceScan.cpp).
    // pageTable: the table whose b-tree holds the page, when known.
    void FreeSpaceScan(const std::string& source, int32_t pageLength, TsqlTable* pageTable = nullptr);
    // The cells SQLite freed into the freeblock chain of a table leaf page,
    // rebuilt by exact fit (FreeblockRebuild.cpp): each block [start, end)
    // gets the records that fill it exactly, labelled with source. The
    // bytes of every record written are added to Written.
    void RebuildFreeblock(uint8_t* page, int32_t start, int32_t end, TsqlTable* pageTable,
                          const std::string& source);
    // Cells freed one after another next to each other merge into one
    // block, and the block at the top of the content area goes back to the
    // unallocated gap; each keeps the header it was given, all naming the
    // same end and the same next block. Where the gap was later reused from
    // the top, those sizes run past it, but two such headers still bound the
    // cell between them exactly. Each cell so bounded is rebuilt like a
    // chain block; the headers are those FindGapChain found in the gap,
    // [gapFrom, gapTo) the gap's free run.
    void RebuildGapChain(uint8_t* page, int32_t gapFrom, int32_t gapTo, TsqlTable* pageTable,
                         const std::string& source);
    // The header-shaped bytes of the gap [gapFrom, gapTo) whose blocks run
    // past it (GapChain, by end, next block and place; the stale cell
    // pointers [staleFrom, staleTo) hold none). Two or more that
    // name the same end and the same next block, four bytes apart at
    // least, are such a merged block's headers, written after every record
    // whose bytes hold them: each joins BlockHeaders, where whatever reads
    // a record across it ends the record. One alone proves nothing (any
    // integer or BLOB may read as a header).
    void FindGapChain(const uint8_t* page, int32_t gapFrom, int32_t gapTo, int32_t staleFrom, int32_t staleTo);
    struct GapHeader {
        int32_t End, Next, At;
        bool operator<(const GapHeader& o) const {
            return End != o.End ? End < o.End : Next != o.Next ? Next < o.Next : At < o.At;
        }
    };
    std::vector<GapHeader> GapChain;

    // ---- fields and rows ----
    int32_t DoTok(const uint8_t* base, int64_t baseLength, const SerialTypeToken& token, int64_t& position,
                  int64_t maxBytes, FieldValue& out);
    // Whether the n bytes of a field are another record's: a record header
    // and fields that fill them to their end (behind a cell's payload-length
    // and rowid varints or not) that a table of the search takes.
    bool HoldsRecordOfTable(const uint8_t* b, int64_t n) const;
    int32_t Populate(const uint8_t* page, int32_t cellOffset, int64_t payloadLength, int64_t headerLength,
                     int32_t recordOffset, TsqlTable* table, TDb* db, int64_t rowid,
                     const std::string& liveness, const std::string& source, int64_t cellLength);

    // Limits a header parse applies now: the engine's in the searches,
    // none in the live pass.
    HeaderLimits Limits() const {
        if (LiveRecords) return HeaderLimits::Unlimited();
        HeaderLimits l;
        l.TextLimit = TextLimit;
        l.BlobClip = BlobClip;
        l.BlobReject = BlobReject;
        return l;
    }

    // ---- what ties a record to a table (SearcherTies.cpp) ----
    // Owned pages, live cells and dropped tables; made by MapTables, shared
    // with the decoding copies.
    std::shared_ptr<TableTies> Ties;
    // Whether a live structure owns the whole page (1-based).
    bool IsOwnedPage(int64_t page) const;
    // The cells of a page no live b-tree lists, from a leaf page whose first
    // record fits a table: copies of live rows go to their own table, the
    // rest to the table(s) the page's records fit (one table's copies tie
    // the page to it; else the doubt is named in the rows' source).
    void ProcessFreedPage(uint8_t* page, int32_t adjust, int32_t lengthBound, const RecordHeader& firstHeader,
                          const std::string& liveness, const std::string& label);
    // The tables a record of `fields` fields found outside its table's own
    // pages may be a row of besides fits (the tables that take it): the
    // kTableDoubtMark and their names, or empty when fits says all.
    // ownPageOf: the table on whose own pages the record lies (its fewer
    // fields are that table's rows written before columns were added).
    std::string TableDoubt(int32_t fields, const std::vector<TsqlTable*>& fits,
                           const TsqlTable* ownPageOf = nullptr) const;
    // The doubt of a record found on a page of pageTable's b-tree that the
    // table takes: the free-list may have given the page to it from another
    // table, so the other tables (and dropped ones) its header fits are
    // named with it; empty when none.
    std::string PageTableDoubt(TsqlTable* pageTable, const RecordHeader& header) const;
    // The table index (in Ties) of the live row whose cell the one parsed
    // into Cell at `at` equals byte for byte; -1 when none.
    int32_t LiveCopyAt(const uint8_t* page, int32_t at) const;
    // The same in two steps, for the cells of a page at once: the key of
    // the cell parsed into Cell at `at` (false when it has none), whose
    // look-up is started; then the table of the live row with that key.
    bool LiveCopyKey(const uint8_t* page, int32_t at, uint64_t& key) const;
    int32_t LiveCopyOf(uint64_t key) const;

private:
    // One cached INSERT per table and set of program-added columns.
    struct InsertCache {
        std::unique_ptr<db::Statement> Stmt[4];
        bool OwnOxColumns = false;
        int32_t Columns = 0;
    };
    struct PageJob {
        int64_t Offset = 0;
        int32_t Length = 0;
        int32_t SourceKind = 0;
        int32_t PagerMode = 2;
        const char* Liveness = "False";
        const std::string* TableName = nullptr;
    };
    // ProcessPage over pages 0..count-1 (job(i) says which), decoded on
    // worker threads and written here in page order; pageDone(i) runs on
    // this thread after page i's rows are written.
    void ProcessPages(size_t count, const std::function<PageJob(size_t)>& job,
                      const std::function<void(size_t)>& pageDone);
    // A decoding copy of this engine for one worker thread: same settings
    // and models, its own page state; rows go to Handed.
    Searcher(const Searcher& parent, int);
    // One decoded value waiting for the insert (kind as DoTok gives it).
    struct PendingField {
        int32_t Column = 0;
        int32_t Kind = 0;
        int64_t Integer = 0;
        double Real = 0;
        std::string Text;
        const uint8_t* Bytes = nullptr;
        int64_t Length = 0;
    };
    std::vector<PendingField> Pending;
    // A decoded row on its way to the working database (Variant -1: a
    // decoding failure to count against Db, no row). Its values are
    // Values[FirstValue ..] of its batch, their bytes in the batch's Bytes.
    struct HandedRow {
        TsqlTable* Table = nullptr;
        TDb* Db = nullptr;
        int32_t Variant = 0;
        uint32_t FirstValue = 0, ValueCount = 0, Label = 0;
        char Digest[32] = {};
        // A NULL standing for a field the record no longer gives, in a
        // column every live row of the table fills: the row is refused.
        bool NullLost = false;
        // A live row whose last fields run past its record (LiveFieldsInPayload):
        // its key, for the run's account.
        bool LiveInPart = false;
        int64_t Rowid = 0;
        uint64_t Fingerprint = 0;  // of the values, when Copies are looked for
        int64_t PageNumber = 0, Salt = 0, Commit = 0, PageOffset = 0, Offset = 0, Length = 0;
    };
    struct HandedValue {
        int32_t Column = 0;
        int32_t Kind = 0;
        int64_t Integer = 0;
        double Real = 0;
        size_t At = 0;        // text or blob bytes in Bytes
        int64_t Length = 0;
    };
    struct RowBatch {
        std::vector<HandedRow> Rows;
        std::vector<HandedValue> Values;
        std::string Bytes;
        std::vector<std::pair<std::string, std::string>> Labels;  // source, liveness
        void Clear() {
            Rows.clear();
            Values.clear();
            Bytes.clear();
            Labels.clear();
        }
    };
    // Writes one row (the oxrecno is RowsAdded); false when none was handed
    // over (SearcherRowWriter.cpp, with InsertFor and DescribeInsert).
    bool WriteRow(const RowBatch& batch, const HandedRow& row);
    void CountRefused(const RowBatch& batch, const HandedRow& row);
    // Set on a worker: rows are collected here instead of written.
    RowBatch* Handed = nullptr;
    RowBatch Direct;                       // a row written at once
    const TsqlTable* LastInsertTable = nullptr;
    int32_t LastInsertVariant = -1;
    db::Statement* LastInsert = nullptr;
    bool LastInsertOwnOx = false;
    Searcher* Parent = nullptr;            // the engine a worker decodes for
    bool OwnsDevices = true;
    std::mutex ReadLock;                   // page reads of the workers (the pager keeps state)
    std::mutex OrderLock;                  // FieldOrders shared by the workers
    std::vector<int32_t> FreeblockStarts;  // of the page being scanned
    std::vector<int32_t> FreeblockEnds;
    std::vector<int32_t> BlockHeaders;     // old block headers outside the chain: records were rebuilt behind them, or the gap's chain proves them
    // Lengths of the rowid varints of the cells the page lists: a leaf
    // holds a narrow range of keys, so a freed cell's rowid was as long.
    int32_t RowidBytesMin = 1, RowidBytesMax = 9;
    // The page's cells by place: offset and rowid varint length. SQLite
    // lays a leaf's cells out in key order, so a freed cell's key was as
    // long as those of the cells next to it.
    std::vector<std::pair<int32_t, int32_t>> CellKeyBytes;
    // One bit per byte of the page: a chain block or a listed cell begins
    // there (the ends BlockEndKnown takes besides the page's end; asked at
    // nearly every byte of a record, so kept as bits beside the lists).
    std::vector<uint64_t> BlockStartBits;
    void MarkBlockStarts(int32_t length);
    // Rowid varint lengths a freed cell at `at` may have had.
    void KeyBytesNear(int32_t at, int32_t& lo, int32_t& hi) const;
    TsqlTable* ScanTable = nullptr;        // the table whose b-tree holds the page scanned, when known
    // Marks every cell an index b-tree page (interior or leaf) lists, local
    // payload and overflow page number included: index records, no table's.
    void MarkIndexCells(const uint8_t* page, int32_t adjust);
    // Bytes [first, second) of the records written from the free space of
    // the page being scanned.
    std::vector<std::pair<int32_t, int32_t>> Written;
    // Whether a cell that parses begins at `at` in a freed block ending at
    // end: an intact one, or one that keeps the header of the block it was
    // freed as.
    bool CellBeginsAt(const uint8_t* page, int32_t at, int32_t end);
    // Whether a freed cell's fit, its first serial type lost to the block
    // header, may be another split of a longer record that a later cell
    // beginning where the fit ends cut off (or that ran to blockEnd, the
    // end of the block it is rebuilt in).
    bool LostFirstTypeInDoubt(const uint8_t* page, const FreedCellFit& f, const TsqlTable& table, int32_t blockEnd);
    // Whether the freed record at c in the block [c, end), whose fits all
    // read a lost first serial type, is also read with its first serial
    // type whole as one that ran on past the block's end under a cell
    // written later: the block was shrunk to what the fits seem to fill.
    // Fields past the end are not checked (their bytes are the later
    // cell's); keyLo, keyHi: the rowid lengths a fit may have.
    // Whether the page shows the old block header at `at` to be one where
    // a header's two bytes of size read as one of a block on the page far
    // too easily (pages over 8 KiB): its block ends where a cell or block
    // begins, or the block it names next is one of the chain. Always on
    // smaller pages. U: the bytes of the page scanned.
    bool LargePageHeaderShown(const uint8_t* page, int32_t at, int32_t U);
    bool RunsPastBlockInDoubt(const uint8_t* page, int32_t c, int32_t end, const TsqlTable& table, int32_t keyLo,
                              int32_t keyHi);
    // Whether the four bytes at q, and the byte before them, are text
    // bytes (none below a space): inside a text, not a block header.
    // A header of such bytes names a next block and a size of 8,224 bytes
    // or more, which only a page of 16 KiB or more holds, and there text
    // reads as one far too easily.
    static bool TextNotHeaderAt(const uint8_t* page, int32_t q) {
        if (q < 1) return false;
        for (int32_t i = q - 1; i < q + 4; ++i)
            if (page[i] < 0x20 || page[i] == 0x7f) return false;
        return true;
    }
    // Where the page being scanned is read from: the offset of its header
    // (100 on the first page) and its usable length.
    int32_t ScanAdjust = 0, ScanLength = 0;
    // Whether an old block header begins at q that the page's later state
    // proves: its next block is one of the chain, and its block ends where
    // a chain block begins or ends, a listed cell begins, or a free run or
    // the page ends; with lastBlocks also a last block (next 0) that ends
    // where a chain block or listed cell begins (too weak for a cell that
    // stands whole). A next block that is no longer the chain's may be an
    // old block proven the same way (up to a few links back, depth), and
    // so may one that begins where the block ends. A block the content
    // area's first cell ends at the end of (TopCellEndsBlock) is proven
    // whatever it named next, and so is one a wide freed record's serial
    // types follow (LengthTakenRecordAt). Bytes from there on are no older
    // record's.
    bool OldHeaderProvenAt(const uint8_t* page, int32_t q, bool lastBlocks, int32_t depth = 0) const;
    // Whether a block header written after the bytes around it begins at
    // q: one of the chain, one a record was rebuilt behind, or a proven one.
    bool LaterHeaderAt(const uint8_t* page, int32_t q, bool lastBlocks) const;
    // Whether the listed cell where the content area begins lies inside the
    // block [q, e) past its header and ends at e: the gap the block was
    // freed into gave it. It follows the header, or the freed cell's serial
    // types do (LengthTakenRecordAt), or its record header's first ones.
    bool TopCellEndsBlock(const uint8_t* page, int32_t q, int32_t e) const;
    // TopCellEndsBlock, or a wide record's serial types behind the header
    // at q (LengthTakenRecordAt), the answer kept for the page.
    bool FreedRecordEndsBlock(const uint8_t* page, int32_t q, int32_t e) const;
    // The first place in [from, to) where bytes written after an older
    // record's begin: a later block header, or the start of a cell that
    // still stands (its varints and record header whole); to when none.
    // With lastBlocks (inside a rebuilt record) a freed cell and a proven
    // last block count too; a cell that stands whole yields to them too
    // readily, and takes a freed cell only with its record header whole,
    // or in a block whose end the page proves (BlockEndKnown) a cut one
    // or a last block's header past the record's end. ends: where the
    // record's readings end (a cut-off older cell is claimed only where one
    // ends, or when one runs past the cell that cut it off). Parses into
    // Cell.
    // ownRowidAt: where the record's own rowid varint begins, when known
    // (0: not known), see StackedCellAt.
    int32_t LaterWriteFrom(const uint8_t* page, int32_t from, int32_t to, bool lastBlocks,
                           const std::vector<int32_t>& ends, int32_t ownRowidAt = 0);
    // The first byte of a record's fields [from, end) that may be a later
    // write's where the page does not prove it (LaterWriteFrom found none):
    // a block header among them whose block reaches past the record's end,
    // behind which lie the zeros of a secure delete (past the record's end
    // too), a freed record's serial types or first part, or whose end the
    // page proves. The bytes cannot tell the record's own from that
    // header's: the row names the fields from there on. end when none.
    int32_t TailInDoubtFrom(const uint8_t* page, int32_t from, int32_t end);
    // The key an older cell could have at x: a payload length of one to
    // three bytes and a rowid as long as the page's, its cell ending on the
    // page (End 0: none).
    struct StackedKey {
        int32_t LengthBytes = 0, RowidBytes = 0, End = 0;
    };
    inline StackedKey StackedKeyAt(const uint8_t* page, int32_t x, int32_t U) const;
    // Whether an older cell's key begins at x that a still later cell cut
    // off: SQLite takes each new cell from the end of a free block, so
    // cells written one after another into the same block begin ever
    // later and end at the same byte. A payload length and rowid at x
    // whose cell ends where one of the same row ends too, beginning a few
    // bytes on (over its record header's first bytes, or over its key): a
    // listed cell, a cell that stands whole, or, when the rowid is the
    // record's own (ownRowidAt: a later version of the row), a cut one. Of
    // another row only a cell in free space that stands whole before `to`
    // (among the record's bytes), or any listed or standing one when x's
    // rowid is the record's own. The end is one the page proves
    // (BlockEndKnown), or x's rowid is the record's own.
    bool StackedCellAt(const uint8_t* page, int32_t x, int32_t to, int32_t ownRowidAt, int32_t ownRowidBytes,
                       const StackedKey& key);
    // Whether the page proves that a block ends at e: the page ends, a
    // block of the chain or a listed cell begins there.
    bool BlockEndKnown(int32_t e) const;
    // Whether a cell that stands whole begins at x (StaleCellEnd to the
    // page's end U).
    // (Records found close together ask about the same bytes again: the
    // answers are kept for the page, see StaleCellEnd.)
    [[gnu::always_inline]] bool StandingCellAt(const uint8_t* page, int32_t x, int32_t U) {
        return StaleCellEnd(page, x, U, false) > x;
    }
    // Answers kept for the page being scanned, asked at every byte by
    // several of its searches: no cell with content bytes fits at x in a
    // run that ends at or before KnownTo(NoFit, x) (CellFitsRun), no cell stands
    // at x in one that ends at or before KnownTo(NoCell, x) (StaleCellEnd of a
    // leaf page); 0: nothing known. What fits no run fits no shorter one.
    // Kept while the scan runs: an entry holds the run's end in its low 16
    // bits and the page it was found on (KnownPage) above them, so a new
    // page (ForgetAnswers) needs no clearing.
    std::vector<uint32_t> NoFit, NoCell;
    // FreedRecordEndsBlock's answers: KnownPage above two bits, 1 no, 2 yes.
    mutable std::vector<uint32_t> FreedBlockAnswers;
    uint32_t KnownPage = 0;
    bool FreeSpaceScanning = false;
    void ForgetAnswers() {
        if (++KnownPage == 0x10000) {
            std::fill(NoFit.begin(), NoFit.end(), 0u);
            std::fill(NoCell.begin(), NoCell.end(), 0u);
            std::fill(FreedBlockAnswers.begin(), FreedBlockAnswers.end(), 0u);
            KnownPage = 1;
        }
    }
    // Whether answers are kept for x on this page.
    bool KeepsAnswers(int32_t x) {
        if (x < 0 || x >= ScanLength || !FreeSpaceScanning) return false;
        if (NoFit.size() < static_cast<size_t>(ScanLength)) {
            NoFit.resize(static_cast<size_t>(ScanLength), 0);
            NoCell.resize(static_cast<size_t>(ScanLength), 0);
        }
        return true;
    }
    // The run end kept at x (KeepsAnswers(x)) for this page, 0 when none.
    int32_t KnownTo(const std::vector<uint32_t>& in, int32_t x) const {
        return KeptRunEnd(in[static_cast<size_t>(x)], KnownPage);
    }
    // Keeps that nothing is found at x (KeepsAnswers(x)) in a run ending at runEnd.
    void Known(std::vector<uint32_t>& in, int32_t x, int32_t runEnd) {
        if (runEnd > KnownTo(in, x)) in[static_cast<size_t>(x)] = KeptRunEndEntry(KnownPage, runEnd);
    }
    // Whether no cell with content bytes fits at x in a run ending at runEnd, as kept.
    bool KnownNoFit(int32_t x, int32_t runEnd) const {
        return FreeSpaceScanning && x >= 0 && x < ScanLength && static_cast<size_t>(x) < NoFit.size() &&
               runEnd <= KnownTo(NoFit, x);
    }
    // Whether a cell freed after the bytes around it begins at x: a block
    // header in place of its varints, then a record header that a table
    // takes, its payload within the block (an overflow cell's first part).
    // With cutHeaders, also one whose record header a later write (a
    // present cell, a freed cell whose header stands whole) took past its
    // first kCutHeaderFewest serial types (CutHeaderTakenAt).
    bool FreedCellAt(const uint8_t* page, int32_t x, bool cutHeaders = true);
    // Whether a spilled cell freed after the bytes around it begins at x:
    // a block header in place of its key of three bytes (a two-byte payload
    // length, a one-byte rowid) and its record header's length, then the
    // serial types of a record a table takes that spills to overflow pages,
    // its first part on the page and the number of a page of the file
    // within the block.
    bool SpilledFreedCellAt(const uint8_t* page, int32_t x) const;
    // Whether the record header at h, with room bytes of payload, runs
    // into a later write past its first serial types, each one whole
    // before it and of a class the same column of a table takes, at least
    // kCutHeaderFewest of them not NULL.
    static constexpr int32_t kCutHeaderFewest = 4, kCutHeaderSerials = 64;
    // Whether the block header at x (of size bytes) took a key of three
    // bytes and the record header's length (or of two, and a rowid alias's
    // NULL serial type too): a table's serial types follow, their record
    // filling the block, or, in a block merged with free bytes behind it,
    // ending where a cell stands whole (enough values, few NULLs).
    bool HeaderLengthTakenAt(const uint8_t* page, int32_t x, int32_t size);
    // The records HeaderLengthTakenAt reads at x that a table takes, each
    // handed to accept (where it ends, whether it fills the block, whether
    // its serial types are many or free enough of NULLs to be no chance
    // reading, whether they give a value for each of five or more typed
    // columns) until one is accepted.
    template <class Accept>
    bool LengthTakenRecordAt(const uint8_t* page, int32_t x, int32_t size, Accept&& accept) const;
    bool CutHeaderTakenAt(const uint8_t* page, int32_t h, int64_t room);
    // Whether an old version of a row begins at x that the row's present
    // cell cut off right after its key (varints that fit the page, the
    // same key as the cell that begins where they end) or inside its
    // record header (CutHeaderTakenAt up to that cell).
    bool CutCellAt(const uint8_t* page, int32_t x, const std::vector<int32_t>& ends);
    // Whether `takes` holds for the table the scan reads, when known, else
    // for some table of an active database.
    // (Defined where it is used.)
    template <class Takes>
    bool SomeTableTakes(Takes&& takes) const;
    // Tables a freed cell may belong to (pageTable alone when known).
    void RebuildTables(TsqlTable* pageTable, std::vector<std::pair<int32_t, TsqlTable*>>& out) const;
    bool RebuiltFieldPasses(const TsqlTable& table, int32_t column, int64_t serial, const uint8_t* bytes,
                            int32_t size) const;
    // oxSource of the rows written last, kept while source and liveness stay.
    std::string LastSource, LastLiveness, SourceText;
    bool LastShowProgress = false;
    std::string InsertLiteral(const PendingField& f) const;
    void DescribeInsert(const TsqlTable* table, const std::vector<PendingField>& values, int32_t fields);
    // Whether a cell that the row writer may take starts at p and lies in
    // the free run ending at runEnd (parsed into Cell).
    bool CellFitsRun(const uint8_t* page, int32_t p, int32_t runEnd, const HeaderLimits& limits);
    // End of the cell a page of this kind holds at p, when one parses there
    // and lies before runEnd (a table leaf's record cell, an interior
    // page's child page number and key), else -1. Parses into Cell.
    // (Asked at every byte of a page's free runs: kept inline, so the kept
    // answers cost no call.)
    [[gnu::always_inline]] int32_t StaleCellEnd(const uint8_t* page, int32_t p, int32_t runEnd, bool interior) {
        // (Most asks about a leaf page's bytes are answered by what the scan
        // keeps; no cell begins with a payload length of 0 or 1.)
        if (!interior && p >= 0 && p < runEnd &&
            (page[p] <= 1 || (FreeSpaceScanning && p < ScanLength && static_cast<size_t>(p) < NoCell.size() &&
                              runEnd <= KnownTo(NoCell, p))))
            return -1;
        return FindStaleCellEnd(page, p, runEnd, interior);
    }
    int32_t FindStaleCellEnd(const uint8_t* page, int32_t p, int32_t runEnd, bool interior);
    // End of the index cell (payload length and a record of key columns
    // and an integer rowid, wholly on the page) that begins at q and lies
    // before runEnd, else -1.
    int32_t IndexCellEnd(const uint8_t* page, int32_t q, int32_t runEnd) const;
    // Whether cells parse back to back from `from` to exactly `to`.
    bool CellsRunTo(const uint8_t* page, int32_t from, int32_t to, bool interior);
    // Whether bytes [from, to) are taken by cells written after them: a
    // cell that begins inside, at or after `firstAt`, reaches beyond
    // `pastEnd` (the candidate's own end, or firstAt - 1 for any) and is
    // followed by cells back to back to runEnd, where the page's current
    // structure begins. SQLite lays cells out towards the content start
    // and takes new cells from the end of a freed block, so those cells
    // are the later writes.
    bool OverwrittenByLaterCells(const uint8_t* page, int32_t firstAt, int32_t to, int32_t pastEnd, int32_t runEnd,
                                 bool interior);
    int32_t ReadPageBytes(int64_t& offset, int32_t length, int32_t sourceKind, int32_t pagerMode,
                          std::string& label, std::string& liveness);
    int32_t ReadDbPage(int32_t page, std::vector<uint8_t>& buf);
    // n bytes of a database page from byte at, in the state read (the
    // pager's chosen state when there is a pager); returns the bytes read.
    int32_t ReadDbBytes(int64_t page, int32_t at, uint8_t* out, int32_t n);
    // The page being read is the file's own image where the state read has
    // another (set by ReadPageBytes).
    bool FileImage = false;
    // The database's size in pages in the state read.
    int64_t DbPageCount() const;
    // A page number that names a page of the database file (1 .. its page
    // count; any positive number when the file's size is unknown).
    bool PlausiblePage(int64_t page) const;
    void ProcessLivePage(TsqlTable* table, TDb* db, int32_t dbIndex, const std::string& liveness,
                         const std::string& label, int32_t pageLength);
    int64_t AssembleOverflow(BlockDev* dev, const uint8_t* page, int32_t cellOffset, int64_t payloadLength,
                             int32_t varintBytes, bool& overflowed);
    db::Statement& InsertFor(TsqlTable* table, TDb* db, int variant);
    void SendProgress(int kind, int64_t value);

    // Largest payload a cell keeps whole on its page, and the bytes an
    // overflowing one keeps there (index cells keep less than table cells).
    int64_t MaxLocal() const;
    int64_t LocalSize(int64_t payloadLength) const;
    const std::vector<int32_t>& FieldOrderOf(const TsqlTable* table);

    bool IndexPayload = false;             // the cell being read is an index b-tree cell
    // Record field -> column of the table being written (WITHOUT ROWID rows); null: same order.
    const std::vector<int32_t>* FieldColumns = nullptr;
    std::unordered_map<const TsqlTable*, std::vector<int32_t>> FieldOrders;
    int64_t OverflowAssembled = 0;         // payload bytes assembled in OverflowBuffer
    uint32_t OverflowChainNext = 0;        // the page the chain names after the last one assembled (0: it ends)
    int64_t OverflowPayloadStart = 0;      // where the payload begins in OverflowBuffer
    int64_t DbFileSize = 0;
    std::vector<uint8_t> LivePageBits;     // one bit per database page of a mapped table
    std::vector<uint8_t> TrunkPageBits;    // one bit per freelist trunk page
    int32_t SchemaFormat = 0;              // the file header's schema format number
    // (page, table) for every page of a mapped table's b-tree and of its
    // live records' overflow chains, by page.
    struct PageOwnerList {
        std::vector<std::pair<uint32_t, int32_t>> Pages;  // (page, index into Tables), by page
        std::vector<TsqlTable*> Tables;                   // by LiveTables index (null: not added)
    };
    std::shared_ptr<const PageOwnerList> PageOwners;
    // The same by the index of the table in LiveTables, as the map finds
    // them; NamePageOwners makes PageOwners of it once the tables are added.
    std::vector<std::pair<uint32_t, int32_t>> PageOwnerMap;
    void NamePageOwners();
    // The table whose live b-tree (or a live record of it, through its
    // overflow chain) holds the page (1-based) in the state read, or none.
    TsqlTable* LiveTableOfPage(int64_t page) const;
    // The table whose live b-tree holds the page being read as not live
    // (an older or newer image of one), set per page.
    TsqlTable* ImageOfPageOf = nullptr;
    bool IsTrunkPage(uint32_t n) const;
    // Live cells read on this engine, handed to Ties in batches.
    std::vector<uint64_t> LiveCellKeys;
    // Whole-payload keys of the live records that spill, handed over likewise.
    std::vector<uint64_t> LiveWholeKeys;
    const TsqlTable* TieTable = nullptr;   // the table of the live cell noted last
    int32_t TieIndex = -1;
    void NoteLiveCell(TsqlTable* table, int32_t dbIndex, const uint8_t* bytes, int64_t length);
    // Marks the pages live structures own besides the tables' b-trees (index
    // b-trees, pointer-map pages) and reads the schema pages for dropped
    // tables; indexRoots: the root pages of the live indexes.
    void MapOwnedPages(int64_t pageCount, const std::vector<int32_t>& indexRoots,
                       const std::vector<int32_t>& schemaPages);
    // Reads the first four bytes of every page of the file no live structure
    // owns (once the live pass has marked the live chains): the links of
    // freed overflow chains, kept in Ties.
    void MapChainLinks();
    // Marks the pages of the live records' overflow chains (first page,
    // pages the payload needs) whole before the live pass reads any record
    // that is no longer live. With marked, the pages marked are added to it.
    void MarkLiveChains(const std::vector<std::pair<uint32_t, int64_t>>& chains, int64_t pageCount,
                        std::vector<uint32_t>* marked = nullptr);
    // Set where a record that is no longer live is read: its fields past the
    // local part come from freed overflow pages (not a live record's chain),
    // which a later record could have taken and freed in turn.
    bool TailInDoubt = false;
    // Set by AssembleOverflow: the chain ended on a page a live structure
    // owns before it gave the whole payload.
    bool ChainCut = false;
    // Set while a record whose cell bytes equal a live cell's is read as
    // that row's copy; the read refuses it (CopyRefused) when its payload
    // past the local part is not the live row's.
    bool ReadingCopy = false;
    bool CopyRefused = false;
    // Set while a whole cell whose later fields a later write took is read:
    // its NULL serial types stand for fields lost, not NULLs stored.
    bool NullsUnknown = false;
    // Set while a live record is read whose header gives its fields more
    // bytes than its payload holds: the fields before this one lie inside
    // the payload and are read; this one runs past it, and it and every
    // later one are left empty, as SQLite gives none of them. Where its
    // fields end before the payload does (LiveFieldsShort), SQLite gives
    // all but the last: this is the last.
    int32_t LiveFieldsInPayload = INT32_MAX;
    bool LiveFieldsShort = false;
    // Per field of a record whose source names the tables it may be a row
    // of: whether every one of them declares that column REAL (empty when
    // one is not known). Kept for the last source and table asked about.
    const std::vector<uint8_t>& RealInEveryRival(const std::string& source, const TsqlTable* table);
    std::string RealRivalsSource;
    const TsqlTable* RealRivalsTable = nullptr;
    std::vector<uint8_t> RealRivals;
    // Set while the chain of a record whose cell bytes and first overflow
    // page are a live spilled cell's is read (it is that cell's chain).
    bool ReadingLiveChain = false;
    // Payload bytes AssembleOverflow gave when the record's header was read
    // across its overflow chain (the chain is not read a second time).
    int64_t ChainReadFor = 0;
    // Whether the header-length varint of the payload just parsed (Cell,
    // whose varints start at cellOffset) names more bytes than the page keeps.
    bool HeaderPastLocal(const uint8_t* page, int32_t cellOffset, int64_t payloadLength) const;
    // Whether the spilled record at cellOffset begins as a live spilled cell
    // (so its chain is that cell's).
    bool SharesLiveChain(const uint8_t* page, int32_t cellOffset, int64_t payloadLength) const;
    // Reads the header of Cell (table or index payload, its varints at
    // cellOffset) from its assembled payload when the chain is the row's
    // own; false (logged) when it cannot be read.
    bool ReadHeaderAcrossChain(BlockDev* dev, const uint8_t* page, int32_t cellOffset, bool& overflowed);
    std::unordered_map<const TsqlTable*, std::unique_ptr<InsertCache>> Inserts;
};

// The doubt a live row whose fields ran past its record, or ended before
// it, carries in its source; marked: what follows kLiveDoubtMark.
std::string LiveRowInPartDoubt(const std::string& marked);
// The run's account of a table's live rows read in part: counted, the
// first named by rowid with the fields they lack.
std::string LiveRowsInPartText(const std::string& table, const std::string& file, const Searcher::LiveRowsInPart& rows);

}  // namespace vt
