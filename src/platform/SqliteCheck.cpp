#include "platform/SqliteCheck.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include <sqlite3.h>

namespace vt::db {

namespace {

// How many of SQLite's lines the examiner's text quotes.
constexpr size_t kLinesQuoted = 3;
// PRAGMA quick_check and integrity_check end their list after this many
// findings.
constexpr size_t kCheckFindingsLimit = 100;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number at text[at..] (digits only), advancing at; -1 when none.
int64_t NumberAt(const std::string& text, size_t& at) {
    if (at >= text.size() || !IsDigit(text[at])) return -1;
    int64_t v = 0;
    while (at < text.size() && IsDigit(text[at])) {
        if (v > (INT64_MAX - 9) / 10) return -1;
        v = v * 10 + (text[at++] - '0');
    }
    return v;
}

// One page of a table's b-tree as SQLite's page statistics give it.
struct PageRow {
    std::string Path;
    int64_t Page = 0;
    std::string Type;  // "internal", "leaf", "overflow", "corrupted"
    int64_t Cells = 0;
};

// A cell named by a key out of order, kept apart from a cell named for
// itself: -2 for cell 0, -3 for cell 1, ...
int32_t OrderCell(int32_t cell) { return -cell - 2; }
int32_t CellOf(int32_t named) { return named >= 0 ? named : -named - 2; }

// The rows (by their place in the table's scan) that the named pages hold.
// pages: page -> the cells named on it (empty: the whole page; OrderCell:
// named by a key out of order).
std::vector<std::pair<int64_t, int64_t>> RowPlacesOnPages(const std::vector<PageRow>& tree,
                                                           const std::map<int64_t, std::set<int32_t>>& named) {
    // Subtrees in doubt, by the path prefix of their top page.
    std::vector<std::pair<std::string, int64_t>> subtrees;
    for (const PageRow& p : tree) {
        const auto it = named.find(p.Page);
        if (it == named.end() || p.Type != "internal") continue;
        if (it->second.empty()) {
            subtrees.emplace_back(p.Path, p.Page);
            continue;
        }
        for (const int32_t cell : it->second) {
            // A key out of order puts the child right of the cell in doubt
            // (the page's right-most child after its last cell).
            const int32_t index = cell >= 0 ? cell : CellOf(cell) + 1;
            char child[16];
            std::snprintf(child, sizeof child, "%03x/", static_cast<unsigned>(index));
            subtrees.emplace_back(p.Path + child, p.Page);
        }
    }
    std::vector<std::pair<int64_t, int64_t>> places;  // row place, page
    int64_t at = 0, leafStart = 0;
    std::string leafPath;
    for (const PageRow& p : tree) {
        if (p.Type == "leaf" || p.Type == "corrupted") {
            leafStart = at;
            leafPath = p.Path;
            // A leaf named with cells puts those rows in doubt; named
            // without one (or below a named interior page), all of them.
            const auto it = named.find(p.Page);
            bool whole = it != named.end() && it->second.empty();
            for (const auto& [prefix, top] : subtrees)
                whole = whole || p.Path.compare(0, prefix.size(), prefix) == 0;
            if (whole)
                for (int64_t c = 0; c < p.Cells; ++c) places.emplace_back(at + c, p.Page);
            else if (it != named.end())
                for (const int32_t n : it->second)
                    if (const int32_t c = CellOf(n); c < p.Cells) places.emplace_back(at + c, p.Page);
            at += p.Cells;
        } else if (p.Type == "overflow" && named.count(p.Page)) {
            // "<leaf path><cell, 3 hex>+<overflow page index>"
            const size_t plus = p.Path.rfind('+');
            const size_t slash = p.Path.rfind('/', plus);
            if (plus == std::string::npos || slash == std::string::npos || p.Path.compare(0, slash + 1, leafPath) != 0)
                continue;
            const int64_t cell = std::strtoll(p.Path.substr(slash + 1, plus - slash - 1).c_str(), nullptr, 16);
            places.emplace_back(leafStart + cell, p.Page);
        }
    }
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end(),
                             [](const auto& a, const auto& b) { return a.first == b.first; }),
                 places.end());
    return places;
}

