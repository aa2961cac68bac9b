// The recovery of one Skype main.db into its working database, in the order
// and with the settings of the "Open Skype main.DB" command: page reader and
// journal, schema model with one recovery table per table of sqlite_master,
// the storage-class probe of every column, the searcher's set-up, the live
// pass, the database pass and the journal pass. The command and the vprobe
// harness both call RecoverMainDb.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/SqliteCheck.h"

namespace vt {

class DBPager;
class Searcher;
class TDb;
class TsqlTable;
class ImageDev;
struct ImportCopy;
namespace db { class Connection; }

struct MainDbRecovery {
    // In
    std::string DbPath;          // the chosen main.db
    std::string WorkFolder;      // where "<file name>.temp" is written (the case folder)
    // When set, "<file name>.temp" goes into a private folder of this run
    // made in WorkFolder ("<WorkFolder>/<prefix>XXXXXX", mkdtemp, marked),
    // so two runs into one folder never share a working database; the
    // folder is removed with this record (or when the run fails). Empty: the
    // file is made in WorkFolder itself (the test harness's fixed name).
    std::string PrivateFolderPrefix;
    std::function<void(const std::string&)> StatusBar;
    std::function<void(int64_t position, int64_t maximum)> ProgressBar;  // maximum < 0: unchanged
    // Rebuild records whose cell start SQLite overwrote when it freed them
    // (nearly every record deleted inside a live page); off only to compare.
    bool TryPartialRecords = true;
    // Page-decoding threads (0: a few, by the cores); the result does not depend on it.
    int32_t Workers = 0;
    // The journal view was asked for: a journal beside the file that cannot
    // be read stops the run (otherwise it is a warning and the run goes on).
    bool JournalRequired = false;
    // The case the run is for: SQLite's rollback of a hot journal is checked
    // on a copy in a new working folder beside it (empty: beside
    // "<WorkFolder>/<file name>").
    std::string CasePath;
    // Out: the objects of the run live as long as this record.
    std::string WorkPath;
    std::string WorkDir;         // the private folder holding WorkPath ("" without one)
    bool JournalPresent = false;
    std::string JournalProblem;  // why a journal beside the file was not read ("" when none)
    std::string PageSizeProblem; // why the header's page size does not fit the file ("" when it does)
    // Where SQLite's rollback of the journal would stop short, or the
    // database it leaves fails SQLite's quick check ("" when neither).
    std::string JournalDamage;
    // Both readings of a journal whose rollback ends at a header that lost
    // its first byte pass SQLite's check: what was left out, and why ("").
    std::string JournalDoubt;
    // Only the reading with the records behind such a header passes: the
    // committed state is read with them applied, and this says so ("").
    std::string JournalRecordsApplied;
    // Recovered rows the working tables refused (a NULL standing for a field
    // lost, in a column every live row fills): how many, by table ("" none).
    std::string RowsRefused;
    std::string JournalUnchecked;  // why SQLite's rollback could not be checked on a copy ("" when it was, or no need)
    std::string CutShort;        // the pages the file lacks of its header's count ("" when it holds them)
    std::string Unreadable;      // the bytes of the file and journal met unreadable ("" when none)
    // The pages of live tables' b-trees that cannot be read as such (zeroed,
    // overwritten, pointers out of the file), named per table, and the
    // tables SQLite cannot read whole; the live rows read in part (damaged
    // record headers) and those SQLite lists that the page-by-page read does
    // not give ("" when every page and live row reads).
    std::string DamagedPages;
    // SQLite's own check of the file as it stands (read immutable): the
    // pages it names hold rows SQLite reads that are in doubt ("" / none
    // when it passes, or SQLite cannot read the file at its page size).
    db::CheckFindings Checked;
    // What the check names, or why SQLite refuses the file (its rows then
    // come from its pages only); "" when neither.
    std::string CheckDamage;
    // Beside a hot journal, the check of the file as it stands names only
    // pages the unfinished transaction left unused (or the free list's
    // count): they are searched as free pages and no row is in doubt; this
    // says so ("" otherwise).
    std::string LeftUnused;
    int32_t PageSize = 0;
    std::unique_ptr<db::Connection> Source;   // main.db, read-only and immutable
    // SQLite's rollback of a hot journal on a private copy (null without
    // one): checked, and the Source of the committed state when that is the
    // state read; removed with the run.
    std::unique_ptr<ImportCopy> CommittedCopy;
    std::unique_ptr<db::Connection> Work;     // the working database
    std::unique_ptr<DBPager> Pager;
    std::unique_ptr<TDb> Model;
    std::unique_ptr<Searcher> Engine;
    std::string Error;           // empty on success

    MainDbRecovery();
    // Closes everything and removes the private folder, when there is one.
    ~MainDbRecovery();
};

// Runs the whole recovery; false (with Error set) when the source cannot be
// read as a database at all.
bool RecoverMainDb(MainDbRecovery& run);

// The recovery reads the file and its rollback journal page by page; a
// write-ahead log beside it is not read, so records committed only to the
// log are not recovered and rows read live from the file may be deleted or
// changed in the state SQLite reads. The examiner's text, or "" when no
// non-empty log lies beside path.
std::string UnreadWriteAheadLogText(const std::string& path);

// The folder, when it is the one the evidence at dbPath lies in (or the one
// a link to it leads to), compared by the folder's identity; "" otherwise.
// No working file is made there.
std::string EvidenceFolderOf(const std::string& dbPath, const std::string& folder);

// Why no working database may be made at workPath ("" when it may): a file
// that is not a working database of the program (application_id), or not a
// regular file, is at the name, or any file at its "-journal", "-wal" or
// "-shm" name.
std::string WorkingDatabaseRefusal(const std::string& workPath);

// Makes the working database at workPath, replacing only a working database
// of an earlier run (WorkingDatabaseRefusal), marked with the program's
// application_id, its journal in memory. Throws with the reason.
void OpenWorkingDatabase(db::Connection& work, const std::string& workPath);

// Probes the live data of one table for the storage classes its columns
// really hold and adds the matching ALLOW rules.
void DoColumnAffinities(TsqlTable& table, db::Connection& source,
                        const std::function<void(const std::string&)>& status = {});

}  // namespace vt
