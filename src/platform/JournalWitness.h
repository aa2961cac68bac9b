// SQLite's rollback journals of the databases the program writes, seen as
// SQLite makes and removes them. The program's VFS (platform/SqliteGateVfs.h)
// tells the witness of each: a watcher registered for a database hears of
// its "-journal" the moment SQLite has created or opened it, before SQLite
// writes a byte into it, and again once SQLite has deleted it. The case lock records what it
// hears, so that a journal left beside a case by a killed writer is proven
// the program's own and a file anybody else put there is not.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vt::journal_witness {

// Called by the program's VFS: SQLite opened (created true) or deleted the
// file at path; the watchers of a journal of that name hear of it.
void Tell(const char* path, bool created);

// Told with the journal's path: created true after SQLite created or opened
// it, false after SQLite deleted it. Runs on the connection's thread.
using Hook = std::function<void(const std::string& journal, bool created)>;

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
