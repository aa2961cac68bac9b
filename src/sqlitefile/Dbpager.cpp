/*
 * Reads pages of an SQLite database image, either alone or as seen through a write-ahead log or
 * rollback journal attached beside it. The constructor opens the file, and ReadHeader settles the
 * page size: it checks the header's value by walking the schema b-tree and the first table's root
 * page, and when that fails it tries every power of two from 512 to 65536. ReadPage, ReadViewAt
 * and ReadAbs then read by page or by offset in one of three modes: the database alone, the raw
 * journal, or an overlay in which a WAL frame or journal image replaces the database page. The
 * overlay reads by offset depend on earlier by-page reads having marked the frames or records they
 * returned, and they set the shared IsLive text.
 */
#include "sqlitefile/Dbpager.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>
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
    // A missing device or a negative offset reads nothing. The count is clipped to the buffer, so
    // want 4096 into a 1024-byte span reads 1024 bytes.
    if (!dev || offset < 0) return 0;
    const int64_t n = std::min<int64_t>(want, static_cast<int64_t>(buffer.size()));
    if (n <= 0) return 0;
    return dev->ReadAbs(offset, buffer.data(), static_cast<int32_t>(n));
}

// Index 3 of a commit frame gives "WAL-3-commit"; any other frame at index 3 gives "WAL-3".
std::string WalLabel(int64_t index, bool commit) {
    return "WAL-" + std::to_string(index) + (commit ? "-commit" : "");
}

}  // namespace

// The page size is settled here, before any read or AttachSideFile can use it.
DBPager::DBPager(const std::string& path) {
    DbDev = std::make_unique<ImageDev>(path, false, false, 0);
    ReadHeader();
}

DBPager::~DBPager() = default;

// The page size is the big-endian 16-bit value at offset 16, where 1 stands for 65536. stored gets
// the value even when it is refused. The result is 0 unless the size is a power of two from 512 to
// 65536: bytes 0x10 0x00 give 4096, while 0x03 0x00 give 768, which returns 0.
int32_t DBPager::PageSizeInHeader(BlockDev& dev, int32_t* stored) {
    uint8_t h[2] = {};
    if (dev.ReadAbs(16, h, 2) != 2) return 0;
    int32_t size = h[0] << 8 | h[1];
    if (size == 1) size = 65536;
    if (stored) *stored = size;
    return size >= 512 && size <= 65536 && IsPowerOfTwo(size) ? size : 0;
}

