// BlockScanDriver: reads a BlockDev from offset 0 to its end in fixed-size
// blocks and hands each block to a scanner callback. Shared by every carver
// (SQLite records, .dbb records): they differ only in what they look for
// inside a block.
//
// Each read asks for BlockSize + Overlap bytes, so a structure that starts
// near the end of a block (a candidate page, a record signature) is seen
// whole: the block's own positions are [0, Own) and the bytes from Own on
// belong to the next block as well. The next block starts at Offset + Own, so
// every source offset is owned by exactly one block. Bytes of the buffer past
// what the read returned are zero, never stale data of an earlier block.
//
// Between blocks the driver lets the window process events, tests the cancel
// flag (a run stops at the end of the block being scanned) and, every
// CommitEvery blocks, calls OnCommit before the block is scanned. Offsets are
// 64-bit throughout.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "evidence/blockdev.h"

namespace vt {

// One block as the scanner sees it.
struct ScanBlock {
    const uint8_t* Data = nullptr;  // Capacity readable bytes; from Bytes on they are zero
    int32_t Bytes = 0;              // bytes the read returned (own bytes and look-ahead)
    int32_t Own = 0;                // positions [0, Own) belong to this block
    int32_t Capacity = 0;           // BlockSize + Overlap
    int64_t Offset = 0;             // source offset of Data[0]
    int64_t Index = 0;              // 1 for the first block
};

struct BlockScanResult {
    int64_t Blocks = 0;       // blocks scanned
    int64_t EndOffset = 0;    // offset after the last scanned block's own bytes
    int64_t SourceSize = 0;
    bool Cancelled = false;   // the cancel flag ended the run
    bool Failed = false;      // an exception ended the run (reported to OnError)
    int64_t FailedAt = 0;     // the offset of the block it ended at
    std::string Error;        // what the exception said
    // Unreadable parts of the source the block reads met for the first time
    // (the source zero-filled them), as runs of blocks that met new ones.
    // The carvers count the bytes over their whole run, page reads included.
    int64_t UnreadableRanges = 0;
};

// What a carving run reports of its block scan; each carver's run holds
// one. TakeScan copies the scan's result in, CountUnreadable the bytes the
// source zero-filled during the run.
struct CarveScanReport {
    int64_t Blocks = 0;
    // Parts of the source that could not be read (zero-filled by the source,
    // logged there): counted here for the summary.
    int64_t UnreadableRanges = 0;
    int64_t UnreadableBytes = 0;
    bool Cancelled = false;
    // An error ended the block scan before the source's end: the records
    // carved before it are kept, the rest of the source was not searched.
    bool ScanFailed = false;
    int64_t ScanFailedAt = 0;  // offset of the block the scan ended at
    std::string ScanError;     // what went wrong there

    void TakeScan(const BlockScanResult& r);
    // The bytes source zero-filled since it had zero-filled `before`, in at
    // least one range when there are any (a page read outside the block
    // scan may have met them), and the bytes the source as opened lacks (a
    // missing segment, a cut-off tail: one range more).
    void CountUnreadable(BlockDev& source, int64_t before);
};

// The examiner's text for a carve whose scan an error ended half-way, with
// the number of records it kept.
std::string ScanStoppedText(int64_t at, const std::string& what, int64_t kept);

// The examiner's line for a carve whose reads met unreadable parts of the
// source; "" when they met none.
std::string UnreadableText(int64_t ranges, int64_t bytes);

class BlockScanDriver {
public:
    explicit BlockScanDriver(BlockDev& source) : source_(source) {}

    int32_t BlockSize = 0xA0000;  // 640 KiB
    int32_t Overlap = 4096;       // look-ahead read with every block
    int32_t CommitEvery = 0;      // 0: never call OnCommit
    // Set to 1 by the Cancel command; cleared when a scan starts.
    uint8_t* CancelFlag = nullptr;

    // Called before a block is scanned (after any commit): progress display.
    std::function<void(const ScanBlock&)> OnBlockStart;
    // Scans one block. An exception thrown here ends the run (OnError).
    std::function<void(const ScanBlock&)> OnBlock;
    // Called at the CommitEvery-th block and every CommitEvery-th after it.
    std::function<void()> OnCommit;
    // An exception ended the run at the block at offset.
    std::function<void(int64_t offset, const std::string& what)> OnError;

    // Reads and scans the whole source. Returns what happened; never throws
    // for errors of the source or the callbacks (they go to OnError).
    BlockScanResult Run();

private:
    BlockDev& source_;
};

}  // namespace vt
