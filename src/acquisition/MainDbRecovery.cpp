#include "acquisition/MainDbRecovery.h"

#include <sys/stat.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <unistd.h>

#include "acquisition/MainDbImportCopy.h"
#include "evidence/imagedev.h"
#include "platform/FileGate.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "platform/SqliteCheckBeside.h"
#include "platform/WorkingFiles.h"
#include "platform/db.h"
#include "platform/devices.h"
#include "recovery/Mycolumns.h"
#include "recovery/Mydb.h"
#include "recovery/Mysearcher.h"
#include "recovery/Mytables.h"
#include "recovery/LiveTableMap.h"
#include "recovery/LiveRowCopies.h"
#include "sqlitefile/Dbpager.h"
#include "sqlitefile/Journalfile.h"
#include "util/AtScopeExit.h"
#include "util/FileIdentity.h"

namespace vt {

MainDbRecovery::MainDbRecovery() = default;
namespace {

// Removes a run's private folder: the working database and the files
// SQLite keeps beside it, nothing else.
void RemoveWorkDir(MainDbRecovery& run) {
    if (run.WorkDir.empty()) return;
    const std::string name = std::filesystem::path(run.WorkPath).filename().string();
    std::string error;
    if (!working::RemoveMarkedFolder(
            run.WorkDir,
            [&name](const std::string& n) {
                for (const char* end : {"", "-journal", "-wal", "-shm"})
                    if (n == name + end) return true;
                return false;
            },
            error))
        Log::Warning("The recovery's working folder stays: " + error);
    run.WorkDir.clear();
}

}  // namespace

namespace {

// The rolled-back copy goes once nothing reads it.
void DropCommittedCopy(MainDbRecovery& run) {
    if (!run.CommittedCopy) return;
    run.Source.reset();
    RemoveImportCopy(*run.CommittedCopy);
    run.CommittedCopy.reset();
}

}  // namespace

MainDbRecovery::~MainDbRecovery() {
    // The engine's transactions end before the model and its connection go.
    Engine.reset();
    Model.reset();
    Work.reset();
    DropCommittedCopy(*this);
    RemoveWorkDir(*this);
}

void DoColumnAffinities(TsqlTable& table, db::Connection&, const std::function<void(const std::string&)>& status) {
    // The table read its source once when it was built; the rules come from
    // what that pass saw, and a column whose probe fails loses only its own.
    table.AddStorageClassRules([&table, &status](const TsqlColumn& column) {
        if (status) status("Adding table : " + table.Name + "." + column.Name);
        PumpEvents();
    });
}

namespace {

// Whether the file at path begins with SQLite's header string.
bool HasSqliteHeader(const std::string& path) {
    std::string why;
    const int fd = OpenEvidenceReadOnly(path, &why);
    if (fd < 0) return false;
    uint8_t head[16] = {};
    const bool whole = ReadFileAt(fd, 0, head, sizeof head) == static_cast<int64_t>(sizeof head);
    ::close(fd);
    return whole && std::memcmp(head, "SQLite format 3", 16) == 0;
}

bool RecoverInto(MainDbRecovery& run, bool& workMade);

}  // namespace

std::string EvidenceFolderOf(const std::string& dbPath, const std::string& folder) {
    namespace fs = std::filesystem;
    const std::string there = folder.empty() ? "." : folder;
    std::error_code ec;
    for (const fs::path& db : {fs::absolute(dbPath, ec), fs::path(SideFilePath(dbPath, ""))}) {
        const fs::path parent = db.parent_path().empty() ? fs::path(".") : db.parent_path();
        if (SameFile(parent.string(), there)) return there;
    }
    return "";
}

std::string WorkingDatabaseRefusal(const std::string& workPath) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(workPath, ec);
    if (st.type() != fs::file_type::not_found) {
        if (st.type() != fs::file_type::regular) return "a file of another kind already has that name";
        if (!working::IsWorkingDatabase(workPath)) return "a file the program did not make already has that name";
    }
    // SQLite deletes a journal or log it finds beside an empty database; the
    // working database keeps its journal in memory, so any file there is
    // somebody else's.
    for (const char* end : {"-journal", "-wal", "-shm"}) {
        struct stat side {};
        if (::lstat((workPath + end).c_str(), &side) == 0)
            return workPath + end + " exists and is not a working file of this program";
    }
    return "";
}

