#include "sqlitefile/Journalfile.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <unordered_set>

#include "evidence/ForwardReadWindow.h"
#include "evidence/imagedev.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "sqlitefile/JournalPrompt.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

// Signed decimal, two blanks, 8 upper-case hex digits.
std::string DecAndHex(int32_t v) {
    const uint32_t be = Swap32(static_cast<uint32_t>(v));
    return std::to_string(v) + "  " + BytesToHex(reinterpret_cast<const uint8_t*>(&be), 4);
}

// As SQLite takes a journal header's sector size.
bool ValidSectorSize(uint32_t v) {
    return v >= 32 && v <= 65536 && IsPowerOfTwo(static_cast<int32_t>(v));
}

int64_t RoundUp(int64_t v, int64_t unit) { return ((v + unit - 1) / unit) * unit; }

// The page SQLite's locking byte lies on: a record of it ends the rollback.
constexpr int64_t kPendingByte = 0x40000000;
// The sector size SQLite takes before it has read the first header (its
// files are written with power-safe overwrite).
constexpr int64_t kFirstSector = 512;
// The longest super-journal name SQLite reads (its path limit).
constexpr uint32_t kMaxSuperName = 512;

// The super-journal name at the end of a journal, as SQLite reads it: the
// name, its length, its checksum (the name's bytes as signed chars) and the
// magic; "" when there is none or its checksum fails.
std::string SuperJournalName(BlockDev& dev, int64_t size) {
    if (size < 16) return "";
    uint8_t tail[16];
    if (dev.ReadAbs(size - 16, tail, 16) != 16) return "";
    const uint32_t len = Big32(tail);
    uint32_t sum = Big32(tail + 4);
    if (len == 0 || len > kMaxSuperName || len > size - 16) return "";
    if (std::memcmp(tail + 8, Journal::kMagic, 8) != 0) return "";
    std::string name(len, '\0');
    if (dev.ReadAbs(size - 16 - len, name.data(), static_cast<int32_t>(len)) != static_cast<int32_t>(len)) return "";
    for (const char c : name) sum -= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    if (sum != 0) return "";
    return std::string(name.c_str());  // SQLite reads it as a C string
}

// The journal with one byte read as another: the first byte of a header's
// magic put back, as a second reading of the journal takes it. Nothing is
// written.
class ByteRestored final : public BlockDev {
public:
    ByteRestored(BlockDev& inner, int64_t at, uint8_t value) : inner_(inner), at_(at), value_(value) {
        Size = inner.DeviceSize();
        Ready = true;
    }
    int32_t ReadAbs(int64_t offset, void* buffer, int32_t length) override {
        const int32_t got = inner_.ReadAbs(offset, buffer, length);
        if (got > 0 && at_ >= offset && at_ < offset + got) static_cast<uint8_t*>(buffer)[at_ - offset] = value_;
        return got;
    }
    int32_t WriteAbs(int64_t, const void*, int32_t) override { return 0; }
    int64_t DeviceSize() override { return inner_.DeviceSize(); }

private:
    BlockDev& inner_;
    int64_t at_;
    uint8_t value_;
};

}  // namespace

bool JournalMagicLacksFirstByte(const uint8_t* head) {
    return head[0] == 0 && std::memcmp(head + 1, Journal::kMagic + 1, 7) == 0;
}

uint32_t JournalPageChecksum(const uint8_t* page, int32_t pageSize, uint32_t nonce) {
    uint32_t sum = nonce;
    for (int32_t i = pageSize - 200; i > 0; i -= 200) sum += page[i];
    return sum;
}

namespace {
JournalPlayback WalkPlayback(BlockDev& dev, int32_t dbPageSize);
}  // namespace

JournalPlayback WalkJournalPlayback(BlockDev& dev, int32_t dbPageSize) {
    // The walk reads record after record: one read of the file per block.
    ForwardReadWindow window(dev);
    return WalkPlayback(window, dbPageSize);
}

