// A source over bytes in memory for tests; OnRead sees every read's offset
// first (and may throw, as a failing device would).
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "evidence/blockdev.h"

namespace vt::test {

class MemDev : public BlockDev {
public:
    explicit MemDev(std::string bytes) : bytes_(std::move(bytes)) {
        Size = static_cast<int64_t>(bytes_.size());
        Ready = true;
    }
    std::function<void(int64_t)> OnRead;
    int32_t ReadAbs(int64_t offset, void* buffer, int32_t length) override {
        if (OnRead) OnRead(offset);
        if (offset < 0 || offset >= Size || length <= 0) return 0;
        const auto n = static_cast<int32_t>(std::min<int64_t>(length, Size - offset));
        std::memcpy(buffer, bytes_.data() + offset, static_cast<size_t>(n));
        return n;
    }
    int32_t WriteAbs(int64_t, const void*, int32_t) override { return 0; }

private:
    std::string bytes_;
};

}  // namespace vt::test