// Maps the findings' pages to their tables and rows through SQLite's page
// statistics (one more read of the database, only when it is damaged).
void MapPages(Connection& conn, CheckFindings& f, const std::map<int64_t, std::set<int32_t>>& named,
              std::map<int64_t, std::string>& owners) {
    std::map<int64_t, std::set<int32_t>> pages = named;
    std::set<std::string> tables;
    // The page statistics list a page once for every path to it: a damaged
    // b-tree whose pages are reached many times over (a page referenced
    // twice at each of a few levels) would list it without end. A sound
    // file lists each page once; past a few times the page count, the rows
    // of the named pages are not known.
    int64_t budget = 0;
    try {
        const Value count = conn.Scalar("PRAGMA page_count");
        if (const int64_t* n = std::get_if<int64_t>(&count)) budget = 4 * *n + 1000;
    } catch (const std::exception&) {
    }
    auto spend = [&] {
        if (--budget >= 0) return true;
        f.RowsKnown = false;
        return false;
    };
    // The statistics list each b-tree's pages together, one b-tree after
    // another: the rows of a b-tree that holds a named page are kept from
    // this one read for the mapping of its rows below (a name listed again
    // apart from its first run is read again there).
    std::map<std::string, std::vector<PageRow>> trees;
    std::set<std::string> readAgain;
    try {
        // Pages SQLite cannot parse at all are named too: a check that
        // stops at one names nothing itself.
        Statement q = conn.Prepare("select name, pageno, pagetype, path, ncell from dbstat");
        std::string current;
        std::vector<PageRow> rows;
        std::set<std::string> seen;
        const auto endRun = [&] {
            if (tables.count(current) && !trees.count(current) && !readAgain.count(current))
                trees.emplace(current, std::move(rows));
            rows.clear();
        };
        while (spend() && q.Step()) {
            std::string name = q.Text(0);
            if (seen.empty() || name != current) {
                if (!seen.empty()) endRun();
                if (!seen.insert(name).second) readAgain.insert(name);
                current = std::move(name);
            }
            const int64_t page = q.Int64(1);
            std::string type = q.Text(2);
            if (type == "corrupted") pages[page];
            if (pages.count(page)) {
                tables.insert(current);
                owners[page] = current;
            }
            rows.push_back({q.Text(3), page, std::move(type), q.Int64(4)});
        }
        if (!seen.empty()) endRun();
    } catch (const std::exception&) {
        f.RowsKnown = false;
    }
    for (const std::string& name : readAgain) trees.erase(name);
    for (const auto& [page, cells] : pages) f.Pages.push_back(page);
    f.Tables.assign(tables.begin(), tables.end());
    if (!f.RowsKnown) return;
    for (const std::string& table : tables) {
        try {
            // Only rowid tables hold rows by rowid; their scan order is
            // their b-tree's, as the page statistics walk it.
            Statement kind = conn.Prepare("select type from sqlite_master where name = ?");
            kind.Bind(1, table);
            if (!kind.Step() || kind.Text(0) != "table") {
                trees.erase(table);
                continue;
            }
            std::vector<PageRow> tree;
            if (const auto kept = trees.find(table); kept != trees.end()) {
                // Counted as the read of the b-tree's statistics it spares
                // (a step for each row and the last one that finds none).
                bool whole = true;
                for (PageRow& row : kept->second) {
                    if (!(whole = spend())) break;
                    tree.push_back(std::move(row));
                }
                if (whole) spend();
                trees.erase(kept);
            } else {
                Statement q = conn.Prepare("select path, pageno, pagetype, ncell from dbstat where name = ?");
                q.Bind(1, table);
                while (spend() && q.Step()) tree.push_back({q.Text(0), q.Int64(1), q.Text(2), q.Int64(3)});
            }
            if (!f.RowsKnown) return;
            const std::vector<std::pair<int64_t, int64_t>> places = RowPlacesOnPages(tree, pages);
            if (places.empty()) continue;
            RowsOnDamagedPages rows;
            rows.Table = table;
            Statement scan = conn.Prepare("select rowid from " + QuoteIdent(table) + " not indexed");
            size_t next = 0;
            try {
                for (int64_t place = 0; next < places.size() && scan.Step(); ++place)
                    if (places[next].first == place) rows.RowidPage.emplace_back(scan.Int64(0), places[next++].second);
            } catch (const std::exception&) {
                // The scan stops at a page it cannot read: rows past it
                // were not read by anybody.
            }
            if (next < places.size()) f.RowsKnown = false;
            if (!rows.RowidPage.empty()) f.Rows.push_back(std::move(rows));
        } catch (const std::exception&) {
            f.RowsKnown = false;
        }
    }
}


