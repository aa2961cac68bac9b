#pragma once
// What the free-space scan keeps per byte of a page: the end of the longest
// run in which nothing was found at that byte, with the page it was found
// on, in one word (a new page needs no clearing). Runs end anywhere up to a
// page of 65536 bytes.
#include <cstdint>

namespace vt {

// The entry for a run ending at runEnd (1..65536) on page tag `page`
// (1..0xFFFF; an entry of zeros keeps nothing): the end less one in the
// low 16 bits.
inline uint32_t KeptRunEndEntry(uint32_t page, int32_t runEnd) {
    const int32_t r = runEnd < 1 ? 0 : runEnd > 65536 ? 65535 : runEnd - 1;
    return (page << 16) | static_cast<uint32_t>(r);
}

// The run end an entry keeps for page tag `page`, 0 when none.
inline int32_t KeptRunEnd(uint32_t entry, uint32_t page) {
    return page != 0 && (entry >> 16) == page ? static_cast<int32_t>(entry & 0xFFFF) + 1 : 0;
}

}  // namespace vt
