// One table of the live-table map: a row of sqlite_master whose type is
// "table", with every page of its b-tree collected by a depth-first walk
// (a page before its children, children in cell order, the right-most child
// last).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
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
};

// Walks the b-tree rooted at root iteratively. readPage(n, buf) fills buf
// with page n and returns the bytes read (0 when the page cannot be read).
// A page already collected, page 0, a page beyond pageCount and a page that
// cannot be read are not descended into, so cycles and wild pointers end the
// walk. Depth-first order as above.
void WalkBtree(int32_t root, int32_t pageSize, int64_t pageCount,
               const std::function<int32_t(int32_t, std::vector<uint8_t>&)>& readPage,
               TableDefinition& d);

}  // namespace vt