namespace {

JournalPlayback WalkPlayback(BlockDev& dev, int32_t dbPageSize) {
    JournalPlayback p;
    const int64_t size = dev.DeviceSize();
    p.SuperJournal = SuperJournalName(dev, size);
    const auto damage = [&p](int64_t at, int64_t page, std::string what) {
        p.Damaged = true;
        p.DamageOffset = at;
        p.DamagePage = page;
        p.Damage = std::move(what);
        p.StopOffset = at;
        return p;
    };
    std::vector<uint8_t> record;
    std::unordered_map<int64_t, bool> restored;
    int64_t sector = kFirstSector;
    int64_t off = 0;
    int64_t pending = 0;
    uint32_t firstNonce = 0;
    // The records SQLite reads (restored or skipped), in file order.
    std::vector<int64_t> reached;
    for (bool first = true, ended = false; !ended; first = false) {
        const int64_t hdr = off == 0 ? 0 : RoundUp(off, sector);
        p.StopOffset = std::min(hdr, size);
        if (hdr + sector > size) break;
        uint8_t h[28];
        if (dev.ReadAbs(hdr, h, 28) != 28) break;
        if (std::memcmp(h, Journal::kMagic, 8) != 0) {
            if (first && JournalMagicLacksFirstByte(h)) {
                // SQLite takes a journal whose first byte is zero for none
                // and rolls none of it back. It never zeroes that byte alone
                // in the first header (a finished transaction's header is
                // zeroed whole): the rest of the header says the journal was
                // hot. What its rollback would restore is walked with the
                // byte put back; which state is committed is left to
                // SQLite's check of both readings.
                ByteRestored restored(dev, 0, Journal::kMagic[0]);
                const JournalPlayback behind = WalkJournalPlayback(restored, dbPageSize);
                if (behind.Played && behind.RecordsReached > 0) {
                    p.Damaged = true;
                    p.DamageOffset = 0;
                    p.DamagePage = -1;
                    p.Damage = "its first header's magic lacks only its first byte: SQLite takes the journal for no "
                               "hot journal and rolls none of its " + std::to_string(behind.RecordsReached) +
                               " whole record(s) back";
                    p.StaleHeaderDoubt = true;
                    p.FirstHeaderDoubt = true;
                    p.RecordsNotReached = behind.RecordsReached;
                    p.PagesNotReached = behind.RestoredPages;
                }
            }
            break;
        }
        uint32_t count = Big32(&h[8]);
        const uint32_t nonce = Big32(&h[12]);
        if (first) {
            const uint32_t sectorField = Big32(&h[20]);
            uint32_t pageField = Big32(&h[24]);
            // A page size of 0 is the pager's: the database header's, or
            // SQLite's default when that has none.
            if (pageField == 0) pageField = dbPageSize > 0 ? static_cast<uint32_t>(dbPageSize) : 4096;
            if (!ValidSectorSize(sectorField))
                return damage(hdr + 20, -1,
                              "its header's sector size " + std::to_string(sectorField) + " is not one SQLite reads");
            if (pageField < 512 || pageField > 65536 || !IsPowerOfTwo(static_cast<int32_t>(pageField)))
                return damage(hdr + 24, -1,
                              "its header's page size " + std::to_string(pageField) + " is not one SQLite reads");
            if (dbPageSize > 0 && pageField != static_cast<uint32_t>(dbPageSize))
                return damage(hdr + 24, -1,
                              "its header's page size " + std::to_string(pageField) + " is not the database's (" +
                                  std::to_string(dbPageSize) + ")");
            // The records follow a header of the writer's sector size: one
            // that places them elsewhere has SQLite read them at the wrong
            // bytes.
            if (const int64_t at = JournalRecordsSector(dev, static_cast<int32_t>(pageField), nonce,
                                                         static_cast<int32_t>(sectorField));
                at != 0 && at != static_cast<int64_t>(sectorField))
                return damage(hdr + 20, -1,
                              "its header's sector size " + std::to_string(sectorField) +
                                  " places its records at byte " + std::to_string(sectorField) +
                                  ", but they begin at byte " + std::to_string(at) +
                                  ": SQLite's rollback reads them at the wrong bytes and restores none of them");
            p.Played = true;
            p.PageSize = static_cast<int32_t>(pageField);
            p.SectorSize = static_cast<int32_t>(sectorField);
            p.OriginalPageCount = Big32(&h[16]);
            firstNonce = nonce;
            sector = sectorField;
            pending = kPendingByte / p.PageSize + 1;
            record.assign(static_cast<std::size_t>(p.PageSize) + 8, 0);
        }
        off = hdr + sector;
        const int64_t recordSize = static_cast<int64_t>(p.PageSize) + 8;
        // A count SQLite did not sync runs to the end of the file from this
        // segment's records on. Such a journal was written without syncs:
        // SQLite's stop at a record that is not its transaction's (one
        // left by an earlier transaction) is its end, not damage; whether
        // records of its own lie past that stop is settled afterwards.
        const bool unsynced = count == 0xFFFFFFFFu;
        if (unsynced) count = static_cast<uint32_t>(std::max<int64_t>(0, (size - off) / recordSize));
        if (count == 0) {
            // A hot rollback plays none of this segment and ends at the next
            // sector boundary: whole records of its nonce after it are lost.
            if (off + recordSize <= size && dev.ReadAbs(off, record.data(), static_cast<int32_t>(recordSize)) == recordSize) {
                const uint32_t pgno = Big32(record.data());
                if (pgno != 0 && JournalPageChecksum(record.data() + 4, p.PageSize, nonce) == Big32(&record[recordSize - 4]))
                    return damage(hdr + 8, -1,
                                  "its header at byte " + std::to_string(hdr) +
                                      " counts no record, but whole records of its transaction follow it");
            }
            continue;
        }
        for (uint32_t u = 0; u < count; ++u) {
            const int64_t at = off;
            const int32_t got = dev.ReadAbs(at, record.data(), static_cast<int32_t>(recordSize));
            const uint32_t pgno = got >= 4 ? Big32(record.data()) : 0;
            if (got < 4 + p.PageSize)
                return damage(at, pgno, "a record its header counts is cut short (" + std::to_string(got) + " of " +
                                            std::to_string(recordSize) + " bytes)");
            off += recordSize;
            const bool ours = got == recordSize &&
                              JournalPageChecksum(record.data() + 4, p.PageSize, nonce) == Big32(&record[recordSize - 4]);
            if (unsynced && (pgno == 0 || pgno == pending || (pgno <= p.OriginalPageCount && !ours))) {
                p.StopOffset = at;
                ended = true;
                break;
            }
            if (pgno == 0 || pgno == pending)
                return damage(at, pgno, "a record its header counts saves page " + std::to_string(pgno) +
                                            ", which ends SQLite's rollback");
            reached.push_back(at);
            if (pgno > p.OriginalPageCount) {
                // SQLite skips it unchecked. A page past the database's size
                // before the transaction is never saved in its journal: a
                // record of the transaction that names one names a page
                // that is not its own.
                if (ours)
                    return damage(at, pgno, "a record of its transaction saves page " + std::to_string(pgno) +
                                                ", past the " + std::to_string(p.OriginalPageCount) +
                                                " pages the database had before it: SQLite skips it");
                continue;
            }
            if (got < recordSize)
                return damage(at, pgno, "a record its header counts is cut short (" + std::to_string(got) + " of " +
                                            std::to_string(recordSize) + " bytes)");
            if (!ours) return damage(at, pgno, "a record its header counts fails its checksum");
            if (restored.emplace(pgno, true).second) p.RestoredPages.push_back(pgno);
            p.PagesRestored = static_cast<int64_t>(restored.size());
        }
    }
    p.RecordsReached = static_cast<int64_t>(reached.size());
    if (p.Played) FindRecordsNotReached(dev, p, firstNonce, reached);
    return p;
}

}  // namespace