// The index a line of the full check's comparison names ("row 2 missing from
// index IX", "wrong # of entries in index IX", "non-unique entry in UNIQUE
// index IX"), with the row's place in its table's scan (1 for the first row;
// -1 when the line names no row). "" when the line is no such line.
std::string IndexOfLine(const std::string& line, int64_t& row) {
    row = -1;
    static const char* const kIndexLines[] = {" missing from index ", "wrong # of entries in index ",
                                              "non-unique entry in UNIQUE index "};
    for (const char* marker : kIndexLines) {
        const size_t at = line.find(marker);
        if (at == std::string::npos) continue;
        std::string name = line.substr(at + std::string(marker).size());
        while (!name.empty() && (name.back() == ' ' || name.back() == '\r')) name.pop_back();
        if (line.rfind("row ", 0) == 0 && at > 4) {
            size_t n = 4;
            row = NumberAt(line, n);
            if (n != at) row = -1;
        }
        return name;
    }
    return "";
}

// The rowids at the given places (1 for the first row) of table's scan, in
// place order; false when the scan stops before the last place.
bool RowidsAtPlaces(Connection& conn, const std::string& table, const std::set<int64_t>& places,
                    std::vector<int64_t>& rowids) {
    try {
        Statement scan = conn.Prepare("select rowid from " + QuoteIdent(table) + " not indexed");
        auto next = places.begin();
        for (int64_t place = 1; next != places.end() && scan.Step(); ++place)
            if (*next == place) {
                rowids.push_back(scan.Int64(0));
                ++next;
            }
        return next == places.end();
    } catch (const std::exception&) {
        return false;
    }
}

// The free-list trunk page that holds the page number a line of the check
// names in the free list ("Main freelist: invalid page number 2147483632",
// "Main freelist: 2nd reference to page 25"): as a leaf entry or as the
// pointer to the next trunk. SQLite's line names only the number, not the
// page it read it from. 0 when it is not found, or the file as it lies on
// disk is not the state the connection reads (a write-ahead log).
int64_t FreeListTrunkHolding(Connection& conn, int64_t number) {
    try {
        const Value mode = conn.Scalar("PRAGMA journal_mode");
        if (const std::string* m = std::get_if<std::string>(&mode); !m || *m == "wal") return 0;
        const Value sizeValue = conn.Scalar("PRAGMA page_size");
        const Value countValue = conn.Scalar("PRAGMA page_count");
        const int64_t* size = std::get_if<int64_t>(&sizeValue);
        const int64_t* count = std::get_if<int64_t>(&countValue);
        if (!size || !count || *size < 512 || *size > 65536 || *count < 1) return 0;
        sqlite3_file* file = nullptr;
        if (sqlite3_file_control(conn.Handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
            !file->pMethods)
            return 0;
        std::vector<uint8_t> page(static_cast<size_t>(*size));
        auto read = [&](int64_t n) {
            return file->pMethods->xRead(file, page.data(), static_cast<int>(page.size()), (n - 1) * *size) ==
                   SQLITE_OK;
        };
        auto get32 = [&](size_t at) {
            return (int64_t(page[at]) << 24) | (int64_t(page[at + 1]) << 16) | (int64_t(page[at + 2]) << 8) |
                   int64_t(page[at + 3]);
        };
        if (!read(1)) return 0;
        const int64_t usable = *size - page[20];
        if (usable < 480) return 0;
        std::set<int64_t> seen;
        for (int64_t trunk = get32(32); trunk >= 1 && trunk <= *count && seen.insert(trunk).second;) {
            if (!read(trunk)) return 0;
            const int64_t next = get32(0);
            const int64_t leaves = std::min<int64_t>(get32(4), usable / 4 - 2);
            if (next == number) return trunk;
            for (int64_t i = 0; i < leaves; ++i)
                if (get32(8 + static_cast<size_t>(i) * 4) == number) return trunk;
            trunk = next;
        }
    } catch (const std::exception&) {
    }
    return 0;
}

// Whether a line of the check tells a page SQLite's read of the file failed
// on ("Page 21: unable to get the page. error code=8458"): an I/O error code
// (SQLITE_IOERR_READ, or the unix VFS's SQLITE_IOERR_CORRUPTFS for EIO,
// ENXIO, ERANGE), not damage of the bytes.
bool IsReadFailureLine(const std::string& line) {
    static const std::string kCode = "error code=";
    const size_t at = line.find(kCode);
    if (at == std::string::npos) return false;
    size_t n = at + kCode.size();
    const int64_t code = NumberAt(line, n);
    return code >= 0 && (code & 0xFF) == SQLITE_IOERR;
}

// What the system said of the failed read of conn's main file
// ("input/output error"; that when it kept nothing).
std::string ReadFailureCause(Connection& conn) {
    int err = 0;
    if (sqlite3_file_control(conn.Handle(), "main", SQLITE_FCNTL_LAST_ERRNO, &err) != SQLITE_OK || err == 0)
        err = EIO;
    std::string cause = std::strerror(err);
    if (!cause.empty()) cause[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(cause[0])));
    return cause;
}

