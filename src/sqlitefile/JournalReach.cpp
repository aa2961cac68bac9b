// The records of a rollback journal's transaction that SQLite's rollback
// never reaches (see FindRecordsNotReached in Journalfile.h).
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "evidence/imagedev.h"
#include "sqlitefile/Journalfile.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

int64_t RoundUp(int64_t v, int64_t unit) { return ((v + unit - 1) / unit) * unit; }

// Reads whole records of the journal.
class RecordReader {
public:
    RecordReader(BlockDev& dev, int32_t pageSize)
        : dev_(dev), size_(dev.DeviceSize()), pageSize_(pageSize), record_(static_cast<std::size_t>(pageSize) + 8) {}

    int64_t RecordSize() const { return static_cast<int64_t>(pageSize_) + 8; }
    int64_t Size() const { return size_; }

    // The page number of the whole record at at whose checksum is nonce's;
    // 0 when there is none.
    uint32_t PageOfNonce(int64_t at, uint32_t nonce) {
        const int64_t n = RecordSize();
        if (at < 0 || at + n > size_ || dev_.ReadAbs(at, record_.data(), static_cast<int32_t>(n)) != n) return 0;
        if (JournalPageChecksum(record_.data() + 4, pageSize_, nonce) != Big32(&record_[n - 4])) return 0;
        return Big32(record_.data());
    }

private:
    BlockDev& dev_;
    int64_t size_;
    int32_t pageSize_;
    std::vector<uint8_t> record_;
};

struct WrittenRecord {
    int64_t Offset = 0;
    uint32_t Page = 0;
};

struct WrittenSegment {
    int64_t Header = 0;
    bool Magic = true;
    bool MagicFirstByteZeroed = false;  // the magic but for a zero first byte
    uint32_t Count = 0;  // as its header writes it
    std::vector<WrittenRecord> Records;
};

}  // namespace

int64_t JournalRecordsSector(BlockDev& dev, int32_t pageSize, uint32_t nonce, int32_t headerSector) {
    if (pageSize < 512 || pageSize > 65536) return 0;
    RecordReader reader(dev, pageSize);
    std::vector<int64_t> sizes{headerSector};
    for (int64_t s = 512; s <= 65536; s *= 2)
        if (s != headerSector) sizes.push_back(s);
    for (const int64_t s : sizes)
        if (reader.PageOfNonce(s, nonce) != 0) return s;
    return 0;
}

