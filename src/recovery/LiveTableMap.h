// One table of the live-table map: a row of sqlite_master whose type is
// "table", with every page of its b-tree collected by a depth-first walk
// (a page before its children, children in cell order, the right-most child
// last).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vt {

struct TableDefinition {
    std::string type;
    std::string name;
    std::string tbl_name;
    std::string sql;
    int32_t rootpage = 0;
    std::vector<int32_t> InteriorPages;
    std::vector<int32_t> AllPages;
    // Pages the walk reached that cannot be read as pages of a b-tree (a
    // read that failed, no b-tree page type: zeroed or overwritten) and
    // child pointers that lead out of the file; what lies below them is
    // not in the map.
    std::vector<int32_t> BadPages;
    // The overflow chains of the cells of the leaf (and index interior)
    // pages, when the walk was given the usable page size: each chain's
    // first page and the pages its payload needs.
    std::vector<std::pair<uint32_t, int64_t>> OverflowChains;
    // TableTies::CellKey of each table cell that spills, over its varints,
    // local payload and first overflow page number.
    std::vector<uint64_t> SpilledCellKeys;
};

// Walks the b-tree rooted at root iteratively. readPage(n, buf) fills buf
// with page n and returns the bytes read (0 when the page cannot be read).
// A page already collected, page 0, a page beyond pageCount and a page that
// cannot be read are not descended into, so cycles and wild pointers end the
// walk; pages that cannot be read, are no b-tree page or lie beyond the file
// go to BadPages. Depth-first order as above. With usableSize (the page
// size less the reserved bytes) the cells whose payload spills name their
// chains in OverflowChains.
void WalkBtree(int32_t root, int32_t pageSize, int64_t pageCount,
               const std::function<int32_t(int32_t, std::vector<uint8_t>&)>& readPage,
               TableDefinition& d, int32_t usableSize = 0);

// The examiner's words for a table's BadPages ("" when it has none): "the
// table T of FILE reaches page(s) 3, 9 that cannot be read as pages of its
// b-tree (...)"; at most 20 numbers, then how many more.
std::string BadPagesText(const TableDefinition& d, const std::string& file);

}  // namespace vt
