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

#include "platform/db.h"

namespace vt {

struct ImportCopy {
    std::string Source;   // the evidence copied
    std::string Path;     // the copy; "" when the evidence is read as it is
    std::string Beside;   // the log or journal copied with it
    std::string Folder;   // the working folder holding the copy
    bool Journal = false; // a rollback journal (else a write-ahead log)
    std::string Error;    // why no copy could be made or read
};

// path + "-wal" when a non-empty write-ahead log lies beside path, else "".
std::string WriteAheadLogBeside(const std::string& path);

// Whether a rollback journal that SQLite would roll back lies beside path:
// a regular file starting with the journal header's magic bytes.
bool HotJournalBeside(const std::string& path);

// Why the "-journal" beside path cannot be read ("" when there is none, or
// it can be read): a journal that exists but cannot be read leaves the
// committed state of the database unknown.
std::string UnreadableJournalBeside(const std::string& path);

// The copy of source with its write-ahead log or hot journal, made in a new
// working folder of casePath; no copy (Path "") when neither lies beside
// source. A journal that cannot be read, or a copy that cannot be made
// (full disk: the system's reason), is an Error.
ImportCopy CopyForImport(const std::string& source, const std::string& casePath);

// Opens the copy on conn and reads it once, so that SQLite applies the log
// or rolls the journal back; throws when that fails or the journal stays.
// Returns whether the copy now differs from the evidence: false when SQLite
// found nothing in the journal it could apply.
bool OpenImportCopy(db::Connection& conn, const ImportCopy& copy);

// Removes the copy's working folder and the files SQLite keeps in it.
void RemoveImportCopy(const ImportCopy& copy);

// Removes the working folders of casePath that a holder of its lock left
// (killed on the way): import copies and the recovery's working databases
// ("<case>.recover-XXXXXX"), only those that carry the program's mark, whose
// maker has ended, and that hold nothing but the copy and SQLite's files
// beside it (any other is left, with a warning). Call with the case's lock
// held. Returns the folders removed.
int RemoveLeftImportCopies(const std::string& casePath);

}  // namespace vt
