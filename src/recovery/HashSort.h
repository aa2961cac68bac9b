// Sorting of 64-bit hash keys (live cells' keys, live rows' fingerprints:
// a million each in a large file). An in-place radix sort on the keys'
// bytes from the top: a pass over the keys per byte, no comparisons and no
// memory beyond a few counts, where std::sort takes some twenty passes that
// compare and mispredict. The order is std::sort's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vt {

void SortHashes(uint64_t* keys, size_t count);
inline void SortHashes(std::vector<uint64_t>& keys) { SortHashes(keys.data(), keys.size()); }

}  // namespace vt
