// "Open Skype main.DB" (recovery of deleted records, then the import of the
// working database with each row's offset and source) and "Open DB from iXxx
// backup" (the first Skype database in an iPhone backup folder).
#include <filesystem>

#include "acquisition/DamagedPageRows.h"
#include "acquisition/IphoneBackup.h"
#include "acquisition/MainDbImportCopy.h"
#include "app/BackupStandIn.h"
#include "app/Unit1.h"
#include "app/WholeCaseWrite.h"
#include "platform/Log.h"
#include "platform/PausePoint.h"
#include "platform/UiHost.h"
#include "recovery/Mysearcher.h"

namespace vt {

namespace {

const char* const kMainDbFilter = "Skype DB files|main.db|All Files|*.*";
const char* const kNoSkypeDb = "Scan complete no Skype databases found";

}  // namespace

void TForm1::OpenSkypemainDB1Click() {
    FileDialogRequest req;
    req.Title = "Open Skype main.DB";
    req.Filter = kMainDbFilter;
    if (Registry) {
        if (auto dir = Registry->ReadString("LastDbSource")) req.InitialDir = *dir;
    }
    std::optional<std::string> chosen = Ui().OpenFileDialog(req);
    if (!chosen || chosen->empty()) return;
    OpenSkypeMainDb(*chosen);
}

bool TForm1::OpenSkypeMainDb(const std::string& path) {
    if (!Case.IsOpen() || !TakeSource(path)) return false;
    namespace fs = std::filesystem;
    // The last run's engine, sources and working database go first: the new
    // run rebuilds the working database under the same name.
    SourceConn.Close();
    DropTableGrids();
    Recovery.reset();
    const std::string unreadLog = UnreadWriteAheadLogText(path);
    if (!unreadLog.empty()) {
        Log::Warning(unreadLog);
        LogLine(unreadLog);
    }
    auto run = std::make_unique<MainDbRecovery>();
    run->DbPath = path;
    run->JournalRequired = RequireJournal;
    // The working copy lives beside the case, wherever the case is, in a
    // private folder of this run (removed with the run).
    run->WorkFolder = fs::path(Case.Path()).parent_path().string();
    if (run->WorkFolder.empty()) run->WorkFolder = ".";
    run->PrivateFolderPrefix = fs::path(Case.Path()).filename().string() + ".recover-";
    run->CasePath = Case.Path();
    run->StatusBar = [this](const std::string& text) {
        SB.Panels[0].Text = text;
        Changed();
    };
    run->ProgressBar = [this](int64_t position, int64_t maximum) {
        if (maximum >= 0) PB.Max = static_cast<int>(maximum);
        PB.Position = static_cast<int>(position);
        Changed();
    };
    bool recovered = false;
    try {
        recovered = RecoverMainDb(*run);
    } catch (const std::exception& e) {
        run->Error = e.what();
        Log::Exception("Opening the main.db stopped:", e);
    }
    if (!recovered && !run->CutShort.empty()) run->Error = run->CutShort + "; " + run->Error;
    if (!recovered) {
        Log::Error("The recovery of " + path + " failed: " + run->Error);
        LogLine("error processing " + path);
        SB.Panels[0].Text = "";
        PB.Position = 0;
        Changed();
        Ui().MessageBox("The recovery of " + path + " failed: " + run->Error, "Error", MB_OK);
        return false;
    }
    const std::string workPath = run->WorkPath;
    Recovery = std::move(run);
    // The working database is complete: it is read like any other source.
    try {
        if (Recovery->Engine) Recovery->Engine->CommitTransactions();
    } catch (const std::exception& e) {
        Log::Exception("The recovered rows could not be written to the case:", e);
    }

    PausePoint("recovered");
    // A run that fails half way leaves every table of the case as it was.
    WholeCaseWrite whole(*this, "The import of " + path);
    DamagedPageRows doubtful(Case.Conn);
    HasOxColumns = true;
    // Rows carry offsets in the evidence and its journal; automatic carving
    // reads the evidence, never the working copy.
    bool imported = false;
    try {
        imported = DoTheDB(workPath, path);
    } catch (const std::exception& e) {
        Log::Exception("The import of the recovered database stopped:", e);
    }
    imported = whole.Finish(imported, ImportError);
    if (!imported) {
        ConnectGrids();
        std::string failed;
        for (const SkypeImportResult& r : LastImport)
            if (r.Failed) failed += (failed.empty() ? "" : ", ") + r.CaseTable;
        Ui().MessageBox("The import of " + path + " did not complete" +
                            (!CaseWriteFailure.empty() ? ": " + CaseWriteFailure
                             : failed.empty()          ? std::string(": the recovered database could not be read")
                                                       : ". Not imported: " + failed) +
                            ". " + CaseAfterFailure,
                        "Error", MB_OK);
    }
    for (TMenuItem* m : {&OpenSkypeDB1, &OpenSkypeDBBs1, &OpenSkypemainDB1, &OpenDBfromIxxxbackup1})
        m->Enabled = !imported && m->Enabled;
    Changed();
    if (imported && !Recovery->PageSizeProblem.empty()) {
        const std::string text = "The page size of " + path + " does not fit the file: " + Recovery->PageSizeProblem;
        LogLine(text);
        Ui().MessageBox(text, "Warning", MB_OK);
    }
    if (imported && !Recovery->JournalProblem.empty()) {
        LogLine(Recovery->JournalProblem);
        Ui().MessageBox(Recovery->JournalProblem + ": its records are not recovered.", "Warning", MB_OK);
    }
    if (imported && !unreadLog.empty()) Ui().MessageBox(unreadLog, "Warning", MB_OK);
    // The rows of pages SQLite's check names are kept, marked in doubt.
    std::string checkDamage = Recovery->CheckDamage;
    if (imported && !checkDamage.empty())
        checkDamage += doubtful.MarkedText(
            doubtful.MarkRecovered(LastImport, Recovery->Checked, path, Recovery->PageSize), Recovery->Checked);
    // What the recovery could not read or place is told in the case's history.
    for (const std::string* told : {&Recovery->CutShort, &Recovery->JournalDamage, &Recovery->JournalUnchecked,
                                    &Recovery->JournalDoubt, &Recovery->JournalRecordsApplied,
                                    &Recovery->Unreadable, &Recovery->DamagedPages,
                                    &checkDamage}) {
        if (!imported || told->empty()) continue;
        TellExaminer(*told);
        Ui().MessageBox(*told, "Warning", MB_OK);
    }
    // A file or journal read in part (a damaged journal, unreadable bytes,
    // pages that cannot be read or that SQLite's check names): the import
    // went through in part, and says so wherever an import in part is told.
    // A doubt about which state is committed, and a reading taken because
    // SQLite's fails its check, are readings in part too.
    for (const std::string* part : {&Recovery->JournalDamage, &Recovery->JournalDoubt, &Recovery->JournalRecordsApplied,
                                    &Recovery->Unreadable, &Recovery->DamagedPages, &checkDamage}) {
        if (!imported || part->empty()) continue;
        ImportIncomplete = ImportIncomplete.empty() ? *part : ImportIncomplete + "; " + *part;
        NoteImportedInPart(path, *part, "main.db");
    }
    if (imported && !Recovery->LeftUnused.empty()) NoteFoundWithoutLoss(path, Recovery->LeftUnused);
    // The recovered rows the working tables refused, with their count, are
    // on every channel too (the run's exit status stands).
    if (imported && !Recovery->RowsRefused.empty()) {
        Log::Warning(Recovery->RowsRefused);
        NoteReadWithDoubt(path, Recovery->RowsRefused);
    }
    return imported;
}

bool TForm1::IsSkypeMainDb(const std::string& path) { return vt::IsSkypeMainDb(path); }

void TForm1::OpenDBfromIxxxbackup1Click() {
    std::string initial;
    if (Registry) initial = Registry->ReadString("LastDbbSource").value_or("");
    std::optional<std::string> folder = Ui().FolderDialog("Open DB from iXxx backup", initial);
    if (!folder || folder->empty()) {
        SB.Panels[0].Text = kNoSkypeDb;
        Changed();
        return;
    }
    if (Registry) Registry->WriteString("LastDbbSource", *folder);
    ScanBackupFolder(*folder);
}

bool TForm1::ScanBackupFolder(const std::string& folder) {
    // The whole backup folder is the source: the case may not lie in it, and
    // no later output of the case goes into it.
    if (!Case.IsOpen() || !TakeSource(folder, nullptr, false)) return false;
    ImportError.clear();
    ImportIncomplete.clear();
    const BackupSkypeDatabase found = LocateSkypeDatabase(folder, [this](const std::string& path) {
        SB.Panels[0].Text = "Scanning: " + path;
        Changed();
    });
    const auto joined = [](const std::vector<std::string>& list) {
        std::string text;
        for (const std::string& p : list) text += (text.empty() ? "" : ", ") + p;
        return text;
    };
    // Files the scan could not look at might be the Skype database: named.
    const std::string passedOver = joined(found.PassedOver);
    if (!passedOver.empty()) TellExaminer("The iPhone backup " + folder + ": files passed over: " + passedOver);
    if (!found.Problem.empty()) {
        // The backup names its Skype database: no other is read in its place.
        NoteSourceRead(folder);
        ImportError = "the Skype database that " + found.NamedBy + " names is not read (" + found.Problem +
                      "); no other database of the backup is read in its place";
        if (!found.ManifestDamage.empty() && found.Problem.find(found.ManifestDamage) == std::string::npos)
            ImportError += "; " + found.NamedBy + " itself cannot be read whole (" + found.ManifestDamage + ")";
        TellExaminer("The iPhone backup " + folder + ": " + ImportError);
        SB.Panels[0].Text = "Scan complete: the backup's Skype database cannot be read";
        Changed();
        Ui().MessageBox("The import of the iPhone backup " + folder + " did not go through: " + ImportError, "Error",
                        MB_OK);
        return false;
    }
    // Skype databases a scan found that SQLite cannot read whole: each is
    // named, and another is read in their place only by the examiner's choice.
    BackupSkypeDatabase chosen = found;
    std::string standIn;
    if (!found.Unreadable.empty()) {
        NoteSourceRead(folder);
        const std::string unreadable = joined(found.Unreadable);
        TellExaminer("The iPhone backup " + folder + " holds Skype databases, or files that may be, that cannot be read whole: " +
                     unreadable);
        if (!found.Others.empty()) {
            TBackupStandIn ask;
            ask.StandIn = found.Others.front();
            ask.Text = "The iPhone backup " + folder + " names no Skype database, and these Skype databases of it " +
                       "cannot be read whole:\n" + unreadable + "\n\nRead " + ask.StandIn +
                       ", which SQLite reads whole, in their place? It may not be the backup's own.";
            if (Ui().ShowModal(ask) == mrYes) {
                chosen.Path = ask.StandIn;
                chosen.Others.erase(chosen.Others.begin());
                standIn = "Skype databases of the backup cannot be read whole (" + unreadable + "); " + ask.StandIn +
                          " was read in their place by the examiner's choice";
                TellExaminer("The iPhone backup " + folder + ": " + standIn);
            }
        }
        if (chosen.Path.empty()) {
            ImportError = "its Skype databases cannot be read whole (" + unreadable + "); " +
                          (found.Others.empty() ? std::string("it holds no other Skype database")
                                                : "no other Skype database of it (" + joined(found.Others) +
                                                      ") was read in their place");
            TellExaminer("The iPhone backup " + folder + ": " + ImportError);
            SB.Panels[0].Text = "Scan complete: the backup's Skype database cannot be read";
            Changed();
            Ui().MessageBox("The import of the iPhone backup " + folder + " did not go through: " + ImportError,
                            "Error", MB_OK);
            return false;
        }
    }
    // A manifest that cannot be read whole still named the database read.
    std::string manifestDamage;
    if (!found.ManifestDamage.empty()) {
        manifestDamage = found.NamedBy + " cannot be read whole (" + found.ManifestDamage +
                         "); the Skype database it names was read";
        TellExaminer("The iPhone backup " + folder + ": " + manifestDamage);
    }
    if (chosen.Path.empty()) {
        SB.Panels[0].Text = kNoSkypeDb;
        Changed();
        if (!passedOver.empty()) ImportError = "no Skype database found; files passed over: " + passedOver;
        return false;
    }
    NoteSourceRead(folder);
    SourceConn.Close();
    HasOxColumns = false;
    // A run that fails half way leaves the case as it was: every row it
    // added is taken out (its contacts are not kept without its messages).
    WholeCaseWrite whole(*this, "The import of the iPhone backup " + folder);
    bool imported = false;
    try {
        imported = DoTheDB(chosen.Path);
    } catch (const std::exception& e) {
        Log::Exception("The import of the iPhone backup stopped:", e);
    }
    if (!whole.Finish(imported, ImportError) && imported) {
        imported = false;
        ImportError = CaseWriteFailure;
    }
    if (!imported) ConnectGrids();
    SB.Panels[0].Text = "Parsing: " + chosen.Path;
    for (TMenuItem* m : {&OpenSkypeDB1, &OpenSkypeDBBs1, &OpenSkypemainDB1, &OpenDBfromIxxxbackup1})
        m->Enabled = false;
    if (!imported) {
        Ui().MessageBox("The import of " + chosen.Path + " did not complete" +
                            (ImportError.empty() ? std::string() : ": " + ImportError) + ". " + CaseAfterFailure,
                        "Error", MB_OK);
    } else {
        std::vector<std::string> whys;
        if (!passedOver.empty())
            whys.push_back("the scan of the backup could not look at every file (" + passedOver +
                           "): the Skype database read may not be the backup's own");
        // Further Skype databases of a backup that names none are told (the
        // first found is the one read, as ever); the import itself is whole.
        if (!chosen.Others.empty())
            TellExaminer("The iPhone backup " + folder + " names no Skype database; " + chosen.Path +
                         " was read, and these Skype databases of it were not: " + joined(chosen.Others));
        if (!standIn.empty()) whys.push_back(standIn);
        if (!manifestDamage.empty()) whys.push_back(manifestDamage);
        for (const std::string& why : whys) {
            ImportIncomplete = ImportIncomplete.empty() ? why : ImportIncomplete + "; " + why;
            NoteImportedInPart(folder, why, "iPhone backup");
        }
    }
    Changed();
    return imported;
}

}  // namespace vt
