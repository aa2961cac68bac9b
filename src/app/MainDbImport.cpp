// The main form's Skype main.db import: the hidden "Open Skype D&B" command
// and the import driver DoTheDB that the main.db, iPhone backup and
// unattended roads share.
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "acquisition/DamagedPageRows.h"
#include "acquisition/MainDbImportCopy.h"
#include "acquisition/TableRowReader.h"
#include "app/Unit1.h"
#include "app/WholeCaseWrite.h"
#include "evidence/imagedev.h"
#include "platform/Log.h"
#include "platform/SqliteCheck.h"
#include "platform/SqliteCheckBeside.h"
#include "platform/UiHost.h"
#include "util/AtScopeExit.h"

namespace vt {

namespace {

const char* const kMainDbFilter = "Skype DB files|main.db|All Files|*.*";

}  // namespace

std::string TForm1::SourceFolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

SkypeImportContext TForm1::ImportContext() {
    SkypeImportContext ctx{SourceConn, Case.Conn, Colours};
    ctx.HasOxColumns = HasOxColumns;
    ctx.Status = [this](const std::string& text) {
        SB.Panels[0].Text = text;
        Changed();
    };
    ctx.Progress = [this](int64_t position, int64_t maximum) {
        if (maximum >= 0) PB.Max = static_cast<int>(maximum);
        PB.Position = static_cast<int>(position);
    };
    ctx.LogLine = [this](const std::string& text) { LogLine(text); };
    return ctx;
}

namespace {
template <SkypeImportResult (*Importer)(SkypeImportContext&)>
void RunOne(TForm1& f) {
    if (f.Case.Conn.WholeLost()) {
        // SQLite ended the command's transaction after a failed write: the
        // case takes nothing more, so the later importers do not run.
        SkypeImportResult r;
        r.Failed = true;
        r.Error = "not run: the case could not be written";
        f.LastImport.push_back(r);
        return;
    }
    SkypeImportContext ctx = f.ImportContext();
    f.LastImport.push_back(Importer(ctx));
    f.ColourCount = f.Colours.Count();
}
}  // namespace

void TForm1::ImportContacts() { RunOne<vt::ImportContacts>(*this); }
void TForm1::ImportAccounts() { RunOne<vt::ImportAccounts>(*this); }
void TForm1::ImportChats() { RunOne<vt::ImportChats>(*this); }
void TForm1::BuildParticipantList() { RunOne<vt::BuildParticipantList>(*this); }
void TForm1::ImportMessages() { RunOne<vt::ImportMessages>(*this); }
void TForm1::ImportSms() { RunOne<vt::ImportSms>(*this); }
void TForm1::ImportTransfers() { RunOne<vt::ImportTransfers>(*this); }
void TForm1::ImportCallHistory() { RunOne<vt::ImportCallHistory>(*this); }
void TForm1::ImportVoicemail() { RunOne<vt::ImportVoicemail>(*this); }

void TForm1::OpenSkypeDB1Click() {
    FileDialogRequest req;
    req.Title = "Open Skype D&B";
    req.Filter = kMainDbFilter;
    if (Registry) {
        if (auto dir = Registry->ReadString("LastDbSource")) req.InitialDir = *dir;
    }
    std::optional<std::string> chosen = Ui().OpenFileDialog(req);
    if (!chosen || chosen->empty()) return;
    SourceConn.Close();
    if (!DoTheDB(*chosen))
        Ui().MessageBox("The import of " + *chosen + " did not complete: " + ImportError, "Error", MB_OK);
    for (TMenuItem* m : {&OpenSkypeDB1, &OpenSkypeDBBs1, &OpenSkypemainDB1, &OpenDBfromIxxxbackup1})
        m->Enabled = false;
    Changed();
}

void TForm1::BeginCaseWrites() {
    CaseWriteFailure.clear();
    if (!Case.Conn.HoldsWhole()) CaseAfterFailure.clear();
    if (Case.IsOpen()) Case.Conn.ClearStorageFailure();
}

bool TForm1::CaseWritesSucceeded() {
    if (!CaseWriteFailure.empty()) return false;
    const std::string failure = Case.IsOpen() ? Case.Conn.StorageFailure() : std::string();
    if (failure.empty()) return true;
    CaseWriteFailure = "the case file " + Case.Path() + " could not be written (" + failure + ")";
    Log::Error("TForm1 " + CaseWriteFailure);
    return false;
}

bool TForm1::DoTheDB(const std::string& path, const std::string& evidencePath) {
    const std::string source = evidencePath.empty() ? path : evidencePath;
    WholeCaseWrite whole(*this, "The import of " + source);
    if (whole.Outer()) BeginCaseWrites();
    bool ok = false;
    try {
        ok = ImportIntoCase(path, evidencePath);
    } catch (const std::exception& e) {
        Log::Exception("The import of the database stopped:", e);
        if (ImportError.empty()) ImportError = e.what();
        if (!GridsConnected) ConnectGrids();
    }
    if (!ok && ImportError.empty()) ImportError = "the import stopped (see the log)";
    const bool kept = whole.Finish(ok, ImportError);
    if (ok && !kept) ImportError = CaseWriteFailure;
    if (!kept && whole.RolledBack() && !CaseAfterFailure.empty()) ImportError += ". " + CaseAfterFailure;
    return kept;
}

bool TForm1::ImportIntoCase(const std::string& path, const std::string& evidencePath) {
    LogLine("Processing " + path);
    LastImport.clear();
    LastAutoCarveFailed = false;
    const std::string carveFrom = evidencePath.empty() ? path : evidencePath;
    SourceDevice = std::make_unique<ImageDev>(carveFrom, false, false, 0);
    DisconnectGrids();
    AtScopeExit done{[this] {
        SB.Panels[0].Text = "";
        if (!GridsConnected) ConnectGrids();
        PC.Enabled = true;
        HasOxColumns = false;
        Changed();
    }};
    if (Registry) Registry->WriteString("LastDbSource", SourceFolderOf(carveFrom));

    // The source is read through SQLite read-only and immutable: nothing is
    // written to it. With a write-ahead log or a hot journal beside it, a
    // copy of both is read instead.
    ImportError.clear();
    ImportIncomplete.clear();
    if (!TakeSource(carveFrom)) {
        ImportError = SourceError;
        return false;
    }
    // The working database read for it is no output either (the gate may
    // still remove it: it is the program's).
    if (path != carveFrom) SourcesRead.push_back(path);
    // A file cut short is told before anything is read; a failure names the cut.
    const std::string cut = evidencePath.empty() ? CutShortDatabase(path) : std::string();
    if (!cut.empty()) TellExaminer(cut);
    const auto noSkypeTable = [&](const std::string& detail) {
        return (cut.empty() ? "no Skype table in " + carveFrom : cut) + (detail.empty() ? "" : " (" + detail + ")");
    };
    const ImportCopy copy = CopyForImport(path, Case.Path());
    AtScopeExit dropCopy{[this, copy] {
        if (copy.Folder.empty()) return;
        SourceConn.Close();
        RemoveImportCopy(copy);
    }};
    const auto failOpen = [&](const std::string& reason) {
        ImportError = reason;
        Log::Error("The import of the database failed: " + reason);
        LogLine("error opening " + path + ": " + reason);
        return false;
    };
    if (!copy.Error.empty()) return failOpen(copy.Error);
    // SQLite's check of a rolled-back copy: the database's own damage, and
    // the doubt of a rollback that ends at a header that lost one byte.
    RolledBackVerdict rolledBack;
    AtScopeExit dropOther{[this, &rolledBack] {
        if (rolledBack.Other.Folder.empty()) return;
        SourceConn.Close();
        RemoveImportCopy(rolledBack.Other);
    }};
    try {
        if (!copy.Path.empty()) {
            SourceConn.Close();
            const bool changed = OpenImportCopy(SourceConn, copy);
            // A rollback that leaves a torn state is never imported.
            rolledBack = CheckRolledBackCopy(SourceConn, copy, Case.Path());
            if (!rolledBack.JournalDamage.empty()) {
                SourceConn.Close();
                return failOpen(rolledBack.JournalDamage);
            }
            if (!rolledBack.Other.Path.empty()) {
                SourceConn.Close();
                OpenImportCopy(SourceConn, rolledBack.Other, false);
            }
            // A doubt about which state is committed, and a reading taken
            // because SQLite's fails its check, are readings in part.
            for (const std::string* told : {&rolledBack.Doubt, &rolledBack.OtherTaken}) {
                if (told->empty()) continue;
                TellExaminer(*told);
                ImportIncomplete = ImportIncomplete.empty() ? *told : ImportIncomplete + "; " + *told;
            }
            if (!copy.Journal)
                LogLine("Reading " + path + " with its write-ahead log " + copy.Beside);
            else if (copy.PagesRestored > 0)
                LogLine("The rollback journal " + copy.Beside + " was applied to a copy of " + path +
                        " before the import: " + std::to_string(copy.PagesRestored) +
                        " page(s) restored (the evidence itself is not changed)");
            else if (changed)
                LogLine("The rollback journal " + copy.Beside + " restored no page; SQLite cut a copy of " + path +
                        " to " + std::to_string(copy.PagesKept) +
                        " page(s) before the import (the evidence itself is not changed)");
            else
                LogLine("The rollback journal " + copy.Beside + " held nothing SQLite could apply: " + path +
                        " is imported as SQLite reads it (the evidence itself is not changed)");
            if (copy.Journal && !copy.Wal.empty())
                LogLine("Reading " + path + " with its write-ahead log " + copy.Wal +
                        " after the rollback journal, as SQLite does");
            if (!copy.WalDamage.empty()) {
                ImportIncomplete = copy.WalDamage;
                TellExaminer(copy.WalDamage);
            }
        } else {
            if (!SourceConn.IsOpen() || SourceConn.Path() != path) {
                SourceConn.Close();
                SourceConn.OpenEvidence(path);
            }
            // A damaged log whose commits are all in the database is not read.
            if (!copy.WalDamage.empty()) {
                ImportIncomplete = copy.WalDamage;
                TellExaminer(copy.WalDamage);
            }
        }
    } catch (const std::exception& e) {
        Log::Exception("The import of the database stopped:", e);
        SourceConn.Close();
        if (const std::string failure = !copy.Path.empty() ? WorkingCopyFailure(copy, e) : ""; !failure.empty())
            return failOpen(failure);
        if (copy.Journal && !copy.Path.empty())
            return failOpen("the rollback journal " + copy.Beside + " could not be applied: " + e.what());
        if (!copy.Path.empty()) return failOpen(e.what());
        return failOpen(noSkypeTable(e.what()));
    }
    try {
        db::Statement q = SourceConn.Prepare("select * from sqlite_master");
        const int type = q.ColumnIndex("type"), sql = q.ColumnIndex("sql");
        while (q.Step()) Log::Send(q.Text(type) + "  " + q.Text(sql));
    } catch (const std::exception& e) {
        // Not a database (or not one SQLite can read): nothing to import.
        Log::Exception("The tables of the database could not be listed:", e);
        ImportError = noSkypeTable(e.what());
        // A damaged schema: SQLite reads no table of the file.
        if (const auto* d = dynamic_cast<const db::Error*>(&e); d && IsDamageError(*d)) {
            ImportError += "; SQLite cannot read the schema of " + path + " (the b-tree from page 1): " + kPageByPageHint;
            TellExaminer(ImportError);
        }
        LogLine(ImportError);
        return false;
    }

    // SQLite's own check of the state read, once: SQLite hands over the rows
    // of a damaged page as if they were sound. (A rolled-back copy was
    // checked above; the recovery's working database is the program's own,
    // and the recovery checks the evidence itself.)
    // The evidence read as it stands is checked on a connection of its own
    // beside the import, its verdict taken before anything is told; a copy
    // read with its log was just written, and is checked where it is read.
    db::CheckFindings checked = std::move(rolledBack.Database);
    db::CheckBeside sqliteCheck;
    std::chrono::steady_clock::time_point checkStarted;
    if (!HasOxColumns && !copy.Journal) {
        SB.Panels[0].Text = "Checking " + path;
        Changed();
        // The full check: damage only a comparison of each index with its
        // table shows (a zeroed overflow page whose row still reads) is
        // seen too. It runs beside the import, after the quick check.
        checkStarted = std::chrono::steady_clock::now();
        if (copy.Path.empty()) sqliteCheck.Start(path, db::CheckDepth::Integrity);
        else checked = db::CheckDatabase(SourceConn);
    }

    if (Case.Conn.InTransaction()) Case.Conn.Commit();
    DamagedPageRows doubtful(Case.Conn);
    ImportContacts();
    ImportAccounts();
    ImportChats();
    BuildParticipantList();
    ImportMessages();
    ImportSms();
    ImportTransfers();
    ImportCallHistory();
    ImportVoicemail();
    Log::Send("done existing tables");
    if (sqliteCheck.Started()) {
        // The full check may take longer than the import on a file with
        // many large indexes: it gets a sixth of the import's time more, and
        // where it is not done then, the quick check's verdict is taken.
        const auto importTook = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - checkStarted);
        const auto grace = std::max(std::chrono::milliseconds(500), importTook * 15 / 100);
        checked = sqliteCheck.WaitBounded([this, &path, &sqliteCheck] {
            SB.Panels[0].Text = "Checking " + path;
            PB.Max = 1000;
            PB.Position = static_cast<int>(sqliteCheck.ReadShare() * 1000);
            Changed();
            PumpEvents();
        }, grace);
        if (!checked.NotFull.empty())
            LogLine("SQLite's quick check of " + path + " is taken: " + checked.NotFull +
                    " (the full check compares every index with its table)");
        SB.Panels[0].Text = "";
        PB.Position = 0;
        Changed();
    }
    // Tables SQLite could not read through were read on past the damage:
    // only the rows of the damaged pages are missing.
    const std::string notRead = TablesNotReadText(LastImport);
    if (!notRead.empty() && !checked.Damaged()) {
        // The pages are named by the page reader when the check did not run.
        const std::string damaged = DamagedTablePages(SourceConn, copy.Path.empty() ? path : copy.Path);
        std::string told = (damaged.empty() ? "SQLite cannot read " + path + " whole" : damaged) + "; " + notRead +
                           "; " + kPageByPageHint;
        TellExaminer(told);
        ImportIncomplete = ImportIncomplete.empty() ? told : ImportIncomplete + "; " + told;
    }
    // Damage of indexes alone costs no row: every table is read from its own
    // pages (an importer that read through a damaged index and stopped names
    // its table above, a reading in part).
    std::string foundWithoutLoss;
    if (checked.Damaged() && checked.OnlyIndexes && notRead.empty()) {
        foundWithoutLoss = checked.Text(copy.Path.empty() ? path : path + " read with " + copy.Beside) +
                           DamagedIndexesText(SourceConn, checked) +
                           "; the damage is the index's alone: no row is missing or in doubt";
        checked = db::CheckFindings();
    }
    if (checked.Damaged()) {
        // The rows SQLite still gave are kept, those of the named pages
        // marked; the import went through in part.
        std::string told = checked.Text(copy.Path.empty() ? path : path + " read with " + copy.Beside);
        if (copy.Journal) told += kDamageBesideWholeJournal;
        told += doubtful.MarkedText(doubtful.MarkImported(SourceConn, LastImport, checked, carveFrom), checked);
        told += DamagedIndexesText(SourceConn, checked);
        if (!notRead.empty()) told += "; " + notRead;
        // Rows of a table's damaged pages may be missing, or read as the
        // damage left them.
        if (!notRead.empty() || !checked.Rows.empty() || !checked.RowsKnown) told += std::string("; ") + kPageByPageHint;
        // A journal SQLite does not roll back (its header zeroed, or not a
        // journal's) leaves the database as a transaction left it.
        const std::string journal = SideFilePath(path, "-journal");
        std::error_code ec;
        if (!copy.Journal && std::filesystem::is_regular_file(journal, ec) && std::filesystem::file_size(journal, ec) > 0)
            told += "; the rollback journal " + journal +
                    " beside it is not one SQLite rolls back (its header is not a journal's): the database may be "
                    "the torn state of an unfinished transaction, not a committed one";
        TellExaminer(told);
        ImportIncomplete = ImportIncomplete.empty() ? told : ImportIncomplete + "; " + told;
    }