void OpenWorkingDatabase(db::Connection& work, const std::string& workPath) {
    if (const std::string why = WorkingDatabaseRefusal(workPath); !why.empty())
        throw std::runtime_error("the working database " + workPath + " is not made: " + why);
    // A working database an earlier run left (its mark proved above) goes.
    struct stat st {};
    if (std::string error; ::lstat(workPath.c_str(), &st) == 0 &&
                           !((gate::IsOwn(workPath) || gate::Adopt(workPath, error)) && gate::Remove(workPath, error)))
        throw std::runtime_error("the working database " + workPath + " is not made: " + error);
    // Confined to its folder: SQLite opens and removes nothing elsewhere.
    work.OpenReadWrite(workPath, true, db::Connection::Reach::PrivateFolder);
    // A scratch copy rebuilt at every run: no need to wait for the disk,
    // and no journal on disk beside it.
    work.Exec("PRAGMA journal_mode=MEMORY");
    work.Exec("PRAGMA application_id=" + std::to_string(working::kWorkingDbApplicationId));
    work.Exec("PRAGMA synchronous=OFF");
    work.Exec("PRAGMA temp_store=MEMORY");
}

namespace {

}  // namespace

bool RecoverMainDb(MainDbRecovery& run) {
    // A run that fails leaves no working database of its own behind.
    bool workMade = false;
    bool ok = false;
    AtScopeExit dropWork{[&] {
        if (ok || !workMade) return;
        run.Engine.reset();
        run.Model.reset();
        run.Work.reset();
        DropCommittedCopy(run);
        if (!run.WorkDir.empty()) return RemoveWorkDir(run);
        std::string error;
        if (!gate::Remove(run.WorkPath, error)) Log::Warning("The working database stays: " + error);
    }};
    ok = RecoverInto(run, workMade);
    return ok;
}