// The page number a free-list line of the check names as read from a trunk
// page (-1 when the line names none, or names the trunk page itself).
int64_t FreeListNumberOfLine(const std::string& line) {
    static const char* const kFreeListLines[] = {"Main freelist: invalid page number ",
                                                 "Main freelist: 2nd reference to page "};
    for (const char* marker : kFreeListLines) {
        const std::string m(marker);
        if (line.rfind(m, 0) != 0) continue;
        size_t at = m.size();
        return NumberAt(line, at);
    }
    return -1;
}

}  // namespace

bool IsUnusedPageLine(const std::string& line) {
    if (line.find("is never used") != std::string::npos || line.find(": never used") != std::string::npos)
        return true;
    // The free list's length against its trunk pages' counts.
    return line.rfind("Main freelist: ", 0) == 0 && line.find("size is ") != std::string::npos &&
           line.find(" but should be ") != std::string::npos;
}

std::vector<std::pair<int64_t, int32_t>> PagesNamedInCheckLine(const std::string& line) {
    std::vector<std::pair<int64_t, int32_t>> named;
    for (size_t at = 0; (at = line.find("age ", at)) != std::string::npos;) {
        const bool word = at >= 1 && (line[at - 1] == 'p' || line[at - 1] == 'P') &&
                          (at == 1 || !std::isalnum(static_cast<unsigned char>(line[at - 2])));
        at += 4;
        if (!word) continue;
        const int64_t page = NumberAt(line, at);
        if (page <= 0) continue;
        int32_t cell = -1;
        static const std::string kCell = " cell ";
        if (line.compare(at, kCell.size(), kCell) == 0) {
            size_t c = at + kCell.size();
            const int64_t n = NumberAt(line, c);
            if (n >= 0 && n < INT32_MAX) cell = static_cast<int32_t>(n);
        }
        named.emplace_back(page, cell);
    }
    return named;
}

