/*
 * Marks the case rows of a Skype import that came from pages SQLite's integrity check names as
 * damaged, and builds the report texts about them. MarkImported matches rows by id, which works
 * only when the source table's id is its rowid, and replaces their source with a doubt text.
 * MarkRecovered instead appends the doubt to rows whose file offset falls on a damaged page. Both
 * change only case rows above the rowid that before_ gives for each table. Any table whose rows
 * could not be matched goes into Unmatched, which MarkedText then reports.
 */
#include "acquisition/DamagedPageRows.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "acquisition/CaseRowWriter.h"
#include "platform/Log.h"

namespace vt {

namespace {

// ASCII case-insensitive equality: sizes are compared first, so "ID" and "id" match but "id " does
// not.
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Whether the source table's "id" is its rowid (its one primary key
// column, declared INTEGER): only then does a case row's id name the
// source row it came from.
bool IdIsRowid(db::Connection& source, const std::string& table) {
    db::Statement q = source.Prepare("PRAGMA table_info(" + db::QuoteIdent(table) + ")");
    const int name = q.ColumnIndex("name"), type = q.ColumnIndex("type"), pk = q.ColumnIndex("pk");
    // A table declared (id INTEGER PRIMARY KEY) gives keys 1 and idKey true. A composite key (a,
    // id) gives keys 2 and so false. A type spelled "INT" also fails, since only the exact word
    // INTEGER, case aside, passes.
    int keys = 0;
    bool idKey = false;
    while (q.Step()) {
        if (q.Int64(pk) == 0) continue;
        ++keys;
        std::string t = q.Text(type);
        for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        idKey = SameName(q.Text(name), "id") && t == "INTEGER";
    }
    return keys == 1 && idKey;
}

// {3, 7} gives "[3,7]" and an empty set gives "[]". json.size() > 1 tells whether a value already
// follows the bracket. The array goes to json_each as one bound parameter, so the ids need no SQL
// of their own.
std::string JsonArray(const std::set<int64_t>& values) {
    std::string json = "[";
    for (const int64_t v : values) json += (json.size() > 1 ? "," : "") + std::to_string(v);
    return json + "]";
}

}  // namespace

const char* const kPageByPageHint =
    "rows of the damaged pages may be missing from the case: \"Open Skype main.DB\" reads such a file page by page";

// Joins the NotRead texts of the results that did not fail with "; ", or returns "" when there are
// none.
std::string TablesNotReadText(const std::vector<SkypeImportResult>& results) {
    std::string text;
    for (const SkypeImportResult& r : results)
        if (!r.Failed && !r.NotRead.empty()) text += (text.empty() ? "" : "; ") + r.NotRead;
    return text;
}

// Each part of the returned text begins with "; ", so a caller can append it to a sentence as it
// stands.
std::string DamagedIndexesText(db::Connection& source, const db::CheckFindings& findings) {
    // The indexes whose pages are damaged or whose entries the check finds
    // wrong; an index that only tells of rows in doubt is no index's damage.
    std::set<std::string> rowIndexes;
    for (const db::RowsOnDamagedPages& rows : findings.Rows)
        if (!rows.Index.empty()) rowIndexes.insert(rows.Index);
    std::vector<std::string> names = findings.Tables;
    for (const std::string& index : findings.Indexes)
        if (std::find(names.begin(), names.end(), index) == names.end()) names.push_back(index);
    std::string text;
    for (const std::string& name : names) {
        // An index named in findings.Rows only tells of rows in doubt, so it is left to the row
        // marking.
        if (rowIndexes.count(name)) continue;
        try {
            db::Statement q = source.Prepare("select tbl_name from sqlite_master where type = 'index' and name = ?");
            q.Bind(1, name);
            // A name that is no index in sqlite_master, such as a damaged table, adds nothing.
            if (!q.Step()) continue;
            const std::string table = q.Text(0);
            text += "; the index " + name + " of table " + table +
                    " is damaged (SQLite's check names it): the rows of " + table + " are read from the table itself";
        } catch (const std::exception& e) {
            // A failed look-up is logged and the loop goes on with the next name.
            Log::Exception("The damaged indexes could not be named:", e);
        }
    }
    return text;
}

std::string DamagedPageDoubt(const std::string& file, const std::string& pages) {
    return "in doubt: read from page(s) " + pages + " of " + file + ", which SQLite's check names as damaged";
}

std::string DisagreesWithIndexDoubt(const std::string& file, const std::string& index) {
    return "in doubt: its values in " + file + " do not give its entry in the index " + index +
           " (SQLite's integrity check): a page of the row, an overflow page, may hold other bytes than it was "
           "written with";
}

std::string DamagedPageRows::MarkedText(int64_t marked, const db::CheckFindings& findings) const {
    // When any table went unmatched, or the check could not tell the rows, this text is given
    // whatever marked counts.
    if (!Unmatched.empty() || !findings.RowsKnown) return "; the rows of those pages cannot all be told apart in the case";
    if (marked > 0)
        return "; the " + std::to_string(marked) + " case row(s) read from them are marked in doubt in their source";
    return "";
}

DamagedPageRows::DamagedPageRows(db::Connection& caseConn) : case_(caseConn), before_(caseConn) {}

int64_t DamagedPageRows::MarkImported(db::Connection& source, const std::vector<SkypeImportResult>& results,
                                      const db::CheckFindings& findings, const std::string& file) {
    int64_t marked = 0;
    for (const db::RowsOnDamagedPages& rows : findings.Rows) {
        for (const SkypeImportResult& r : results) {
            if (r.Failed || r.Rows == 0 || !SameName(r.SourceTable, rows.Table)) continue;
            try {
                // Without a rowid id, a case row's id does not name its source row. The table is
                // listed once for each matching result.
                if (!IdIsRowid(source, rows.Table)) {
                    Unmatched.push_back(rows.Table);
                    continue;
                }
                std::set<int64_t> rowids;
                db::CheckFindings pages;
                // The pages are sorted and deduplicated only to name them in the doubt text. The
                // rowids are what the update matches.
                for (const auto& [rowid, page] : rows.RowidPage) {
                    rowids.insert(rowid);
                    pages.Pages.push_back(page);
                }
                std::sort(pages.Pages.begin(), pages.Pages.end());
                pages.Pages.erase(std::unique(pages.Pages.begin(), pages.Pages.end()), pages.Pages.end());
                db::Statement u = case_.Prepare("update " + db::QuoteIdent(r.CaseTable) +
                                                " set source = ? where rowid > ? and id in (select value from json_each(?))");
                // A finding that names an index is a row that disagrees with its index entry, not
                // one read from a damaged page.
                const std::string doubt = rows.Index.empty() ? DamagedPageDoubt(file, pages.PagesText())
                                                             : DisagreesWithIndexDoubt(file, rows.Index);
                u.Bind(1, doubt).Bind(2, before_.Mark(r.CaseTable)).Bind(3, JsonArray(rowids));
                u.Run();
                // Changes() counts the rows this update altered, so ids absent from the case table
                // add nothing.
                marked += case_.Changes();
            } catch (const std::exception& e) {
                Log::Exception("The rows of damaged pages could not be marked in " + r.CaseTable + ":", e);
                Unmatched.push_back(rows.Table);
            }
        }
    }
    return marked;
}

int64_t DamagedPageRows::MarkRecovered(const std::vector<SkypeImportResult>& results,
                                       const db::CheckFindings& findings, const std::string& file, int32_t pageSize) {
    // A page size of 0 or less would divide by zero in the offset arithmetic.
    if (pageSize <= 0) return 0;
    // The damaged pages joined with the pages that hold rows in doubt.
    std::set<int64_t> pages(findings.Pages.begin(), findings.Pages.end());
    for (const db::RowsOnDamagedPages& rows : findings.Rows)
        for (const auto& [rowid, page] : rows.RowidPage) pages.insert(page);
    if (pages.empty()) return 0;
    db::CheckFindings named;
    named.Pages.assign(pages.begin(), pages.end());
    // The doubt is wrapped in " (...)" because it is appended to the row's existing source, not
    // put in its place.
    const std::string doubt = " (" + DamagedPageDoubt(file, named.PagesText()) + ")";
    int64_t marked = 0;
    for (const SkypeImportResult& r : results) {
        // Results with no source table or no rows cannot hold recovered rows.
        if (r.Failed || r.Rows == 0 || r.SourceTable.empty()) continue;
        try {
            // Rows read from the file itself carry its label; a journal's
            // rows their journal's, and their offsets lie in the journal.
            db::Statement u = case_.Prepare("update " + db::QuoteIdent(r.CaseTable) +
                                            " set source = coalesce(source, '') || ? where rowid > ? and source like "
                                            "'DB%' and ofs >= 0 and ofs / ? + 1 in (select value from json_each(?))");
            // Pages are counted from 1: with pageSize 4096, ofs 8192 gives 8192 / 4096 + 1 = 3.
            u.Bind(1, doubt).Bind(2, before_.Mark(r.CaseTable)).Bind(3, int64_t{pageSize}).Bind(4, JsonArray(pages));
            u.Run();
            marked += case_.Changes();
        } catch (const std::exception& e) {
            Log::Exception("The rows of damaged pages could not be marked in " + r.CaseTable + ":", e);
            // A failure lists the source table in Unmatched, so MarkedText then reports that the
            // rows cannot all be told apart.
            Unmatched.push_back(r.SourceTable);
        }
    }
    return marked;
}

}  // namespace vt
