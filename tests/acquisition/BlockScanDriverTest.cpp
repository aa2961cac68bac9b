#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "acquisition/BlockScanDriver.h"

using namespace vt;

namespace {

// A source in memory whose byte at offset i is (i * 7 + 3) & 0xFF, of any
// size; reads at chosen offsets can be made short. Bytes are made on demand,
// so a source past 4 GiB costs nothing.
class PatternDev : public BlockDev {
public:
    explicit PatternDev(int64_t size) { Size = size; Ready = true; }
    static uint8_t At(int64_t i) { return static_cast<uint8_t>((i * 7 + 3) & 0xFF); }
    int64_t ShortAt = -1;  // a read at this offset returns ShortLen bytes
    int32_t ShortLen = 0;
    bool Fill = true;      // false: only the byte at Marker is written
    int64_t Marker = -1;
    std::vector<int64_t> Reads;
    int32_t ReadAbs(int64_t offset, void* buffer, int32_t length) override {
        Reads.push_back(offset);
        if (offset < 0 || offset >= Size || length <= 0) return 0;
        int32_t n = static_cast<int32_t>(std::min<int64_t>(length, Size - offset));
        if (offset == ShortAt) n = std::min(n, ShortLen);
        auto* p = static_cast<uint8_t*>(buffer);
        if (Fill) {
            for (int32_t i = 0; i < n; ++i) p[i] = At(offset + i);
        } else {
            std::memset(p, 0, static_cast<size_t>(n));
            if (Marker >= offset && Marker < offset + n) p[Marker - offset] = 0xEE;
        }
        return n;
    }
    int32_t WriteAbs(int64_t, const void*, int32_t) override { return 0; }
};

struct Seen {
    std::vector<int> Owned;  // how often each source offset was an own position
    bool LookAheadRight = true, TailZero = true, OffsetsChain = true;
    int64_t NextOffset = 0;
};

Seen ScanAll(PatternDev& dev, int32_t block, int32_t overlap) {
    Seen s;
    s.Owned.assign(static_cast<size_t>(dev.Size), 0);
    BlockScanDriver d(dev);
    d.BlockSize = block;
    d.Overlap = overlap;
    d.OnBlock = [&](const ScanBlock& b) {
        if (b.Offset != s.NextOffset) s.OffsetsChain = false;
        s.NextOffset = b.Offset + b.Own;
        for (int32_t k = 0; k < b.Own; ++k) ++s.Owned[static_cast<size_t>(b.Offset + k)];
        for (int32_t k = 0; k < b.Bytes; ++k)
            if (b.Data[k] != PatternDev::At(b.Offset + k)) s.LookAheadRight = false;
        for (int32_t k = b.Bytes; k < b.Capacity; ++k)
            if (b.Data[k] != 0) s.TailZero = false;
    };
    const BlockScanResult r = d.Run();
    EXPECT_FALSE(r.Failed);
    EXPECT_FALSE(r.Cancelled);
    EXPECT_EQ(r.EndOffset, dev.Size);
    return s;
}

}  // namespace

// Every source offset is owned by exactly one block, each block sees the
// bytes that follow it, and what a read did not fill is zero.
TEST(BlockScanDriver, OwnsEveryOffsetOnceAndLooksAhead) {
    const int32_t block = 64, overlap = 16;
    for (int64_t size : {1, 15, 63, 64, 65, 64 + 16, 3 * 64 + 17, 10 * 64}) {
        SCOPED_TRACE(size);
        PatternDev dev(size);
        Seen s = ScanAll(dev, block, overlap);
        EXPECT_TRUE(std::all_of(s.Owned.begin(), s.Owned.end(), [](int n) { return n == 1; }));
        EXPECT_TRUE(s.LookAheadRight);
        EXPECT_TRUE(s.TailZero);
        EXPECT_TRUE(s.OffsetsChain);
    }
}

TEST(BlockScanDriver, EmptySourceScansNothing) {
    PatternDev dev(0);
    BlockScanDriver d(dev);
    int blocks = 0;
    d.OnBlock = [&](const ScanBlock&) { ++blocks; };
    const BlockScanResult r = d.Run();
    EXPECT_EQ(blocks, 0);
    EXPECT_EQ(r.Blocks, 0);
}