void FindRecordsNotReached(BlockDev& dev, JournalPlayback& p, uint32_t firstNonce,
                           const std::vector<int64_t>& reached) {
    if (!p.Played || p.Damaged || p.PageSize < 512) return;
    RecordReader reader(dev, p.PageSize);
    const int64_t recordSize = reader.RecordSize();
    uint8_t first[28];
    if (dev.ReadAbs(0, first, 28) != 28) return;
    const uint32_t pageField = Big32(&first[24]);

    // Where the first segment's records begin (the walk has checked that
    // this is the header's sector size).
    const int64_t sector = JournalRecordsSector(dev, p.PageSize, firstNonce, p.SectorSize);
    if (sector == 0) return;  // no record of the transaction where one could begin

    std::vector<WrittenSegment> chain;
    std::unordered_set<uint32_t> saved;
    WrittenSegment seg;
    seg.Header = 0;
    seg.Count = Big32(&first[8]);
    uint32_t nonce = firstNonce;
    for (;;) {
        int64_t at = seg.Header + sector;
        std::unordered_set<uint32_t> pages;
        for (uint32_t page; (page = reader.PageOfNonce(at, nonce)) != 0 && pages.insert(page).second; at += recordSize)
            seg.Records.push_back({at, page});
        // Without syncs every whole record to the end counts: the
        // transaction's records past one that is not (damaged) are its own.
        if (seg.Count == 0xFFFFFFFFu)
            for (int64_t k = at + recordSize; k + recordSize <= reader.Size(); k += recordSize)
                if (const uint32_t page = reader.PageOfNonce(k, nonce); page != 0 && pages.insert(page).second)
                    seg.Records.push_back({k, page});
        // A segment saving a page the transaction saved already is an
        // earlier transaction's.
        const bool again = std::any_of(pages.begin(), pages.end(), [&saved](uint32_t pg) { return saved.count(pg) != 0; });
        if (seg.Records.empty() || (again && !chain.empty())) break;
        saved.insert(pages.begin(), pages.end());
        chain.push_back(seg);
        if (seg.Count == 0xFFFFFFFFu) break;  // SQLite writes no header after such a segment

        const int64_t next = RoundUp(at, sector);
        uint8_t h[28];
        if (dev.ReadAbs(next, h, 28) != 28) break;
        static constexpr uint8_t kZero[12] = {};
        if (std::memcmp(h, kZero, 12) == 0) break;  // never synced: the database was not written for it
        if (Big32(&h[24]) != pageField || Big32(&h[16]) != static_cast<uint32_t>(p.OriginalPageCount)) break;
        seg = WrittenSegment();
        seg.Header = next;
        seg.Magic = std::memcmp(h, Journal::kMagic, 8) == 0;
        seg.MagicFirstByteZeroed = h[0] == 0 && std::memcmp(h + 1, Journal::kMagic + 1, 7) == 0;
        seg.Count = Big32(&h[8]);
        nonce = Big32(&h[12]);
    }

    // The synced records SQLite's rollback does not read.
    const WrittenSegment* firstSeg = nullptr;
    const WrittenRecord* firstRecord = nullptr;
    std::size_t firstIndex = 0;
    int64_t missed = 0;
    std::unordered_set<uint32_t> missedPages;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const WrittenSegment& s = chain[i];
        const bool last = i + 1 == chain.size();
        const std::size_t synced =
            !last || s.Count == 0xFFFFFFFFu ? s.Records.size() : std::min<std::size_t>(s.Count, s.Records.size());
        for (std::size_t r = 0; r < synced; ++r) {
            if (std::binary_search(reached.begin(), reached.end(), s.Records[r].Offset)) continue;
            if (missedPages.insert(s.Records[r].Page).second) p.PagesNotReached.push_back(s.Records[r].Page);
            if (missed++ == 0) {
                firstSeg = &s;
                firstRecord = &s.Records[r];
                firstIndex = r;
            }
        }
    }
    if (missed == 0) return;
    p.Damaged = true;
    p.RecordsNotReached = missed;
    const std::string notReached = std::to_string(missed) + " whole record(s) of its transaction";
    const std::string ends = "SQLite's rollback ends at byte " + std::to_string(p.StopOffset);
    if (firstSeg->Header > 0 && !firstSeg->Magic) {
        p.DamageOffset = firstSeg->Header;
        p.DamagePage = -1;
        p.Damage = "the header at byte " + std::to_string(firstSeg->Header) +
                   " lacks the journal's magic: " + ends + " and never reaches " + notReached + " after it";
        p.StaleHeaderDoubt = firstSeg->MagicFirstByteZeroed && firstSeg->Header == p.StopOffset;
    } else if (firstSeg->Count != 0xFFFFFFFFu && firstIndex >= firstSeg->Count) {
        p.DamageOffset = firstSeg->Header + 8;
        p.DamagePage = -1;
        p.Damage = "the header at byte " + std::to_string(firstSeg->Header) + " counts " +
                   std::to_string(firstSeg->Count) + " record(s), but " + std::to_string(firstSeg->Records.size()) +
                   " of its transaction follow it: " + ends + " and never reaches " + notReached;
    } else {
        p.DamageOffset = firstRecord->Offset;
        p.DamagePage = firstRecord->Page;
        p.Damage = ends + " and never reaches " + notReached + " from this byte on";
    }
}

}  // namespace vt
