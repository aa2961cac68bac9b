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

namespace vt {

// The highest rowid of every case table a Skype import writes when the
// marks are taken: the rows above them are the ones an import added.
class CaseTableMarks {
public:
    explicit CaseTableMarks(db::Connection& caseConn);
    // The table's highest rowid when the marks were taken (0 when empty or unknown).
    int64_t Mark(const std::string& table) const;

private:
    db::Connection& conn_;
    std::vector<std::pair<std::string, int64_t>> marks_;
};

}  // namespace vt
