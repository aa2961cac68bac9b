#include "sqlitefile/Dbpager.h"

#include <algorithm>
#include <cstring>

#include "evidence/imagedev.h"
#include "platform/Log.h"
#include "sqlitefile/Journalfile.h"
#include "sqlitefile/Walfile.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

// Reads up to want bytes at offset, never more than the buffer holds.
int32_t ReadInto(BlockDev* dev, int64_t offset, std::span<uint8_t> buffer, int64_t want) {
    if (!dev || offset < 0) return 0;
    const int64_t n = std::min<int64_t>(want, static_cast<int64_t>(buffer.size()));
    if (n <= 0) return 0;
    return dev->ReadAbs(offset, buffer.data(), static_cast<int32_t>(n));
}

std::string WalLabel(int64_t index, bool commit) {
    return "WAL-" + std::to_string(index) + (commit ? "-commit" : "");
}

}  // namespace

DBPager::DBPager(const std::string& path) {
    DbDev = std::make_unique<ImageDev>(path, false, false, 0);
    ReadHeader();
}

DBPager::~DBPager() = default;

void DBPager::ReadHeader() {
    HasWal = false;
    HasJournal = false;
    PageSize = 0;
    TextEncoding = 0;
    uint16_t ps = 0;
    uint32_t enc = 0;
    // The header is 100 bytes; a file that does not hold all of it is no
    // database, whatever its first bytes say.
    if (DbDev->DeviceSize() < kHeaderSize || DbDev->ReadAbs(16, &ps, 2) != 2 || DbDev->ReadAbs(56, &enc, 4) != 4) {
        Log::Warning("DBPager::ReadHeader file too short for a database header (" +
                     std::to_string(DbDev->DeviceSize()) + " bytes, the header has " + std::to_string(kHeaderSize) +
                     "): " + DbDev->Path);
        return;
    }
    TextEncoding = static_cast<int32_t>(Swap32(enc));
    int32_t size = Swap16(ps);
    if (size == 1) size = 65536;
    if (size < 512 || size > 65536 || !IsPowerOfTwo(size)) {
        Log::Warning("DBPager::ReadHeader page size refused: " + std::to_string(size) + " in " + DbDev->Path);
        return;
    }
    PageSize = size;
}

void DBPager::AttachSideFile(int kind, const std::string& path) {
    if (kind == kSideWal) {
        WalReader = std::make_unique<Wal>(path);
        HasWal = true;
        if (WalReader->PageSize > 0 && WalReader->PageSize != PageSize)
            Log::Warning("DBPager::AttachSideFile WAL page size " + std::to_string(WalReader->PageSize) +
                         " differs from the database's " + std::to_string(PageSize));
    } else if (kind == kSideJournal) {
        HasJournal = true;
        JournalReader.reset();
        JournalDev = std::make_unique<ImageDev>(path, false, false, 0);
        JournalReader = std::make_unique<Journal>(JournalDev.get(), PageSize);
    }
}

int32_t DBPager::ReadPage(int64_t page, std::span<uint8_t> buffer, int mode) {
    if (PageSize <= 0 || page < 1) return 0;
    const int64_t offset = (page - 1) * PageSize;
    switch (mode) {
        case PagerDbOnly:
            return ReadInto(DbDev.get(), offset, buffer, PageSize);
        case PagerJournalRaw:
            return HasJournal ? ReadInto(JournalDev.get(), offset, buffer, PageSize) : 0;
        case PagerOverlay:
            if (HasWal && WalReader && page <= INT32_MAX) {
                const int64_t f = WalReader->FindFrameOffset(static_cast<int32_t>(page), false);
                if (f > 0) return ReadInto(WalReader->File.get(), f + 24, buffer, PageSize);
            }
            return ReadInto(DbDev.get(), offset, buffer, PageSize);
        default:
            return 0;
    }
}

