#include "sqlitefile/Dbpager.h"

#include <algorithm>
#include <cstring>
#include <vector>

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

int32_t DBPager::PageSizeInHeader(BlockDev& dev, int32_t* stored) {
    uint8_t h[2] = {};
    if (dev.ReadAbs(16, h, 2) != 2) return 0;
    int32_t size = h[0] << 8 | h[1];
    if (size == 1) size = 65536;
    if (stored) *stored = size;
    return size >= 512 && size <= 65536 && IsPowerOfTwo(size) ? size : 0;
}

void DBPager::ReadHeader() {
    HasWal = false;
    HasJournal = false;
    PageSize = 0;
    TextEncoding = 0;
    uint32_t enc = 0;
    // The header is 100 bytes; a file that does not hold all of it is no
    // database, whatever its first bytes say.
    if (DbDev->DeviceSize() < kHeaderSize || DbDev->ReadAbs(56, &enc, 4) != 4) {
        Log::Warning("DBPager::ReadHeader file too short for a database header (" +
                     std::to_string(DbDev->DeviceSize()) + " bytes, the header has " + std::to_string(kHeaderSize) +
                     "): " + DbDev->Path);
        return;
    }
    TextEncoding = static_cast<int32_t>(Swap32(enc));
    int32_t stored = 0;
    const int32_t size = PageSizeInHeader(*DbDev, &stored);
    if (size == 0) {
        Log::Warning("DBPager::ReadHeader page size refused: " + std::to_string(stored) + " in " + DbDev->Path);
        return;
    }
    HeaderPageSize = size;
    PageSize = size;
    uint8_t reserved = 0;
    DbDev->ReadAbs(20, &reserved, 1);
    const int64_t fileSize = DbDev->DeviceSize();
    const std::string atHeader = SchemaTreeProblem(*DbDev, fileSize, size, reserved);
    const bool whole = fileSize % size == 0;
    if (atHeader.empty() && whole) return;
    if (atHeader.empty()) {
        // A file cut short or grown keeps the size its schema parses at.
        PageSizeProblem = "the file (" + std::to_string(fileSize) + " bytes) is not a whole number of " +
                          std::to_string(size) + "-byte pages";
    } else {
        int32_t found = 0;
        for (int32_t candidate = 512; candidate <= 65536; candidate *= 2) {
            if (candidate == size || !SchemaTreeProblem(*DbDev, fileSize, candidate, reserved).empty()) continue;
            if (fileSize % candidate == 0) {
                found = candidate;
                break;
            }
            if (found == 0) found = candidate;
        }
        PageSizeProblem = "the schema b-tree does not parse at the header's page size " + std::to_string(size) +
                          " (" + atHeader + ")";
        if (found > 0) {
            PageSize = found;
            PageSizeProblem += "; it parses at " + std::to_string(found) + ", which is used";
        } else {
            SchemaUnreadable = true;
            PageSizeProblem += " nor at any other page size";
        }
    }
    Log::Warning("DBPager::ReadHeader " + DbDev->Path + ": " + PageSizeProblem);
}

namespace {

uint32_t Be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }

// A varint at p, bounded by end: its value and length (0 when cut short).
int VarintAt(const uint8_t* p, const uint8_t* end, uint64_t& v) {
    v = 0;
    for (int i = 0; i < 9; ++i) {
        if (p + i >= end) return 0;
        if (i == 8) {
            v = (v << 8) | p[i];
            return 9;
        }
        v = (v << 7) | (p[i] & 0x7F);
        if ((p[i] & 0x80) == 0) return i + 1;
    }
    return 0;
}

}  // namespace

