// Case rows read from pages SQLite's own check names as damaged. SQLite
// still hands over the rows of such a page, but a zeroed sector or an
// overwritten cell gives keys and values the evidence never held as they
// read: the rows are imported, and their source column says they are in
// doubt and why.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "acquisition/SkypeImport.h"
#include "acquisition/SkypeImportUndo.h"
#include "platform/SqliteCheck.h"
#include "platform/db.h"

namespace vt {

// What the examiner is told where rows of damaged pages are missing.
extern const char* const kPageByPageHint;

// The importers' tables SQLite could not read through, joined ("" none).
std::string TablesNotReadText(const std::vector<SkypeImportResult>& results);

// "; the index IX of table T is damaged (SQLite's check names its pages):
// the rows of T are read from the table itself" for every index among the
// check's tables ("" none).
std::string DamagedIndexesText(db::Connection& source, const db::CheckFindings& findings);

// The text a case row from such a page carries in its source column.
std::string DamagedPageDoubt(const std::string& file, const std::string& pages);
// The text of a case row whose source values do not give its entry in index.
std::string DisagreesWithIndexDoubt(const std::string& file, const std::string& index);

class DamagedPageRows {
public:
    // Notes the highest rowid of every case table before an import writes.
    explicit DamagedPageRows(db::Connection& caseConn);

    // The plain import: the rows this import wrote from the rows the check
    // maps to damaged pages get the doubt as their source. Case rows are
    // matched by their id, which is the source table's rowid where the
    // source's "id" is its integer primary key (Skype's layout); tables
    // whose rows cannot be matched are named in Unmatched. Returns the rows
    // marked.
    int64_t MarkImported(db::Connection& source, const std::vector<SkypeImportResult>& results,
                         const db::CheckFindings& findings, const std::string& file);

    // The recovery: the rows this import wrote whose offset lies in a
    // damaged page of the evidence file (rows read from the file itself,
    // not its journal) get the doubt added to their source.
    int64_t MarkRecovered(const std::vector<SkypeImportResult>& results, const db::CheckFindings& findings,
                          const std::string& file, int32_t pageSize);

    std::vector<std::string> Unmatched;  // source tables whose rows in doubt could not be matched

    // What the marking did, for the examiner's line ("; the 9 case row(s)
    // ..."; "" when no row was read from the pages).
    std::string MarkedText(int64_t marked, const db::CheckFindings& findings) const;

private:
    db::Connection& case_;
    CaseTableMarks before_;
};

}  // namespace vt
