#include "acquisition/SqliteCarving.h"

#include <exception>
#include <optional>

#include "acquisition/BlockScanDriver.h"
#include "acquisition/Skypecarver.h"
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

}  // namespace

bool CarveSqliteRecords(SqliteCarveRun& run) {
    db::Connection& conn = *run.Case;
    int64_t offset = 0;
    bool scanStarted = false;
    std::optional<TSkypeCarver> carverSlot;
    try {
        Log::Send("creating a carver");
        const int64_t size = run.Source->DeviceSize();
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

        BlockScanDriver scan(*run.Source);
        scan.BlockSize = kCarveBlockSize;
        scan.Overlap = kCarvePageLength;  // a page starting near the block end is read whole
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
        const int32_t step = run.Step > 0 ? run.Step : kCarvePageLength;
        scan.OnBlock = [&](const ScanBlock& b) {
            for (int32_t k = 0; k < b.Own;) {
                PumpEvents();
                int32_t matched = 0;
                try {
                    matched = carver.CarvePage(b.Data + k, kCarvePageLength, b.Offset + k);
                } catch (const std::exception& e) {
                    Log::Exception("Error parsing deleted from main.db - inner loop " + IntToStrThousands(b.Offset), e);
                }
                k += matched > 0 ? kCarvePageLength : step;
            }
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
        offset = r.EndOffset;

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

        CommitAndRenew(conn);
        Call(run.Status, "Identifying live files in carved files");
        run.Removed = carver.CleanUpDB();
        if (conn.InTransaction()) conn.Commit();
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

std::string CarveStoppedText(const SqliteCarveRun& run) {
    if (run.ScanFailed) return ScanStoppedText(run.ScanFailedAt, run.ScanError, run.Carved);
    if (!run.Error.empty())
        return "Carving ended with an error at offset " + IntToStrThousands(run.ScanFailedAt) + ": " + run.Error +
               "; the " + IntToStrThousands(run.Carved) + " records carved before it are kept.";
    return "";
}

}  // namespace vt
