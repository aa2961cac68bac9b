// The open case database: its connection, the check that a file is a case
// before it is opened for writing, the tables the workspace reads, row
// counts and the case's own log table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/db.h"
#include "util/Datemod.h"

namespace vt {

// What a file on disk is, found without writing to it.
enum class CaseFileKind {
    Missing,      // no such file
    NotDatabase,  // not an SQLite database (or unreadable)
    NotCase,      // an SQLite database without the case tables
    Case,         // a case database
};
struct CaseFileProbe {
    CaseFileKind Kind = CaseFileKind::Missing;
    bool HasMarker = false;  // the marker table vantrelle exists
    std::string Detail;      // why it is not a case
};
// Looks at the file read-only and immutable: nothing is written, and a
// journal beside it is neither read nor rolled back.
CaseFileProbe ProbeCaseFile(const std::string& path);

// A table the workspace opens on a case, with the status text shown while
// it opens.
struct CaseDataset {
    std::string Status;
    std::string Table;
    std::string Select;
};
// The eight tables in opening order (Accounts ... Voicemail).
const std::vector<CaseDataset>& CaseDatasets();

class CaseLock;

// The first file beside a case database (at "-journal", "-wal", "-shm")
// that SQLite would take as the database's own and roll into it, use or
// delete, though it is not: "" when there is none. ownDb: the database at
// path is the program's own; lock: the case's lock held now (only then may
// its "-journal" be SQLite's, and only when the lock's records prove that
// SQLite made that very file for db while a holder of the lock wrote it).
std::string ForeignBesideCase(const std::string& db, bool ownDb, const CaseLock* lock);

// The reason given for a file ForeignBesideCase names.
std::string ForeignBesideCaseText(const std::string& file);

// Whether the "-journal" beside db is a journal SQLite never finished (its
// magic still zeros, or shorter than that): SQLite ignores such a file and
// writes over it.
bool UnsyncedJournalBeside(const std::string& db);

class CaseFile {
public:
    CaseFile();
    ~CaseFile();
    CaseFile(const CaseFile&) = delete;
    CaseFile& operator=(const CaseFile&) = delete;

    // The case connection.
    db::Connection Conn;

    bool IsOpen() const { return Conn.IsOpen(); }
    const std::string& Path() const { return Conn.Path(); }

    // Opens a new file for writing, creating it (the caller has made sure no
    // file is in the way). A file beside it that SQLite would use or delete
    // throws db::Error with the reason, and so it does for OpenExisting
    // (there the case's journal is SQLite's when lock proves it).
    void OpenNew(const std::string& path);
    // Opens an existing case for writing. A missing file is never created,
    // and a file that is not a case database is never opened for writing:
    // both throw db::Error with the reason.
    // readOnly opens the case for reading only (a case on a medium that
    // cannot be written): nothing is written, and every write fails.
    void OpenExisting(const std::string& path, bool readOnly = false, const CaseLock* lock = nullptr);
    void Close() { Conn.Close(); }

    // What PRAGMA quick_check finds wrong with the open case, one finding a
    // line (at most ten); "" when it finds nothing.
    std::string QuickCheck();
    // The same check on a connection and thread of its own, for a command
    // that only reads the case: it runs while the command does its work.
    // That connection takes no lock, so it never holds up a write of the
    // command; should the case change under it and the check find anything,
    // FinishQuickCheckBeside checks again on the case connection, and only
    // that finding counts.
    void StartQuickCheckBeside();
    // Waits for the check started beside the case and returns its finding
    // (as QuickCheck); "" when none was started or it was taken already.
    std::string FinishQuickCheckBeside();

    // Opens every table the workspace reads, in order, calling status with
    // each table's status text first; decodedchatsync may be missing. Then
    // the Logs table. Throws when a table cannot be read. Returns whether
    // the marker table exists.
    bool ConnectTables(const std::function<void(const std::string&)>& status);

    // Number of rows of a table; -1 when it cannot be counted.
    int64_t RowCount(const std::string& table);

    // Appends one row (the local date and time, the text) to Logs. Does
    // nothing without an open case or on a case open for reading only;
    // throws db::Error when the case's history does not take the row.
    void AppendLog(const std::string& text);
    // Lines appended while a whole transaction of a command is held, with
    // their times: a command that is rolled back writes them again after.
    std::vector<std::pair<std::string, std::string>> HeldHistory;
    void AppendLogAt(const std::string& time, const std::string& text);

private:
    struct BesideCheck;
    std::unique_ptr<BesideCheck> beside_;
};

// The warning that names what the check found wrong with the case at path.
std::string CaseDamageWarning(const std::string& path, const std::string& damage);

}  // namespace vt