    bool ok = true, anyTable = false;
    for (const SkypeImportResult& r : LastImport) {
        ok = ok && !r.Failed;
        anyTable = anyTable || !r.Missing;
    }
    if (!CaseWritesSucceeded()) {
        // A case that could not be written is the reason, whatever else failed.
        ok = false;
        ImportError = CaseWriteFailure;
    } else if (!anyTable) {
        // An empty file, a file that is not a database or another program's
        // database: nothing of Skype's was read, which is no import.
        ok = false;
        ImportError = noSkypeTable("");
        LogLine(ImportError);
    }
    if (!ok && ImportError.empty()) {
        ImportError = "not imported:";
        for (const SkypeImportResult& r : LastImport)
            if (r.Failed) ImportError += " " + r.CaseTable + (r.Error.empty() ? "" : " (" + r.Error + ")");
    }
    if (!ok && !cut.empty() && ImportError.find(cut) == std::string::npos) ImportError = cut + "; " + ImportError;
    if (!ok && ImportError.find("malformed") != std::string::npos) {
        // SQLite met a page that is not what it should be: the pages are named.
        const std::string damaged = DamagedTablePages(SourceConn, copy.Path.empty() ? path : copy.Path);
        if (!damaged.empty()) {
            TellExaminer(damaged + "; " + kPageByPageHint);
            ImportError = damaged + "; " + ImportError + "; " + kPageByPageHint;
        }
    }
    if (!ok) {
        Log::Error("Error processing " + path);
        LogLine("error processing " + path);
    }
    if (autocarve.Checked) {
        LastCarveBroke = false;
        try {
            LastAutoCarveFailed = !AutoCarve(carveFrom);
        } catch (const std::exception& e) {
            Log::Exception("Error parsing deleted from main.db", e);
            LastAutoCarveFailed = LastCarveBroke = true;
        }
        if (Case.Conn.InTransaction()) Case.Conn.Commit();
        if (!CaseWritesSucceeded()) {
            ok = false;
            if (ImportError.empty()) ImportError = CaseWriteFailure;
        }
        // A carve that broke keeps nothing, and so neither does the import.
        if (ok && LastCarveBroke) {
            ok = false;
            ImportError = LastCarveError.empty() ? std::string("the carving after the import broke") : LastCarveError;
        }
    }
    if (ok && !ImportIncomplete.empty()) NoteImportedInPart(carveFrom, ImportIncomplete, "main.db");
    if (ok && !foundWithoutLoss.empty()) NoteFoundWithoutLoss(carveFrom, foundWithoutLoss);
    SB.Panels[0].Text = "";
    ConnectGrids();
    // A failed import completed nothing: its history says why it failed.
    if (ok) LogLine("Completed Processing " + path);
    return ok;
}

}  // namespace vt
