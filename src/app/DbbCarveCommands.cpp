// The Carve menu's .dbb commands: carve a file or raw image, an EWF set or
// the devices ticked in the device picker for .dbb records.
#include "acquisition/BlockScanDriver.h"
#include "acquisition/DbbCarving.h"
#include "app/CarveMenu.h"
#include "app/Unit1.h"
#include "app/WholeCaseWrite.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "util/Zavivevu.h"

namespace vt {

void TForm1::FromFile1Click() {
    CarveChosenSource(*this, {CarveSourceKind::File, "Carving DBB's from ", false, ""},
                      [this](const std::string& path) { CarveDbbRecords(path); });
}

void TForm1::FromEVFfile1Click() {
    CarveChosenSource(*this, {CarveSourceKind::EvfFile, "Carving DBB's from ", false, ""},
                      [this](const std::string& path) { CarveDbbRecords(path); });
}

// Each ticked device clears Cancel in its own run.
void TForm1::FromDisk1Click() {
    CarveChosenSource(*this, {CarveSourceKind::Disks, "Carving DBB's from ", false, ""},
                      [this](const std::string& path) { CarveDbbRecords(path); });
}

bool TForm1::CarveDbbRecords(const std::string& sourceName) {
    if (!SourceDevice || !Case.IsOpen()) return false;
    // Every record carved, or none.
    WholeCaseWrite whole(*this, "Carving .dbb records from " + sourceName);
    if (whole.Outer()) BeginCaseWrites();
    DbbImporter readers(Case.Conn, Colours, OwnAccountName, PendingMessages, LimitedProcessing);
    readers.SourceName = sourceName;
    readers.LogLine = [this](const std::string& text) { LogLine(text); };
    readers.LoadMessages = [this] { return LoaderPutData(); };
    DbbCarveRun run;
    run.Source = SourceDevice.get();
    run.Readers = &readers;
    run.CancelFlag = &CancelRequested;
    CarveProgressBar bar(*this);
    ShowCarvingOnForm(*this, run, bar);
    run.Commit = [this, &readers] {
        try {
            // The loader writes the queued messages in a transaction of its
            // own and leaves a new one open.
            readers.FlushMessages();
            if (Case.Conn.InTransaction()) Case.Conn.Commit();
            Case.Conn.Begin();
        } catch (const std::exception& e) {
            Log::Exception("The carved .dbb records could not be written to the case:", e);
        }
    };
    DisconnectGrids();
    bool broke = false;  // not the source: the run itself failed
    try {
        if (!Case.Conn.InTransaction()) Case.Conn.Begin();
        vt::CarveDbbRecords(run);
    } catch (const std::exception& e) {
        Log::Exception("The carving of .dbb records stopped:", e);
        run.ScanFailed = true;
        run.ScanError = e.what();
        broke = true;
    }
    // Whatever happened, what was carved is committed and the grids return.
    try {
        readers.FlushMessages();
        if (Case.Conn.InTransaction()) Case.Conn.Commit();
    } catch (const std::exception& e) {
        Log::Exception("The carved .dbb records could not be written to the case:", e);
    }
    // A source that stops the scan keeps what was carved before (told); a
    // case that cannot be written, or a run that broke, keeps nothing.
    bool written = CaseWritesSucceeded();
    const std::string unreadable = UnreadableText(run.UnreadableRanges, run.UnreadableBytes);
    const auto carvedCount = [&readers] {
        int64_t n = 0;
        for (const auto& [table, rows] : readers.Written) n += rows;
        return n;
    };
    if (written && !broke) {
        // What the run kept, and what it did not search, are told in the
        // case's history in its own write.
        std::string notRead = run.ScanFailed ? ScanStoppedText(run.ScanFailedAt, run.ScanError, carvedCount()) : "";
        if (readers.ZeroedRecords > 0)
            notRead += (notRead.empty() ? "" : "; ") + IntToStrThousands(readers.ZeroedRecords) +
                       (readers.ZeroedRecords == 1 ? " carved record" : " carved records") +
                       " passed over as damaged (zeros stand where its length says fields are)";
        NoteSourceNotRead(*SourceDevice, run, notRead);
        LogLine("Carved " + IntToStrThousands(carvedCount()) + " DBB records from " + IntToStrThousands(run.Records) +
                " found" + (run.Cancelled ? " (cancelled)" : ""));
    }
    if (!whole.Finish(written && !broke, written ? run.ScanError : CaseWriteFailure)) {
        run.ScanFailed = true;
        if (!CaseWriteFailure.empty()) written = false;  // the commit failed
        if (!HistoryFailure.empty() && CaseWriteFailure.empty()) {
            written = false;
            CaseWriteFailure = HistoryFailure;
        }
        readers.Written.clear();
    }
    DbbRowsWritten = readers.Written;
    ColourCount = Colours.Count();
    ConnectGrids();
    PC.Enabled = true;
    const int64_t stored = carvedCount();
    // A scan that stopped early keeps its rows but must not pass for a whole one.
    const std::string stopped = !written ? "The carved .dbb records could not be written: " + CaseWriteFailure + "."
                                : run.ScanFailed ? ScanStoppedText(run.ScanFailedAt, run.ScanError, stored)
                                                 : "";
    if (run.ScanFailed) Log::Error(stopped);
    if (!unreadable.empty()) Log::Warning(unreadable);
    SB.Panels[0].Text = std::string(run.ScanFailed ? "Search stopped early" : "Search Complete") +
                        (unreadable.empty() ? "" : "; " + unreadable);
    Changed();
    // A run that stopped early is shown at once (the account holds what it
    // did not search); one that kept nothing failed.
    if (run.ScanFailed) {
        if (whole.RolledBack()) Account.Failed(stopped + " " + CaseAfterFailure);
        Ui().MessageBox(stopped + (whole.RolledBack() ? " " + CaseAfterFailure : ""), "Error", MB_OK);
        Account.Shown();
    }
    return !run.ScanFailed;
}

}  // namespace vt
