// ForwardReadWindow: a BlockDev over another that serves reads walking
// forward through it (a journal's records one after another) from one block
// read ahead, so that a walk of small reads costs one read of the source per
// block rather than one per record. What a read returns is what the source
// returns for the same range: the same bytes, the same count at its end.
// Reads longer than the block, and reads outside the block held, go to the
// source (a read outside refills the block from its offset on). Nothing is
// ever written. One thread, like every source.
#pragma once

#include <cstdint>
#include <vector>

#include "evidence/blockdev.h"

namespace vt {

class ForwardReadWindow final : public BlockDev {
public:
    // Under the allocator's threshold for blocks of their own: a block freed
    // through it that large would raise that threshold for the whole process.
    static constexpr int32_t kBlock = 120 << 10;

    explicit ForwardReadWindow(BlockDev& source);

    int32_t ReadAbs(int64_t offset, void* buffer, int32_t length) override;
    int32_t WriteAbs(int64_t, const void*, int32_t) override { return 0; }
    int64_t DeviceSize() override { return source_.DeviceSize(); }
    std::vector<std::string> SourceFiles() const override { return source_.SourceFiles(); }

    // Reads the source was asked for (for tests and measurements).
    int64_t SourceReads() const { return sourceReads_; }

private:
    BlockDev& source_;
    std::vector<uint8_t> block_;
    int64_t start_ = 0;  // the source offset of block_[0]
    int32_t held_ = 0;   // bytes of block_ read from the source
    int64_t sourceReads_ = 0;
};

}  // namespace vt
