/*
 * Runs one carving pass over an evidence source. It loads the table signatures, then carves either
 * the listed page offsets or every step-aligned position of a block scan with TSkypeCarver,
 * writing rows inside transactions that are committed and renewed as it goes. Afterwards it
 * commits, reports counts and unreadable ranges, and runs the carver's clean-up of rows other
 * sources already hold. A case write failure ends the run with false; a page that fails to parse
 * is logged and passed over. JournalPageImageOffsets lists where page images lie in a rollback
 * journal, and CarveStoppedText words how a run ended.
 */
#include "acquisition/SqliteCarving.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

#include "acquisition/BlockScanDriver.h"
#include "acquisition/Skypecarver.h"
#include "evidence/UnreadableMet.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "sqlitefile/Journalfile.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

// Callbacks are optional; an unset one is skipped.
void Call(const std::function<void(const std::string&)>& f, const std::string& text) {
    if (f) f(text);
}

// A transaction is always left open after the commit, so later inserts stay batched.
void CommitAndRenew(db::Connection& conn) {
    if (conn.InTransaction()) conn.Commit();
    conn.Begin();
}

// Carves the pages at run.PageOffsets, PageLength bytes each; rows are
// committed every kCarveCommitEvery * 160 pages.
void CarveKnownPages(SqliteCarveRun& run, TSkypeCarver& carver, db::Connection& conn, int64_t& offset) {
    // Every offset is read with the same clamped length. A short read is zero-padded, so no bytes
    // of the previous page remain; a read of nothing skips the page.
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
        // done also counts pages that read nothing, and ends up in run.Blocks as the number of
        // offsets visited.
        if (++done % (kCarveCommitEvery * 160) == 0) CommitAndRenew(conn);
        if (run.Progress) run.Progress(at);
        // A negative result from ReadAbs is treated as nothing read.
        const int32_t got = std::clamp(run.Source->ReadAbs(at, page.data(), length), 0, length);
        std::memset(page.data() + got, 0, static_cast<size_t>(length - got));
        if (got == 0) continue;
        try {
            carver.CarvePage(page.data(), length, at);
        } catch (const db::CaseWriteError&) {
            throw;  // the case, not the page: the run ends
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
    // Optional, so the handler below reads counts only if the carver was built.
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
        // Where no file could be made (refused, say), the default signatures.
        const bool ensured = EnsureDefaultSignatureFile(run.SignaturePath);
        struct stat st {};
        const bool there = ensured || ::lstat(run.SignaturePath.c_str(), &st) == 0;
        run.Signatures = carver.LoadSignatures(there ? run.SignaturePath : std::string());
        // Returns before any transaction is opened, so nothing needs undoing.
        if (carver.Signatures.empty()) {
            run.SignatureProblem = SignatureFileProblem(run.SignaturePath);
            Log::Warning("No table signatures, nothing is carved: " + run.SignatureProblem);
            Log::Send("No sigs defined");
            Call(run.Status, "No sigs defined");
            return false;
        }
        Log::Send("Carving using defs from " + run.SignaturePath);
        if (run.DisconnectGrids) run.DisconnectGrids();
        if (!conn.InTransaction()) conn.Begin();
        // From here on the handler below commits the open step.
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
                // Refused inserts count too, so a window holding only refusals still commits.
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
                // Starts past any bytes a matched page from the previous block already covered.
                // Only the block's Own bytes are positions; the bytes beyond them are read only as
                // page data.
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
                        } catch (const db::CaseWriteError&) {
                            throw;  // the case, not the page: the run ends
                        } catch (const std::exception& e) {
                            Log::Exception("Error parsing deleted from main.db - inner loop " + IntToStrThousands(b.Offset), e);
                        }
                    }
                    // A match skips its length rounded up to a multiple of step (1000 becomes 1024
                    // with step 512); otherwise it moves one step.
                    k += matched > 0 ? (length + step - 1) / step * step : step;
                }
                next = b.Offset + k;
            };
            scan.OnError = [&](int64_t at, const std::string& what) {
                Log::Exception("Error parsing deleted from main.db - outer loop " + IntToStrThousands(at), what);
            };
            const BlockScanResult r = scan.Run();
            run.TakeScan(r);
            // The end offset is kept for the error message if a later step throws.
            offset = r.EndOffset;
        }
        run.CountUnreadable(*run.Source, unreadableBefore);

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

        // Commits the carved rows so the clean-up starts in a fresh transaction.
        CommitAndRenew(conn);
        Call(run.Status, "Identifying live files in carved files");
        run.Removed = carver.CleanUpDB();
        if (conn.InTransaction()) conn.Commit();
        // Checked after every write, so a new failure fails the run even where each step went on.
        if (const std::string failure = conn.StorageFailure(); !failure.empty() && failure != storageBefore) {
            run.Error = "the case could not be written (" + failure + ")";
            Log::Error("SearchForSqlite " + run.Error);
            Call(run.LogLine, CarveStoppedText(run));
            return false;
        }
        // True only when the scan finished and the case took every write.
        return !run.ScanFailed;
    } catch (const std::exception& e) {
        Log::Exception("SearchForSqlite ofs=" + IntToStrThousands(offset), e);
        run.Error = e.what();
        // An offset the scan already recorded is kept.
        if (!run.ScanFailed) run.ScanFailedAt = offset;
        if (carverSlot) {
            run.Carved = carverSlot->Carved;
            run.Failed = carverSlot->Failed;
        }
        // The step open is closed; the command holding the case's writes
        // takes the whole run back.
        try {
            if (scanStarted && conn.InTransaction()) conn.Commit();
        } catch (const std::exception& e2) {
            Log::Exception("SearchForSqlite commit", e2);
        }
        if (run.HideProgress) run.HideProgress();
        return false;
    }
}

