// What an importer needs to take its own rows out again: the case table's
// highest rowid before it started. Rows of this import may already be
// committed (messages commit once per page), so a failure rolls back the
// open transaction and then deletes every row above that mark.
#pragma once

#include <cstdint>
#include <string>

#include "platform/db.h"

namespace vt {

class ImporterUndo {
public:
    // Commits whatever earlier work left open, then notes the mark.
    ImporterUndo(db::Connection& caseConn, std::string table);
    void Begin();   // starts a transaction when none is open
    void Commit();  // commits the open transaction
    // Rolls back and deletes this import's rows; false when that failed too.
    bool Undo() noexcept;

private:
    db::Connection& conn_;
    std::string table_;
    int64_t before_ = 0;
};

}  // namespace vt
