/*
 * Keeps one bit per position in 64-bit words, with position i at bit i & 63 of word i >> 6.
 * NextSet and NextClear share NextWith, which moves a whole word at a time. Setting Frozen stops
 * both marking methods.
 */
#include "recovery/Bitmapper.h"

#include <bit>
#include <cstddef>

namespace vt {

Bitmapper::Bitmapper(int32_t positions)
    : Positions(positions < 0 ? 0 : positions), Bits((static_cast<std::size_t>(Positions) + 63) / 64, 0) {}

void Bitmapper::Mark(int32_t i) {
    if (Frozen || i < 0 || i >= Positions) return;
    Bits[static_cast<std::size_t>(i) >> 6] |= uint64_t{1} << (i & 63);
}

void Bitmapper::MarkRange(int32_t from, int32_t to) {
    if (Frozen) return;
    if (from < 0) from = 0;
    if (to > Positions) to = Positions;
    // Sets single bits up to a word boundary, then whole words, then the tail. For [60, 200) that
    // is 60..63, words 1 and 2, then 192..199.
    int32_t i = from;
    while (i < to && (i & 63)) Bits[static_cast<std::size_t>(i) >> 6] |= uint64_t{1} << (i & 63), ++i;
    while (i + 64 <= to) Bits[static_cast<std::size_t>(i) >> 6] = ~uint64_t{0}, i += 64;
    while (i < to) Bits[static_cast<std::size_t>(i) >> 6] |= uint64_t{1} << (i & 63), ++i;
}

bool Bitmapper::IsSet(int32_t i) const {
    if (i < 0 || i >= Positions) return false;
    return (Bits[static_cast<std::size_t>(i) >> 6] >> (i & 63)) & 1;
}

int32_t Bitmapper::NextWith(int32_t p, bool set) const {
    int64_t i = static_cast<int64_t>(p) + 1;
    if (i < 0) i = 0;
    while (i < Positions) {
        uint64_t w = Bits[static_cast<std::size_t>(i) >> 6];
        if (!set) w = ~w;
        w >>= (i & 63);
        if (w) {
            int64_t r = i + std::countr_zero(w);
            // Once inverted, the last word has ones past Positions, so NextClear can land beyond
            // the map and gets -1.
            return r < Positions ? static_cast<int32_t>(r) : -1;
        }
        i = (i | 63) + 1;
    }
    return -1;
}

int32_t Bitmapper::NextSet(int32_t p) const { return NextWith(p, true); }
int32_t Bitmapper::NextClear(int32_t p) const { return NextWith(p, false); }

}  // namespace vt
