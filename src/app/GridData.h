// The rows of one case table as a grid shows them, without widgets: the
// view's filter and sort select and order the rows, and the values are read
// on demand, one page of rows at a time, so a table of millions of rows costs
// its row keys and a few pages of values, never the whole table.
//
// The row set is the list of rowids in the view's order, read once when the
// data is first asked for (that read is also the row count). A page of rows
// in rowid order is read as "rowid > ? ... order by rowid limit N"; in any
// other order each row is read by its rowid. Every value goes into SQL as a
// bound parameter and every name through db::QuoteIdent.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/db.h"

namespace vt {

// One criterion of a view's filter: the field equals the value, compared
// without regard to case.
struct GridFilterCriterion {
    std::string Field;
    db::Value Value;
    std::string DisplayText;  // how the filter box names the value
};

// One sorted field, in priority order.
struct GridSortKey {
    std::string Field;
    bool Descending = false;
};

class GridData {
public:
    static constexpr int64_t kPageRows = 256;
    static constexpr std::size_t kCachedPages = 64;

    // fields: the view's bound field names (any case); a field the table
    // lacks reads as Null.
    GridData(db::Connection& conn, std::string table, std::vector<std::string> fields);
    ~GridData();
    GridData(const GridData&) = delete;
    GridData& operator=(const GridData&) = delete;

    // Binds the data to the table (reads its columns). Nothing is counted yet.
    // Throws db::Error when the table cannot be read.
    void Open();
    // Unbinds: no statement stays prepared, nothing is read until Open.
    void Close();
    bool IsOpen() const { return open_; }
    const std::string& Table() const { return table_; }

    // The view's filter and sort; the row set is read again at the next use.
    void SetFilter(std::vector<GridFilterCriterion> criteria);
    const std::vector<GridFilterCriterion>& Filter() const { return filter_; }
    void SetSort(std::vector<GridSortKey> keys);
    const std::vector<GridSortKey>& Sort() const { return sort_; }

    // Values changed in the table: the cached pages go. With rowsChanged (or
    // a filter or sort that may depend on the changed values) the row set and
    // the record count are read again too.
    void Refresh(bool rowsChanged = false);

    // Rows the view shows (after its filter); 0 when closed.
    int64_t RowCount();
    // Rows of the table, whatever the view's filter (the data set's count).
    int64_t RecordCount();
    // Whether the view shows at least one row, without reading the row set.
    bool HasRows();

    // The rowid of a shown row; -1 outside 0..RowCount-1.
    int64_t RowId(int64_t row);
    // The shown row of a rowid; -1 when the view does not show it.
    int64_t RowOf(int64_t rowid);

    // Index of a field among the view's fields (ASCII case-insensitive); -1.
    int FieldIndex(std::string_view field) const;
    // Whether the table has that view field.
    bool HasField(int field) const;
    const std::vector<std::string>& Fields() const { return fields_; }
    // The stored value of a field of a shown row (Null outside the table).
    const db::Value& Value(int64_t row, int field);

    // A value as the grid turns it into text: integers in decimal, reals in
    // their shortest exact form, text as it is, Null empty, a blob "(Blob)".
    static std::string ValueText(const db::Value& v);

    // How many pages were read from the database (for tests of the paging).
    int64_t PagesRead() const { return pagesRead_; }
    // How many times the row set was read.
    int64_t RowSetReads() const { return rowSetReads_; }

private:
    struct Page {
        std::vector<std::vector<db::Value>> Rows;
    };

    db::Connection& conn_;
    std::string table_;
    std::vector<std::string> fields_;
    std::vector<int> columnOf_;  // view field -> column in the select list, -1 when absent
    std::string selectList_;     // "rowid, "a", "b" ..." of the present fields
    std::vector<GridFilterCriterion> filter_;
    std::vector<GridSortKey> sort_;
    bool open_ = false;

    bool keysLoaded_ = false;
    std::vector<int64_t> keys_;  // rowids in view order
    bool rowidOrder_ = true;     // keys_ ascending (no sort)
    int64_t recordCount_ = -1;

    std::list<int64_t> lru_;  // page numbers, most recent first
    std::unordered_map<int64_t, std::pair<Page, std::list<int64_t>::iterator>> pages_;
    int64_t pagesRead_ = 0;
    int64_t rowSetReads_ = 0;

    std::string WhereClause() const;  // " where ..." of the filter, or ""
    void BindFilter(db::Statement& st, int first) const;
    void LoadKeys();
    const Page& PageAt(int64_t page);
    Page ReadPage(int64_t page);
    void DropPages();
};

}  // namespace vt