namespace {

// Whether the index holds entries its table's scan lacks: its count read
// through the index above the table's own. A line that says an index has
// the wrong number of entries names no row: fewer entries are the index's
// loss, more are rows the table lost. Unknown (an error) counts as more.
bool IndexHoldsMoreThanTable(Connection& conn, const std::string& table, const std::string& index) {
    try {
        Statement viaIndex = conn.Prepare("select count(*) from " + QuoteIdent(table) + " indexed by " +
                                          QuoteIdent(index));
        Statement viaTable = conn.Prepare("select count(*) from " + QuoteIdent(table) + " not indexed");
        if (!viaIndex.Step() || !viaTable.Step()) return true;
        return viaIndex.Int64(0) > viaTable.Int64(0);
    } catch (const std::exception&) {
        return true;
    }
}

// Which lines touch rows: the lines of the full check's comparison of a
// table with its index, and the lines that name only indexes' pages or only
// pages nothing uses. A row that does not give its index's entry is in doubt
// unless the index's own pages are damaged (its entry is then the one lost).
void JudgeLines(Connection& conn, CheckFindings& f, const std::vector<std::vector<int64_t>>& linePages,
                const std::map<int64_t, std::string>& owners) {
    std::map<std::string, std::string> tableOf;  // index -> its table
    try {
        Statement q = conn.Prepare("select name, tbl_name from sqlite_master where type = 'index'");
        while (q.Step()) tableOf[q.Text(0)] = q.Text(1);
    } catch (const std::exception&) {
    }
    std::set<std::string> damagedIndexes, indexes;
    for (const auto& [page, owner] : owners)
        if (tableOf.count(owner)) damagedIndexes.insert(owner);
    // table -> index -> places of rows in question
    std::map<std::string, std::map<std::string, std::set<int64_t>>> inQuestion;
    bool onlyIndexes = f.Stopped.empty() && f.RowsKnown && f.Rows.empty();
    bool onlyUnused = f.Stopped.empty();
    for (size_t i = 0; i < f.Problems.size(); ++i) {
        const std::string& line = f.Problems[i];
        const bool unused = IsUnusedPageLine(line);
        onlyUnused = onlyUnused && unused;
        int64_t row = -1;
        const std::string index = IndexOfLine(line, row);
        if (!index.empty()) {
            indexes.insert(index);
            const auto t = tableOf.find(index);
            if (row > 0 && t != tableOf.end() && !damagedIndexes.count(index)) {
                inQuestion[t->second][index].insert(row);
                onlyIndexes = false;
            } else if (row > 0 && t == tableOf.end()) {
                onlyIndexes = false;
            } else if (row <= 0 && !damagedIndexes.count(index) &&
                       (t == tableOf.end() || IndexHoldsMoreThanTable(conn, t->second, index))) {
                // The table lost rows its index still names.
                onlyIndexes = false;
                if (t != tableOf.end()) f.Tables.push_back(t->second);
            }
            continue;
        }
        bool ofIndexes = !unused && i < linePages.size() && !linePages[i].empty();
        if (ofIndexes)
            for (const int64_t page : linePages[i]) {
                const auto o = owners.find(page);
                ofIndexes = ofIndexes && o != owners.end() && tableOf.count(o->second);
            }
        onlyIndexes = onlyIndexes && ofIndexes;
    }
    for (const std::string& index : damagedIndexes) indexes.insert(index);
    f.Indexes.assign(indexes.begin(), indexes.end());
    std::set<std::string> tables(f.Tables.begin(), f.Tables.end());
    for (const auto& [table, byIndex] : inQuestion) {
        tables.insert(table);
        for (const auto& [index, places] : byIndex) {
            RowsOnDamagedPages rows;
            rows.Table = table;
            rows.Index = index;
            std::vector<int64_t> rowids;
            if (!RowidsAtPlaces(conn, table, places, rowids)) f.RowsKnown = false;
            for (const int64_t rowid : rowids) rows.RowidPage.emplace_back(rowid, 0);
            if (!rows.RowidPage.empty()) f.Rows.push_back(std::move(rows));
        }
    }
    f.Tables.assign(tables.begin(), tables.end());
    f.OnlyIndexes = onlyIndexes && f.Rows.empty() && f.RowsKnown && !indexes.empty();
    f.OnlyUnusedPages = onlyUnused && !f.Problems.empty();
}

}  // namespace

