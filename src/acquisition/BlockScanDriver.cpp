/*
 * Runs the block-by-block read loop that carvers share, and turns its outcome into report fields
 * and examiner text. Run reads BlockSize + Overlap bytes per block and zero-fills the unread tail.
 * It then calls OnCommit, OnBlockStart and OnBlock in that order, and advances by the block's own
 * bytes. This repeats until a read returns nothing, the source size is reached, or the cancel flag
 * is set. Other exceptions become a failed result passed to OnError, while a case write error is
 * rethrown. CarveScanReport copies that result, then adds the bytes the source zero-filled and the
 * gaps in the source as opened.
 */
#include "acquisition/BlockScanDriver.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "evidence/UnreadableMet.h"
#include "platform/PausePoint.h"
#include "platform/db.h"
#include "platform/UiHost.h"
#include "util/Zavivevu.h"

namespace vt {

// Overwrites UnreadableRanges, so it must run before CountUnreadable, which builds on that count.
void CarveScanReport::TakeScan(const BlockScanResult& r) {
    Blocks = r.Blocks;
    Cancelled = r.Cancelled;
    ScanFailed = r.Failed;
    ScanFailedAt = r.FailedAt;
    ScanError = r.Error;
    UnreadableRanges = r.UnreadableRanges;
}

void CarveScanReport::CountUnreadable(BlockDev& source, int64_t before) {
    UnreadableBytes = UnreadableBytesMet(source) - before;
    // Bytes met only by reads outside the block scan still count as one range: ranges 0 with bytes
    // 4096 gives 1.
    if (UnreadableBytes > 0) UnreadableRanges = std::max<int64_t>(UnreadableRanges, 1);
    // What the source as opened does not hold (a missing segment, a cut-off
    // tail) is not read either, though no read meets it.
    if (const int64_t gap = SourceGapBytes(source); gap > 0) {
        UnreadableBytes += gap;
        ++UnreadableRanges;
    }
}

BlockScanResult BlockScanDriver::Run() {
    BlockScanResult r;
    // Invalid sizes return an empty result with zero blocks. The sum check keeps capacity within
    // int32; the defaults give 655360 + 4096 = 659456.
    if (BlockSize <= 0 || Overlap < 0 || BlockSize > INT32_MAX - Overlap) return r;
    const int32_t capacity = BlockSize + Overlap;
    std::vector<uint8_t> buffer(static_cast<size_t>(capacity));
    int64_t offset = 0;
    try {
        r.SourceSize = source_.DeviceSize();
        bool lastMetUnreadable = false;
        auto readBlock = [&](int64_t at) {
            const int64_t before = UnreadableBytesMet(source_);
            // Clamping a negative or oversized count keeps the memset length inside the buffer.
            const int32_t got = std::clamp(source_.ReadAbs(at, buffer.data(), capacity), 0, capacity);
            std::memset(buffer.data() + got, 0, static_cast<size_t>(capacity - got));
            const bool met = UnreadableBytesMet(source_) > before;
            // Consecutive reads that each meet new unreadable bytes form one range; a clean read
            // between them starts a new range.
            if (met && !lastMetUnreadable) ++r.UnreadableRanges;
            lastMetUnreadable = met;
            return got;
        };
        // Where a test holds a scan whose source is open and not yet read.
        PausePoint("scan-source-opened");
        int32_t got = readBlock(0);
        // The flag is cleared only when the first read returns data, so a source that yields
        // nothing leaves it as it was.
        if (got > 0 && CancelFlag) *CancelFlag = 0;
        while (got > 0) {
            ScanBlock b;
            b.Data = buffer.data();
            b.Bytes = got;
            // A short last read owns everything it got; a full read owns BlockSize bytes and keeps
            // the rest as look-ahead.
            b.Own = std::min(got, BlockSize);
            b.Capacity = capacity;
            b.Offset = offset;
            b.Index = ++r.Blocks;
            // With CommitEvery 3, OnCommit runs before blocks 3, 6 and 9, ahead of that block's
            // OnBlockStart.
            if (CommitEvery > 0 && b.Index % CommitEvery == 0 && OnCommit) OnCommit();
            if (OnBlockStart) OnBlockStart(b);
            if (OnBlock) OnBlock(b);
            // Advancing by Own rather than Bytes starts the next block at this block's overlap, so
            // the look-ahead bytes are scanned again as owned bytes.
            offset += b.Own;
            r.EndOffset = offset;
            if (CancelFlag && *CancelFlag) {
                r.Cancelled = true;
                break;
            }
            // The loop stops at the reported size even if reads beyond it would still return data.
            if (offset >= r.SourceSize) break;
            got = readBlock(offset);
            // Events are pumped after the read, so a Cancel given meanwhile is seen before the
            // next block is scanned.
            PumpEvents();
            if (CancelFlag && *CancelFlag) {
                r.Cancelled = true;
                break;
            }
        }
    } catch (const db::CaseWriteError&) {
        throw;  // the case, not the source, failed: the caller's whole write ends
    } catch (const std::exception& e) {
        r.Failed = true;
        // offset advances only after the callbacks return, so it holds the start of the block
        // being read or scanned when the exception arrived.
        r.FailedAt = offset;
        r.Error = e.what();
    } catch (...) {
        r.Failed = true;
        r.FailedAt = offset;
        r.Error = "unknown error";
    }
    // OnError runs outside the try, so an exception it throws leaves Run.
    if (r.Failed && OnError) OnError(r.FailedAt, r.Error);
    return r;
}

// A kept count of 0 or less selects the sentence saying nothing carved is kept.
std::string ScanStoppedText(int64_t at, const std::string& what, int64_t kept) {
    return "Carving stopped early at offset " + IntToStrThousands(at) + ": " + what +
           ". The source was not searched past it; " +
           (kept > 0 ? "the " + IntToStrThousands(kept) + " records carved before it are kept."
                     : std::string("nothing carved from it is kept."));
}

std::string UnreadableText(int64_t ranges, int64_t bytes) {
    // Bytes with no counted range still report one range through max(ranges, 1).
    if (ranges <= 0 && bytes <= 0) return "";
    return "Unreadable ranges met: " + IntToStrThousands(std::max<int64_t>(ranges, 1)) + " (" +
           IntToStrThousands(bytes) + " bytes not read: read as zeros or not in the source; nothing could be carved from them)";
}

}  // namespace vt