namespace {

// The live rows of each table the page-by-page read gives only in part (a
// record whose header runs past it) or not at all (fewer than SQLite lists)
// join the damage told. sourceErrorsNamed: SQLite's failures to read the
// tables are named already (beside damaged pages).
void TellLiveRowsShort(MainDbRecovery& run, const TDb& model, const Searcher& s, bool sourceErrorsNamed) {
    std::string told;
    const auto add = [&told](const std::string& text) {
        if (!text.empty()) told += (told.empty() ? "" : "; ") + text;
    };
    for (const TsqlTable* t : model.Tables) {
        if (!t) continue;
        if (const auto it = s.LiveInPartByTable.find(t->Name); it != s.LiveInPartByTable.end())
            add(LiveRowsInPartText(t->Name, run.DbPath, it->second));
        const std::string unread = sourceErrorsNamed || t->SourceReadError.empty()
                                       ? std::string()
                                       : "; SQLite cannot read the table whole: " + t->SourceReadError;
        if (t->ListedRows >= 0 && t->LiveRowsWritten < t->ListedRows)
            add(std::to_string(t->ListedRows - t->LiveRowsWritten) + " live row(s) of " + t->Name + " in " +
                run.DbPath + " that SQLite lists are not in the case (SQLite lists " + std::to_string(t->ListedRows) +
                ", the page-by-page read gives " + std::to_string(t->LiveRowsWritten) + unread + ")");
        else if (t->ListedRows < 0 && !unread.empty())
            add("SQLite cannot read the table " + t->Name + " of " + run.DbPath + " whole (" + t->SourceReadError +
                ") nor count its rows: whether the page-by-page read gives every live row of it is not known");
    }
    if (!told.empty()) run.DamagedPages += (run.DamagedPages.empty() ? "" : "; ") + told;
}

bool RecoverInto(MainDbRecovery& run, bool& workMade) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The journal lies beside the file a link leads to, where SQLite looks.
    const std::string journalPath = SideFilePath(run.DbPath, "-journal");
    // A journal that is there but cannot be read (a folder, no rights) is
    // said, never passed over in silence; when it was asked for, the run stops.
    if (fs::exists(fs::symlink_status(journalPath, ec))) {
        std::string why;
        const int fd = OpenEvidenceReadOnly(journalPath, &why);
        if (fd >= 0) {
            ::close(fd);
            run.JournalPresent = true;
        } else {
            run.JournalProblem = "The journal " + journalPath + " cannot be read (" + why + ")";
            if (run.JournalRequired) {
                run.Error = run.JournalProblem;
                return false;
            }
            Log::Warning(run.JournalProblem + ": the recovery goes on without it");
        }
    }
    run.CutShort = CutShortDatabase(run.DbPath);
    // The file's header is read before anything is made in the case folder.
    // A file without SQLite's header string is still searched when its
    // pages parse; one that does not parse is said to be no database.
    run.Pager = std::make_unique<DBPager>(run.DbPath);
    run.PageSize = run.Pager->PageSize;
    const std::string notSqlite = run.DbPath + " is not an SQLite database";
    if (run.PageSize <= 0) {
        run.Error = HasSqliteHeader(run.DbPath) ? "page size refused" : notSqlite;
        return false;
    }
    // A header page size that does not fit the file: without the size at
    // which the schema b-tree parses, no row could be told to its table.
    // (With a hot journal the state chosen is what is checked, below.)
    run.PageSizeProblem = run.Pager->PageSizeProblem;
    if (run.Pager->SchemaUnreadable && !run.JournalPresent) {
        run.Error = HasSqliteHeader(run.DbPath)
                        ? "the page size of " + run.DbPath + " cannot be settled: " + run.PageSizeProblem
                        : notSqlite;
        return false;
    }
    // The working database lives in a private folder of this run when the
    // caller asks for one: made where nothing is, wherever that folder lies
    // (beside a case kept in the evidence's folder too). Without one it is
    // made in the folder given, which is never the evidence's.
    if (const std::string beside = run.PrivateFolderPrefix.empty() ? EvidenceFolderOf(run.DbPath, run.WorkFolder) : "";
        !beside.empty()) {
        run.Error = "the working database is not made beside the evidence: " + beside + " holds " + run.DbPath +
                    " (choose another folder)";
        return false;
    }
    std::string folder = run.WorkFolder;
    if (!run.PrivateFolderPrefix.empty()) {
        std::string error;
        run.WorkDir = working::MakeMarkedFolder(run.WorkFolder, run.PrivateFolderPrefix, error,
                                                {fs::path(run.DbPath).filename().string() + ".temp"});
        if (run.WorkDir.empty()) {
            run.Error = "the working database is not made: " + error;
            return false;
        }
        workMade = true;
        folder = run.WorkDir;
    }
    run.WorkPath = (fs::path(folder) / (fs::path(run.DbPath).filename().string() + ".temp")).string();
    // It is rebuilt at every run, but only over a working database of an
    // earlier run: any other file of that name (evidence kept beside the
    // case, a link) or beside it stays as it is and the run stops.
    if (const std::string why = WorkingDatabaseRefusal(run.WorkPath); !why.empty()) {
        run.Error = "the working database " + run.WorkPath + " is not made: " + why +
                    " (move it, or keep the case in another folder)";
        return false;
    }
    try {
        run.Work = std::make_unique<db::Connection>();
        OpenWorkingDatabase(*run.Work, run.WorkPath);
        workMade = true;
        // Rows are appended: only the right edges of the b-trees are hot.
        // A larger page cache was measured slower (fresh memory to fill),
        // and 2 MiB reads and writes the same pages as 8 MiB did.
        run.Work->Exec("PRAGMA cache_size=-2048");
    } catch (const std::exception& e) {
        run.Error = e.what();
        return false;
    }
    auto* device = new ImageDev(run.DbPath, false, false, 0);
    run.Engine = std::make_unique<Searcher>(nullptr, 65536, device);
    Searcher& s = *run.Engine;
    s.StatusBar = run.StatusBar;
    s.ProgressBar = run.ProgressBar;
    s.ShowProgress = true;
    // SQLite's rollback of the journal on a copy, checked. When the file is
    // read as it stands it runs beside the recovery, which it does not
    // change; its verdict is taken at the end.
    std::thread checker;
    RollbackCheck besideCheck;
    AtScopeExit joinChecker{[&checker] {
        if (checker.joinable()) checker.join();
    }};
    // The program's working copy that could not be written fails the run:
    // nothing of the journal is told then.
    std::string workFailure;
    const auto takeCheck = [&run, &journalPath, &workFailure](RollbackCheck check) {
        if (!check.WorkFailure.empty()) {
            workFailure = check.WorkFailure;
            return;
        }
        Journal* journal = run.Pager->JournalReader.get();
        run.JournalDoubt = check.Doubt;
        // Only the reading with the records behind the header the rollback
        // ends at passes: they are the transaction's, taken for the previous
        // state page by page as its SQLite copy takes them.
        // The file as it stands, read instead, does not depend on them.
        if (!check.OtherTaken.empty()) {
            if (!run.Pager->CommittedView()) {
                Log::Send(check.OtherTaken);
            } else if (journal && journal->TakeRecordsBehind(check.OtherHeader)) {
                run.JournalRecordsApplied = check.OtherTaken;
            } else if (check.Damage.empty()) {
                // The page reader's own walk of those records stops short
                // (the journal changed since its copy was rolled back).
                check.Damage = check.OtherTaken + "; but the journal's records behind that header cannot be walked "
                                                  "to their end here: the committed state is unknown";
                check.DamageOffset = check.OtherHeader;
            }
        }
        // The database's own damage beside a whole journal counts where the
        // committed state is read; the file as it stands is checked itself.
        if (check.Database.Damaged() && run.Pager->CommittedView()) {
            run.Checked = std::move(check.Database);
            run.CheckDamage =
                run.Checked.Text(run.DbPath + " rolled back with its journal " + journalPath) + kDamageBesideWholeJournal;
        }
        if (!check.Damage.empty() && journal) {
            run.JournalDamage = check.Damage + "; its records from that byte on are not taken for the previous state";
            journal->TakeDamage(check.DamageOffset, run.JournalDamage);
        } else if (!check.Unchecked.empty()) {
            run.JournalUnchecked = "SQLite's rollback of the journal " + journalPath + " could not be checked (" +
                                   check.Unchecked + "): the previous state may be torn";
            Log::Warning(run.JournalUnchecked);
        }
    };
    // The rolled-back copy's own page sizes: the committed state's.
    std::unique_ptr<DBPager> committedPager;
    if (run.JournalPresent) {
        Log::Send("Adding journal to pager");
        run.Pager->AttachSideFile(DBPager::kSideJournal, journalPath);
        s.Pager = run.Pager.get();
        if (Journal* journal = run.Pager->JournalReader.get()) {
            run.JournalDamage = journal->DamageText;
            // The journal is read here as it is, never rolled back: a rollback
            // SQLite plays to its end can still leave a torn database (a
            // journal cut at a segment's end). SQLite plays it on a private
            // copy, whose result must pass its quick check; the committed
            // state's schema and storage classes are read from that copy.
            if (run.JournalDamage.empty() && (journal->MagicValid || JournalFirstByteLost(run.DbPath))) {
                const std::string casePath =
                    !run.CasePath.empty() ? run.CasePath
                                          : (fs::path(run.WorkFolder) / fs::path(run.DbPath).filename()).string();
                // The journal walked at the file's own page size is the one
                // SQLite's rollback of the copy meets: not walked again.
                std::optional<JournalPlayback> walked;
                if (journal->MagicValid && run.Pager->PageSize == run.Pager->HeaderPageSize)
                    walked = journal->Playback;
                if (run.StatusBar) run.StatusBar("Checking the journal's rollback: " + journalPath);
                if (run.Pager->CommittedView()) {
                    // Damage changes the state read: known before it is read.
                    ImportCopy kept;
                    takeCheck(CheckRollbackOnCopy(run.DbPath, casePath, walked ? &*walked : nullptr, &kept));
                    if (!workFailure.empty()) {
                        run.Error = workFailure;
                        Log::Error("The recovery of deleted records failed: " + run.Error);
                        return false;
                    }
                    if (!kept.Path.empty()) {
                        run.CommittedCopy = std::make_unique<ImportCopy>(kept);
                        committedPager = std::make_unique<DBPager>(kept.Path);
                    }
                } else {
                    checker = std::thread([&besideCheck, db = run.DbPath, casePath, walked] {
                        try {
                            besideCheck = CheckRollbackOnCopy(db, casePath, walked ? &*walked : nullptr);
                        } catch (const std::exception& e) {
                            besideCheck.Unchecked = e.what();
                        }
                    });
                }
            }
        }
    }
    // The page size is settled in the state read: the committed state's is
    // SQLite's rolled-back copy's.
    const DBPager& sized = committedPager ? *committedPager : *run.Pager;
    if (committedPager) run.PageSizeProblem = committedPager->PageSizeProblem;
    if (sized.SchemaUnreadable || sized.PageSize != run.PageSize) {
        run.Error = HasSqliteHeader(run.DbPath)
                        ? "the page size of " + run.DbPath + " cannot be settled: " +
                              (sized.SchemaUnreadable ? run.PageSizeProblem
                                                      : "the committed state's pages are of " +
                                                            std::to_string(sized.PageSize) + " bytes, not " +
                                                            std::to_string(run.PageSize))
                        : notSqlite;
        return false;
    }
    // A file SQLite refuses is still searched page by page; it only yields
    // no schema to match records against. The committed state before a hot
    // journal is read through SQLite's rollback of a copy.
    const std::string sourcePath =
        committedPager && run.CommittedCopy ? run.CommittedCopy->Path : run.DbPath;
    std::string refusedBySqlite;  // why SQLite itself cannot read the file ("" when it can)
    try {
        run.Source = std::make_unique<db::Connection>();
        run.Source->OpenEvidence(sourcePath);
    } catch (const std::exception& e) {
        Log::Exception("The database " + run.DbPath + " cannot be opened for the recovery of deleted records:", e);
        run.Source.reset();
        refusedBySqlite = e.what();
    }
    if (run.PageSize != sized.HeaderPageSize && run.Source) {
        // SQLite reads the file at the header's size and would hand over
        // other tables' pages as live rows: the schema and the live rows
        // come from the pages instead.
        Log::Warning("The schema and live rows of " + run.DbPath + " are read from its pages at " +
                     std::to_string(run.PageSize) + " bytes, not through SQLite");
        run.Source.reset();
    }
    // The file as it stands is the state read unless the committed state
    // before a hot journal is (its rollback is checked on a copy instead):
    // beside a hot journal it is an unfinished transaction's torn state,
    // checked like any other. SQLite's own check of it runs once, beside the
    // recovery (which it does not change); its verdict is taken before the
    // run ends.
    const bool hotJournal = HotJournalBeside(run.DbPath);
    const bool standing = !run.Pager->CommittedView() || !hotJournal;
    db::CheckBeside sqliteCheck;
    if (run.Source && standing) sqliteCheck.Start(run.DbPath);
    run.Model = std::make_unique<TDb>("Vantrelle", 0, 0, run.Work.get(), run.DbPath, "", "", run.PageSize, false);
    TDb& model = *run.Model;
    model.RecoveryTables = true;
    std::vector<std::string> statements;
    std::string sqliteRefusal;
    try {
        if (!run.Source) throw std::runtime_error("the database cannot be read through SQLite");
        db::Statement q = run.Source->Prepare("Select * from sqlite_master where type like 'table'");
        const int sqlColumn = q.ColumnIndex("sql");
        while (q.Step()) statements.push_back(sqlColumn >= 0 ? q.Text(sqlColumn) : std::string());
    } catch (const std::exception& e) {
        // Not the end of the recovery: the schema is then read from the pages.
        sqliteRefusal = e.what();
        if (run.Source) refusedBySqlite = sqliteRefusal;
        statements.clear();
    }
    // SQLite's verdict on a file it refuses is damage: what the pages give is
    // read in part. A header whose page size does not fit the file is told
    // on its own, the file read at the size its pages parse at; beside a hot
    // journal the file is an unfinished transaction's state, which SQLite
    // never reads (its rollback is checked on a copy instead).
    const auto takeSqliteCheck = [&run, &sqliteCheck, refusedBySqlite, standing, hotJournal] {
        if (sqliteCheck.Started()) {
            run.Checked = sqliteCheck.Wait([&run, &sqliteCheck] {
                if (run.StatusBar) run.StatusBar("Checking " + run.DbPath);
                if (run.ProgressBar) run.ProgressBar(static_cast<int64_t>(sqliteCheck.ReadShare() * 1000), 1000);
                PumpEvents();
            });
            run.CheckDamage = run.Checked.Text(run.DbPath);
            // A transaction killed part way leaves pages of the file as it
            // stands that no b-tree and no free list holds yet: the search
            // reads them as free pages, and nothing of a table is in doubt.
            if (hotJournal && run.Checked.Damaged() && run.Checked.OnlyUnusedPages) {
                run.LeftUnused = "SQLite's check of " + run.DbPath + " as it stands names page(s) " +
                                 run.Checked.PagesText() + " that the unfinished transaction of its hot journal " +
                                 SideFilePath(run.DbPath, "-journal") + " left unused (" + run.Checked.LinesText() +
                                 "): they are searched as free pages; no row is missing or in doubt";
                run.Checked = db::CheckFindings();
                run.CheckDamage.clear();
            }
        }
        if (!refusedBySqlite.empty() && run.CheckDamage.empty() && run.PageSizeProblem.empty() && standing)
            run.CheckDamage = "SQLite cannot read " + run.DbPath + " (" + refusedBySqlite +
                              "): its rows are read from its pages only";
    };
    if (statements.empty()) {
        // SQLite refuses the file (a malformed schema, a damaged page): the
        // schema table is read by hand from the pages.
        Searcher reader(nullptr, 65536, nullptr);
        reader.DbDev = device;
        reader.Pager = run.Pager.get();
        reader.Summary.PageSize = run.PageSize;
        reader.Utf16Text = run.Pager->TextEncoding > 1;
        reader.Utf16BigEndian = run.Pager->TextEncoding == 3;
        reader.MapTables();
        reader.DbDev = nullptr;
        reader.Pager = nullptr;
        for (const TableDefinition& d : reader.LiveTables)
            if (!d.sql.empty()) statements.push_back(d.sql);
        if (!statements.empty())
            Log::Warning("The schema of " + run.DbPath + " was read from its pages: SQLite refuses the file" +
                         (sqliteRefusal.empty() ? std::string() : " (" + sqliteRefusal + ")"));
    }
    if (statements.empty()) {
        run.Error = HasSqliteHeader(run.DbPath) ? "no table definition can be read from " + run.DbPath +
                                                      (sqliteRefusal.empty() ? std::string() : " (" + sqliteRefusal + ")")
                                                : notSqlite;
        Log::Error(run.Error);
        delete device;
        return false;
    }
    // The page map of the live tables needs none of the model: it is read
    // while the tables are added (their probe reads the source through
    // SQLite, not through the engine's page reader).
    s.DbDev = device;
    s.Pager = run.Pager.get();
    s.Summary.PageSize = run.PageSize;
    s.Utf16Text = run.Pager->TextEncoding > 1;
    s.Utf16BigEndian = run.Pager->TextEncoding == 3;
    // The usable size is the map's too (a live record's overflow chain is
    // found by it): settled before the mapper starts.
    uint8_t reserved = 0;
    if (run.Pager->ReadViewAt(1, 20, &reserved, 1) == 1 && reserved < run.PageSize)
        s.UsableSize = run.PageSize - reserved;
    std::thread mapper([&s] {
        try {
            s.MapTables();
        } catch (const std::exception& e) {
            Log::Exception("The tables of the database could not be mapped; the recovery goes on without the map:", e);
        } catch (...) {
            Log::Error("The tables of the database could not be mapped; the recovery goes on without the map");
        }
    });
    // Joined on every way out: a table that throws while it is added must
    // not leave the mapper running over the engine it reads into.
    AtScopeExit joinMapper{[&mapper] {
        if (mapper.joinable()) mapper.join();
    }};
    if (run.ProgressBar) run.ProgressBar(0, static_cast<int64_t>(statements.size()));
    // The committed state's rows say nothing of the NULLs the transaction's
    // own rows hold (read from the file's newer pages): no column of the
    // working tables refuses them.
    const bool probeNotNull = !run.Pager->CommittedView();
    for (size_t n = 0; n < statements.size(); ++n) {
        TsqlTable* t =
            model.AddSchemaTable(run.Source.get(), statements[n], static_cast<int32_t>(n), probeNotNull, 0);
        if (!t) continue;
        if (run.StatusBar) run.StatusBar("Adding table : " + t->Name);
        PumpEvents();
        t->AddStorageClassRules([t, &run](const TsqlColumn& column) {
            if (run.StatusBar) run.StatusBar("Adding table : " + t->Name + "." + column.Name);
            PumpEvents();
        });
        if (run.ProgressBar) run.ProgressBar(static_cast<int64_t>(n + 1), -1);
        PumpEvents();
    }
    mapper.join();
    // The probe of the tables is over: the source connection's page cache
    // and what the probe's threads freed go back to the system before the
    // live pass takes its memory.
    if (run.Source) run.Source->Exec("PRAGMA shrink_memory");
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    s.MappedAhead = true;
    // Pages a live table's b-tree reaches that are no b-tree page: the rows
    // they (and the pages below them) held are not live rows of the case.
    for (const TableDefinition& d : s.LiveTables) {
        if (d.BadPages.empty()) continue;
        run.DamagedPages += std::string(run.DamagedPages.empty() ? "" : "; ") + BadPagesText(d, run.DbPath);
    }
    // SQLite's own failure to read a table (told once per table as its
    // storage classes are probed) is named beside the pages that cause it.
    if (!run.DamagedPages.empty())
        for (TsqlTable* t : model.Tables)
            if (t && !t->SourceReadError.empty())
                run.DamagedPages += "; SQLite cannot read the table " + t->Name + " of " + run.DbPath + " whole (" +
                                    t->SourceReadError + ")";
    if (!run.DamagedPages.empty())
        run.DamagedPages += ": the live rows of those pages are not in the case, only what the page search recovers";
    // The record-number index is kept up during the load: oxrecno grows
    // with every row, so each entry lands at the index's right edge (as
    // fast as building it afterwards, which needs a second pass over the
    // rows and memory to sort them).
    s.AddDb(&model, false);
    model.SortTables();
    s.DbDev = device;
    s.Pager = run.Pager.get();
    s.Utf16Text = run.Pager->TextEncoding > 1;
    s.Utf16BigEndian = run.Pager->TextEncoding == 3;
    s.RecoveryMode = true;
    s.RequireUtf8 = true;
    s.TryPartialRecords = run.TryPartialRecords;
    s.Workers = run.Workers;
    s.ScanFreeSpace = true;
    // Copies of live rows are told as the rows are written.
    LiveRowCopies copies;
    s.Copies = &copies;
    AtScopeExit forget{[&s] { s.Copies = nullptr; }};
    s.OpenDb(run.DbPath, "", device);
    copies.LivePassDone();
    // Later live rows come only from the pages a journal (or a log) laid
    // over the file supplies, read by page in the search of the file; the
    // search of the journal reads it by offset, all of it not live.
    const bool overlaid = run.Pager->HasJournal || run.Pager->HasWal;
    if (!overlaid) copies.LiveRowsOver();
    s.SourceDev = device;
    Log::Send("Searching DB");
    s.SearchDeletedPages(device, run.PageSize, 0);
    if (!run.Pager->HasWal) copies.LiveRowsOver();
    int64_t journalUnreadable = 0;
    if (run.JournalPresent) {
        Log::Send("Searching journal");
        auto* journal = new ImageDev(journalPath, false, false, 0);
        s.JournalDev = journal;
        s.SourceDev = journal;
        s.SearchDeletedPages(journal, run.PageSize, 1);
        journalUnreadable = journal->ZeroFilledBytes;
        if (run.Pager->JournalDev) journalUnreadable = std::max(journalUnreadable, run.Pager->JournalDev->ZeroFilledBytes);
    }
    // Ranges that could not be read were read as zeros (each logged with
    // its offsets); the examiner is told how much.
    const int64_t dbUnreadable = std::max(device->ZeroFilledBytes, run.Pager->DbDev ? run.Pager->DbDev->ZeroFilledBytes : 0);
    if (dbUnreadable > 0 || journalUnreadable > 0) {
        run.Unreadable = "unreadable bytes were read as zeros:";
        if (dbUnreadable > 0) run.Unreadable += " " + std::to_string(dbUnreadable) + " of " + run.DbPath;
        if (journalUnreadable > 0)
            run.Unreadable += std::string(dbUnreadable > 0 ? "," : "") + " " + std::to_string(journalUnreadable) +
                              " of " + journalPath;
        run.Unreadable += " (the diagnostic log names the ranges); rows in them are not recovered";
    }
    if (checker.joinable()) {
        checker.join();
        takeCheck(besideCheck);
        if (!workFailure.empty()) {
            run.Error = workFailure;
            Log::Error("The recovery of deleted records failed: " + run.Error);
            return false;
        }
    }
    takeSqliteCheck();
    s.CommitTransactions();
    // The rolled-back copy served the schema and the probes: it goes now,
    // not with the run record the program keeps.
    if (run.CommittedCopy) {
        model.SourceQuery = nullptr;
        for (TsqlTable* t : model.Tables)
            if (t) t->SourceQuery = nullptr;
        DropCommittedCopy(run);
    }
    // Byte copies of live rows that page moves left are labelled, not deleted rows.
    copies.Finish();
    // Rows refused are part of the run's account: the caller tells them.
    run.RowsRefused = s.RowsRefusedText();
    if (!run.RowsRefused.empty()) Log::Send(run.RowsRefused);
    TellLiveRowsShort(run, model, s, !run.DamagedPages.empty());
    // A row the working database refused for want of space (or an I/O
    // error) is a failed run, whoever caught it on the way.
    if (const std::string failure = run.Work->StorageFailure(); !failure.empty()) {
        run.Error = "the working database " + run.WorkPath + " could not be written: " + failure;
        Log::Error("The recovery of deleted records failed: " + run.Error);
        return false;
    }
    return true;
}

}  // namespace

std::string UnreadWriteAheadLogText(const std::string& path) {
    if (const std::string why = UnreadableWalBeside(path); !why.empty())
        return "The write-ahead log " + SideFilePath(path, "-wal") + " cannot be read (" + why +
               "): records committed only to it are not recovered, and the committed state is unknown.";
    const std::string wal = WriteAheadLogBeside(path);
    if (wal.empty()) return "";
    return "The write-ahead log " + wal +
           " is not read by \"Open Skype main.DB\": records committed only to it are not recovered "
           "(the plain main.db import, as the unattended job runs it, reads them), and rows shown live "
           "(\"DB (Live)\") may be deleted or changed in the state SQLite reads with the log.";
}

}  // namespace vt