// Each journal record is a 4-byte page number, the page image and a 4-byte checksum, so it spans
// pageSize+8 bytes and its image starts at +4. Example: sector 512 and pageSize 4096 give a first
// image at 516 and a next record at 4616. With no usable page size the result is empty.
std::vector<int64_t> JournalPageImageOffsets(BlockDev& journal, int32_t dbPageSize, int32_t& pageSize) {
    auto pageSizeOk = [](int32_t v) { return v >= 512 && v <= 65536 && (v & (v - 1)) == 0; };
    std::vector<int64_t> out;
    const int64_t fileSize = journal.DeviceSize();
    // The first header gives the page size; one zeroed after a commit leaves
    // 512-byte sectors, no record count and the database's page size.
    JournalSegment seg;
    pageSize = pageSizeOk(dbPageSize) ? dbPageSize : 0;
    // A header with valid magic is used only when its page size is a power of two from 512 to
    // 65536.
    if (JournalSegment first; ReadJournalSegmentHeader(journal, 0, pageSize, seg.SectorSize, first) &&
                              (!first.MagicValid || pageSizeOk(first.PageSize))) {
        seg = first;
        pageSize = first.PageSize;
    }
    if (pageSize == 0) return out;
    const int64_t record = static_cast<int64_t>(pageSize) + 8;
    int64_t o = seg.Offset + seg.SectorSize;
    int64_t inSegment = 0;
    // A segment without a record count runs to the next header or the end
    // of the file.
    while (o + 4 + pageSize <= fileSize) {
        const int64_t next = (o + seg.SectorSize - 1) / seg.SectorSize * seg.SectorSize;
        JournalSegment later;
        // Once the segment's count is used up, or when it has none, a new header is looked for at
        // the next sector boundary; a successful read jumps past that header's sector.
        if ((seg.RecordCount < 0 || inSegment >= seg.RecordCount) &&
            ReadJournalSegmentHeader(journal, next, pageSize, seg.SectorSize, later)) {
            seg = later;
            inSegment = 0;
            o = next + seg.SectorSize;
            continue;
        }
        out.push_back(o + 4);
        o += record;
        ++inSegment;
    }
    return out;
}

// A scan failure and a run error each get their own wording; a run with neither gives "".
std::string CarveStoppedText(const SqliteCarveRun& run) {
    if (run.ScanFailed) return ScanStoppedText(run.ScanFailedAt, run.ScanError, run.Carved);
    if (!run.Error.empty())
        return "Carving ended with an error at offset " + IntToStrThousands(run.ScanFailedAt) + ": " + run.Error +
               "; nothing of the run is kept.";
    return "";
}

}  // namespace vt
