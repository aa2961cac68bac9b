// The main form's case-file commands: creating, opening and upgrading the
// case database, opening its tables, the grids' bind and unbind around bulk
// work, the case's own log table and the messages bulk loader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "acquisition/MainDbImportCopy.h"
#include "sqlitefile/Journalfile.h"
#include "app/CaseLock.h"
#include "app/CaseSources.h"
#include "evidence/SegmentNames.h"
#include "app/CaseSchema.h"
#include "app/Timezone.h"
#include "app/Unit1.h"
#include "platform/FileGate.h"
#include "reports/ReportPictures.h"
#include "platform/Log.h"
#include "platform/PausePoint.h"
#include "platform/UiHost.h"
#include "platform/Version.h"
#include "platform/WorkingFiles.h"
#include "util/FileIdentity.h"

namespace vt {

namespace {

const char* const kCaseFilter = "Vantrelle DB files|*.oxsdb|All Files|*.*";
const char* const kCaseExt = "oxsdb";

// The dialog's default extension: a chosen name without one gets ".oxsdb".
std::string WithDefaultExtension(const std::string& path) {
    std::filesystem::path p(path);
    if (p.has_extension()) return path;
    return path + "." + kCaseExt;
}

// Lets SQLite roll the hot journal of the program's own database db back
// and remove it (it is SQLite's file), under the case's lock, whose records
// proved the journal the program's (ForeignBesideCase). False, with the
// reason, when the journal is still there afterwards.
bool LetSqliteClearJournal(const std::string& db, CaseLock* lock, std::string& error) {
    struct stat st {};
    if (::lstat((db + "-journal").c_str(), &st) != 0) return true;
    try {
        db::Connection conn;
        conn.OpenReadWrite(db, false);
        conn.Exec("SELECT count(*) FROM sqlite_master");
    } catch (const std::exception& e) {
        error = db + "-journal could not be rolled back: " + e.what();
        return false;
    }
    // A journal SQLite never finished is no hot journal: SQLite leaves it,
    // and it is the program's to remove, as the lock's record proves (the
    // gate adopted it then).
    if (::lstat((db + "-journal").c_str(), &st) == 0 && UnsyncedJournalBeside(db) && lock &&
        lock->ProvesJournal(db)) {
        if (!gate::Remove(db + "-journal", error)) return false;
        lock->ForgetJournal(db);
    }
    if (::lstat((db + "-journal").c_str(), &st) == 0) {
        error = db + "-journal exists and was not cleared by SQLite";
        return false;
    }
    return true;
}

// Why the files beside a case about to be replaced or made at path cannot
// be cleared: "" when there are none, or the only one is SQLite's journal of
// the program's case there, proven by the lock, and SQLite has cleared it.
std::string ClearBesideCase(const std::string& path, bool ownCase, CaseLock* lock) {
    if (const std::string foreign = ForeignBesideCase(path, ownCase, lock); !foreign.empty())
        return ForeignBesideCaseText(foreign);
    std::string error;
    if (!LetSqliteClearJournal(path, lock, error)) return error;
    return "";
}

}  // namespace

// The case-file dialog, starting in the remembered case folder.
FileDialogRequest TForm1::CaseFileDialog(const std::string& title) const {
    FileDialogRequest req;
    req.Title = title;
    req.DefaultExt = kCaseExt;
    req.Filter = kCaseFilter;
    if (Registry) {
        if (auto dir = Registry->ReadString("LastCaseFileFolder")) req.InitialDir = *dir;
    }
    return req;
}

// ---- File menu ----

void TForm1::Createnewcasefile1Click() {
    const FileDialogRequest req = CaseFileDialog("Create new case file");
    std::optional<std::string> chosen = Ui().SaveFileDialog(req);
    if (!chosen || chosen->empty()) return;
    // The save dialog asked before the chosen file was overwritten. When the
    // default extension is added, the file it names has not been asked about.
    std::string path = WithDefaultExtension(*chosen);
    if (!ConfirmReplaceOfChangedName(*chosen, path)) return;
    CreateCaseFile(path, true);
    try {
        std::string folder = std::filesystem::path(path).parent_path().string();
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        if (!Registry || !Registry->WriteString("LastCaseFileFolder", folder))
            throw std::runtime_error("settings not writable");
    } catch (const std::exception& e) {
        Log::Exception("The last case folder is not kept in the settings:", e);
    }
}

void TForm1::Openexistingcasefile1Click() {
    const FileDialogRequest req = CaseFileDialog("Open existing case file");
    std::optional<std::string> chosen = Ui().OpenFileDialog(req);
    if (!chosen || chosen->empty()) return;
    OpenCaseFile(*chosen);
}

// ---- creating a case ----

bool TForm1::LockCase(const std::string& path, std::unique_ptr<CaseLock>& fresh, std::string& error,
                      bool* leftLater) {
    if (leftLater) *leftLater = false;
    // A lock held already covers the case file now at the path too (it may
    // have been made or replaced since).
    if (JobCaseHold && JobCaseHold->Covers(path)) {
        if (JobCaseHold->HoldCaseFile(error)) return true;
    } else if (CaseHold && CaseHold->Covers(path)) {
        fresh = std::move(CaseHold);
        if (fresh->HoldCaseFile(error)) return true;
        fresh.reset();
    } else {
        fresh = CaseLock::Take(path, error);
        if (fresh) {
            // What a killed holder of this lock left is removed now (or by
            // the caller, once the sources it must keep are recorded).
            if (!fresh->ReadOnly()) {
                if (leftLater) *leftLater = true;
                else RemoveLeftImportCopies(path);
            }
            return true;
        }
    }
    Log::Warning("The case cannot be locked: " + path + ": " + error);
    return false;
}

namespace {
void ShowCaseNotUsable(const std::string& path, const std::string& error) {
    Ui().MessageBox("The case " + path + " cannot be used: " + error, "Error", MB_OK);
}
}  // namespace

bool TForm1::CreateCaseFile(const std::string& path, bool replaceConfirmed, bool madeEmpty) {
    CaseFileReplaced = false;
    // A report's pictures folder holds that report's pictures and nothing
    // else: a case there would stop the report's next run.
    if (const std::string pictures = ReportPictures::PicturesFolderAround(path); !pictures.empty()) {
        ShowCaseNotUsable(path, "it would lie in " + pictures + ", a report's pictures folder: no other output goes there");
        return false;
    }
    // Another program's case is left alone, and the case open here stays.
    // A lock that cannot be made yet (no folder) is taken once the folder is.
    std::unique_ptr<CaseLock> lock;
    std::string lockError;
    bool locked = LockCase(path, lock, lockError);
    if (!locked && lockError == CaseLock::kInUse) {
        ShowCaseNotUsable(path, lockError);
        return false;
    }
    if (locked && lock && lock->ReadOnly()) {
        ShowCaseNotUsable(path, lock->ReadOnlyReason());
        return false;
    }
    std::error_code ec;
    // SQLite takes any file beside the case as the case's own journal or
    // log and rolls it in, uses or deletes it: a file there that is not
    // SQLite's journal of the program's case stays, and no case is made.
    if (!madeEmpty) {
        // (Cleared only under the case's lock, as its records prove.)
        const bool ownCase = locked && ProbeCaseFile(path).Kind == CaseFileKind::Case;
        CaseLock* held = lock ? lock.get() : JobCaseHold && JobCaseHold->Covers(path) ? JobCaseHold.get() : nullptr;
        if (const std::string why = ClearBesideCase(path, ownCase, held); !why.empty()) {
            Log::Warning("The case: " + why);
            ShowCaseNotUsable(path, why);
            return false;
        }
    }
    if (!madeEmpty && std::filesystem::exists(path, ec)) {
        // Only a case database is replaced without the examiner's word.
        const CaseFileProbe probe = ProbeCaseFile(path);
        if (!replaceConfirmed && probe.Kind != CaseFileKind::Case) {
            Log::Warning("The case is not made: it would replace " + path + ": " + probe.Detail);
            Ui().MessageBox("Vantrelle is unable to delete " + path, "Error!", MB_OK);
            return false;
        }
        if (!std::filesystem::is_regular_file(path, ec)) {
            Log::Warning("The case is not made: " + path + " is not a file");
            Ui().MessageBox("Vantrelle is unable to delete " + path, "Error!", MB_OK);
            return false;
        }
        // Only a case of the program is ever replaced, whatever the answer.
        if (probe.Kind != CaseFileKind::Case) {
            Log::Warning("The case is not made: " + path + " is not a case of this program (" + probe.Detail + ")");
            Ui().MessageBox("Vantrelle is unable to delete " + path, "Error!", MB_OK);
            return false;
        }
        CaseFileReplaced = true;
        return ReplaceCaseFile(path, std::move(lock));
    }

    Log::Send("Forcing dirs " + path);
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (std::string folderError; !parent.empty() && !gate::MakeFolders(parent.string(), folderError))
        Log::Warning("The case: " + folderError);
    if (!locked && !LockCase(path, lock, lockError)) {
        ResetCaseWorkspace();
        ShowCaseNotUsable(path, lockError);
        return false;
    }
    if (lock && lock->ReadOnly()) {
        ShowCaseNotUsable(path, lock->ReadOnlyReason());
        return false;
    }

    // The current case makes way for the new one; a creation that fails
    // leaves no case open and no half-made file behind.
    ResetCaseWorkspace();
    struct stat besideBefore {};
    const bool journalBefore = ::lstat((path + "-journal").c_str(), &besideBefore) == 0;
    try {
        Case.OpenNew(path);
        CreateCaseTables();
        // A case whose history does not take its first lines is not made.
        WriteHistoryLine(VersionBanner);
        WriteHistoryLine(JobCaseName.empty() ? "Created new case file : " + path
                                             : "Created new case file : " + JobCaseName + " (built aside as " + path +
                                                   ", put in place once the job has imported its source)");
    } catch (...) {
        Case.Close();
        // A file that was beside the case before (OpenNew refuses one) stays.
        // Only what this run made goes.
        if (!journalBefore) {
            std::string ignored;
            gate::Remove(path, ignored);
            gate::Remove(path + "-journal", ignored);
        }
        ResetCaseWorkspace();
        throw;
    }

    CaseHold = std::move(lock);
    if (CaseHold) {
        if (std::string error; !CaseHold->HoldCaseFile(error)) Log::Warning("The case: " + error);
    }
    for (TMenuItem* m : {&OpenSkypemainDB1, &OpenSkypeDBBs1, &OpenDBfromIxxxbackup1, &ExtractIPsfromchatsync1,
                         &OpenSkypeDB1, &Edit1, &Display1, &Carve1, &Report1, &FromFile1, &FromEVFfile1,
                         &FromDisk1, &Sqliterecordsfromfile1, &SQLitedbsfromEVFfile1, &SQLitedbsrecordsfromDisk1,
                         &Importtabledefsfromnewdb1})
        m->Enabled = true;
    ConnectGrids();
    Changed();
    SetTimezone1Click();
    return true;
}

// A new case over an existing one is built beside it, as the job builds
// its case, and replaces it only once it is made: a creation that fails
// leaves the case that was there as it was.
bool TForm1::ReplaceCaseFile(const std::string& path, std::unique_ptr<CaseLock> lock) {
    Log::Send("Building a new case to replace " + path);
    const bool wasOpen = Case.IsOpen() && SameFile(Case.Path(), path);
    if (lock) JobCaseHold = std::move(lock);
    std::string building, detail;
    bool made = false;
    try {
        made = BuildJobCase(path, building, detail) && PutJobCaseInPlace(building, path, detail);
    } catch (const std::exception& e) {
        Log::Exception("The new case could not be made:", e);
        detail = e.what();
    }
    if (!made && !building.empty()) DropUnfinishedJobCase(building);
    if (Case.IsOpen() && JobCaseHold && JobCaseHold->Covers(Case.Path())) CaseHold = std::move(JobCaseHold);
    JobCaseHold.reset();
    if (!made) {
        const std::string why = "The new case " + path + " could not be made" +
                                (detail.empty() ? std::string() : ": " + detail) + ". The case that was at " + path +
                                " was not changed.";
        Log::Error(why);
        // The case that was open is open again.
        if (wasOpen) OpenCaseFile(path);
        Ui().MessageBox(why, "Error", MB_OK);
        return false;
    }
    CaseFileReplaced = true;
    // A new case: every import is open to it.
    for (TMenuItem* m : {&OpenSkypemainDB1, &OpenSkypeDBBs1, &OpenDBfromIxxxbackup1, &ExtractIPsfromchatsync1,
                         &OpenSkypeDB1})
        m->Enabled = true;
    Changed();
    return true;
}

// ---- the unattended job's case, built under a temporary name ----

namespace {
// Removes a case file the job made and the files SQLite may keep beside it
// (the gate removes only what this run made).
void RemoveWithJournals(const std::string& path) {
    std::string ignored;
    for (const char* end : {"", "-journal", "-wal", "-shm"}) gate::Remove(path + end, ignored);
}

// The file at a working case's name, or beside it where SQLite would take
// it as that case's journal or log, that the program did not make; "" when
// there is none.
std::string ForeignWorkingCase(const std::string& path, const CaseLock* lock) {
    struct stat st {};
    bool own = false;
    if (::lstat(path.c_str(), &st) == 0) {
        // An empty file is what a job killed before the first page of its
        // mark reached the file leaves; it holds nothing to lose. The journal
        // of that first write may be beside it at any stage, its header
        // already synced too (SQLite syncs the journal before it writes the
        // database): it goes only when the lock recorded it, as any journal
        // of the program's.
        const bool empty = S_ISREG(st.st_mode) && st.st_size == 0;
        own = empty || working::IsWorkingDatabase(path);
        if (!own) return path;
    }
    return ForeignBesideCase(path, own, lock);
}
}  // namespace

bool TForm1::BuildJobCase(const std::string& path, std::string& building, std::string& detail) {
    std::string error;
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty() && !gate::MakeFolders(parent.string(), error)) Log::Warning("The job's case folder: " + error);
    // (A new case over an open one comes with the lock of that case.)
    if (!JobCaseHold || !JobCaseHold->Covers(path)) JobCaseHold = CaseLock::Take(path, error);
    if (!JobCaseHold) {
        detail = error;
        return false;
    }
    if (JobCaseHold->ReadOnly()) {
        detail = JobCaseHold->ReadOnlyReason();
        JobCaseHold.reset();
        return false;
    }
    if (std::filesystem::exists(path, ec)) {
        // Only a case database is ever replaced.
        const CaseFileProbe probe = ProbeCaseFile(path);
        if (probe.Kind != CaseFileKind::Case) {
            detail = "an existing file that is not a case is never replaced (" + probe.Detail + ")";
            return false;
        }
    }
    const std::string candidate = path + ".incomplete";
    // Every name the job will make, replace or let SQLite clear: the case,
    // the case it builds, and the files SQLite keeps beside each.
    for (const std::string& name : {path, candidate})
        for (const std::string& file : JobSourcePath.empty() ? std::vector<std::string>{} : FilesOfSource(name))
            if (const std::string over = WritesOver(file, FilesOfSource(JobSourcePath)); !over.empty()) {
                detail = "the case would be built over the evidence " + over;
                return false;
            }
    // A file beside the case that SQLite would take as its own stays, and
    // the job stops before it builds anything.
    const bool ownCase = ProbeCaseFile(path).Kind == CaseFileKind::Case;
    if (const std::string foreign = ForeignBesideCase(path, ownCase, JobCaseHold.get()); !foreign.empty()) {
        detail = ForeignBesideCaseText(foreign);
        return false;
    }
    // What a killed job left there is removed; anything else at that name
    // (or at the names SQLite would take as its journal) stays, and the job
    // stops.
    if (const std::string foreign = ForeignWorkingCase(candidate, JobCaseHold.get()); !foreign.empty()) {
        detail = ForeignBesideCaseText(foreign);
        return false;
    }
    // SQLite clears its own journal of the killed job's case, then the case goes.
    if (!LetSqliteClearJournal(candidate, JobCaseHold.get(), detail)) return false;
    // (ForeignWorkingCase proved it what a killed job left.)
    struct stat left {};
    if (::lstat(candidate.c_str(), &left) == 0 &&
        !((gate::IsOwn(candidate) || gate::Adopt(candidate, detail)) && gate::Remove(candidate, detail)))
        return false;
    // Made here and nowhere else: no file already there, no link followed.
    const int fd = gate::CreateFile(candidate, detail, O_WRONLY);
    if (fd < 0) return false;
    ::close(fd);
    building = candidate;
    CaseBeingBuilt = candidate;
    // Marked as a working file at once, until it is put in place.
    {
        db::Connection mark;
        mark.OpenReadWrite(building, false);
        mark.Exec("PRAGMA application_id=" + std::to_string(working::kWorkingDbApplicationId));
    }
    JobCaseName = path;
    const bool made = CreateCaseFile(building, false, true);
    JobCaseName.clear();
    return made;
}