// A read that returns fewer bytes than asked is scanned as far as it goes,
// and the next block starts right after those bytes: nothing is skipped.
TEST(BlockScanDriver, ShortReadContinuesAfterTheBytesRead) {
    PatternDev dev(5 * 64);
    dev.ShortAt = 64;
    dev.ShortLen = 10;
    Seen s = ScanAll(dev, 64, 16);
    EXPECT_TRUE(std::all_of(s.Owned.begin(), s.Owned.end(), [](int n) { return n == 1; }));
    EXPECT_TRUE(s.TailZero);
    EXPECT_NE(std::find(dev.Reads.begin(), dev.Reads.end(), 74), dev.Reads.end());
}

// Commits come before the block is scanned, at the N-th block and every
// N-th after it; progress comes before the scan of every block.
TEST(BlockScanDriver, CommitCadenceAndProgressOrder) {
    PatternDev dev(10 * 64);
    BlockScanDriver d(dev);
    d.BlockSize = 64;
    d.Overlap = 0;
    d.CommitEvery = 3;
    std::string events;
    d.OnCommit = [&] { events += "C"; };
    d.OnBlockStart = [&](const ScanBlock& b) { events += "p" + std::to_string(b.Index); };
    d.OnBlock = [&](const ScanBlock&) { events += "."; };
    d.Run();
    EXPECT_EQ(events, "p1.p2.Cp3.p4.p5.Cp6.p7.p8.Cp9.p10.");
}

// The cancel flag is cleared when a scan starts; set during a block, it ends
// the run after that block.
TEST(BlockScanDriver, CancelStopsAfterTheCurrentBlock) {
    PatternDev dev(10 * 64);
    BlockScanDriver d(dev);
    d.BlockSize = 64;
    uint8_t cancel = 1;  // left over from an earlier run
    d.CancelFlag = &cancel;
    std::vector<int64_t> offsets;
    d.OnBlock = [&](const ScanBlock& b) {
        offsets.push_back(b.Offset);
        if (b.Index == 3) cancel = 1;
    };
    const BlockScanResult r = d.Run();
    EXPECT_TRUE(r.Cancelled);
    EXPECT_EQ(offsets, (std::vector<int64_t>{0, 64, 128}));
    EXPECT_EQ(r.EndOffset, 192);
}

TEST(BlockScanDriver, AnExceptionEndsTheRunAndIsReported) {
    PatternDev dev(10 * 64);
    BlockScanDriver d(dev);
    d.BlockSize = 64;
    int64_t errorAt = -1;
    std::string what;
    int blocks = 0;
    d.OnBlock = [&](const ScanBlock& b) {
        ++blocks;
        if (b.Index == 2) throw std::runtime_error("disk gone");
    };
    d.OnError = [&](int64_t at, const std::string& w) { errorAt = at; what = w; };
    const BlockScanResult r = d.Run();
    EXPECT_TRUE(r.Failed);
    EXPECT_EQ(blocks, 2);
    EXPECT_EQ(errorAt, 64);
    EXPECT_EQ(what, "disk gone");
}

// Past 4 GiB offsets stay exact: a byte just after a block boundary is seen
// in the look-ahead of the block before and in its own block, both times at
// its true offset.
TEST(BlockScanDriver, OffsetsPastFourGiBAreExact) {
    const int64_t marker = (int64_t{1} << 32) + 64 * 1024 * 1024 + 5;  // 5 bytes after a block start
    PatternDev dev((int64_t{5} << 30) + 123);
    dev.Fill = false;
    dev.Marker = marker;
    BlockScanDriver d(dev);
    d.BlockSize = 64 * 1024 * 1024;
    d.Overlap = 4096;
    std::vector<int64_t> found;
    d.OnBlock = [&](const ScanBlock& b) {
        const uint8_t* p = static_cast<const uint8_t*>(std::memchr(b.Data, 0xEE, static_cast<size_t>(b.Bytes)));
        if (p) found.push_back(b.Offset + (p - b.Data));
    };
    const BlockScanResult r = d.Run();
    EXPECT_EQ(r.EndOffset, dev.Size);
    EXPECT_EQ(found, (std::vector<int64_t>{marker, marker}));
}
