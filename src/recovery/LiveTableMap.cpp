/*
 * Collects the pages of one table's b-tree into a TableDefinition by a stack-driven walk from its
 * root, reading each page through the caller's readPage. Pages that cannot be read, lie outside
 * the file or have no b-tree type go to BadPages, and NoteOverflowChains adds the overflow chains
 * of cells that spill. BadPagesText then words a finished walk's BadPages for the log.
 */
#include "recovery/LiveTableMap.h"

#include <unordered_set>

#include "recovery/RecordHeader.h"
#include "recovery/TableTies.h"

namespace vt {

namespace {

// The overflow chains of the cells a leaf page (or an index interior page)
// lists: first page and the pages the payload needs beyond the local part.
void NoteOverflowChains(const std::vector<uint8_t>& buf, int32_t h, int32_t pageSize, int32_t u,
                        TableDefinition& d) {
    // Types 13 table leaf, 10 index leaf and 2 index interior; an index interior header is 12
    // bytes, and each of its cells starts with a 4-byte child page number, which skip steps over.
    const uint8_t type = buf[static_cast<size_t>(h)];
    const bool table = type == 13;
    if (!table && type != 10 && type != 2) return;
    const int32_t header = type == 2 ? 12 : 8;
    const int32_t skip = type == 2 ? 4 : 0;
    const int32_t count = Get16(&buf[static_cast<size_t>(h + 3)]);
    const uint8_t* page = buf.data();
    const uint8_t* end = page + pageSize;
    const int64_t maxLocal = table ? MaxLocalPayload(u) : MaxLocalIndexPayload(u);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t at = h + header + 2 * i;
        if (at + 2 > pageSize) break;
        const int32_t cell = Get16(&buf[static_cast<size_t>(at)]) + skip;
        if (cell < h + header || cell >= pageSize) continue;
        int32_t v = 0, r = 0;
        const int64_t P = DecodeVarint(page + cell, end, v);
        // v is the length of the payload-size varint, 0 when it cannot be decoded. A table leaf
        // cell has a rowid varint between that size and the payload.
        if (v == 0 || P <= maxLocal) continue;
        if (table) {
            DecodeVarint(page + cell + v, end, r);
            if (r == 0) continue;
        }
        const int64_t local = table ? LocalPayloadSize(u, P) : LocalIndexPayloadSize(u, P);
        // next is the offset of the 4-byte first overflow page number, which follows the local
        // part of the payload.
        const int64_t next = cell + v + r + local;
        if (local < 0 || local >= P || next + 4 > pageSize) continue;
        const uint32_t first = Get32(page + next);
        if (first < 1) continue;
        // Each overflow page holds u - 4 payload bytes after its next-page pointer, so this rounds
        // up: with u 4096 and 5000 bytes past the local part, 4999 / 4092 + 1 = 2 pages.
        d.OverflowChains.emplace_back(first, (P - local - 1) / (u - 4) + 1);  // (no sum past a varint's range)
        if (table) d.SpilledCellKeys.push_back(TableTies::CellKey(page + cell, next + 4 - cell));
    }
}

}  // namespace

void WalkBtree(int32_t root, int32_t pageSize, int64_t pageCount,
               const std::function<int32_t(int32_t, std::vector<uint8_t>&)>& readPage,
               TableDefinition& d, int32_t usableSize) {
    if (root == 0) return;  // a table without pages (a virtual table)
    // Seeded with the pages an earlier walk put in d, so a second walk into the same definition
    // neither collects nor descends into them again.
    std::unordered_set<int32_t> seen(d.AllPages.begin(), d.AllPages.end());
    std::vector<int32_t> stack{root};
    std::vector<uint8_t> buf;
    while (!stack.empty()) {
        const int32_t n = stack.back();
        stack.pop_back();
        if (n < 1 || n > pageCount) {
            d.BadPages.push_back(n);
            continue;
        }
        if (!seen.insert(n).second) continue;
        buf.assign(static_cast<size_t>(pageSize), 0);
        const int32_t got = readPage(n, buf);
        if (got <= 0) {
            d.BadPages.push_back(n);
            continue;
        }
        d.AllPages.push_back(n);
        // Page 1's b-tree header follows the 100-byte file header.
        const int32_t h = n == 1 ? 100 : 0;
        if (h + 12 > pageSize) continue;
        const uint8_t type = buf[h];
        if (usableSize > 35 && usableSize <= pageSize) NoteOverflowChains(buf, h, pageSize, usableSize, d);
        if (type == 10 || type == 13) continue;
        if (type != 5 && type != 2) d.BadPages.push_back(n);
        d.InteriorPages.push_back(n);
        if (type != 5 && type != 2) continue;  // not a b-tree page: nothing to descend into
        const int32_t count = Get16(&buf[h + 3]);
        std::vector<int32_t> kids;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t at = h + 12 + 2 * i;
            if (at + 2 > pageSize) break;
            const int32_t cell = Get16(&buf[at]);
            if (cell + 4 > pageSize) continue;
            kids.push_back(static_cast<int32_t>(Get32(&buf[cell])));
        }
        kids.push_back(static_cast<int32_t>(Get32(&buf[h + 8])));
        // Pushed in reverse, so the first cell's child is popped first and the right-most child
        // last.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
}

std::string BadPagesText(const TableDefinition& d, const std::string& file) {
    if (d.BadPages.empty()) return {};
    std::string pages;
    // For example, 23 bad pages give the first 20 numbers, then "and 3 more".
    for (size_t i = 0; i < d.BadPages.size() && i < 20; ++i) pages += (i ? ", " : "") + std::to_string(d.BadPages[i]);
    if (d.BadPages.size() > 20) pages += " and " + std::to_string(d.BadPages.size() - 20) + " more";
    return "the table " + d.name + " of " + file + " reaches page(s) " + pages +
           " that cannot be read as pages of its b-tree (zeroed, overwritten or out of the file)";
}

}  // namespace vt