bool TForm1::PutJobCaseInPlace(const std::string& building, const std::string& path, std::string& detail) {
    if (Case.IsOpen() && Case.Conn.InTransaction()) Case.Conn.Commit();
    // The building case takes its last history line and loses its working
    // mark in one transaction before it is moved: once it is at the case's
    // name nothing of it can fail any more, and a job that stops before the
    // move leaves the case that was there as it was.
    const std::string line = "The case was built as " + building + " and put in place as " + path;
    try {
        if (!Case.IsOpen() || Case.Path() != building)
            throw db::Error("the case being built is not open", -1);
        db::Transaction tx(Case.Conn);
        WriteHistoryLine(line);
        // A finished case is no working file any more.
        Case.Conn.Exec("PRAGMA application_id=0");
        tx.Commit();
    } catch (const std::exception& e) {
        detail = "the case " + building + " cannot be finished: " + e.what();
        Log::Error("The job: " + detail);
        return false;
    }
    PausePoint("job-case-unmarked");
    ResetCaseWorkspace();
    // The files beside the case replaced would be taken as the new case's
    // own: only SQLite's journal of the program's case is cleared (by
    // SQLite, under the lock); anything else there stays and the job fails.
    const bool ownCase = ProbeCaseFile(path).Kind == CaseFileKind::Case;
    if (const std::string why = ClearBesideCase(path, ownCase, JobCaseHold.get()); !why.empty()) {
        detail = why;
        return false;
    }
    // Only a case of the program is replaced (the job checked it before it
    // built anything; it is checked again at the instant of the move).
    const auto isCase = [](const std::string& p) { return ProbeCaseFile(p).Kind == CaseFileKind::Case; };
    if (std::string error; !gate::Rename(building, path, error, isCase)) {
        detail = "renaming " + building + ": " + error;
        return false;
    }
    CaseBeingBuilt.clear();
    PausePoint("job-case-renamed");
    // The case is in place whatever follows; one that cannot be opened
    // again is no case for the report, which then fails and says so.
    if (!OpenCaseFile(path, CaseCheck::Skip))
        Log::Error("The case was put in place as " + path + " but cannot be opened again");
    return true;
}

