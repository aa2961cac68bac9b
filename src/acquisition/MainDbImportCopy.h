// What the plain main.db import reads instead of the evidence itself. A
// write-ahead log beside a source holds committed records that the file may
// not have yet, and a hot rollback journal beside it holds the committed
// pages that an unfinished transaction overwrote; the read-only, immutable
// open of evidence looks at neither. Such a source is read through a copy of
// the file and its log or journal in the case's folder, opened normally so
// that SQLite applies them; the copy is removed after the import.
#pragma once

#include <string>

#include "platform/db.h"

namespace vt {

struct ImportCopy {
    std::string Path;     // the copy; "" when the evidence is read as it is
    std::string Beside;   // the log or journal copied with it
    bool Journal = false; // a rollback journal (else a write-ahead log)
    std::string Error;    // why no copy could be made or read
};

// path + "-wal" when a non-empty write-ahead log lies beside path, else "".
std::string WriteAheadLogBeside(const std::string& path);

// Whether a rollback journal that SQLite would roll back lies beside path:
// a regular file starting with the journal header's magic bytes.
bool HotJournalBeside(const std::string& path);

// The copy of source with its write-ahead log or hot journal, made as
// "<name>.wal-import" / "<name>.journal-import" in the folder of casePath;
// no copy (Path "") when neither lies beside source. A copy that would
// replace the source, a file beside it or the case is refused (Error).
ImportCopy CopyForImport(const std::string& source, const std::string& casePath);

// Opens the copy on conn and reads it once, so that SQLite applies the log
// or rolls the journal back; throws when that fails or the journal stays.
void OpenImportCopy(db::Connection& conn, const ImportCopy& copy);

// Removes the copy and the files SQLite keeps beside it.
void RemoveImportCopy(const std::string& copy);

}  // namespace vt