CheckFindings CheckDatabase(Connection& conn, CheckDepth depth) {
    CheckFindings f;
    std::map<int64_t, std::set<int32_t>> named;  // page -> cells named (empty: the whole page)
    std::set<int64_t> wholePages;
    // Per line: the pages it names.
    std::vector<std::vector<int64_t>> linePages;
    try {
        Statement check =
            conn.Prepare(depth == CheckDepth::Integrity ? "PRAGMA integrity_check" : "PRAGMA quick_check");
        while (check.Step()) {
            const std::string text = check.Text(0);
            for (size_t at = 0, end; at < text.size(); at = end + 1) {
                end = std::min(text.find('\n', at), text.size());
                const std::string line = text.substr(at, end - at);
                if (line == "ok" || line.empty() || line.rfind("***", 0) == 0) continue;
                f.Problems.push_back(line);
                linePages.emplace_back();
                if (IsReadFailureLine(line)) {
                    f.ReadFailures = true;
                    f.Problems.back() += " (the page could not be read: " + ReadFailureCause(conn) + ")";
                }
                // A number in the free list that is no free page: the trunk
                // page that holds it is the damaged one.
                if (const int64_t number = FreeListNumberOfLine(line); number >= 0)
                    if (const int64_t trunk = FreeListTrunkHolding(conn, number); trunk > 0) {
                        f.Problems.back() += " (held by the free-list trunk page " + std::to_string(trunk) + ")";
                        linePages.back().push_back(trunk);
                        wholePages.insert(trunk);
                    }
                // "Rowid K out of order" on a cell: the check compares the
                // cell's key with the least key to its right, so on an
                // interior page the subtree right of the cell is the one in
                // question, not the cell's own child.
                const bool order = line.find("out of order") != std::string::npos;
                for (const auto& [page, cell] : PagesNamedInCheckLine(line)) {
                    linePages.back().push_back(page);
                    if (cell < 0) wholePages.insert(page);
                    else named[page].insert(order ? OrderCell(cell) : cell);
                }
            }
        }
    } catch (const std::exception& e) {
        f.Stopped = e.what();
    }
    // The full check stops where its comparison of an index with its table
    // meets a page it cannot read (a damaged index page): the quick check
    // reads every page without comparing and goes to its end, naming them.
    if (depth == CheckDepth::Integrity && !f.Stopped.empty()) {
        CheckFindings quick = CheckDatabase(conn, CheckDepth::Quick);
        if (quick.Stopped.empty()) return quick;
    }
    if (!f.Damaged()) return f;
    // A page named without a cell is in doubt whole.
    for (const int64_t page : wholePages) named[page].clear();
    // Numbers past the file's end are pointers, not pages.
    try {
        const Value count = conn.Scalar("PRAGMA page_count");
        if (const int64_t* n = std::get_if<int64_t>(&count))
            for (auto it = named.begin(); it != named.end();) it = it->first > *n ? named.erase(it) : std::next(it);
    } catch (const std::exception&) {
    }
    std::map<int64_t, std::string> owners;
    MapPages(conn, f, named, owners);
    JudgeLines(conn, f, linePages, owners);
    return f;
}

std::string CheckFindings::PagesText() const {
    std::string text;
    for (size_t i = 0; i < Pages.size();) {
        size_t j = i;
        while (j + 1 < Pages.size() && Pages[j + 1] == Pages[j] + 1) ++j;
        text += (text.empty() ? "" : ", ") + std::to_string(Pages[i]);
        if (j > i) text += (j == i + 1 ? ", " : " to ") + std::to_string(Pages[j]);
        i = j + 1;
    }
    return text;
}

std::string CheckFindings::Text(const std::string& path) const {
    if (!Damaged()) return "";
    // Pages the file could not be read at are told as such, not as damage.
    std::string text = "SQLite's check of " + path + (ReadFailures ? " could not read the file" : " names damage");
    if (!Pages.empty()) text += " on page(s) " + PagesText();
    if (!Tables.empty()) {
        std::string names;
        for (const std::string& t : Tables) names += (names.empty() ? "" : ", ") + t;
        text += " (" + names + ")";
    }
    return text + ": " + LinesText();
}

std::string CheckFindings::LinesText() const {
    std::string lines;
    for (size_t i = 0; i < Problems.size() && i < kLinesQuoted; ++i) lines += (lines.empty() ? "" : "; ") + Problems[i];
    if (Problems.size() > kLinesQuoted)
        lines += "; and " + std::to_string(Problems.size() - kLinesQuoted) + " more line(s)";
    // The check ends its list at its own limit: the pages named are then not
    // all the damage there is.
    if (Problems.size() >= kCheckFindingsLimit)
        lines += "; SQLite's check stops at its first " + std::to_string(kCheckFindingsLimit) +
                 " findings: more pages may be damaged than are named";
    if (!Stopped.empty()) lines += std::string(lines.empty() ? "" : "; ") + "the check stops: " + Stopped;
    return lines;
}

}  // namespace vt::db