// Every result is reset first, so a header that cannot be read leaves PageSize 0, and each read
// method then returns 0.
void DBPager::ReadHeader() {
    HasWal = false;
    HasJournal = false;
    PageSize = 0;
    TextEncoding = 0;
    uint32_t enc = 0;
    // The header is 100 bytes; a file that does not hold all of it is no
    // database, whatever its first bytes say.
    if (DbDev->DeviceSize() < kHeaderSize || DbDev->ReadAbs(56, &enc, 4) != 4) {
        Log::Warning("The file is too short for a database header (" +
                     std::to_string(DbDev->DeviceSize()) + " bytes, the header has " + std::to_string(kHeaderSize) +
                     "): " + DbDev->Path);
        return;
    }
    // The text encoding is the 32-bit big-endian value at offset 56, put through Swap32.
    TextEncoding = static_cast<int32_t>(Swap32(enc));
    int32_t stored = 0;
    const int32_t size = PageSizeInHeader(*DbDev, &stored);
    HeaderPageSize = size;
    uint8_t reserved = 0;
    // Byte 20 is the space reserved at the end of each page; TreeDepth subtracts it from the page
    // size to get the usable size.
    DbDev->ReadAbs(20, &reserved, 1);
    const int64_t fileSize = DbDev->DeviceSize();
    std::string atHeader = "no page size";
    int atHeaderDepth = 0;
    // A file cut short or grown keeps the size its pages parse at.
    auto keepHeaderSize = [&] {
        // This only warns: PageSize stays the header's size, and PageSizeProblem records the
        // mismatch. For example, a 10000-byte file at 4096 leaves 1808 bytes over. It is reached
        // only when size > 0, so the modulo never divides by zero.
        if (fileSize % size == 0) return;
        PageSizeProblem = "the file (" + std::to_string(fileSize) + " bytes) is not a whole number of " +
                          std::to_string(size) + "-byte pages";
        Log::Warning("The database " + DbDev->Path + ": " + PageSizeProblem);
    };
    if (size > 0) {
        PageSize = size;
        atHeaderDepth = TreeDepth(*DbDev, fileSize, size, reserved, &atHeader);
        // Depth 2 means both the schema tree and the first table's root page parse, so the
        // header's size is taken without trying any other size.
        if (atHeaderDepth == 2) return keepHeaderSize();
    }
    // The header's size does not fit: every size is tried, and the one whose
    // pages parse furthest (the schema b-tree, then the first table's root
    // page) is used; among equals a whole number of pages, then the
    // header's own size, then the smaller size.
    int32_t best = 0, bestDepth = 0, second = 0, secondDepth = 0;
    for (int32_t candidate = 512; candidate <= 65536; candidate *= 2) {
        // The header's own size is not walked a second time; its depth from above is reused.
        const int depth = candidate == size ? atHeaderDepth : TreeDepth(*DbDev, fileSize, candidate, reserved);
        if (depth == 0) continue;
        // Tuples compare left to right: depth first, then whether the file is a whole number of
        // pages, then whether the size is the header's. Because the comparison is a strict >, a
        // full tie keeps the earlier candidate, which is the smaller one since candidates rise
        // from 512.
        auto rank = [&](int32_t c, int d) {
            return std::tuple(d, fileSize % c == 0, c == size);
        };
        if (best == 0 || rank(candidate, depth) > rank(best, bestDepth)) {
            // second becomes the previous best when a candidate takes over, or else the first
            // candidate that does not win. It only feeds the wording of the message below.
            second = best;
            secondDepth = bestDepth;
            best = candidate;
            bestDepth = depth;
        } else if (second == 0) {
            second = candidate;
            secondDepth = depth;
        }
    }
    if (best == size && size > 0) return keepHeaderSize();  // no size parses further than the header's
    // A refused header size with no candidate that parses leaves PageSize at 0.
    if (size == 0) {
        if (best == 0) {
            Log::Warning("The database header's page size is refused: " + std::to_string(stored) + " in " + DbDev->Path);
            return;
        }
        PageSizeProblem = "the header's page size " + std::to_string(stored) + " is no page size";
    } else if (atHeaderDepth == 0) {
        PageSizeProblem = "the schema b-tree does not parse at the header's page size " + std::to_string(size) +
                          " (" + atHeader + ")";
    } else {
        PageSizeProblem = "the first table's root page does not parse at the header's page size " +
                          std::to_string(size) + " (" + atHeader + ")";
    }
    if (best > 0) {
        PageSize = best;
        // why names the rank key that decided: a deeper parse than the others, else a whole number
        // of pages, else the smaller size.
        const std::string why = bestDepth > std::max(secondDepth, atHeaderDepth) ? "its first table's root page parses too"
                                : fileSize % best == 0                       ? "the file is a whole number of its pages"
                                                                             : "the smaller size";
        // The two sizes are always named in ascending order, whatever their rank.
        if (second > 0 && second != size)
            PageSizeProblem += "; the schema b-tree parses at " + std::to_string(std::min(best, second)) +
                               " and at " + std::to_string(std::max(best, second)) + ", and " +
                               std::to_string(best) + " is used: " + why;
        else if (atHeaderDepth > 0)
            PageSizeProblem += "; it parses at " + std::to_string(best) + ", which is used: " + why;
        else
            PageSizeProblem += "; it parses at " + std::to_string(best) + ", which is used";
    } else {
        // Reached only when the header's size was valid, so PageSize keeps that size even though
        // no size parses.
        SchemaUnreadable = true;
        PageSizeProblem += " nor at any other page size";
    }
    Log::Warning("The database " + DbDev->Path + ": " + PageSizeProblem);
}

namespace {

// Every b-tree header field and cell pointer is stored big-endian in 16 bits.
uint32_t Be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }

