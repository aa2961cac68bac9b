#include "evidence/blockdev.h"

#include <limits>

namespace vt {

namespace {

// a + b and a - b without overflow: the result sticks at the int64 limits,
// which the clamp to 0..Size then brings into range.
int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t r;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t SaturatingSub(int64_t a, int64_t b) {
    int64_t r;
    if (!__builtin_sub_overflow(a, b, &r)) return r;
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

int64_t BlockDev::Seek(int64_t offset, int origin) {
    switch (origin) {
        case 0: Position = offset; break;
        case 1: Position = SaturatingAdd(Position, offset); break;
        case 2: Position = SaturatingSub(Size, offset); break;
        default: break;
    }
    if (Position < 0) Position = 0;
    if (Position > Size) Position = Size;
    return Position;
}

int64_t BlockDev::StreamSize() {
    const int64_t saved = Seek(0, 1);
    const int64_t end = Seek(0, 2);
    Seek(saved, 0);
    return end;
}

int32_t BlockDev::Read(void* buffer, int32_t count) {
    const int32_t n = ReadAbs(Position, buffer, count);
    if (n > 0) Position = SaturatingAdd(Position, n);
    return n;
}

}  // namespace vt
