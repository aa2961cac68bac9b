/*
 * Keeps one table's view as a lazily read list of rowids plus a small cache of value pages. Open
 * reads the table's columns and builds the select list. The first call that needs rows (RowCount,
 * RowId, Value) runs LoadKeys, which fixes the row set and its order from the filter and sort.
 * Value maps a row to a page, which PageAt serves from a least-recently-used cache of kCachedPages
 * pages or reads through ReadPage. SetFilter, SetSort and Refresh drop the pages and, when the row
 * set may differ, the keys, so the next use reads them again.
 */
#include "app/GridData.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

namespace vt {

namespace {

// Compares byte by byte after std::tolower; the cast to unsigned char keeps bytes above 127 out of
// tolower's negative range. Names of different lengths never match.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Returned by reference for any value outside the table or the row range, so Value can hand out a
// reference without a page.
const db::Value kNull{};

}  // namespace

GridData::GridData(db::Connection& conn, std::string table, std::vector<std::string> fields)
    : conn_(conn), table_(std::move(table)), fields_(std::move(fields)) {}

GridData::~GridData() = default;

void GridData::Open() {
    // Close runs first, so a second Open drops the old row set and pages before the columns are
    // read again.
    Close();
    std::vector<std::string> columns;
    {
        db::Statement st = conn_.Prepare("PRAGMA table_info(" + db::QuoteIdent(table_) + ")");
        const int nameCol = st.ColumnIndex("name");
        while (st.Step()) columns.push_back(st.Text(nameCol));
    }
    // table_info yields no rows for a missing table, so an empty column list is the sign that the
    // table is absent.
    if (columns.empty()) throw db::Error("no such table: " + table_, -1);
    // Example: view fields {"Name", "Missing", "Age"} on a table with columns name and age give
    // columnOf_ {1, -1, 2} and a select list of rowid, name, age. Column 0 is always the rowid,
    // and each name is quoted in the table's own spelling.
    columnOf_.assign(fields_.size(), -1);
    selectList_ = "rowid";
    int next = 1;
    for (std::size_t f = 0; f < fields_.size(); ++f) {
        for (const std::string& c : columns) {
            if (!SameName(c, fields_[f])) continue;
            columnOf_[f] = next++;
            selectList_ += ", " + db::QuoteIdent(c);
            break;
        }
    }
    open_ = true;
}

void GridData::Close() {
    open_ = false;
    keysLoaded_ = false;
    keys_.clear();
    // shrink_to_fit gives back the memory of a large row set; -1 marks the record count as
    // unknown.
    keys_.shrink_to_fit();
    recordCount_ = -1;
    DropPages();
}

void GridData::SetFilter(std::vector<GridFilterCriterion> criteria) {
    filter_ = std::move(criteria);
    Refresh(true);
}

void GridData::SetSort(std::vector<GridSortKey> keys) {
    sort_ = std::move(keys);
    Refresh(true);
}

void GridData::Refresh(bool rowsChanged) {
    DropPages();
    // An update can move rows in a sorted view or in and out of a filtered
    // one; in rowid order without a filter the row set stays as it is.
    if (rowsChanged || !filter_.empty() || !sort_.empty()) {
        keysLoaded_ = false;
        keys_.clear();
    }
    // Only a change of rows makes the record count unknown; a value update keeps it.
    if (rowsChanged) recordCount_ = -1;
}

void GridData::DropPages() {
    pages_.clear();
    lru_.clear();
}

std::string GridData::WhereClause() const {
    std::string w;
    for (const GridFilterCriterion& c : filter_) {
        // One placeholder per criterion, in filter order, which BindFilter fills from its first
        // index: two criteria bind at 1 and 2.
        w += w.empty() ? " where " : " and ";
        w += db::QuoteIdent(c.Field) + " = ? collate nocase";
    }
    return w;
}

void GridData::BindFilter(db::Statement& st, int first) const {
    for (const GridFilterCriterion& c : filter_) st.Bind(first++, c.Value);
}

void GridData::LoadKeys() {
    // Marked loaded before the open check, so a closed view keeps an empty row set instead of
    // retrying on each call.
    keysLoaded_ = true;
    keys_.clear();
    if (!open_) return;
    ++rowSetReads_;
    std::string sql = "select rowid from " + db::QuoteIdent(table_) + WhereClause();
    // Set together with keys_, because RowOf and ReadPage rely on keys_ being ascending whenever
    // this is true.
    rowidOrder_ = sort_.empty();
    if (sort_.empty()) {
        sql += " order by rowid";
    } else {
        std::string order;
        for (const GridSortKey& k : sort_) {
            order += order.empty() ? " order by " : ", ";
            order += db::QuoteIdent(k.Field) + " collate nocase" + (k.Descending ? " desc" : "");
        }
        // The trailing rowid breaks ties, so rows with equal sort values keep a fixed order
        // between reads.
        sql += order + ", rowid";
    }
    db::Statement st = conn_.Prepare(sql);
    BindFilter(st, 1);
    while (st.Step()) keys_.push_back(st.Int64(0));
    // Without a filter the keys are every row of the table, so their count is also the record
    // count.
    if (filter_.empty()) recordCount_ = static_cast<int64_t>(keys_.size());
}

int64_t GridData::RowCount() {
    if (!open_) return 0;
    if (!keysLoaded_) LoadKeys();
    return static_cast<int64_t>(keys_.size());
}

int64_t GridData::RecordCount() {
    if (!open_) return 0;
    if (recordCount_ < 0) {
        if (filter_.empty()) {
            // Loading the keys sets recordCount_ as a side effect.
            RowCount();
        } else {
            // With a filter, keys_ holds only the shown rows, so the whole table is counted
            // separately; a result that is not an integer counts as 0.
            db::Value v = conn_.Scalar("select count(*) from " + db::QuoteIdent(table_));
            recordCount_ = std::holds_alternative<int64_t>(v) ? std::get<int64_t>(v) : 0;
        }
    }
    return recordCount_;
}

bool GridData::HasRows() {
    if (!open_) return false;
    // Once the row set is known it answers; otherwise a "limit 1" query avoids reading every
    // rowid.
    if (keysLoaded_) return !keys_.empty();
    db::Statement st = conn_.Prepare("select 1 from " + db::QuoteIdent(table_) + WhereClause() + " limit 1");
    BindFilter(st, 1);
    return st.Step();
}

int64_t GridData::RowId(int64_t row) {
    // RowCount loads the row set if needed; when closed it is 0, so every row gives -1.
    if (row < 0 || row >= RowCount()) return -1;
    return keys_[static_cast<std::size_t>(row)];
}

int64_t GridData::RowOf(int64_t rowid) {
    // RowCount comes first because it loads keys_ and sets rowidOrder_. Ascending keys allow a
    // binary search; a sorted view falls back to a linear scan.
    const int64_t n = RowCount();
    if (rowidOrder_) {
        auto it = std::lower_bound(keys_.begin(), keys_.end(), rowid);
        return (it != keys_.end() && *it == rowid) ? it - keys_.begin() : -1;
    }
    for (int64_t i = 0; i < n; ++i)
        if (keys_[static_cast<std::size_t>(i)] == rowid) return i;
    return -1;
}

int GridData::FieldIndex(std::string_view field) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (SameName(fields_[i], field)) return static_cast<int>(i);
    return -1;
}

