// OwnedBytes: the bytes of one page that the file's live structures own
// now: the page header and cell pointer array of a live b-tree page, the
// cells it lists (local payload and first overflow page number included)
// and the four-byte headers of its freeblock chain (a block's body is
// free). A record that is no longer live reads no field from them: the
// structure was written after the record's bytes, so what lies there is
// no longer the record's. Whole pages a live structure owns (b-tree
// pages, live overflow chains, freelist trunks) are TableTies' part.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace vt {

class OwnedBytes {
public:
    void Clear() { Ranges.clear(); }
    // Adds [from, to) (ranges may come in any order and overlap).
    void Add(int32_t from, int32_t to);
    // Sorts and merges what was added: call before FirstOwned.
    void Seal();
    bool Empty() const { return Ranges.empty(); }
    // The first owned position in [from, to); to when none is.
    int32_t FirstOwned(int32_t from, int32_t to) const;

private:
    std::vector<std::pair<int32_t, int32_t>> Ranges;
};

}  // namespace vt
