// Every row SQLite gives of one source table, read on past pages it cannot
// read.
//
// The table is read in rowid order straight from its own b-tree ("not
// indexed": a damaged index never decides what a table holds). Where SQLite
// stops part way ("database disk image is malformed": a page that is not
// what it should be), the reader looks for the first rowid past the failing
// one that SQLite can read again (probing forward by rowid, then narrowing
// down), asks SQLite for each rowid of the gap by look-up (rows of a page
// whose cells still read), and goes on from there. So only the rows of the
// damaged pages are missing; every gap is kept for the examiner's account.
// Rows come exactly as SQLite returns them, each rowid once.
//
// A table without rowids is read in one pass as SQLite gives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/db.h"

namespace vt {

// A stretch of rowids SQLite could not read through.
struct RowReadGap {
    std::optional<int64_t> After;   // the last rowid read before it (none: from the start)
    std::optional<int64_t> Before;  // the first rowid read after it (none: to the end)
    std::string Why;                // SQLite's error
    int64_t LookedUp = 0;           // rows of the gap SQLite still gave by rowid look-up
};

class TableRowReader {
public:
    // columns: source column names as declared; filter: fixed SQL condition
    // of the caller ("" none), never evidence.
    TableRowReader(db::Connection& source, std::string table, std::vector<std::string> columns,
                   std::string filter = "");

    // Steps to the next row. False at the end. Throws db::Error on any
    // failure other than damage it can read past.
    bool Next();
    // The current row: the rowid first (when ByRowid), then the columns.
    const db::Statement& Row() const { return lookingUp_ ? look_ : scan_; }
    db::Statement& Row() { return lookingUp_ ? look_ : scan_; }
    int Offset() const { return byRowid_ ? 1 : 0; }
    bool ByRowid() const { return byRowid_; }
    int64_t Rowid() const { return Row().Int64(0); }
    const std::string& Table() const { return table_; }

    const std::vector<RowReadGap>& Gaps() const { return gaps_; }
    // "the rows of messages between rowid 1234 and rowid 1300 could not be
    // read (...)", one per gap joined with "; " ("" when none).
    std::string GapsText() const;

    // Rowids of a gap looked up one by one at either end (dense rowids: a
    // damaged page's own), and in all per table.
    static constexpr int64_t kLookupsPerEnd = 16384;
    static constexpr int64_t kLookupsPerTable = 1000000;

private:
    db::Connection& source_;
    std::string table_;
    std::string select_;  // "select rowid, <columns> from <table> not indexed"
    std::string where_;   // the caller's filter joined with " and "
    db::Statement scan_;  // "... where rowid >= ? order by rowid"
    db::Statement look_;  // "... where rowid = ?"
    bool byRowid_ = false;
    bool started_ = false;
    bool ended_ = false;
    bool lookingUp_ = false;
    std::optional<int64_t> floor_;  // where the scan last went on after damage
    bool haveHigh_ = false;
    int64_t high_ = 0;  // the highest rowid handed over
    // The gap being looked up, rowid by rowid, before the scan goes on.
    std::vector<std::pair<int64_t, int64_t>> lookups_;  // inclusive ranges still to look up
    std::optional<int64_t> resumeAt_;                   // where the scan goes on after them
    int64_t lookupsLeft_ = kLookupsPerTable;
    std::vector<RowReadGap> gaps_;

    // The scan from rowid from, stepped once: false when SQLite finds
    // damage there; row: whether it gave a row.
    bool TryScanAt(int64_t from, bool* row = nullptr);
    bool NextLookup();
    void ReadPast(const std::string& why);
    bool Accept();
};

// Whether the failure is SQLite finding the file malformed (a damaged page).
bool IsDamageError(const db::Error& e);

}  // namespace vt
