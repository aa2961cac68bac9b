// Every row SQLite gives of one source table, read on past pages it cannot
// read.
//
// The table is read in rowid order straight from its own b-tree ("not
// indexed": a damaged index never decides what a table holds). Where SQLite
// stops part way ("database disk image is malformed": a page that is not
// what it should be), the reader looks for the first rowid past the failing
// one that SQLite can read again (probing forward by rowid, then narrowing
// down) and goes on from there. A key that comes out of order (a cell whose
// rowid bytes were hit) is taken only as SQLite gives it by look-up.
//
// Once the rows met damage or keys out of order, a second walk lists the
// table's keys alone (no record is decoded) and asks SQLite by look-up for
// every rowid not handed over yet, and for the rowids at either end of a
// stretch whose keys cannot be listed (a damaged page may still give rows by
// look-up). So only the rows of the damaged pages are missing, and every
// stretch not read is kept for the examiner's account.
// Rows come exactly as SQLite returns them, each rowid once.
//
// A table without rowids is read in one pass as SQLite gives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/db.h"

namespace vt {

// A stretch of rowids whose rows SQLite could not give.
struct RowReadGap {
    std::optional<int64_t> After;   // the last rowid read before it (none: from the start)
    std::optional<int64_t> Before;  // the first rowid read after it (none: to the end)
    std::string Why;                // SQLite's error, or why its keys give no row
    int64_t LookedUp = 0;           // rows of the stretch SQLite still gave by rowid look-up
};

// A row SQLite gives by rowid only column by column: the columns it cannot
// read are left NULL.
struct RowReadInPart {
    int64_t Rowid = 0;
    std::vector<std::string> Columns;  // the columns SQLite could not read
    std::string Why;                   // SQLite's error for the whole row
};

// Rowids as sorted, disjoint runs of consecutive values: one run for a table
// read in order without holes.
class RowidSet {
public:
    bool Has(int64_t r) const;
    // False when r is in the set already.
    bool Add(int64_t r);
    // The greatest member below r, the least above it.
    std::optional<int64_t> Below(int64_t r) const;
    std::optional<int64_t> Above(int64_t r) const;

private:
    std::vector<std::pair<int64_t, int64_t>> runs_;  // inclusive, ascending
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
    const db::Statement& Row() const { return on_ == On::Look ? look_ : on_ == On::Pieces ? pieces_ : scan_; }
    db::Statement& Row() { return on_ == On::Look ? look_ : on_ == On::Pieces ? pieces_ : scan_; }
    int Offset() const { return byRowid_ ? 1 : 0; }
    bool ByRowid() const { return byRowid_; }
    int64_t Rowid() const { return Row().Int64(0); }
    const std::string& Table() const { return table_; }

    const std::vector<RowReadGap>& Gaps() const { return gaps_; }
    // Whether the rows walk met damage or keys out of order: rows it took in
    // key order need then not be where the table's b-tree keeps their keys
    // (a damaged interior page may lead it into another table's leaf).
    bool MetDamage() const { return rows_.Damaged || rows_.Disordered; }
    // Whether SQLite's look-up by rowid r, searched from the table's root,
    // finds a row (false where it finds none or the search meets damage).
    bool FoundByRowid(int64_t r);
    // The current row is one SQLite gave only column by column: what the
    // examiner reads of it ("" when it came whole).
    std::string CurrentRowDoubt() const;
    // "the rows of messages between rowid 1234 and rowid 1300 could not be
    // read (...)", one per stretch, then "the row of messages of rowid 367 is
    // read in part (...)", one per such row, joined with "; " ("" when none).
    std::string GapsText() const;