bool GridData::HasField(int field) const {
    return open_ && field >= 0 && static_cast<std::size_t>(field) < columnOf_.size() &&
           columnOf_[static_cast<std::size_t>(field)] >= 0;
}

const db::Value& GridData::Value(int64_t row, int field) {
    // Example: row 600 lies on page 2 (600 / 256) at index 88 (600 % 256).
    if (!HasField(field) || row < 0 || row >= RowCount()) return kNull;
    const Page& p = PageAt(row / kPageRows);
    const auto r = static_cast<std::size_t>(row % kPageRows);
    if (r >= p.Rows.size()) return kNull;
    return p.Rows[r][static_cast<std::size_t>(columnOf_[static_cast<std::size_t>(field)])];
}

const GridData::Page& GridData::PageAt(int64_t page) {
    auto it = pages_.find(page);
    if (it != pages_.end()) {
        // A hit moves the page to the front of lru_ by splice, which keeps the iterator stored in
        // pages_ valid.
        lru_.splice(lru_.begin(), lru_, it->second.second);
        return it->second.first;
    }
    Page p = ReadPage(page);
    // The least recently used pages, at the back of lru_, are evicted until there is room for one
    // more.
    while (pages_.size() >= kCachedPages) {
        pages_.erase(lru_.back());
        lru_.pop_back();
    }
    lru_.push_front(page);
    auto [ins, ok] = pages_.emplace(page, std::make_pair(std::move(p), lru_.begin()));
    return ins->second.first;
}