std::string JournalDamageText(const std::string& journalPath, const JournalPlayback& playback) {
    return "the rollback journal " + journalPath + " is damaged at byte " + std::to_string(playback.DamageOffset) +
           (playback.DamagePage >= 0 ? " (page " + std::to_string(playback.DamagePage) + ")" : " (its header)") +
           ": the committed state is unknown (" + playback.Damage + ")";
}

Journal::Journal(ImageDev* device, int32_t pageSize, BlockDev* database) {
    try {
        // A page size the database header could not have had leaves an
        // empty journal: nothing is read and nobody is asked.
        if (pageSize < 512 || pageSize > 65536) return;
        PageSize = pageSize;
        // A whole record: page number, page, checksum.
        Buffer.assign(static_cast<std::size_t>(pageSize) + 8, 0);
        File = device;
        if (!File) return;

        if (File->ReadAbs(0, Buffer.data(), 512) < 512) {
            Log::Warning("The journal has no header and is not read: " + std::to_string(File->DeviceSize()) +
                         " bytes in " + File->Path);
            return;
        }
        MagicValid = CheckMagic();
        // SQLite takes a journal whose first byte is not zero for hot, and
        // stops at its header when the magic is not there.
        const bool hotWithoutMagic = !MagicValid && Buffer[0] != 0;
        const bool firstByteLost = JournalMagicLacksFirstByte(Buffer.data());

        JournalPromptRequest prompt;
        PreviousState = Ui().ShowModal(prompt) == JournalPromptRequest::Previous;

        JournalSegment first;
        first.Offset = 0;
        first.MagicValid = MagicValid;
        if (MagicValid) {
            ReadJournalSegmentHeader(*File, 0, PageSize, first.SectorSize, first);
            Nonce = first.Nonce;
        } else {
            // SQLite invalidates the header once the transaction is done:
            // the nonce is recovered from the first record's checksum.
            const int64_t rec = first.SectorSize;
            bool ok = false;
            ReadBig32(rec, ok);
            if (!ok) return;
            if (File->ReadAbs(rec, Buffer.data(), pageSize + 4) < pageSize + 4) return;
            const int32_t checksum = ReadBig32(rec + pageSize + 4, ok);
            if (!ok) return;
            Nonce = NonceFromChecksum(Buffer.data(), checksum);
            Log::Send("Calulated journal Nonce:" + DecAndHex(Nonce));
        }
        first.Nonce = Nonce;
        Segments.push_back(first);
        ScanRecords();
        // A hot journal is checked as SQLite's rollback would walk it.
        if (hotWithoutMagic) {
            Playback.Damaged = true;
            Playback.DamagePage = -1;
            Playback.Damage = "it does not start with the journal's magic: SQLite takes it for a hot journal and "
                              "rolls none of it back";
        }
        // A first header that lost only its first byte: SQLite rolls none
        // of the journal back; its records are left to the check of both
        // readings (TakeRecordsBehind).
        if (MagicValid || firstByteLost) Playback = WalkJournalPlayback(*File, PageSize);
        if (Playback.FirstHeaderDoubt)
            Log::Send("Journal: " + Playback.Damage + " (" + File->Path + "): left to the check of both readings");
        if (MagicValid || hotWithoutMagic) {
            if (Playback.Damaged && SavedPageOneDisprovesCount(database)) {
                HeaderCountFalse = true;
                DamageText = JournalDamageText(File->Path, Playback) +
                             "; the page count in its header is false (page 1 of the committed state gives the database's "
                             "size): its records are taken for the previous state";
                Log::Warning(DamageText);
            } else if (Playback.StaleHeaderDoubt) {
                // Left to SQLite's rollback of a copy (its integrity check):
                // the records behind that header are not the previous state
                // either way.
                Log::Send("Journal: " + Playback.Damage + " (" + File->Path +
                          "); SQLite zeroes that byte itself in an earlier transaction's header: left to the check "
                          "of its rollback");
            } else if (Playback.Damaged) {
                DamageText = JournalDamageText(File->Path, Playback) +
                             "; its records from that byte on are not taken for the previous state";
                Log::Warning(DamageText);
            }
        }
    } catch (const std::exception& e) {
        Log::Exception("Journal", e);
    }
    BuildIndex();
    ReadOriginalPageCount();
}

