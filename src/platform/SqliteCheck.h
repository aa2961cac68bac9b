// SQLite's own check of a database as a connection reads it (a journal it
// rolled back, a write-ahead log it reads): "PRAGMA quick_check", which
// reads every page once and sees damaged pages SQLite itself would still
// read from (cells out of order, overlapping cells, a wrong free count),
// with the pages its lines name, the tables those pages belong to and the
// rows stored on them.
//
// A database SQLite reads without complaint may still fail its check: the
// rows of the pages it names are then in doubt, however plainly they read.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/db.h"

namespace vt::db {

// The rows of one rowid table stored on pages the check names: each row's
// rowid (as SQLite reads it off the damaged page) and its page.
struct RowsOnDamagedPages {
    std::string Table;
    std::vector<std::pair<int64_t, int64_t>> RowidPage;
    // Rows found by the full check's comparison of the table with this index
    // (their values do not give the index's entry: a page of the row, an
    // overflow page, holds other bytes than when the row was written); their
    // page is then 0, not known. "" for rows on pages the check names.
    std::string Index;
};

struct CheckFindings {
    // SQLite's lines, as it words them ("On tree page 196 cell 4: Rowid 0
    // out of order"); empty when the check passes.
    std::vector<std::string> Problems;
    // Why the check could not run to its end ("database disk image is
    // malformed": a page SQLite cannot read at all); "" when it did.
    std::string Stopped;
    // The pages the lines name, and the pages SQLite cannot parse at all,
    // ascending, each once.
    std::vector<int64_t> Pages;
    // The tables and indexes those pages belong to, as the schema names them.
    std::vector<std::string> Tables;
    // The rows on those pages, per rowid table (a damaged interior page
    // puts every row below it in doubt; an overflow page, the row it holds).
    std::vector<RowsOnDamagedPages> Rows;
    // Whether the rows of every named page could be told (false when SQLite
    // could not map the pages: the rows are then not told apart).
    bool RowsKnown = true;
    // Every line names an index's own pages or an index that disagrees with
    // its table without a row of the table being in question: no row of any
    // table is lost or in doubt.
    bool OnlyIndexes = false;
    // Every line names a page no b-tree and no free-list uses ("Page 414 is
    // never used") or the free list's count: what a transaction killed part
    // way leaves in the file as it stands. No row is lost or in doubt.
    bool OnlyUnusedPages = false;
    // The indexes the lines name (their pages damaged, or their entries not
    // those of their table's rows).
    std::vector<std::string> Indexes;
    // Why the full check's findings are not those given ("" when they are, or
    // only the quick check was asked): it was cut off and the quick check's
    // are given.
    std::string NotFull;
    // Some line tells a page SQLite's read of the file failed on (an I/O
    // error of the device or file system, not damage of its bytes).
    bool ReadFailures = false;

    bool Damaged() const { return !Problems.empty() || !Stopped.empty(); }
    // One line for the examiner: "SQLite's check of PATH names damage on
    // page(s) 196 (table Messages): <SQLite's first lines>" ("" when sound).
    std::string Text(const std::string& path) const;
    // The pages as a list: "196, 201 to 203".
    std::string PagesText() const;
    // SQLite's first lines on one line, with how many more and why the check
    // stopped ("" when it passes).
    std::string LinesText() const;
};

// How far the check goes: "quick_check" reads every page once;
// "integrity_check" also compares every index with its table, for a state
// torn between two images whose pages each read soundly.
enum class CheckDepth { Quick, Integrity };

// Whether a line of the check names a page nothing uses or the free list's
// count ("Page 414 is never used", "Main freelist: size is 3 but should be 5").
bool IsUnusedPageLine(const std::string& line);

// Runs the check once on conn's main database and, when it names damage,
// maps the pages to their tables and rows. Never throws: a check that
// cannot run is Stopped.
CheckFindings CheckDatabase(Connection& conn, CheckDepth depth = CheckDepth::Quick);

// The pages that lines of SQLite's check name ("page 196", "Page 5 is never
// used", "Tree 5 page 7 cell 2"), each with the cell named after it (-1 when
// none). Numbers not after the word "page" (rowids, byte counts) are not pages.
std::vector<std::pair<int64_t, int32_t>> PagesNamedInCheckLine(const std::string& line);

}  // namespace vt::db