GridData::Page GridData::ReadPage(int64_t page) {
    ++pagesRead_;
    Page p;
    const int64_t first = page * kPageRows;
    // The last page is short: with 300 keys, page 1 covers rows 256 to 299, which is 44 rows.
    const int64_t last = std::min<int64_t>(first + kPageRows, static_cast<int64_t>(keys_.size()));
    if (first >= last) return p;
    // width counts the present fields plus the rowid at index 0, matching selectList_.
    const std::size_t width = static_cast<std::size_t>(std::count_if(columnOf_.begin(), columnOf_.end(),
                                                                     [](int c) { return c >= 0; })) + 1;
    p.Rows.assign(static_cast<std::size_t>(last - first), std::vector<db::Value>(width));
    auto fill = [&](db::Statement& st, std::vector<db::Value>& row) {
        for (std::size_t c = 0; c < width; ++c) row[c] = st.Get(static_cast<int>(c));
    };
    if (rowidOrder_) {
        // The page's rows follow the row before it in rowid order.
        const std::string where = WhereClause();
        std::string sql = "select " + selectList_ + " from " + db::QuoteIdent(table_) +
                          (where.empty() ? " where rowid > ?" : where + " and rowid > ?") +
                          " order by rowid limit ?";
        db::Statement& st = conn_.Cached(sql);
        BindFilter(st, 1);
        const int after = static_cast<int>(filter_.size()) + 1;
        // The first page starts below every rowid; later pages start after the rowid that ends the
        // page before. These parameters follow the filter's: with two criteria the rowid binds at
        // 3 and the limit at 4.
        st.Bind(after, first == 0 ? std::numeric_limits<int64_t>::min() : keys_[static_cast<std::size_t>(first - 1)]);
        st.Bind(after + 1, last - first);
        std::size_t r = 0;
        while (r < p.Rows.size() && st.Step()) {
            // A row that appeared since the row set was read is not shown.
            const int64_t rowid = st.Int64(0);
            while (r < p.Rows.size() && keys_[static_cast<std::size_t>(first) + r] < rowid) ++r;
            if (r < p.Rows.size() && keys_[static_cast<std::size_t>(first) + r] == rowid) fill(st, p.Rows[r++]);
        }
        // Resetting releases the cached statement for the next page read.
        st.Reset();
    } else {
        db::Statement& st = conn_.Cached("select " + selectList_ + " from " + db::QuoteIdent(table_) +
                                         " where rowid = ?");
        for (std::size_t r = 0; r < p.Rows.size(); ++r) {
            // The statement is reset before each bind so the cached statement can run again. The
            // filter is not applied again because keys_ already holds only the shown rows. A rowid
            // that no longer exists leaves its row at default values.
            st.Reset();
            st.Bind(1, keys_[static_cast<std::size_t>(first) + r]);
            if (st.Step()) fill(st, p.Rows[r]);
        }
        st.Reset();
    }
    return p;
}

std::string GridData::ValueText(const db::Value& v) {
    if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* d = std::get_if<double>(&v)) {
        char buf[40];
        // Tries 1 to 17 significant digits and keeps the first that reads back as the same double,
        // since 17 digits always round-trip: 0.1 stops at one digit as "0.1".
        for (int prec = 1; prec <= 17; ++prec) {
            std::snprintf(buf, sizeof buf, "%.*g", prec, *d);
            if (std::strtod(buf, nullptr) == *d) break;
        }
        return buf;
    }
    if (std::holds_alternative<db::Blob>(v)) return "(Blob)";
    // Any other alternative, Null included, shows empty.
    return "";
}

}  // namespace vt