void Journal::ReadOriginalPageCount() {
    OriginalPageCount = -1;
    if (!File || !MagicValid) return;
    bool ok = false;
    const uint32_t count = static_cast<uint32_t>(ReadBig32(16, ok));
    if (!ok) return;
    // A page the journal saved lies within the database as it was; a count
    // below one of them is not the database's, and the pages past it are
    // then not told apart.
    // Every record of the transaction counts, those past damage too.
    for (const pagedef& r : Records) {
        const int32_t page = r.PageNo;
        if (!r.NonceMatches || page < 1 || static_cast<uint32_t>(page) <= count) continue;
        Log::Warning("Journal: the header of " + File->Path + " gives the database " + std::to_string(count) +
                     " pages before the transaction, but page " + std::to_string(page) +
                     " is saved in it: the original page count is not used");
        return;
    }
    OriginalPageCount = static_cast<int64_t>(count);
    Log::Send("Journal original page count:" + std::to_string(count));
}

bool Journal::SavedPageOneDisprovesCount(BlockDev* database) {
    // Only a record of the transaction naming a page past the count.
    if (Playback.DamagePage <= Playback.OriginalPageCount || PageSize < 100) return false;
    uint8_t h[96];
    bool read = false;
    for (const pagedef& r : Records) {
        if (r.PageNo != 1 || !r.NonceMatches || r.Segment != 0) continue;
        if (File->ReadAbs(r.JournalOffset + 4, h, sizeof h) != static_cast<int32_t>(sizeof h)) return false;
        read = true;
        break;
    }
    if (!read && (!database || database->ReadAbs(0, h, sizeof h) != static_cast<int32_t>(sizeof h))) return false;
    // SQLite keeps the size field only while its valid-for number is the
    // change counter.
    const uint32_t size = Big32(&h[28]);
    if (Big32(&h[92]) != Big32(&h[24]) || size == 0 || size == Playback.OriginalPageCount) return false;
    for (const pagedef& o : Records)
        if (o.NonceMatches && (o.PageNo < 1 || static_cast<uint32_t>(o.PageNo) > size)) return false;
    return true;
}

