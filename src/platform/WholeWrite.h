// A command that writes into a database either keeps all it wrote or leaves
// every table as it was: one whole transaction around its writes (steps of
// its own become savepoints inside it, see db::Connection::HoldWhole), and a
// picture of every table taken before it, compared after a rollback, so
// that "as it was" is said only when it was seen.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/db.h"

namespace vt {

// Rows, highest rowid and a sum of every row's values of every table of
// conn, and the schema, by table name; tables named in aside are left out.
// Throws when a table cannot be read.
std::map<std::string, std::string> TableStates(db::Connection& conn, const std::vector<std::string>& aside);

// What is said of a database file found as it was after a rollback: its
// header's change counter, size and schema cookie, which SQLite's rollback
// brings back with every page the write changed (the header changes with
// any commit), the schema, and no journal left beside it. The rows are not
// read again: a check that costs the change, not the case.
inline constexpr const char* kAsItWasText =
    "The case is as it was before (compared: the schema, and the case file's change counter and size, which "
    "SQLite's rollback restores with every page the command wrote; no journal is left).";
// What is said of a database without a file (in memory) found as it was:
// every row's values compared.
inline constexpr const char* kAsItWasRowsText =
    "The case is as it was before (compared: the schema, and every row's values in every table but the history).";

class WholeWrite {
public:
    // Takes the picture (of the file's header where the database has a file,
// else of every table's rows) and opens the whole transaction. Where one is held
    // already this one only follows it: the outer command decides.
    explicit WholeWrite(db::Connection& conn, std::vector<std::string> aside = {"Logs"});
    ~WholeWrite();
    WholeWrite(const WholeWrite&) = delete;
    WholeWrite& operator=(const WholeWrite&) = delete;

    bool Outer() const { return outer_; }
    // ok: commits, and returns false when the commit failed (then all is
    // rolled back and checked). !ok: rolls back and checks. Once only.
    bool Finish(bool ok);
    bool Finished() const { return finished_; }
    bool Committed() const { return committed_; }
    // Why the commit or the rollback failed ("" when it did not).
    const std::string& Error() const { return error_; }
    // After a rollback: every table was compared with the picture and found
    // as it was. Difference names what was not ("" when all was).
    bool CheckedAsItWas() const { return asItWas_; }
    const std::string& Difference() const { return difference_; }
    // The examiner's words on the database after a rollback: kAsItWasText
    // only when every table was checked so.
    std::string AsItWasText() const;

private:
    db::Connection& conn_;
    std::vector<std::string> aside_;
    std::map<std::string, std::string> before_;
    // Pictured by the database file's header (else by every row's values).
    bool byFile_ = false;
    bool outer_ = false, pictured_ = false, finished_ = false, committed_ = false, asItWas_ = false;
    std::string error_, difference_;
    void RollBackAndCheck() noexcept;
};

}  // namespace vt
