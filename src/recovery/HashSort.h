// Sorting of 64-bit hash keys (live cells' keys, live rows' fingerprints:
// a million each in a large file), and an index that finds a key among
// them. The sort is an in-place radix sort on the keys' bytes from the top:
// a pass over the keys per byte, no comparisons and no memory beyond a few
// counts, where std::sort takes some twenty passes that compare and
// mispredict. The order is std::sort's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vt {

void SortHashes(uint64_t* keys, size_t count);
inline void SortHashes(std::vector<uint64_t>& keys) { SortHashes(keys.data(), keys.size()); }

// Where a key lies among sorted keys, by their top bits: the keys that
// share key's top bits (eight to sixteen hashes) are bracketed by two
// neighbouring entries of a table with an entry for every eight to sixteen
// keys (a sixteenth of the keys' bytes or less). A look-up reads that
// entry and a cache line or two of keys, where a search over megabytes of
// keys, looked up at random, misses the cache at nearly every step.
class HashBrackets {
public:
    // Made over sorted keys, which then stay as they are while it is used.
    void Build(const std::vector<uint64_t>& sorted);
    void Clear();
    // [first, last) of the sorted keys: every key that shares key's top
    // bits (and so every key that differs from it in its low 36 bits only:
    // the table takes 28 top bits at most).
    std::pair<size_t, size_t> Of(uint64_t key) const {
        if (bits_ == 0) return {0, size_};
        const size_t b = static_cast<size_t>(key >> (64 - bits_));
        return {starts_[b], starts_[b + 1]};
    }
    // Starts reading the entry key's look-up reads first.
    void Prefetch(uint64_t key) const {
        if (bits_ > 0) __builtin_prefetch(starts_.data() + static_cast<size_t>(key >> (64 - bits_)));
    }
    // Starts reading the sorted keys key's look-up reads (the entry is read
    // now: best asked after Prefetch of the same key).
    void PrefetchKeys(const std::vector<uint64_t>& sorted, uint64_t key) const {
        const size_t first = Of(key).first;
        if (first < sorted.size()) __builtin_prefetch(sorted.data() + first);
    }

private:
    int bits_ = 0;
    size_t size_ = 0;
    std::vector<uint32_t> starts_;
};

}  // namespace vt