void Journal::TakeDamage(int64_t offset, const std::string& text) {
    Playback.Damaged = true;
    Playback.DamageOffset = offset;
    HeaderCountFalse = false;
    DamageText = text;
    Log::Warning(DamageText);
    BuildIndex();
}

bool Journal::TakeRecordsBehind(int64_t header) {
    // The first header that lost its first byte leaves the journal unread
    // until the byte is put back.
    const bool firstHeader = header == 0 && Playback.FirstHeaderDoubt;
    if (!File || !(MagicValid || firstHeader) || !Playback.StaleHeaderDoubt || header < 0 ||
        header != Playback.DamageOffset)
        return false;
    ByteRestored restored(*File, header, kMagic[0]);
    const JournalPlayback again = WalkJournalPlayback(restored, PageSize);
    // A reading that stops again is no whole reading: nothing is taken.
    if (again.Damaged) {
        Log::Warning("Journal: with the first byte of the header at byte " + std::to_string(header) + " of " +
                     File->Path + " put back, SQLite's rollback ends at byte " + std::to_string(again.StopOffset) +
                     " (" + again.Damage + "): the records behind it are not taken");
        return false;
    }
    restoredHeader_ = header;
    Playback = again;
    if (firstHeader) {
        JournalSegment first;
        if (!ReadJournalSegmentHeader(restored, 0, PageSize, first.SectorSize, first)) return false;
        MagicValid = first.MagicValid = true;
        Nonce = first.Nonce;
        Segments.assign(1, first);
    }
    // The records are listed again with that header taken; what the run has
    // read of them stays read.
    std::unordered_set<int64_t> used;
    for (const pagedef& r : Records)
        if (r.Used) used.insert(r.JournalOffset);
    Records.clear();
    Segments.resize(1);
    ScanRecords();
    for (pagedef& r : Records) r.Used = used.count(r.JournalOffset) != 0;
    BuildIndex();
    if (firstHeader) ReadOriginalPageCount();
    Log::Send("Journal: the records behind the header at byte " + std::to_string(header) + " of " + File->Path +
              " are taken for the previous state");
    return true;
}

