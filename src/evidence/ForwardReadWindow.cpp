#include "evidence/ForwardReadWindow.h"

#include <algorithm>
#include <cstring>

namespace vt {

ForwardReadWindow::ForwardReadWindow(BlockDev& source) : source_(source) {
    Size = source.DeviceSize();
    Path = source.Path;
    Ready = source.Ready;
}

int32_t ForwardReadWindow::ReadAbs(int64_t offset, void* buffer, int32_t length) {
    if (length <= 0 || offset < 0) {
        ++sourceReads_;
        return source_.ReadAbs(offset, buffer, length);
    }
    const auto inBlock = [&] {
        return held_ > 0 && offset >= start_ && offset - start_ <= held_ &&
               (offset - start_ + length <= held_ || held_ < kBlock);
    };
    if (!inBlock()) {
        if (length > kBlock) {
            ++sourceReads_;
            return source_.ReadAbs(offset, buffer, length);
        }
        if (block_.empty()) block_.resize(static_cast<std::size_t>(kBlock));
        ++sourceReads_;
        start_ = offset;
        held_ = std::max(0, source_.ReadAbs(offset, block_.data(), kBlock));
        if (held_ == 0) return 0;
    }
    // A block held short of its size ends where the source ended: a read
    // past it gets what the source gave up to there, as the source would.
    const int64_t at = offset - start_;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(length, held_ - at));
    if (n > 0) std::memcpy(buffer, block_.data() + at, static_cast<std::size_t>(n));
    return std::max(n, 0);
}

}  // namespace vt
