// DBPager: page-level reads of one SQLite database file, with its rollback
// journal or its write-ahead log laid over it, straight from the file format
// (never through the SQL engine). Every read says where its bytes came from:
//
//   "DB"                   the database file
//   "Journal-<n>"          the journal record that saved database page n
//   "WAL-<i>"              frame i (0-based position in the log)
//   "WAL-<i>-commit"       frame i, a commit frame
//
// with the database page number, the journal nonce or WAL salt-1, the WAL
// commit index, and for journal reads the liveness text IsLive.
//
// Journal records and WAL frames carry a used mark: a by-page read that
// returns a side-file page marks it, and a later by-offset read of that
// record or frame returns the database's own page in its place, so the
// database pass and the side-file pass together see every version once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vt {

class BlockDev;
class ImageDev;
class Journal;
class Wal;

// What a read sees.
enum PagerMode : int {
    PagerDbOnly = 0,     // the database file alone
    PagerJournalRaw = 1, // the journal file, read raw
    PagerOverlay = 2,    // the database with the attached side file laid over it
};

class DBPager {
public:
    static constexpr int kSideWal = 1;
    static constexpr int kSideJournal = 2;
    // Bytes of the database header at the start of page 1.
    static constexpr int64_t kHeaderSize = 100;

    // Opens the database file and reads its header; no side file yet.
    explicit DBPager(const std::string& path);
    ~DBPager();
    DBPager(const DBPager&) = delete;
    DBPager& operator=(const DBPager&) = delete;

    // From the header; 0 when the file has no usable header (every read then
    // returns 0).
    int32_t PageSize = 0;
    int32_t TextEncoding = 0;   // 1 UTF-8, 2 UTF-16le, 3 UTF-16be
    // The page size the header claims, 0 when it is no page size (PageSize
    // differs from it only when the pages parse further at another size,
    // which PageSize then holds).
    int32_t HeaderPageSize = 0;
    // Why the header's page size does not fit the file ("" when it fits):
    // it is no page size, the schema b-tree or the first table's root page
    // does not parse at it, or the file is not a whole number of pages.
    // Logged as a warning.
    std::string PageSizeProblem;
    // The schema b-tree parses at no page size: PageSize stays the header's
    // (0 when the header gives none), and the file's tables cannot be told
    // apart by it.
    bool SchemaUnreadable = false;
    // "True" or "False": set by the caller before a read; a by-page read sets
    // "True" when a journal record supplied the page, a by-offset journal
    // read sets "False".
    std::string IsLive;
    std::unique_ptr<ImageDev> JournalDev;
    std::unique_ptr<ImageDev> DbDev;
    bool HasWal = false;
    bool HasJournal = false;
    std::unique_ptr<Wal> WalReader;
    std::unique_ptr<Journal> JournalReader;

    // Page size (16, big-endian; 1 means 65536) and text encoding (56). The
    // size is checked against the file: the schema b-tree (from page 1) must
    // parse at it, every page with its cells, free blocks and fragments
    // filling its content area exactly, and so must the root page of the
    // schema's first table. When it does not, or the header gives no power
    // of two in 512..65536, the sizes 512..65536 are tried and the one whose
    // pages parse furthest (a whole number of pages first among equals)
    // becomes PageSize, with a warning naming the sizes that parse. A
    // header with no page size and no size at which the schema parses is
    // refused: logged, and PageSize stays 0.
    void ReadHeader();
    // The page size in the database header at the start of dev (bytes 16-17,
    // big-endian, 1 meaning 65536); 0 when they cannot be read or give no
    // power of two in 512..65536. stored, when given, gets the value read.
    static int32_t PageSizeInHeader(BlockDev& dev, int32_t* stored = nullptr);
    // Why the schema b-tree does not parse with pages of pageSize bytes
    // (reserved bytes at each page's end) in a file of fileSize bytes; ""
    // when it does.
    // firstTableRoot, when given, gets the root page of the schema's first
    // table (the table row of the lowest rowid; 0 when there is none).
    static std::string SchemaTreeProblem(BlockDev& dev, int64_t fileSize, int32_t pageSize, int32_t reserved,
                                         int64_t* firstTableRoot = nullptr);
    // How far the pages parse at pageSize: 0 the schema b-tree does not, 1
    // it does but the first table's root page does not, 2 both do (or the
    // schema has no table). problem, when given, gets why it stops.
    static int TreeDepth(BlockDev& dev, int64_t fileSize, int32_t pageSize, int32_t reserved,
                         std::string* problem = nullptr);
    // kind 1: a write-ahead log; kind 2: a rollback journal; others: nothing.
    // The readers ask the user which view to show.
    void AttachSideFile(int kind, const std::string& path);

    // One whole page; returns the byte count read (never more than
    // buffer.size()). PagerOverlay reads the state the examiner chose: with
    // a log, its frame of the page; with a journal and the committed state
    // chosen, the page as SQLite's rollback leaves it (the journal's image
    // when it saved one, nothing past the committed end), no record marked
    // used.
    int32_t ReadPage(int64_t page, std::span<uint8_t> buffer, int mode);
    // n bytes of page's image in the chosen state (as ReadPage's overlay)
    // from byte at of the page; returns the bytes read.
    int32_t ReadViewAt(int64_t page, int32_t at, uint8_t* out, int32_t n);
    // The chosen state's size in pages: with a journal and the committed
    // state chosen, the size the transaction began with; else the file's.
    int64_t ViewPageCount() const;
    // Whether the committed state before a hot journal is the one read.
    bool CommittedView() const;
    // Reads with the overlay and reports the source. offset is in and out.
    // Returns the byte count read (never more than buffer.size()), or -1
    // when a by-offset side-file read finds no record or frame there (the
    // buffer is then untouched). Several branches read a whole page whatever
    // length is asked.
    int32_t ReadAbs(int64_t& offset, std::span<uint8_t> buffer, int32_t length, std::string& source,
                    int32_t& page, int32_t& commit, int32_t& salt, int mode, bool byPage);

private:
    int32_t ReadOverlayWal(int64_t& offset, std::span<uint8_t> buffer, int32_t length,
                           std::string& source, int32_t& page, int32_t& commit, int32_t& salt,
                           bool byPage);
    int32_t ReadOverlayJournal(int64_t& offset, std::span<uint8_t> buffer, int32_t length,
                               std::string& source, int32_t& page, int32_t& salt, bool byPage);
};

}  // namespace vt