// A varint at p, bounded by end: its value and length (0 when cut short).
int VarintAt(const uint8_t* p, const uint8_t* end, uint64_t& v) {
    v = 0;
    // SQLite varint: each of the first eight bytes adds seven bits, with the high bit meaning
    // another byte follows, and a ninth byte adds all eight bits. For example, 0x81 0x00 is 128
    // with length 2. Reaching end before the last byte returns 0, which callers treat as a
    // cut-short cell.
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

namespace {

// A leaf cell's record, as far as the page holds it: the text of field 0 and
// the integer of field 3 (a schema row's type and root page).
bool SchemaRowOfCell(const uint8_t* rec, const uint8_t* end, std::string& type, int64_t& root) {
    uint64_t headerLength = 0;
    const int h = VarintAt(rec, end, headerLength);
    // The header length counts its own varint and every serial type. A header longer than the
    // bytes held is refused.
    if (!h || headerLength > static_cast<uint64_t>(end - rec)) return false;
    const uint8_t* st = rec + h;
    const uint8_t* body = rec + headerLength;
    for (int field = 0; field < 4; ++field) {
        uint64_t serial = 0;
        const int n = st < rec + headerLength ? VarintAt(st, rec + headerLength, serial) : 0;
        if (!n) return false;
        st += n;
        // Serial types of 12 and up are blobs (even) or text (odd) of (N-12)/2 bytes; 1 to 4 take
        // that many bytes, 5 takes 6, and 6 and 7 take 8. For example, serial 23 is 5 bytes of
        // text, such as "table".
        const uint64_t length = serial >= 12 ? (serial - 12) / 2
                                : serial == 7 ? 8
                                : serial == 5 ? 6
                                : serial == 6 ? 8
                                : serial >= 1 && serial <= 4 ? serial
                                              : 0;
        // Serial types 10 and 11 are reserved and refused, as is any field that runs past the
        // bytes held.
        if (serial == 10 || serial == 11 || length > static_cast<uint64_t>(end - body)) return false;
        if (field == 0) {
            // Field 0 must be text: an odd serial type from 13 upward.
            if (serial < 13 || serial % 2 == 0) return false;
            type.assign(reinterpret_cast<const char*>(body), static_cast<std::size_t>(length));
        } else if (field == 3) {
            // Field 3 must be an integer, serial 1 to 6. Its big-endian bytes are sign-extended,
            // so a single byte 0xFF gives -1.
            if (serial < 1 || serial > 6) return false;
            uint64_t v = 0;
            for (uint64_t k = 0; k < length; ++k) v = (v << 8) | body[k];
            if (length < 8 && (v >> (length * 8 - 1)) & 1) v |= ~uint64_t{0} << (length * 8);
            root = static_cast<int64_t>(v);
        }
        body += length;
    }
    return true;
}

// Why one table b-tree page (its header at hdr, usable bytes of the page)
// does not parse; "" when it does. An interior page's child page numbers are
// appended to children; leafRows, when given, gets the rowid and root page
// of every leaf cell that is a schema row of a table.
std::string TablePageProblem(const uint8_t* d, int64_t hdr, int64_t usable, std::vector<int64_t>& children,
                             std::vector<std::pair<int64_t, int64_t>>* leafRows) {
    const uint8_t type = d[hdr];
    // 0x0D is a table leaf page and 0x05 a table interior page; index pages and any other type
    // fail.
    if (type != 0x0D && type != 0x05) return "no table b-tree page (type " + std::to_string(type) + ")";
    const bool leaf = type == 0x0D;
    const int64_t cells = Be16(d + hdr + 3);
    int64_t content = Be16(d + hdr + 5);
    // A stored content start of 0 stands for 65536.
    if (content == 0) content = 65536;
    // A leaf header takes 8 bytes and an interior header 12, the extra four holding the right-most
    // child. Each cell then adds a 2-byte pointer, so a leaf with 10 cells ends its pointers at
    // hdr+28.
    const int64_t ptrEnd = hdr + (leaf ? 8 : 12) + 2 * cells;
    if (ptrEnd > content || content > usable) return "cell area does not fit the page";
    if (!leaf) children.push_back((int64_t(Be16(d + hdr + 8)) << 16) | Be16(d + hdr + 10));
    // used starts at the fragmented byte count, so cells, free blocks and fragments together must
    // fill the content area exactly.
    int64_t used = d[hdr + 7];  // fragmented bytes
    for (int64_t i = 0; i < cells; ++i) {
        const int64_t cell = Be16(d + hdr + (leaf ? 8 : 12) + 2 * i);
        if (cell < content || cell >= usable) return "cell " + std::to_string(i) + " outside the content area";
        const uint8_t* c = d + cell;
        const uint8_t* end = d + usable;
        int64_t size = 0;
        uint64_t v = 0;
        if (leaf) {
            uint64_t payload = 0;
            const int a = VarintAt(c, end, payload);
            const int b = a ? VarintAt(c + a, end, v) : 0;
            if (!b) return "cell " + std::to_string(i) + " cut short";
            // A payload above usable-35 keeps only part of itself on the page, plus a 4-byte
            // overflow pointer. With usable 4096, maxLocal is 4061 and minLocal is 489. A
            // 5000-byte payload gives 489 + (4511 % 4092) = 908, which is at most 4061, so 908
            // bytes stay on the page.
            const int64_t maxLocal = usable - 35;
            // A huge payload varint is capped at INT64_MAX/2 before it is used as a signed size.
            int64_t local = static_cast<int64_t>(std::min<uint64_t>(payload, uint64_t(INT64_MAX / 2)));
            size = a + b;
            int64_t onPage = local;
            if (local > maxLocal) {
                const int64_t minLocal = (usable - 12) * 32 / 255 - 23;
                const int64_t surplus = minLocal + (local - minLocal) % (usable - 4);
                onPage = surplus <= maxLocal ? surplus : minLocal;
                size += 4;
            }
            size += onPage;
            // Cells shorter than 4 bytes are counted as 4, the format's minimum cell size.
            if (size < 4) size = 4;
            // Only a record lying wholly within the page is read as a schema row; v is the cell's
            // rowid.
            if (leafRows && cell + a + b + onPage <= usable) {
                std::string rowType;
                int64_t root = 0;
                if (SchemaRowOfCell(c + a + b, c + a + b + onPage, rowType, root) && rowType == "table" && root > 0)
                    leafRows->emplace_back(static_cast<int64_t>(v), root);
            }
        } else {
            // An interior cell holds a 4-byte left child page number, then the rowid varint.
            if (cell + 4 > usable) return "cell " + std::to_string(i) + " cut short";
            children.push_back((int64_t(Be16(c)) << 16) | Be16(c + 2));
            const int a = VarintAt(c + 4, end, v);
            if (!a) return "cell " + std::to_string(i) + " cut short";
            size = 4 + a;
        }
        if (cell + size > usable) return "cell " + std::to_string(i) + " runs past the page";
        used += size;
    }
    // Free blocks: a chain in offset order inside the content area.
    int64_t free = Be16(d + hdr + 1);
    int64_t last = 0;
    while (free != 0) {
        // Each block must start after the previous one ends, so a loop or an overlap fails; last
        // is the previous block's final byte.
        if (free <= last || free < content || free + 4 > usable) return "free-block chain broken";
        const int64_t length = Be16(d + free + 2);
        if (length < 4 || free + length > usable) return "free block runs past the page";
        used += length;
        last = free + length - 1;
        free = Be16(d + free);
    }
    // For example, with usable 4096 and content at 3000, cells, free blocks and fragments must
    // total exactly 1096 bytes.
    if (used != usable - content)
        return "cells and free space fill " + std::to_string(used) + " of its " + std::to_string(usable - content) +
               " content bytes";
    return "";
}

}  // namespace

std::string DBPager::SchemaTreeProblem(BlockDev& dev, int64_t fileSize, int32_t pageSize, int32_t reserved,
                                       int64_t* firstTableRoot) {
    const int64_t usable = pageSize - reserved;
    // SQLite requires at least 480 usable bytes per page.
    if (usable < 480) return "usable page size " + std::to_string(usable) + " is below 480";
    // The count rounds up, so a partial last page can still be read.
    const int64_t pages = (fileSize + pageSize - 1) / pageSize;
    std::vector<uint8_t> buf(static_cast<std::size_t>(pageSize));
    std::vector<int64_t> todo{1};
    std::vector<int64_t> seen;
    std::vector<std::pair<int64_t, int64_t>> tables;  // rowid and root page of the schema's tables
    // The schema table is small: a tree of more pages than this is no schema.
    constexpr std::size_t kMaxSchemaPages = 4096;
    while (!todo.empty()) {
        const int64_t page = todo.back();
        todo.pop_back();
        // A page met twice means a cycle or a shared child, and the tree fails.
        if (std::find(seen.begin(), seen.end(), page) != seen.end()) return "page " + std::to_string(page) + " is met twice";
        if (seen.size() >= kMaxSchemaPages) return "more than " + std::to_string(kMaxSchemaPages) + " pages";
        seen.push_back(page);
        const std::string at = "page " + std::to_string(page) + ": ";
        // The buffer is zeroed so that a short read at the end of the file leaves zeros rather
        // than bytes of the previous page.
        std::fill(buf.begin(), buf.end(), uint8_t{0});
        if (page < 1 || page > pages || dev.ReadAbs((page - 1) * pageSize, buf.data(), pageSize) <= 0)
            return at + "lies beyond the file's " + std::to_string(pages) + " pages";
        const std::string problem =
            TablePageProblem(buf.data(), page == 1 ? kHeaderSize : 0, usable, todo, firstTableRoot ? &tables : nullptr);
        if (!problem.empty()) return at + problem;
    }
    // The first table is the schema row with the smallest rowid, and its root page is returned;
    // the result is 0 when the schema lists no table.
    if (firstTableRoot) *firstTableRoot = tables.empty() ? 0 : std::min_element(tables.begin(), tables.end())->second;
    return "";
}

// Returns 0 when the schema tree fails, 1 when it parses but the first table's root page does not,
// and 2 when both parse or no table exists. problem gets the reason for 0 or 1. Only the root page
// itself is checked, not its children.
int DBPager::TreeDepth(BlockDev& dev, int64_t fileSize, int32_t pageSize, int32_t reserved, std::string* problem) {
    int64_t root = 0;
    std::string why = SchemaTreeProblem(dev, fileSize, pageSize, reserved, &root);
    if (!why.empty()) {
        if (problem) *problem = why;
        return 0;
    }
    if (root == 0) return 2;  // no table: nothing further to parse
    const int64_t pages = (fileSize + pageSize - 1) / pageSize;
    std::vector<uint8_t> buf(static_cast<std::size_t>(pageSize), 0);
    std::vector<int64_t> children;
    const std::string at = "the first table's root page " + std::to_string(root) + ": ";
    // Page 1 is the schema's own root, so it is refused as a table's root.
    if (root > pages || root == 1 || dev.ReadAbs((root - 1) * pageSize, buf.data(), pageSize) <= 0)
        why = at + "lies beyond the file's " + std::to_string(pages) + " pages";
    else if (std::string p = TablePageProblem(buf.data(), 0, pageSize - reserved, children, nullptr); !p.empty())
        why = at + p;
    if (why.empty()) return 2;
    if (problem) *problem = why;
    return 1;
}

void DBPager::AttachSideFile(int kind, const std::string& path) {
    // A WAL whose page size differs only warns; the database's PageSize still governs reads.
    if (kind == kSideWal) {
        WalReader = std::make_unique<Wal>(path);
        HasWal = true;
        if (WalReader->PageSize > 0 && WalReader->PageSize != PageSize)
            Log::Warning("The write-ahead log's page size " + std::to_string(WalReader->PageSize) +
                         " differs from the database's " + std::to_string(PageSize));
    } else if (kind == kSideJournal) {
        HasJournal = true;
        // The old reader is dropped before JournalDev is replaced, since the new reader is given
        // the raw device pointer; the new reader takes the PageSize in force now.
        JournalReader.reset();
        JournalDev = std::make_unique<ImageDev>(path, false, false, 0);
        JournalReader = std::make_unique<Journal>(JournalDev.get(), PageSize, DbDev.get());
    }
}

int32_t DBPager::ReadPage(int64_t page, std::span<uint8_t> buffer, int mode) {
    // A page number or offset is turned into a byte position only once the page size is known.
    if (PageSize <= 0 || page < 1) return 0;
    const int64_t offset = (page - 1) * PageSize;
    switch (mode) {
        case PagerDbOnly:
            return ReadInto(DbDev.get(), offset, buffer, PageSize);
        case PagerJournalRaw:
            return HasJournal ? ReadInto(JournalDev.get(), offset, buffer, PageSize) : 0;
        case PagerOverlay:
            // Overlay reads the whole page through ReadViewAt, capped at the buffer's size.
            return ReadViewAt(page, 0, buffer.data(), static_cast<int32_t>(std::min<size_t>(buffer.size(), PageSize)));
        default:
            return 0;
    }
}

bool DBPager::CommittedView() const {
    // The pre-transaction view applies only with a journal, no WAL, and a journal that reports a
    // previous state.
    return HasJournal && !HasWal && JournalReader && JournalReader->PreviousState;
}

int64_t DBPager::ViewPageCount() const {
    if (PageSize <= 0 || !DbDev) return 0;
    // In that view, the page count the transaction began with is used when the journal knows it.
    // Otherwise the count is the whole pages in the file, so 10000 bytes at 4096 give 2.
    if (CommittedView() && JournalReader->OriginalPageCount >= 0) return JournalReader->OriginalPageCount;
    return DbDev->DeviceSize() / PageSize;
}

int32_t DBPager::ReadViewAt(int64_t page, int32_t at, uint8_t* out, int32_t n) {
    // at must lie within the page, and n is clipped to the page's end: at 4000 with n 200 at page
    // size 4096 reads 96 bytes.
    if (PageSize <= 0 || page < 1 || at < 0 || at >= PageSize || n <= 0) return 0;
    n = std::min(n, PageSize - at);
    if (HasWal && WalReader && page <= INT32_MAX) {
        // A WAL frame holding the page wins; its page image follows a 24-byte frame header.
        const int64_t f = WalReader->FindFrameOffset(static_cast<int32_t>(page), false);
        if (f > 0) return WalReader->File->ReadAbs(f + 24 + at, out, n);
    }
    if (CommittedView() && page <= INT32_MAX) {
        // SQLite's rollback writes every saved image back and cuts the file
        // at the size the transaction began with.
        if (JournalReader->PastCommittedEnd(page)) return 0;
        // Otherwise the journal's saved image is used, and failing that the database's own bytes.
        const int32_t r = JournalReader->FindPage(static_cast<int32_t>(page), false);
        if (r >= 0) return JournalReader->ReadImage(r, at, out, n);
    }
    return DbDev->ReadAbs((page - 1) * PageSize + at, out, n);
}

int32_t DBPager::ReadAbs(int64_t& offset, std::span<uint8_t> buffer, int32_t length, std::string& source,
                         int32_t& page, int32_t& commit, int32_t& salt, int mode, bool byPage) {
    source = "DB";
    if (PageSize <= 0) return 0;
    // page is derived from offset, so offset 8192 at page size 4096 is page 3.
    page = static_cast<int32_t>(offset / PageSize + 1);

    switch (mode) {
        case PagerDbOnly:
            return ReadInto(DbDev.get(), offset, buffer, length);
        case PagerJournalRaw:
            IsLive = HasWal ? "True" : "False";
            return HasJournal ? ReadInto(JournalDev.get(), offset, buffer, length) : 0;
        case PagerOverlay:
            // The WAL takes precedence over a journal when both are attached.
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
    // By page, a frame found for the page redirects offset to that frame's image in the log, so
    // the caller learns where the bytes came from. With no frame, the database bytes at the given
    // offset are read.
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
    // A frame not yet returned is read straight from the log, with page taken from the frame.
    if (!frame.Used) {
        commit = frame.CommitIndex;
        salt = static_cast<int32_t>(frame.Salt1);
        source = WalLabel(i, frame.IsCommit);
        return ReadInto(wal.File.get(), offset, buffer, PageSize);
    }
    // A by-page read already returned this frame: give the database's page.
    Log::Send("DBPager::ReadAbs  in DB ofs=" + std::to_string(offset + 24));
    // offset is rewritten to that page's place in the database file.
    offset = (static_cast<int64_t>(page) - 1) * PageSize;
    return ReadInto(DbDev.get(), offset, buffer, PageSize);
}

int32_t DBPager::ReadOverlayJournal(int64_t& offset, std::span<uint8_t> buffer, int32_t length,
                                    std::string& source, int32_t& page, int32_t& salt, bool byPage) {
    Journal& journal = *JournalReader;
    if (byPage) {
        const int32_t r = journal.FindPage(page, true);
        // With no journal record, the database's page is read, and IsLive changes only when the
        // page lies past the committed end.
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
        // offset is moved 4 bytes past the record's start, to where the returned page image
        // begins.
        offset = rec.JournalOffset + 4;
        return journal.ReadRecord(r, buffer);
    }

    // By offset, every read is marked not live. offset is tried first as a position in an
    // unreturned journal record, then in one already returned.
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
    // -1 means the offset falls in no journal record.
    return -1;
}

}  // namespace vt
