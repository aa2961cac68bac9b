// Journal: reads an SQLite rollback journal ("<db>-journal") and lists its
// page records so that the pager can lay them over the database.
//
// A journal holds, for each page the last write transaction changed, the
// page as it was before. The user chooses (JournalPromptRequest) whether the
// database is shown as it is now or as it was before that transaction. The
// records of the last transaction are told from leftovers of older ones by
// the nonce that each record's checksum includes.
//
// Layout (big-endian): a header of one sector (magic, record count, nonce,
// original page count, sector size, page size), then records of page number,
// page and checksum. A transaction that spilled its cache writes several
// segments, each with its own header at a sector boundary and its own nonce;
// they are read one after the other.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace vt {

class BlockDev;
class ImageDev;

// One page record of the journal.
struct pagedef {
    bool NonceMatches = false;  // the record's nonce is its segment's nonce
    bool Used = false;          // the pager has returned this record's page
    int32_t PageNo = 0;         // database page the record saved
    int64_t JournalOffset = 0;  // where the record begins; its page 4 bytes later
    int32_t ComputedNonce = 0;  // nonce that makes the record's checksum right
    int32_t Segment = 0;        // index of the header segment the record follows
};

// One header segment of the journal.
struct JournalSegment {
    int64_t Offset = 0;         // file offset of the header
    int32_t SectorSize = 512;   // header size; the records follow it
    int32_t Nonce = 0;
    bool MagicValid = false;
    int64_t RecordCount = -1;   // from the header; -1 when it does not say
    int32_t PageSize = 0;       // the header's page size field as written
};

// Reads a segment header at offset of a journal of pageSize-byte pages: one
// with the magic, or one that the writer has not yet validated (magic and
// record count zero, a sector size and the page size pageSize intact). A
// transaction that spilled its cache and was never finished leaves its last
// segment so. The sector size is the header's, or currentSector when the
// header's is none (a power of two in 32..65536). False when there is no
// such header at offset.
bool ReadJournalSegmentHeader(BlockDev& dev, int64_t offset, int32_t pageSize, int32_t currentSector,
                              JournalSegment& seg);

// What SQLite's rollback of a hot journal does with it. SQLite reads the
// first header's sector and page sizes and plays the records back at them,
// cuts the database to the first header's page count, takes a segment's
// record count as written (a count of 0xffffffff: every whole record up to
// the end; 0: none), skips a record of a page past that count, and ends the
// whole rollback at a header without the magic, at a record cut short, at a
// record of page 0 and at a record whose checksum fails. Where it ends
// before the records the headers count, or before whole records that a
// header counting none is followed by, or before records of the
// transaction it never reaches (FindRecordsNotReached), or at a record of
// the transaction naming a page past the original count, the database is
// left half rolled back: that is damage. With a count of 0xffffffff (a
// journal written without syncs) a stop at a record of another transaction
// is the journal's end. Records past the last counted record of the last
// segment were never synced (the database was not written for them): they
// are no damage.
struct JournalPlayback {
    bool Played = false;            // SQLite takes the first header
    int32_t PageSize = 0;           // the first header's page size
    int32_t SectorSize = 0;         // the first header's sector size
    int64_t OriginalPageCount = 0;  // the first header's page count
    int64_t PagesRestored = 0;      // pages (within that count) whose saved image is written back
    std::vector<uint32_t> RestoredPages;  // those pages, in the order the rollback first writes them
    int64_t StopOffset = 0;         // where the rollback ends
    std::string SuperJournal;       // the super-journal the journal names, or ""
    bool Damaged = false;
    int64_t DamageOffset = 0;       // the byte of the journal where the damage lies
    int64_t DamagePage = 0;         // the page the damaged record saves (-1: a header)
    std::string Damage;             // what lies there
    int64_t RecordsNotReached = 0;  // whole records of the transaction SQLite's rollback never reaches
    // The records not reached lie only behind the header SQLite's rollback
    // ends at, whose magic lost nothing but its first byte: SQLite zeroes
    // that byte itself in an earlier transaction's header left after the
    // records it has just synced (a persisted journal), so such records may
    // be stale. The walk cannot tell them from the transaction's own: only
    // the database SQLite's rollback leaves can (its integrity check).
    bool StaleHeaderDoubt = false;
    // The pages those records save (each once), in the order they lie.
    std::vector<uint32_t> PagesNotReached;
    // The header that doubt is about is the first: SQLite rolls none of the
    // journal back (its first byte is zero), though it never zeroes that
    // byte alone there. RecordsNotReached and PagesNotReached are then
    // those the rollback with the byte put back reads.
    bool FirstHeaderDoubt = false;
    int64_t RecordsReached = 0;     // records SQLite's rollback reads (restored or skipped)
};

// Whether the 8 bytes at head are the journal magic but for a zero first byte.
bool JournalMagicLacksFirstByte(const uint8_t* head);

// The checksum SQLite gives a journal record's page: nonce + the page bytes
// at page size - 200, - 400, ... above 0.
uint32_t JournalPageChecksum(const uint8_t* page, int32_t pageSize, uint32_t nonce);

// The sector size (512..65536) at which a record of nonce follows the first
// header, headerSector tried first; 0 when no record of it begins at one.
int64_t JournalRecordsSector(BlockDev& dev, int32_t pageSize, uint32_t nonce, int32_t headerSector);