    // Rowids at either end of a stretch whose keys cannot be listed, looked
    // up one by one (dense rowids: a damaged page's own), and in all per
    // table.
    static constexpr int64_t kLookupsPerEnd = 16384;
    static constexpr int64_t kLookupsPerTable = 1000000;
    static constexpr std::size_t kRowsInPartNamed = 10;  // rows read column by column named one by one
    // Keys met again one after another before a walk is taken for one that
    // goes round (pages reached by more than one path).
    static constexpr int64_t kRepeatsToStop = 100000;
    // Places one walk reads on past damage that are told line by line; the
    // rest are counted in one line at its end.
    static constexpr int64_t kRestartsTold = 20;
    // Times the walks went on past damage (each costs a few probes), and
    // the probes SQLite was asked for: work that grows with the damaged
    // places, never with the rows before them.
    int64_t Restarts() const { return rows_.Restarts + keyWalk_.Restarts; }
    int64_t Probes() const { return probes_; }

private:
    // One walk of the b-tree in rowid order that probes on past damage.
    struct Walk {
        bool Started = false;
        bool HavePrev = false;
        int64_t Prev = 0;               // the last key the walk stepped on
        // The last key whose row the walk took (a key out of order that
        // gives no row, as zeroed cells read, never moves it back).
        std::optional<int64_t> Reached;
        std::optional<int64_t> Floor;   // where it last went on after damage
        bool Fresh = true;              // it took something new since it last went on
        bool Damaged = false;
        bool Disordered = false;
        int64_t Repeats = 0;            // keys met again since the last new one
        int64_t Restarts = 0;           // times it went on past damage
        int64_t Untold = 0;             // of those, not told line by line
        bool EndedRound = false;        // it ended at damage met again with nothing new taken
    };
    // A stretch being read in the key walk, closed by the next key whose row
    // SQLite gives.
    struct Stretch {
        bool Open = false;
        RowReadGap Gap;
        int64_t Keys = 0;      // keys listed there that give no row
        int64_t Twice = 0;     // keys listed there a second time
        int64_t LowKey = 0, HighKey = 0;  // the least and greatest of them
        std::string KeyWhy;    // why the first of them gives none
        std::string WalkWhy;   // SQLite's error where the key walk stopped
    };
    enum class Phase { Rows, Keys, Done };

    db::Connection& source_;
    std::string table_;
    bool filtered_ = false;
    db::Statement scan_;    // "select rowid, <columns> ... where rowid >= ? order by rowid"
    db::Statement look_;    // "... where rowid = ?"
    db::Statement keys_;    // "select rowid from <table> not indexed where rowid >= ? order by rowid"
    db::Statement exists_;  // "select rowid from <table> not indexed where rowid = ?"
    std::vector<std::string> columns_;
    std::string from_, where_;        // " from <table> not indexed", the filter's "(...) and " or ""
    std::vector<db::Statement> columnLooks_;  // "select <column> ... where rowid = ?", one per column
    db::Statement pieces_;  // "select ?, ?, ...": a row put together from its columns
    bool byRowid_ = false;
    int aliasColumn_ = -1;  // the scan's column that is the rowid itself (-1 none)
    enum class On { Scan, Look, Pieces };
    On on_ = On::Scan;  // the statement standing on the current row
    Phase phase_ = Phase::Rows;
    Walk rows_, keyWalk_;
    RowidSet handed_;
    RowidSet listed_;  // keys the key walk met
    std::optional<int64_t> lastGoodKey_;
    Stretch stretch_;
    bool keyPending_ = false;  // the key walk stands on a key not taken yet
    bool keysEnded_ = false;
    std::vector<std::pair<int64_t, int64_t>> lookups_;  // inclusive ranges still to look up
    int64_t lookupsLeft_ = kLookupsPerTable;
    std::vector<RowReadGap> gaps_;
    std::vector<RowReadInPart> inPart_;  // the first kRowsInPartNamed rows read column by column
    RowReadInPart currentInPart_;        // the row read column by column last
    int64_t inPartMore_ = 0;             // rows read so past those named, counted
    int64_t probes_ = 0;

    // The walk's line for the places past damage it did not tell one by one.
    void TellWalkEnd(Walk& w, const char* what);

    // Steps the walk once, probing on past damage: false at its end; why:
    // set to SQLite's error when it probed.
    bool StepWalk(Walk& w, db::Statement& s, std::string* why);
    // The walk's statement run from rowid from and stepped once: false when
    // SQLite finds damage there; row: whether it gave a row.
    bool TryAt(db::Statement& s, int64_t from, bool* row = nullptr);
    // The row SQLite gives by rowid r, handed over when it is new. 1: a row
    // handed; 0: SQLite gives no row by that key; -1: it gives one the caller
    // leaves out, or one handed already. why: SQLite's error, if any.
    // A row SQLite cannot give whole by look-up may still give its columns
    // one by one.
    int LookUp(int64_t r, std::string* why = nullptr);
    // The row of rowid r put together from the columns SQLite gives one by
    // one (those it cannot read NULL) on pieces_; false when it gives none
    // of them, or no row by that key.
    bool LookUpColumns(int64_t r, const std::string& why);
    bool NextInRows();
    // The scan's row holds nothing but its key, as a cell whose record is
    // empty (zeroed bytes) reads.
    bool EmptyRecord() const;
    bool NextInKeys();
    void QueueLookups(std::optional<int64_t> after, std::optional<int64_t> before);
    void OpenStretch();
    void CloseStretch(std::optional<int64_t> before);
};

// Whether the failure is SQLite finding the file malformed (a damaged page).
bool IsDamageError(const db::Error& e);

}  // namespace vt