int32_t DBPager::ReadAbs(int64_t& offset, std::span<uint8_t> buffer, int32_t length, std::string& source,
                         int32_t& page, int32_t& commit, int32_t& salt, int mode, bool byPage) {
    source = "DB";
    if (PageSize <= 0) return 0;
    page = static_cast<int32_t>(offset / PageSize + 1);

    switch (mode) {
        case PagerDbOnly:
            return ReadInto(DbDev.get(), offset, buffer, length);
        case PagerJournalRaw:
            IsLive = HasWal ? "True" : "False";
            return HasJournal ? ReadInto(JournalDev.get(), offset, buffer, length) : 0;
        case PagerOverlay:
            if (HasWal && WalReader)
                return ReadOverlayWal(offset, buffer, length, source, page, commit, salt, byPage);
            if (HasJournal && JournalReader)
                return ReadOverlayJournal(offset, buffer, length, source, page, salt, byPage);
            return ReadInto(DbDev.get(), offset, buffer, PageSize);
        default:
            return 0;
    }
}

int32_t DBPager::ReadOverlayWal(int64_t& offset, std::span<uint8_t> buffer, int32_t length,
                                std::string& source, int32_t& page, int32_t& commit, int32_t& salt,
                                bool byPage) {
    Wal& wal = *WalReader;
    commit = 0;
    salt = 0;
    if (byPage) {
        const int32_t p = page;
        const int32_t i = wal.FindFrameIndex(p);
        const int64_t f = wal.FindFrameOffset(p, true);
        if (i < 0 || f <= 0) return ReadInto(DbDev.get(), offset, buffer, length);
        const walpages& frame = wal.Frames[i];
        commit = frame.CommitIndex;
        salt = static_cast<int32_t>(frame.Salt1);
        offset = f + 24;
        source = WalLabel(i, frame.IsCommit);
        return ReadInto(wal.File.get(), offset, buffer, PageSize);
    }

    // By offset: the offset lies in the log, normally at a frame's page.
    const int64_t i = wal.FrameIndexOfOffset(offset);
    if (i < 0 || i >= static_cast<int64_t>(wal.Frames.size())) return -1;
    walpages& frame = wal.Frames[i];
    page = frame.PageNo;
    if (!frame.Used) {
        commit = frame.CommitIndex;
        salt = static_cast<int32_t>(frame.Salt1);
        source = WalLabel(i, frame.IsCommit);
        return ReadInto(wal.File.get(), offset, buffer, PageSize);
    }
    // A by-page read already returned this frame: give the database's page.
    Log::Send("DBPager::ReadAbs  in DB ofs=" + std::to_string(offset + 24));
    offset = (static_cast<int64_t>(page) - 1) * PageSize;
    return ReadInto(DbDev.get(), offset, buffer, PageSize);
}

int32_t DBPager::ReadOverlayJournal(int64_t& offset, std::span<uint8_t> buffer, int32_t length,
                                    std::string& source, int32_t& page, int32_t& salt, bool byPage) {
    Journal& journal = *JournalReader;
    if (byPage) {
        const int32_t r = journal.FindPage(page, true);
        if (r < 0) return ReadInto(DbDev.get(), offset, buffer, length);
        // Only a page the journal actually supplied is the live one.
        IsLive = "True";
        const pagedef& rec = journal.Records[r];
        source = "Journal-" + std::to_string(rec.PageNo);
        salt = rec.ComputedNonce;
        offset = rec.JournalOffset + 4;
        return journal.ReadRecord(r, buffer);
    }

    IsLive = "False";
    int32_t r = journal.FindRecordAt(offset);
    if (r >= 0) {
        const pagedef& rec = journal.Records[r];
        source = "Journal-" + std::to_string(rec.PageNo);
        page = rec.PageNo;
        salt = rec.ComputedNonce;
        return journal.ReadRecord(r, buffer);
    }
    r = journal.FindUsedRecordAt(offset);
    if (r >= 0) {
        // The by-page pass returned this record: give the current page.
        page = journal.Records[r].PageNo;
        offset = (static_cast<int64_t>(page) - 1) * PageSize;
        return ReadInto(DbDev.get(), offset, buffer, length);
    }
    return -1;
}

}  // namespace vt