void TForm1::DropUnfinishedJobCase(const std::string& building) {
    std::error_code ec;
    if (!std::filesystem::exists(building, ec)) return;
    // A case that did not get through stays out of the way; the case at the
    // case's name, if any, is as it was.
    if (Case.IsOpen() && Case.Path() == building) ResetCaseWorkspace();
    RemoveWithJournals(building);
    if (CaseBeingBuilt == building) CaseBeingBuilt.clear();
}

void TForm1::CreateCaseTables() {
    Log::Send("Creating tables ");
    CreateCaseSchema(Case.Conn);
    Log::Send("Creating loader");
    Loader.DefineColumns();
    Log::Send("connecting to tables");
    ConnectCaseTables();
    InsertMarkerRow(Case.Conn, VersionBanner);
}

// ---- opening a case ----

bool TForm1::OpenCaseFile(const std::string& path, CaseCheck check) {
    std::unique_ptr<CaseLock> lock;
    bool leftovers = false;
    if (std::string error; !LockCase(path, lock, error, &leftovers)) {
        ShowCaseNotUsable(path, error);
        return false;
    }
    try {
        SB.Panels[0].Text = "Loading existing case";
        Changed();
        ResetCaseWorkspace();
        const CaseLock* held = lock ? lock.get() : CaseHold ? CaseHold.get() : JobCaseHold.get();
        const bool readOnly = held && held->ReadOnly();
        // Opened for writing, SQLite would roll a file beside the case into
        // it, or use and delete it: only its own journal of the case, as the
        // lock's records prove, may be there.
        if (const std::string foreign = readOnly ? "" : ForeignBesideCase(path, true, held); !foreign.empty()) {
            ShowCaseNotUsable(path, ForeignBesideCaseText(foreign));
            SB.Panels[0].Text = "Error loading existing case";
            Changed();
            return false;
        }
        // The journal of a command that was stopped half way (proven above)
        // is rolled back before anything reads the case: until then the
        // case's pages may be half written.
        if (std::string error; !readOnly && !LetSqliteClearJournal(path, lock ? lock.get() : nullptr, error)) {
            ShowCaseNotUsable(path, error);
            SB.Panels[0].Text = "Error loading existing case";
            Changed();
            return false;
        }
        Case.OpenExisting(path, readOnly, held);
        if (lock) CaseHold = std::move(lock);
        if (readOnly) {
            // It can be read, reported and exported; what would write it fails.
            const std::string why = "The case " + path + " is read-only (" + held->ReadOnlyReason() +
                                    "): it can be read, reported and exported, but nothing can be added to it";
            Log::Warning(why);
            Ui().MessageBox(why, "Warning !", MB_OK);
        }
        // A damaged case still opens (what it holds may be needed), but the
        // examiner is told what is wrong with it.
        if (check == CaseCheck::OnOpen) WarnCaseDamage(path, Case.QuickCheck());
        else if (check == CaseCheck::Beside) Case.StartQuickCheckBeside();
        ConnectCaseTables();
        if (!readOnly) UpgradeCaseTables();

        if (std::optional<CaseMarker> marker = ReadCaseMarker(Case.Conn)) {
            if (TZdlg) {
                TZdlg->DstAdjust = marker->Dst != 0;
                TZdlg->ApplyDst = TZdlg->DstAdjust;
            }
            bool located = false;
            if (!marker->Tz.empty() && TZdlg && TZdlg->SelectTimeZoneByKey(marker->Tz)) {
                if (const TzRow* row = TZdlg->Tztab.CurrentRow()) {
                    located = true;
                    CaseBias = row->Bias;
                    LogLine("Opened case : Timezone set to " + row->TimeZone);
                    SB.Panels[1].Text = row->TimeZone + (TZdlg->DstAdjust ? ", DST adjusted" : "");
                }
            }
            // An empty zone, or a key no zone of this machine carries: ask
            // which zone to show the case in. The case keeps its own key:
            // only "Set Timezone" changes it, so opening a case to read or
            // report on it never rewrites its zone.
            if (!located) {
                if (!marker->Tz.empty())
                    LogLine("Opened case : the case's time zone \"" + marker->Tz +
                            "\" is not known here; the zone chosen now is used and not stored");
                ChooseTimezone(false);
            }
        }

        // The case the job has just built and put in place says so itself.
        if (check != CaseCheck::Skip) {
            LogLine(VersionBanner);
            LogLine("Opened existing case file : " + path);
        }
        // What earlier runs read stays out of reach of every file change.
        // (A case an older run kept inside its own source folder stays
        // writable: that folder is said, not given to the gate.)
        const std::vector<std::string> recorded = CaseRecordedSources(Case.Conn);
        const std::vector<std::string> over = CaseOverSources(recorded, path);
        for (size_t n = 0; n < recorded.size(); ++n) {
            if (!over[n].empty()) Log::Warning(over[n]);
            else AddEvidenceSource(recorded[n]);
        }
        // A killed run's working folders go now: never one holding a source.
        if (leftovers) RemoveLeftImportCopies(path);
        for (TMenuItem* m : {&Edit1, &Carve1, &Report1, &Display1, &FromFile1, &FromEVFfile1, &FromDisk1,
                             &Sqliterecordsfromfile1, &SQLitedbsfromEVFfile1, &SQLitedbsrecordsfromDisk1,
                             &Importtabledefsfromnewdb1})
            m->Enabled = true;
        OpenSkypeDB1.Enabled = false;
        OpenSkypeDBBs1.Enabled = false;
        OpenSkypemainDB1.Enabled = false;
        Log::Send("enabled menus etc.");
        Log::Send("enabled grid");
        ConnectGrids();
        if (Case.RowCount("decodedchatsync") == 0) ExtractIPsfromchatsync1.Enabled = true;
        if (Case.RowCount("Messages") == 0 && Case.RowCount("Accounts") == 0 && Case.RowCount("Sms") == 0 &&
            Case.RowCount("Contacts") == 0) {
            for (TMenuItem* m : {&OpenSkypeDB1, &OpenSkypeDBBs1, &OpenSkypemainDB1, &OpenDBfromIxxxbackup1})
                m->Enabled = true;
        }
        OpenDBfromIxxxbackup1.Enabled = false;
        PC.Enabled = true;
        SB.Panels[0].Text = "Loaded case";
        Changed();
        return true;
    } catch (const std::exception& e) {
        // The reason names the file once: the message names it already.
        std::string reason = e.what();
        for (const std::string& named : {"cannot open " + path + ": ", path + ": "})
            for (std::size_t at; (at = reason.find(named)) != std::string::npos;) reason.erase(at, named.size());
        Log::Send("The case cannot be opened: " + path + ": " + reason);
        ResetCaseWorkspace();
        SB.Panels[0].Text = "Error loading existing case";
        Changed();
        Ui().MessageBox("The case " + path + " could not be opened: " + reason +
                            ". Nothing was changed; open a case file made by this program.",
                        "Error", MB_OK);
        return false;
    }
}

