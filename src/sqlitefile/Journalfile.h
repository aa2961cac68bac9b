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

class Journal {
public:
    // Reads the header, asks the user which state to show, settles the
    // nonce and lists the records. The device stays the caller's.
    Journal(ImageDev* device, int32_t pageSize);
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

    static constexpr uint8_t kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};

private:
    int32_t ReadBig32(int64_t offset, bool& ok);
    void BuildIndex();
    // Reads and checks OriginalPageCount (after BuildIndex).
    void ReadOriginalPageCount();

    std::unordered_map<int32_t, int32_t> pageIndex_;      // page -> first record of the run
    std::unordered_map<int64_t, int32_t> offsetIndex_;    // page data offset -> record
};

}  // namespace vt
