// Bitmapper: one bit per byte position of the page being examined. The page
// scan marks every byte that the page header, the cell pointer array and the
// decoded cells occupy; the unmarked runs left over are the page's free
// space, which the free-space scan walks with NextClear/NextSet. Once frozen
// the map ignores further marks.
#pragma once

#include <cstdint>
#include <vector>

namespace vt {

class Bitmapper {
public:
    explicit Bitmapper(int32_t positions);

    // Marks position i; ignored when frozen or outside 0..Positions-1.
    void Mark(int32_t i);
    // Marks [from, to) clipped to the map (ignored when frozen).
    void MarkRange(int32_t from, int32_t to);
    // First marked / unmarked position after p (from p + 1), or -1.
    int32_t NextSet(int32_t p) const;
    int32_t NextClear(int32_t p) const;
    bool IsSet(int32_t i) const;
    void Freeze() { Frozen = true; }

    int32_t Positions = 0;
    bool Frozen = false;

private:
    int32_t NextWith(int32_t p, bool set) const;
    std::vector<uint64_t> Bits;
};

}  // namespace vt