void TForm1::WarnCaseDamage(const std::string& path, const std::string& damage) {
    if (damage.empty()) return;
    LogLine("The case " + path + " is damaged: " + damage);
    Ui().MessageBox(CaseDamageWarning(path, damage), "Warning !", MB_OK);
}

void TForm1::TellCaseDamage() {
    if (Case.IsOpen()) WarnCaseDamage(Case.Path(), Case.FinishQuickCheckBeside());
}

void TForm1::ConnectCaseTables() {
    OldStyleCase = true;
    const bool marker = Case.ConnectTables([this](const std::string& status) {
        SB.Panels[0].Text = status;
        Changed();
        if (status != "Finalising load") PumpEvents();
    });
    OldStyleCase = !marker;
    if (OldStyleCase) {
        Log::Send("Old style Vantrelle database");
        LogLine("Old style Vantrelle database");
    }
    LogTableWriter = [this](const std::string& text) { Case.AppendLog(text); };
    LogToTable = true;
    Log::Send("Connect TO complete");
}

void TForm1::UpgradeCaseTables() {
    // Every case is brought up to date, whichever command reached it: the
    // upgrade only adds what is missing.
    UpgradeCaseSchema(Case.Conn);
}

void TForm1::AlterTable(const std::string& table, const std::string& column, const std::string& type) {
    AlterCaseTable(Case.Conn, table, column, type);
}