bool Journal::PastCommittedEnd(int64_t page) const {
    return PreviousState && OriginalPageCount >= 0 && page > OriginalPageCount;
}

Journal::~Journal() = default;

bool Journal::CheckMagic() const {
    return Buffer.size() >= 8 && std::memcmp(Buffer.data(), kMagic, 8) == 0;
}

int32_t Journal::NonceFromChecksum(const uint8_t* record, int32_t checksum) const {
    // checksum = nonce + the page bytes at page size - 200, - 400, ... > 0;
    // record[i] is page byte i - 4.
    uint32_t c = static_cast<uint32_t>(checksum);
    const int32_t n = PageSize + 4;
    for (int32_t i = n % 200; i < n; i += 200) c -= record[i];
    return static_cast<int32_t>(c);
}

int32_t Journal::ReadBig32(int64_t offset, bool& ok) {
    uint8_t b[4];
    ok = File->ReadAbs(offset, b, 4) == 4;
    return ok ? static_cast<int32_t>(Big32(b)) : 0;
}

bool ReadJournalSegmentHeader(BlockDev& dev, int64_t offset, int32_t pageSize, int32_t currentSector,
                              JournalSegment& seg) {
    uint8_t h[28];
    if (dev.ReadAbs(offset, h, 28) < 28) return false;
    const uint32_t count = Big32(&h[8]);
    const uint32_t sector = Big32(&h[20]);
    const uint32_t psize = Big32(&h[24]);
    const bool magic = std::memcmp(h, Journal::kMagic, 8) == 0;
    static constexpr uint8_t kZero[12] = {};
    const bool unsynced = std::memcmp(h, kZero, 12) == 0 && ValidSectorSize(sector) &&
                          psize == static_cast<uint32_t>(pageSize);
    if (!magic && !unsynced) return false;
    seg.Offset = offset;
    seg.MagicValid = magic;
    seg.Nonce = static_cast<int32_t>(Big32(&h[12]));
    seg.SectorSize = ValidSectorSize(sector) ? static_cast<int32_t>(sector) : currentSector;
    seg.RecordCount = (magic && count != 0 && count != 0xFFFFFFFFu) ? static_cast<int64_t>(count) : -1;
    seg.PageSize = static_cast<int32_t>(std::min<uint32_t>(psize, INT32_MAX));
    return true;
}

void Journal::ScanRecords() {
    if (!File || PageSize < 512 || Segments.empty()) return;
    JournalSegment seg = Segments.back();
    int64_t o = seg.Offset + seg.SectorSize;
    int64_t inSegment = 0;
    const int64_t fileSize = File->DeviceSize();
    // Record after record: one read of the file per block.
    ForwardReadWindow window(*File);
    // Headers are read with the byte a second reading put back.
    std::optional<ByteRestored> restored;
    if (restoredHeader_ >= 0) restored.emplace(window, restoredHeader_, kMagic[0]);
    BlockDev& headers = restored ? static_cast<BlockDev&>(*restored) : static_cast<BlockDev&>(window);
    while (o < fileSize) {
        // The record in one read.
        const int64_t got = window.ReadAbs(o, Buffer.data(), PageSize + 8);
        if (got != PageSize + 8) {
            // A tail shorter than a record is told only where it could be
            // the start of one: a page number of its own (SQLite writes
            // none for page 0, and a file ends as a sector's zeros or the
            // bytes a journal of a larger transaction left there). A tail
            // that is a record long but cannot be read is always told.
            const int64_t tail = fileSize - o;
            const bool couldBeRecord = tail >= static_cast<int64_t>(PageSize) + 8 || (got >= 4 && Big32(&Buffer[0]) != 0);
            if (couldBeRecord)
                Log::Warning("The journal ends inside a record; the records before it are read: offset " +
                             std::to_string(o) + " size=" + std::to_string(fileSize));
            else
                Log::Send("Journal::ScanRecords the " + std::to_string(tail) + " byte(s) past the last whole record at " +
                          std::to_string(o) + " hold no record");
            break;
        }
        const int32_t pageNo = static_cast<int32_t>(Big32(&Buffer[0]));
        const int32_t checksum = static_cast<int32_t>(Big32(&Buffer[static_cast<size_t>(PageSize) + 4]));
        const int32_t computed = NonceFromChecksum(Buffer.data(), checksum);

        // Past the records its header counts, or at a record of another
        // transaction: a segment written later may begin at the next sector
        // boundary.
        const bool segmentDone = seg.RecordCount >= 0 && inSegment >= seg.RecordCount;
        if (segmentDone || computed != seg.Nonce) {
            JournalSegment next;
            const int64_t h = RoundUp(o, seg.SectorSize);
            if (h + seg.SectorSize < fileSize && ReadJournalSegmentHeader(headers, h, PageSize, seg.SectorSize, next)) {
                Log::Send("Journal::ScanRecords segment ofs=" + std::to_string(h) +
                          " nonce=" + DecAndHex(next.Nonce) +
                          " records=" + std::to_string(next.RecordCount));
                Segments.push_back(next);
                seg = next;
                o = h + seg.SectorSize;
                inSegment = 0;
                continue;
            }
        }

        pagedef rec;
        rec.JournalOffset = o;
        rec.PageNo = pageNo;
        rec.ComputedNonce = computed;
        rec.NonceMatches = computed == seg.Nonce;
        rec.Segment = static_cast<int32_t>(Segments.size()) - 1;
        rec.Used = false;
        Records.push_back(rec);
        Log::Send("Ofs:" + std::to_string(o));
        Log::Send("PageNo:" + std::to_string(pageNo));
        Log::Send("CNonce:" + DecAndHex(computed));
        Log::Send("CRC:" + DecAndHex(checksum));
        o += static_cast<int64_t>(PageSize) + 8;
        ++inSegment;
    }
}

