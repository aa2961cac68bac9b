// What the plain main.db import reads instead of the evidence itself. A
// write-ahead log beside a source holds committed records that the file may
// not have yet, and a hot rollback journal beside it holds the committed
// pages that an unfinished transaction overwrote; the read-only, immutable
// open of evidence looks at neither. Such a source is read through a copy of
// the file and its log or journal, opened normally so that SQLite applies
// them; the copy is removed after the import.
//
// The copy lives in a private working folder of the case (made with mkdtemp
// beside the case, named from the case's own name and carrying the
// program's mark), so that two cases in one folder never share a copy and
// nothing at a guessable name is ever replaced. The copy keeps the holes of
// the evidence's files (only their data is written) and is byte for byte
// the evidence.
#pragma once

#include <string>
#include <vector>

#include "platform/SqliteCheck.h"
#include "platform/db.h"

namespace vt {

struct JournalPlayback;

struct ImportCopy {
    std::string Source;   // the evidence copied
    std::string Path;     // the copy; "" when the evidence is read as it is
    std::string Beside;   // the log or journal copied with it
    std::string Folder;   // the working folder holding the copy
    bool Journal = false; // a rollback journal (else a write-ahead log)
    std::string Wal;      // with a journal, the write-ahead log copied too ("" none)
    int64_t PagesRestored = 0;  // pages SQLite's rollback of the journal writes back
    int64_t PagesKept = 0;      // the database's size in pages the rollback cuts it to
    int64_t RollbackEnd = 0;    // the journal's byte where SQLite's rollback ends
    std::string WalDamage;      // what SQLite cannot read of the log ("" when it reads it whole)
    std::vector<uint32_t> RestoredPages;  // the pages SQLite's rollback writes back
    std::string JournalDoubt;   // records SQLite's rollback does not reach that may be stale ("" none):
                                // judged by SQLite's integrity check of both readings
    int64_t DoubtHeader = 0;    // with JournalDoubt: the header the rollback ends at
    bool DoubtFirstHeader = false;  // that header is the first: SQLite rolls none of the journal back
    int64_t DoubtRecords = 0;   // the whole records behind it
    std::vector<uint32_t> DoubtPages;  // the pages they save
    std::string Error;    // why no copy could be made or read
    // Error is the program's own failure (its working folder or copy could
    // not be made or written), not anything of the evidence.
    bool WorkFailed = false;
};

// The file beside path's resolved path (links followed, as SQLite does)
// named with suffix ("-journal", "-wal"); beside path itself when it cannot
// be resolved.
std::string SideFilePath(const std::string& path, const char* suffix);

// The "-wal" beside path when it is a non-empty write-ahead log, else "".
std::string WriteAheadLogBeside(const std::string& path);

// Why the "-wal" beside path cannot be read ("" when there is none, or it
// can be read): a folder, a FIFO, a dangling link, no rights, an I/O error.
std::string UnreadableWalBeside(const std::string& path);

// Whether a rollback journal that SQLite would roll back lies beside path:
// a regular file starting with the journal header's magic bytes.
bool HotJournalBeside(const std::string& path);

// Whether the journal beside path starts with the journal magic but for a
// zero first byte: SQLite takes it for no hot journal, yet it never leaves
// its first header so (a finished transaction's header is zeroed whole):
// one damaged byte hides a hot journal from it.
bool JournalFirstByteLost(const std::string& path);

// Why the "-journal" beside path cannot be read ("" when there is none, or
// it can be read): a journal that exists but cannot be read leaves the
// committed state of the database unknown.
std::string UnreadableJournalBeside(const std::string& path);

// "the database PATH is cut short: ..." when the file holds fewer pages
// than its header counts (the count SQLite trusts: the header's version
// field equals its change counter), naming the missing pages; else "". With
// a write-ahead log SQLite reads, the size is its last commit's and pages its
// frames hold are not missing; with a hot journal, the rollback settles the
// size and nothing is said here.
std::string CutShortDatabase(const std::string& path);

// The pages of the tables of the database file path (read through conn, an
// open connection to it, for its schema and page size) that their b-trees
// reach but that cannot be read as b-tree pages, named per table ("" when
// every table's b-tree reads). Called when SQLite finds the file malformed.
std::string DamagedTablePages(db::Connection& conn, const std::string& path);

// The copy of source with its write-ahead log or hot journal (both when
// both lie beside it: SQLite rolls the journal back first, then reads the
// log), made in a new working folder of casePath; no copy (Path "") when
// neither lies beside source. A journal or log that cannot be read, a
// journal SQLite's rollback would stop short in (the committed state is
// unknown), or a copy that cannot be made (full disk: the system's reason),
// is an Error. A log whose later commits SQLite cannot read is WalDamage.
// walked: SQLite's rollback of the journal as the caller already walked
// it (the same bytes); the copy's journal is then not walked again.
ImportCopy CopyForImport(const std::string& source, const std::string& casePath,
                         const JournalPlayback* walked = nullptr);

// What is said when SQLite cannot write or read the program's working copy
// while it applies the log or rolls the journal back (a db::Error that is a
// storage failure): the program's failure, "" for any other error.
std::string WorkingCopyFailure(const ImportCopy& copy, const std::exception& e);

// Opens the copy on conn and reads it once, so that SQLite applies the log
// or rolls the journal back; throws when that fails or the journal stays.
// Returns whether the copy now differs from the evidence: false when SQLite
// found nothing in the journal it could apply.
// compare false: the copy is not compared with the evidence (false).
bool OpenImportCopy(db::Connection& conn, const ImportCopy& copy, bool compare = true);

// After OpenImportCopy rolled the journal back, what SQLite's check of the
// copy says and whose it is. The journal's walk decides whether the journal
// is whole:
// - whole, and the check passes: nothing (all fields empty);
// - whole, and the check names pages the rollback did not write: damage
//   in the database's pages (Database), read in part like any damaged
//   database;
// - whole, and the check names only pages the rollback wrote back, or the
//   journal is damaged: JournalDamage, the committed state is unknown;
// - the rollback ends at a header whose magic lacks only its first byte
//   (JournalDoubt): SQLite's reading and the reading that also applies the
//   whole records behind that header are both judged by SQLite's integrity
//   check. Only SQLite's passes: nothing. Only the other passes: Other is
//   that reading (a copy rolled back by SQLite with the header's byte put
//   back; the caller reads and removes it) and OtherTaken says so. Both
//   pass: SQLite's, and Doubt says what was left out and why. Neither:
//   JournalDamage.
// casePath: where the other reading's working folder is made.
// Said after SQLite's check of such a copy when the damage is the database's.
inline constexpr const char* kDamageBesideWholeJournal =
    " (the rollback journal's walk finds every record whole: the damage lies in pages of the database the "
    "rollback did not write)";
struct RolledBackVerdict {
    std::string JournalDamage;
    db::CheckFindings Database;
    std::string Doubt;
    std::string OtherTaken;
    ImportCopy Other;
};
RolledBackVerdict CheckRolledBackCopy(db::Connection& conn, const ImportCopy& copy, const std::string& casePath);

// Removes the copy's working folder and the files SQLite keeps in it.
void RemoveImportCopy(const ImportCopy& copy);

// For a reader that takes a hot journal itself (the recovery, which rolls
// nothing back): SQLite's rollback of the journal beside source played on a
// copy in a new working folder of casePath, and the result checked as the
// import checks it (CheckRolledBackCopy); the copy is removed. Damage is the
// examiner's text ("" when the rollback leaves a sound database, or no hot
// journal lies beside source); Unchecked says why no check could be made.
struct RollbackCheck {
    std::string Damage;
    int64_t DamageOffset = 0;  // the journal's byte the damage is told at
    std::string Unchecked;
    // The program's own working copy could not be made or written (a full
    // disk, a read-only working folder): the command fails with the reason;
    // nothing is said of the journal.
    std::string WorkFailure;
    std::string Doubt;         // both readings of a stopped journal pass (RolledBackVerdict)
    db::CheckFindings Database;  // the database's own damage beside a whole journal
    // Only the reading with the records behind the header the rollback ends
    // at passes (RolledBackVerdict::OtherTaken): what is said, and that
    // header (the reader takes those records: Journal::TakeRecordsBehind).
    std::string OtherTaken;
    int64_t OtherHeader = 0;
};
// walked as for CopyForImport. keep: the rolled-back copy is kept and
// given there (the committed state read through SQLite), unless SQLite
// could not apply the journal; with OtherTaken it is that reading's copy.
// The caller removes it with RemoveImportCopy.
RollbackCheck CheckRollbackOnCopy(const std::string& source, const std::string& casePath,
                                  const JournalPlayback* walked = nullptr, ImportCopy* keep = nullptr);

// Removes the working folders of casePath that a holder of its lock left
// (killed on the way): import copies and the recovery's working databases
// ("<case>.recover-XXXXXX"), only those that carry the program's mark, whose
// maker has ended, and that hold nothing but the copy and SQLite's files
// beside it (any other is left, with a warning). Call with the case's lock
// held. Returns the folders removed.
int RemoveLeftImportCopies(const std::string& casePath);

}  // namespace vt