// The workspace without a case: the case closed, the case menus and commands
// off, the page control disabled.
void TForm1::ResetCaseWorkspace() {
    TellCaseDamage();
    DisconnectGrids();
    // The recovered tables belong to the case they were recovered for.
    DropTableGrids();
    Case.Close();
    CaseHold.reset();
    OldStyleCase = true;
    for (TMenuItem* m : {&Edit1, &Display1, &Carve1, &Report1, &OpenSkypeDB1, &OpenSkypemainDB1, &OpenSkypeDBBs1,
                         &OpenDBfromIxxxbackup1, &ExtractIPsfromchatsync1, &FromFile1, &FromEVFfile1, &FromDisk1,
                         &Sqliterecordsfromfile1, &SQLitedbsfromEVFfile1, &SQLitedbsrecordsfromDisk1})
        m->Enabled = false;
    PC.Enabled = false;
    PC.ActivePage = &AccTab;
}

// ---- grids ----

void TForm1::DisconnectGrids() {
    GridsConnected = false;
    for (TGridView* v : GridViews) v->Disconnect();
    participants_.Clear();
    if (OnDisconnectGrids) OnDisconnectGrids();
}

void TForm1::ConnectGrids() {
    Log::Send("doing indexes");
    Log::Send("connecting to datasets");
    for (const char* name : {"accounts", "contacts", "messages", "sms", "transfers", "chatsync", "call history",
                             "chats"})
        Log::Send(name);
    GridsConnected = true;
    participants_.Clear();
    // A job that ends with the run shows no grid: its rows are never read
    // into them (every row's key and the window's row headers would grow
    // with the case).
    const bool unseen = CommandLineJob && ExitAfterJob;
    for (TGridView* v : GridViews) {
        if (!v->Data || !Case.IsOpen() || unseen) continue;
        try {
            v->Connect();
        } catch (const std::exception& e) {
            Log::Exception("The grid of table " + v->Table, e);
        }
    }
    if (OnConnectGrids) OnConnectGrids();
    PC.Enabled = true;
    PC.ActivePage = &AccTab;
    Log::Send("pc change");
    PCChange();
    Log::Send("should be connected");
    Changed();
}

// ---- messages bulk loader ----

int64_t TForm1::LoaderPutData() { return Loader.Load(PendingMessages); }

}  // namespace vt