void Journal::BuildIndex() {
    pageIndex_.clear();
    offsetIndex_.clear();
    bool leading = true;
    for (std::size_t i = 0; i < Records.size(); ++i) {
        const pagedef& r = Records[i];
        // SQLite rolls back no further than a header it validated: a later
        // segment without the magic ends the run.
        const bool validated = r.Segment == 0 || Segments[r.Segment].MagicValid;
        if (!r.NonceMatches || !validated) leading = false;
        // Past the damage SQLite's rollback stops: nothing there is placed.
        if (Playback.Damaged && !HeaderCountFalse && r.JournalOffset >= Playback.DamageOffset) leading = false;
        if (leading) pageIndex_.emplace(r.PageNo, static_cast<int32_t>(i));
        offsetIndex_.emplace(r.JournalOffset + 4, static_cast<int32_t>(i));
    }
}

int32_t Journal::FindPage(int32_t page, bool requireNotUsed) const {
    if (!PreviousState) return -1;
    auto it = pageIndex_.find(page);
    if (it == pageIndex_.end()) return -1;
    if (requireNotUsed && Records[it->second].Used) return -1;
    return it->second;
}

int32_t Journal::FindRecordAt(int64_t offset) const {
    auto it = offsetIndex_.find(offset);
    return (it != offsetIndex_.end() && !Records[it->second].Used) ? it->second : -1;
}

int32_t Journal::FindUsedRecordAt(int64_t offset) const {
    auto it = offsetIndex_.find(offset);
    return (it != offsetIndex_.end() && Records[it->second].Used) ? it->second : -1;
}

int32_t Journal::ReadRecord(int32_t index, std::span<uint8_t> buffer) {
    if (index < 0 || static_cast<std::size_t>(index) >= Records.size() || !File) return 0;
    pagedef& r = Records[index];
    r.Used = true;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(PageSize, buffer.size()));
    if (n <= 0) return 0;
    return File->ReadAbs(r.JournalOffset + 4, buffer.data(), n);
}

int32_t Journal::ReadImage(int32_t index, int32_t at, uint8_t* out, int32_t n) const {
    if (index < 0 || static_cast<std::size_t>(index) >= Records.size() || !File || at < 0 || n <= 0 ||
        at >= PageSize)
        return 0;
    n = std::min(n, PageSize - at);
    return File->ReadAbs(Records[index].JournalOffset + 4 + at, out, n);
}

}  // namespace vt
