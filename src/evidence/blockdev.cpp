#include "evidence/blockdev.h"

namespace vt {

int64_t BlockDev::Seek(int64_t offset, int origin) {
    switch (origin) {
        case 0: Position = offset; break;
        case 1: Position = Position + offset; break;
        case 2: Position = Size - offset; break;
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
    if (n > 0) Position += n;
    return n;
}

}  // namespace vt
