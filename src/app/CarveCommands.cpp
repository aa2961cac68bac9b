// The Carve menu's SQLite commands: carve a file or raw image, an EWF set or
// the devices ticked in the device picker, the driver that runs a carve over
// the current source, the automatic run after an import, and the import of
// table signatures from a newer main.db.
#include <filesystem>
#include <memory>

#include "acquisition/MainDbImportCopy.h"
#include "acquisition/SignatureFile.h"
#include "acquisition/SqliteCarving.h"
#include "app/CarveMenu.h"
#include "app/Unit1.h"
#include "app/WholeCaseWrite.h"
#include "evidence/UnreadableMet.h"
#include "evidence/imagedev.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "sqlitefile/Dbpager.h"
#include "util/Zavivevu.h"

namespace vt {

void TForm1::Sqliterecordsfromfile1Click() {
    CarveChosenSource(*this, {CarveSourceKind::File, "Carving from ", true, "main.db"},
                      [this](const std::string&) { SearchForSqlite(512); });
}

void TForm1::SQLitedbsfromEVFfile1Click() {
    CarveChosenSource(*this, {CarveSourceKind::EvfFile, "Carving from ", true, ""},
                      [this](const std::string&) { SearchForSqlite(512); });
}

void TForm1::SQLitedbsrecordsfromDisk1Click() {
    CarveChosenSource(*this, {CarveSourceKind::Disks, "Carving from ", false, ""},
                      [this](const std::string&) { SearchForSqlite(512); });
}

bool TForm1::AutoCarve(const std::string& evidencePath) {
    if (!autocarve.Checked) return true;
    bool ok = true;
    // The journal lies beside the file a link leads to, where SQLite keeps it.
    for (const std::string& path : {evidencePath, SideFilePath(evidencePath, "-journal")}) {
        std::error_code ec;
        if (path != evidencePath && !std::filesystem::is_regular_file(path, ec)) continue;
        LogLine("Carving from " + path);
        SourceDevice = std::make_unique<ImageDev>(path, false, false, 0);
        if (path == evidencePath) {
            ok = SearchForSqlite(512) && ok;
            continue;
        }
        // The journal's pages lie behind its header sector, each after its
        // page number: they are carved where they are.
        const int32_t dbPageSize = [&] {
            ImageDev db(evidencePath, false, false, 0);
            return DBPager::PageSizeInHeader(db);
        }();
        int32_t pageSize = 0;
        std::vector<int64_t> pages = JournalPageImageOffsets(*SourceDevice, dbPageSize, pageSize);
        LogLine("Journal page images: " + std::to_string(pages.size()) + " of " + std::to_string(pageSize) + " bytes");
        if (!pages.empty()) ok = SearchForSqlite(512, std::move(pages), pageSize) && ok;
    }
    return ok;
}

bool TForm1::SearchForSqlite(int32_t step, std::vector<int64_t> pageOffsets, int32_t pageLength) {
    LastCarveError.clear();
    if (!SourceDevice || !Case.IsOpen()) return true;
    bool disconnected = false;
    SqliteCarveRun run;
    run.Source = SourceDevice.get();
    run.Case = &Case.Conn;
    run.Step = step;
    run.PageOffsets = std::move(pageOffsets);
    run.PageLength = pageLength;
    run.SignaturePath = SignatureFilePath();
    run.CancelFlag = &CancelRequested;
    CarveProgressBar bar(*this);
    ShowCarvingOnForm(*this, run, bar);
    run.DisconnectGrids = [this, &disconnected] {
        DisconnectGrids();
        disconnected = true;
    };

    const std::vector<std::string> files = SourceDevice->SourceFiles();
    bool complete = false;
    const bool kept =
        CarveIntoCase(run, "Carving from " + (files.empty() ? std::string("the source") : files.front()), complete);
    if (!kept) LastCarveBroke = true;
    // "No sigs defined" stays in the status bar.
    const bool noSigs = SB.Panels[0].Text == "No sigs defined";
    LastCarveError = CarveStoppedText(run);
    LastCarved = run.Carved;
    LastCarveFailed = run.Failed;
    LastCarveRemoved = run.Removed;
    if (disconnected) {
        try {
            ConnectGrids();
            ConnectCaseTables();
        } catch (const std::exception& e) {
            Log::Exception("SearchForSqlite reconnecting the case", e);
        }
    }
    PC.Enabled = true;
    if (!noSigs) SB.Panels[0].Text = "";
    Changed();
    // A run that stopped early must not pass for a complete one (the
    // account holds what it did not search; shown here at once).
    if (LastCarveError.empty()) return true;
    if (!kept) Account.Failed(LastCarveError + (CaseAfterFailure.empty() ? "" : " " + CaseAfterFailure));
    Ui().MessageBox(LastCarveError + (!kept && !CaseAfterFailure.empty() ? " " + CaseAfterFailure : ""), "Error",
                    MB_OK);
    Account.Shown();
    return false;
}

bool TForm1::CarveIntoCase(SqliteCarveRun& run, const std::string& what, bool& complete) {
    // Every record carved, or none when the case could not take them (a
    // source that stops the scan keeps what was carved before, and says so).
    WholeCaseWrite whole(*this, what);
    if (whole.Outer()) BeginCaseWrites();
    complete = false;
    try {
        complete = CarveSqliteRecords(run);
    } catch (const std::exception& e) {
        Log::Exception("The carving stopped:", e);
        run.Error = e.what();
    }
    if (run.Error.empty() && !CaseWritesSucceeded()) run.Error = CaseWriteFailure;
    // What of the source was not searched is in the account, in the run's
    // own write.
    if (run.Error.empty() && run.Source)
        NoteSourceNotRead(*run.Source, run, run.ScanFailed ? CarveStoppedText(run) : std::string());
    if (whole.Finish(run.Error.empty(), run.Error)) return true;
    complete = false;
    if (run.Error.empty()) run.Error = CaseWriteFailure;
    run.ScanFailed = false;
    run.Carved = 0;
    return false;
}

void TForm1::NoteSourceNotRead(BlockDev& dev, const CarveScanReport& run, const std::string& stopped) {
    std::vector<std::string> parts;
    if (!stopped.empty()) parts.push_back(stopped);
    if (const std::string u = UnreadableText(run.UnreadableRanges, run.UnreadableBytes); !u.empty())
        parts.push_back(u);
    for (std::string& gap : SourceGaps(dev)) parts.push_back(std::move(gap));
    if (parts.empty()) return;
    std::string why;
    for (const std::string& p : parts) why += (why.empty() ? "" : "; ") + p;
    const std::vector<std::string> files = dev.SourceFiles();
    NoteImportedInPart(files.empty() ? std::string("the source") : files.front(), why, "carved source");
}

void TForm1::Importtabledefsfromnewdb1Click() {
    FileDialogRequest req;
    req.Filter = "main.db|main.db|All Files|*.*";
    req.Title = "Select main.db file";
    req.FileName = "main.db";
    const std::optional<std::string> path = Ui().OpenFileDialog(req);
    if (!path) return;
    LogLine("Importing new table signatures from " + *path);
    std::vector<SchemaTable> rows;
    try {
        db::Connection source;
        source.OpenEvidence(*path);
        db::Statement q = source.Prepare("select * from sqlite_master where type = 'table'");
        const int sql = q.ColumnIndex("sql"), name = q.ColumnIndex("tbl_name");
        while (q.Step()) rows.push_back({q.Text(sql), q.Text(name)});
    } catch (const std::exception& e) {
        Log::Exception("Importtabledefsfromnewdb1Click", e);
        Ui().MessageBox("Cannot read the tables of " + *path + ": " + e.what(), "Error", MB_OK);
        return;
    }
    const std::string sigs = SignatureFilePath();
    Log::Send("Updating " + sigs);
    EnsureDefaultSignatureFile(sigs);
    std::string why;
    const int32_t n = ImportSignatures(sigs, rows, &why);
    if (n < 0) {
        LogLine("Could not write the signature file " + sigs + ": " + why);
        Ui().MessageBox("Could not write the signature file " + sigs + ": " + why, "Error", MB_OK);
        return;
    }
    LogLine("Imported " + std::to_string(n) + " new table signatures");
}

}  // namespace vt