std::string DBPager::SchemaTreeProblem(BlockDev& dev, int64_t fileSize, int32_t pageSize, int32_t reserved) {
    const int64_t usable = pageSize - reserved;
    if (usable < 480) return "usable page size " + std::to_string(usable) + " is below 480";
    const int64_t pages = (fileSize + pageSize - 1) / pageSize;
    std::vector<uint8_t> buf(static_cast<std::size_t>(pageSize));
    std::vector<int64_t> todo{1};
    std::vector<int64_t> seen;
    // The schema table is small: a tree of more pages than this is no schema.
    constexpr std::size_t kMaxSchemaPages = 4096;
    while (!todo.empty()) {
        const int64_t page = todo.back();
        todo.pop_back();
        if (std::find(seen.begin(), seen.end(), page) != seen.end()) return "page " + std::to_string(page) + " is met twice";
        if (seen.size() >= kMaxSchemaPages) return "more than " + std::to_string(kMaxSchemaPages) + " pages";
        seen.push_back(page);
        const std::string at = "page " + std::to_string(page) + ": ";
        const int64_t offset = (page - 1) * pageSize;
        std::fill(buf.begin(), buf.end(), uint8_t{0});
        if (page < 1 || page > pages || dev.ReadAbs(offset, buf.data(), pageSize) <= 0)
            return at + "lies beyond the file's " + std::to_string(pages) + " pages";
        const uint8_t* d = buf.data();
        const int64_t hdr = page == 1 ? kHeaderSize : 0;
        const uint8_t type = d[hdr];
        if (type != 0x0D && type != 0x05) return at + "no table b-tree page (type " + std::to_string(type) + ")";
        const bool leaf = type == 0x0D;
        const int64_t cells = Be16(d + hdr + 3);
        int64_t content = Be16(d + hdr + 5);
        if (content == 0) content = 65536;
        const int64_t ptrEnd = hdr + (leaf ? 8 : 12) + 2 * cells;
        if (ptrEnd > content || content > usable) return at + "cell area does not fit the page";
        if (!leaf) todo.push_back((int64_t(Be16(d + hdr + 8)) << 16) | Be16(d + hdr + 10));
        int64_t used = d[hdr + 7];  // fragmented bytes
        for (int64_t i = 0; i < cells; ++i) {
            const int64_t cell = Be16(d + hdr + (leaf ? 8 : 12) + 2 * i);
            if (cell < content || cell >= usable) return at + "cell " + std::to_string(i) + " outside the content area";
            const uint8_t* c = d + cell;
            const uint8_t* end = d + usable;
            int64_t size = 0;
            uint64_t v = 0;
            if (leaf) {
                uint64_t payload = 0;
                const int a = VarintAt(c, end, payload);
                const int b = a ? VarintAt(c + a, end, v) : 0;
                if (!b) return at + "cell " + std::to_string(i) + " cut short";
                const int64_t maxLocal = usable - 35;
                int64_t local = static_cast<int64_t>(std::min<uint64_t>(payload, uint64_t(INT64_MAX / 2)));
                size = a + b;
                if (local <= maxLocal) {
                    size += local;
                } else {
                    const int64_t minLocal = (usable - 12) * 32 / 255 - 23;
                    const int64_t surplus = minLocal + (local - minLocal) % (usable - 4);
                    size += (surplus <= maxLocal ? surplus : minLocal) + 4;
                }
                if (size < 4) size = 4;
            } else {
                if (cell + 4 > usable) return at + "cell " + std::to_string(i) + " cut short";
                todo.push_back((int64_t(Be16(c)) << 16) | Be16(c + 2));
                const int a = VarintAt(c + 4, end, v);
                if (!a) return at + "cell " + std::to_string(i) + " cut short";
                size = 4 + a;
            }
            if (cell + size > usable) return at + "cell " + std::to_string(i) + " runs past the page";
            used += size;
        }
        // Free blocks: a chain in offset order inside the content area.
        int64_t free = Be16(d + hdr + 1);
        int64_t last = 0;
        while (free != 0) {
            if (free <= last || free < content || free + 4 > usable) return at + "free-block chain broken";
            const int64_t length = Be16(d + free + 2);
            if (length < 4 || free + length > usable) return at + "free block runs past the page";
            used += length;
            last = free + length - 1;
            free = Be16(d + free);
        }
        if (used != usable - content)
            return at + "cells and free space fill " + std::to_string(used) + " of its " +
                   std::to_string(usable - content) + " content bytes";
    }
    return "";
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
        if (r < 0) {
            // The transaction added this page: in the previous state it holds
            // no committed row.
            if (journal.PastCommittedEnd(page)) IsLive = "False";
            return ReadInto(DbDev.get(), offset, buffer, length);
        }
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
