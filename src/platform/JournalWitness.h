// SQLite's rollback journals of the databases the program writes, seen as
// SQLite makes and removes them. Every read-write connection of the program
// opens through a VFS of the program's that passes each call to SQLite's
// own; a watcher registered for a database hears of its "-journal" the
// moment SQLite has created or opened it, before SQLite writes a byte into
// it, and again once SQLite has deleted it. The case lock records what it
// hears, so that a journal left beside a case by a killed writer is proven
// the program's own and a file anybody else put there is not.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vt::journal_witness {

// The VFS every read-write connection opens with (registered on first use).
const char* VfsName();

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
