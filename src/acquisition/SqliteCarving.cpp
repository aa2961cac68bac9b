#include "acquisition/SqliteCarving.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

#include "acquisition/BlockScanDriver.h"
#include "acquisition/Skypecarver.h"
#include "evidence/UnreadableMet.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

void Call(const std::function<void(const std::string&)>& f, const std::string& text) {
    if (f) f(text);
}

void CommitAndRenew(db::Connection& conn) {
    if (conn.InTransaction()) conn.Commit();
    conn.Begin();
}

// Carves the pages at run.PageOffsets, PageLength bytes each; rows are
// committed every kCarveCommitEvery * 160 pages.
void CarveKnownPages(SqliteCarveRun& run, TSkypeCarver& carver, db::Connection& conn, int64_t& offset) {
    const int32_t length = std::clamp(run.PageLength, 512, kCarveMaxPageLength);
    std::vector<uint8_t> page(static_cast<size_t>(length));
    if (run.CancelFlag) *run.CancelFlag = 0;
    if (run.ShowProgress) run.ShowProgress(run.Source->DeviceSize());
    int64_t done = 0;
    for (const int64_t at : run.PageOffsets) {
        offset = at;
        PumpEvents();
        if (run.CancelFlag && *run.CancelFlag) {
            run.Cancelled = true;
            break;
        }
        if (++done % (kCarveCommitEvery * 160) == 0) CommitAndRenew(conn);
        if (run.Progress) run.Progress(at);
        const int32_t got = std::clamp(run.Source->ReadAbs(at, page.data(), length), 0, length);
        std::memset(page.data() + got, 0, static_cast<size_t>(length - got));
        if (got == 0) continue;
        try {
            carver.CarvePage(page.data(), length, at);
        } catch (const std::exception& e) {
            Log::Exception("Error parsing deleted from main.db - page at " + IntToStrThousands(at), e);
        }
    }
    run.Blocks = done;
}

}  // namespace

bool CarveSqliteRecords(SqliteCarveRun& run) {
    db::Connection& conn = *run.Case;
    int64_t offset = 0;
    bool scanStarted = false;
    std::optional<TSkypeCarver> carverSlot;
    // A write the case refused anywhere in the run (an insert, a commit, the
    // clean-up) fails the run, also where the step that met it went on.
    const std::string storageBefore = conn.StorageFailure();
    try {
        Log::Send("creating a carver");
        const int64_t size = run.Source->DeviceSize();
        const int64_t unreadableBefore = UnreadableBytesMet(*run.Source);
        TSkypeCarver& carver = carverSlot.emplace(conn);
        Log::Send("Searching for sqlite deleted records");
        EnsureDefaultSignatureFile(run.SignaturePath);
        run.Signatures = carver.LoadSignatures(run.SignaturePath);
        if (carver.Signatures.empty()) {
            Log::Send("No sigs defined");
            Call(run.Status, "No sigs defined");
            return false;
        }
        Log::Send("Carving using defs from " + run.SignaturePath);
        if (run.DisconnectGrids) run.DisconnectGrids();
        if (!conn.InTransaction()) conn.Begin();
        scanStarted = true;

        if (!run.PageOffsets.empty()) {
            CarveKnownPages(run, carver, conn, offset);
        } else {
            BlockScanDriver scan(*run.Source);
            scan.BlockSize = kCarveBlockSize;
            scan.Overlap = kCarveMaxPageLength;  // a page starting near the block end is read whole
            scan.CommitEvery = kCarveCommitEvery;
            scan.CancelFlag = run.CancelFlag;
            // Only a window that stored rows is committed: a commit that has
            // nothing to write costs a round of journal work for no gain.
            int64_t committedRows = 0;
            scan.OnCommit = [&] {
                const int64_t written = carver.Carved + carver.Failed;
                if (written == committedRows || !conn.InTransaction()) return;
                CommitAndRenew(conn);
                committedRows = written;
            };
            scan.OnBlockStart = [&](const ScanBlock& b) {
                offset = b.Offset;
                if (b.Index == 1 && run.ShowProgress) run.ShowProgress(size);
                if (run.Progress) run.Progress(b.Offset);
                Call(run.Status, "Offset = " + IntToStrThousands(b.Offset) + "   Carved = " + IntToStrThousands(carver.Carved));
            };
            const int64_t step = run.Step > 0 ? run.Step : 512;
            // The next position to examine: a page that matched is passed
            // over whole, also where it reaches into the next block.
            int64_t next = 0;
            scan.OnBlock = [&](const ScanBlock& b) {
                int64_t k = std::max<int64_t>(0, next - b.Offset);
                for (int32_t sinceEvents = 0; k < b.Own; ++sinceEvents) {
                    if ((sinceEvents & 255) == 0) PumpEvents();
                    const auto at = static_cast<int32_t>(k);
                    const int32_t length =
                        TSkypeCarver::CandidatePageLength(b.Data + at, std::min(kCarveMaxPageLength, b.Bytes - at));
                    int32_t matched = 0;
                    if (length > 0) {
                        try {
                            matched = carver.CarvePage(b.Data + at, length, b.Offset + k);
                        } catch (const std::exception& e) {
                            Log::Exception("Error parsing deleted from main.db - inner loop " + IntToStrThousands(b.Offset), e);
                        }
                    }
                    k += matched > 0 ? (length + step - 1) / step * step : step;
                }
                next = b.Offset + k;
            };
            scan.OnError = [&](int64_t at, const std::string& what) {
                Log::Exception("Error parsing deleted from main.db - outer loop " + IntToStrThousands(at), what);
            };
            const BlockScanResult r = scan.Run();
            run.Blocks = r.Blocks;
            run.Cancelled = r.Cancelled;
            run.ScanFailed = r.Failed;
            run.ScanFailedAt = r.FailedAt;
            run.ScanError = r.Error;
            run.UnreadableRanges = r.UnreadableRanges;
            offset = r.EndOffset;
        }
        run.UnreadableBytes = UnreadableBytesMet(*run.Source) - unreadableBefore;
        if (run.UnreadableBytes > 0) run.UnreadableRanges = std::max<int64_t>(run.UnreadableRanges, 1);

        if (run.HideProgress) run.HideProgress();
        if (conn.InTransaction()) conn.Commit();
        run.Carved = carver.Carved;
        run.Failed = carver.Failed;
        if (run.ScanFailed) {
            Log::Error(CarveStoppedText(run));
            Call(run.LogLine, CarveStoppedText(run));
            Call(run.Status, "Carving stopped early, carved = " + IntToStrThousands(carver.Carved));
        } else {
            Call(run.Status, "Carving complete, carved = " + IntToStrThousands(carver.Carved));
        }
        Call(run.LogLine, "Carved " + IntToStrThousands(carver.Carved) + " records (" +
                              IntToStrThousands(carver.Failed) + " failed)");
        if (const std::string unreadable = UnreadableText(run.UnreadableRanges, run.UnreadableBytes); !unreadable.empty()) {
            Log::Warning(unreadable);
            Call(run.LogLine, unreadable);
            Call(run.Status, "Carving complete, carved = " + IntToStrThousands(carver.Carved) + "; " + unreadable);
        }

        CommitAndRenew(conn);
        Call(run.Status, "Identifying live files in carved files");
        run.Removed = carver.CleanUpDB();
        if (conn.InTransaction()) conn.Commit();
        if (const std::string failure = conn.StorageFailure(); !failure.empty() && failure != storageBefore) {
            run.Error = "the case could not be written (" + failure + ")";
            Log::Error("SearchForSqlite " + run.Error);
            Call(run.LogLine, CarveStoppedText(run));
            return false;
        }
        return !run.ScanFailed;
    } catch (const std::exception& e) {
        Log::Exception("SearchForSqlite ofs=" + IntToStrThousands(offset), e);
        run.Error = e.what();
        if (!run.ScanFailed) run.ScanFailedAt = offset;
        if (carverSlot) {
            run.Carved = carverSlot->Carved;
            run.Failed = carverSlot->Failed;
        }
        // What was inserted stays: commit rather than lose it.
        try {
            if (scanStarted && conn.InTransaction()) conn.Commit();
        } catch (const std::exception& e2) {
            Log::Exception("SearchForSqlite commit", e2);
        }
        if (run.HideProgress) run.HideProgress();
        return false;
    }
}

