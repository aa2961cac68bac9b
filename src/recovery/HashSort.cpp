#include "recovery/HashSort.h"

#include <algorithm>
#include <array>

namespace vt {

namespace {

// Below this many keys a comparison sort is quicker than a pass of counts.
constexpr size_t kSmall = 64;

// Sorts keys that agree above bit shift + 8 by their byte at shift, then
// each run of one byte value by the bytes below it.
void SortFromByte(uint64_t* keys, size_t count, int shift) {
    for (;;) {
        if (count <= kSmall) {
            std::sort(keys, keys + count);
            return;
        }
        std::array<size_t, 256> counts{};
        for (size_t i = 0; i < count; ++i) ++counts[(keys[i] >> shift) & 0xFF];
        // All keys in one run: on to the next byte without moving any.
        if (std::find(counts.begin(), counts.end(), count) != counts.end()) {
            if (shift == 0) return;
            shift -= 8;
            continue;
        }
        std::array<size_t, 256> next{}, end{};
        size_t at = 0;
        for (size_t b = 0; b < 256; ++b) {
            next[b] = at;
            at += counts[b];
            end[b] = at;
        }
        // Each key is moved straight to its run, the one it displaces on
        // to its own, until the key for the place being filled comes back.
        for (size_t b = 0; b < 256; ++b) {
            while (next[b] < end[b]) {
                uint64_t v = keys[next[b]];
                size_t d = (v >> shift) & 0xFF;
                while (d != b) {
                    std::swap(v, keys[next[d]++]);
                    d = (v >> shift) & 0xFF;
                }
                keys[next[b]++] = v;
            }
        }
        if (shift == 0) return;
        size_t from = 0;
        for (size_t b = 0; b < 256; ++b) {
            if (counts[b] > 1) SortFromByte(keys + from, counts[b], shift - 8);
            from += counts[b];
        }
        return;
    }
}

}  // namespace

void SortHashes(uint64_t* keys, size_t count) {
    if (keys && count > 1) SortFromByte(keys, count, 56);
}

void HashBrackets::Build(const std::vector<uint64_t>& sorted) {
    Clear();
    size_ = sorted.size();
    // Eight to sixteen keys a bracket; none for a few keys, nor past what
    // an entry holds.
    int bits = 0;
    while (bits < 40 && (size_t(16) << bits) <= size_) ++bits;
    if (bits == 0 || size_ > UINT32_MAX) return;
    bits_ = bits;
    starts_.assign((size_t(1) << bits) + 1, 0);
    size_t at = 0;
    for (size_t b = 0; b < (size_t(1) << bits); ++b) {
        starts_[b] = static_cast<uint32_t>(at);
        while (at < size_ && static_cast<size_t>(sorted[at] >> (64 - bits)) == b) ++at;
    }
    starts_[size_t(1) << bits] = static_cast<uint32_t>(size_);
}

void HashBrackets::Clear() {
    bits_ = 0;
    size_ = 0;
    starts_.clear();
    starts_.shrink_to_fit();
}

}  // namespace vt
