// SQLite's rollback journals of the databases the program writes, seen as
// SQLite makes and removes them. The program's VFS (platform/SqliteGateVfs.h)
// tells the witness of each: a watcher registered for a database hears of
// a new "-journal" while it is still unnamed (so a writer killed at any
// moment leaves no journal its watcher did not hear of), of one SQLite
// opened before SQLite writes a byte into it, and again once SQLite has
// deleted it. The case lock records what it hears, so that a journal left
// beside a case by a killed writer is proven the program's own and a file
// anybody else put there is not.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>

namespace vt::journal_witness {

// Called by the program's VFS: SQLite opened (created true) or deleted the
// file at path; the watchers of a journal of that name hear of it. made is
// the identity of a journal about to be given that name (nullptr: the file
// now at the name). False when a watcher could not record a journal made
// or opened (error says why): SQLite must then not write into it.
bool Tell(const char* path, bool created, const struct stat* made = nullptr);
bool Tell(const char* path, bool created, const struct stat* made, std::string& error);

// Told with the journal's path: created true when SQLite creates or opened
// it (made as in Tell), false after SQLite deleted it. Runs on the
// connection's thread. Returns false (error says why) when it could not
// record what it heard.
using Hook = std::function<bool(const std::string& journal, bool created, const struct stat* made, std::string& error)>;

// A watch, in force until it is destroyed.
class Watch {
public:
    virtual ~Watch() = default;
};

// Watches the journal of the database at db (a path that may not exist yet;
// links of its folder resolved as SQLite resolves them).
std::unique_ptr<Watch> WatchJournalOf(const std::string& db, Hook hook);

// The path a database's journal is told under: db's folder with links
// resolved, db's own name with a link resolved, and "-journal".
std::string JournalPathOf(const std::string& db);

}  // namespace vt::journal_witness