// The journal's transaction as its writer laid it, found by content: the
// first segment's records of the first header's nonce (at whatever sector
// boundary they begin), each next segment at the sector boundary after the
// records of its predecessor, a header with this transaction's page size and
// original page count whose nonce the records after it carry (its magic or
// count damaged or not), no page saved twice (a segment of an earlier
// transaction saves pages again, or names another original size). A header
// SQLite has not synced (magic and count zero) ends it. Its records that the
// writer had synced (all before the last segment; of the last, those its
// header counts, or all with a count of 0xffffffff, past a break too) and
// that SQLite's rollback never reaches (reached: the offsets of the records
// it read, in order) leave the database half rolled back: p is set damaged
// at the first of them (at its header when SQLite stops there).
void FindRecordsNotReached(BlockDev& dev, JournalPlayback& p, uint32_t firstNonce,
                           const std::vector<int64_t>& reached);

// Walks the journal on dev as SQLite's rollback of a hot journal will.
// dbPageSize is the database header's page size (0 when unknown): a first
// header giving another one is damage, as SQLite would play the records back
// at the wrong size.
JournalPlayback WalkJournalPlayback(BlockDev& dev, int32_t dbPageSize);

// "the rollback journal PATH is damaged at byte N (page P): the committed
// state is unknown (what lies there)"; for a damaged header "(its header)"
// stands for the page.
std::string JournalDamageText(const std::string& journalPath, const JournalPlayback& playback);

class Journal {
public:
    // Reads the header, asks the user which state to show, settles the
    // nonce and lists the records. The device stays the caller's.
    // database: the database the journal belongs to, when known (its page 1
    // is the committed one when the journal saved none).
    Journal(ImageDev* device, int32_t pageSize, BlockDev* database = nullptr);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    ImageDev* File = nullptr;
    int32_t PageSize = 0;
    bool MagicValid = false;
    bool PreviousState = false;
    std::vector<pagedef> Records;
    int32_t Nonce = 0;
    std::vector<uint8_t> Buffer;     // page size + 4 bytes
    std::vector<JournalSegment> Segments;
    // The database's size in pages when the transaction began (the header's
    // field at bytes 16..19); -1 when the header has none or it cannot be
    // true (a page past it saved in the journal). SQLite saves no page past
    // it: a rollback cuts the file there.
    int64_t OriginalPageCount = -1;
    // SQLite's rollback of this journal; records from Playback.DamageOffset
    // on are never taken for the previous state when it is damaged, unless
    // the damage is the header's page count (HeaderCountFalse).
    JournalPlayback Playback;
    // The header's original page count is below pages the transaction saved,
    // and the saved page 1 (its own size field, valid for its change
    // counter; the database's own when the journal saved none) gives a size
    // that holds every one of them: the count is what is damaged, not the
    // records.
    bool HeaderCountFalse = false;
    // Said to the examiner when the journal is damaged, else "".
    std::string DamageText;

    // Damage found after the walk (SQLite's rollback played on a copy leaves
    // a database its own check fails): text becomes DamageText, and no
    // record from the journal's byte offset on is taken for the previous
    // state.
    void TakeDamage(int64_t offset, const std::string& text);

    // The header SQLite's rollback ends at lost only the first byte of its
    // magic (Playback.StaleHeaderDoubt), and the database rolled back with
    // that byte put back is the one that passes SQLite's integrity check:
    // the records behind it are the transaction's. The journal is walked
    // again as SQLite rolls it back with the byte put back, and its records
    // from that header on are taken for the previous state as far as that
    // rollback reaches. False (nothing changed) when header is not the one
    // the rollback ends at, or when that rollback stops again.
    bool TakeRecordsBehind(int64_t header);

    // In the previous state, whether page lies past the database's end as
    // it was before the transaction: it holds nothing committed.
    bool PastCommittedEnd(int64_t page) const;

    // The first 8 bytes of Buffer are the journal magic.
    bool CheckMagic() const;
    // record: the record's page number followed by its page (page size + 4
    // bytes). Returns the nonce that makes checksum right.
    int32_t NonceFromChecksum(const uint8_t* record, int32_t checksum) const;
    void ScanRecords();
    // Index of the record of page in the previous-state view, or -1. Only
    // the leading run of records whose nonce matches counts, and it does not
    // go on into a later segment whose header was never validated (a spill
    // that was not synced, or a stale header left by an older transaction);
    // with requireNotUsed a used record gives -1.
    int32_t FindPage(int32_t page, bool requireNotUsed) const;
    // The record whose page data begins at offset, not yet used / used; -1.
    int32_t FindRecordAt(int64_t offset) const;
    int32_t FindUsedRecordAt(int64_t offset) const;
    // Marks the record used and reads its page (at most buffer.size()
    // bytes); returns the byte count read.
    int32_t ReadRecord(int32_t index, std::span<uint8_t> buffer);
    // n bytes of the record's page from byte at, without marking it used
    // (the chosen state's structures are read so); returns the bytes read.
    int32_t ReadImage(int32_t index, int32_t at, uint8_t* out, int32_t n) const;

    static constexpr uint8_t kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};

private:
    int32_t ReadBig32(int64_t offset, bool& ok);
    void BuildIndex();
    // Whether the committed page 1 (saved in the journal, else the
    // database's own, which the transaction then never changed) shows the
    // header's page count false (see HeaderCountFalse).
    bool SavedPageOneDisprovesCount(BlockDev* database);
    // Reads and checks OriginalPageCount (after BuildIndex).
    void ReadOriginalPageCount();

    // The header whose magic's first byte is read as put back
    // (TakeRecordsBehind); -1 none.
    int64_t restoredHeader_ = -1;
    std::unordered_map<int32_t, int32_t> pageIndex_;      // page -> first record of the run
    std::unordered_map<int64_t, int32_t> offsetIndex_;    // page data offset -> record
};

}  // namespace vt