std::vector<int64_t> JournalPageImageOffsets(BlockDev& journal, int32_t dbPageSize, int32_t& pageSize) {
    static constexpr uint8_t kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    auto big32 = [](const uint8_t* p) {
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
               static_cast<uint32_t>(p[2]) << 8 | p[3];
    };
    auto sizeOk = [](uint32_t v, uint32_t lo) { return v >= lo && v <= 65536 && (v & (v - 1)) == 0; };
    std::vector<int64_t> out;
    const int64_t fileSize = journal.DeviceSize();
    uint8_t h[28] = {};
    // The header at at: its sector and page size, when it is one.
    auto header = [&](int64_t at, uint32_t& sector, uint32_t& pgsize, uint32_t& count) {
        if (at + 28 > fileSize || journal.ReadAbs(at, h, 28) != 28 || std::memcmp(h, kMagic, 8) != 0) return false;
        count = big32(h + 8);
        sector = big32(h + 20);
        pgsize = big32(h + 24);
        return sizeOk(sector, 32) && sizeOk(pgsize, 512);
    };
    uint32_t sector = 512, count = 0, pgsize = 0;
    if (!header(0, sector, pgsize, count)) {
        sector = 512;
        count = 0;
        pgsize = sizeOk(static_cast<uint32_t>(std::max(dbPageSize, 0)), 512) ? static_cast<uint32_t>(dbPageSize) : 0;
    }
    pageSize = static_cast<int32_t>(pgsize);
    if (pgsize == 0) return out;
    const int64_t record = static_cast<int64_t>(pgsize) + 8;
    int64_t o = sector;
    int64_t inSegment = 0;
    // A count of 0 or all ones says nothing: records run to the next header
    // or the end of the file.
    bool counted = count != 0 && count != 0xFFFFFFFFu;
    while (o + 4 + static_cast<int64_t>(pgsize) <= fileSize) {
        const int64_t next = (o + sector - 1) / sector * sector;
        uint32_t s2 = 0, p2 = 0, c2 = 0;
        if ((!counted || inSegment >= static_cast<int64_t>(count)) && header(next, s2, p2, c2) && p2 == pgsize) {
            sector = s2;
            count = c2;
            counted = count != 0 && count != 0xFFFFFFFFu;
            inSegment = 0;
            o = next + sector;
            continue;
        }
        out.push_back(o + 4);
        o += record;
        ++inSegment;
    }
    return out;
}

std::string CarveStoppedText(const SqliteCarveRun& run) {
    if (run.ScanFailed) return ScanStoppedText(run.ScanFailedAt, run.ScanError, run.Carved);
    if (!run.Error.empty())
        return "Carving ended with an error at offset " + IntToStrThousands(run.ScanFailedAt) + ": " + run.Error +
               "; the " + IntToStrThousands(run.Carved) + " records carved before it are kept.";
    return "";
}

}  // namespace vt
