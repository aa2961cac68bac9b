// One recovery table browsed in a grid, without widgets: the working
// table's columns and rows (read a page at a time through GridData, so a
// table of millions of rows costs its row keys and a few pages), each cell's
// display text through the table's column conversions, the popup menu as it
// is shown, and the commands the menu, the mouse and the double click run.
// The Qt view (ui/TableBrowseView) only reflects it. Rows are handed over
// as shown-row numbers and reach the commands as their oxpk keys.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/GridData.h"
#include "recovery/TableBrowseMenu.h"
#include "reports/TableExport.h"

namespace vt {

class TsqlTable;

class TableBrowseGrid {
public:
    // The text the view shows when the table has no rows.
    static constexpr const char* kEmptyText =
        "<Table for summary use only - full functionality only on the main 'Results' tab>";

    // The table must have a working table on an open connection (Valid).
    explicit TableBrowseGrid(TsqlTable& table);
    ~TableBrowseGrid();
    TableBrowseGrid(const TableBrowseGrid&) = delete;
    TableBrowseGrid& operator=(const TableBrowseGrid&) = delete;

    TsqlTable& Table() const { return table_; }
    // The owner's caption: the table's name; after duplicates were deleted
    // "NAME (rows left)".
    const std::string& Caption() const { return caption_; }

    // Shown columns of the working table in order (the selection column
    // oxsel is hidden). Read at construction.
    const std::vector<std::string>& Columns() const { return columns_; }
    int64_t RowCount();
    // A cell as the grid shows it: the stored value's text, turned by the
    // conversion of the table's column of that name (none for the
    // program-added columns).
    std::string DisplayText(int64_t row, int column);
    const db::Value& Value(int64_t row, int column);
    // The oxpk key of a shown row; -1 outside the rows.
    int64_t Oxpk(int64_t row);
    // The shown row of a key; -1 when not shown.
    int64_t RowOf(int64_t oxpk);

    // Sorting by a column header: ascending, a second click descending.
    // Column -1 gives the table's own order back.
    void SortBy(int column);
    int SortColumn() const { return sortColumn_; }
    bool SortDescending() const { return sortDescending_; }

    // Bumped when any cell's text may have changed (repaint) and when the
    // rows changed (the view resets and drops its selection).
    int64_t Version() const { return version_; }
    int64_t RowsVersion() const { return rowsVersion_; }
    // Reads the rows again (after the working table changed elsewhere).
    void Reload();

    // A mouse press on the view. Every press forgets the remembered column;
    // a right press on a data cell (column >= 0, row >= 0) remembers that
    // column's caption and returns true: the menu is to be shown.
    bool MouseDown(bool rightButton, int64_t row, int column);
    // The menu as it pops up with this many highlighted rows.
    std::vector<TableMenuItem> PopupMenu(int64_t selectedRows, bool hasCurrentRow);

    struct Result {
        bool SelectAll = false;       // the view selects every row
        bool ClearSelection = false;  // the view drops its selection
    };
    // Runs a menu item with the view's highlighted rows and current row
    // (shown-row numbers; -1 for none).
    Result Run(TableMenuAction action, const std::vector<int64_t>& selectedRows, int64_t currentRow);

    // The double click on a cell of a row: WM_USER+401, then WM_USER+402
    // with the table's number when the row has an oxrecno.
    void CellDblClick(int64_t row);

    // "Export to XLS" / "Export selected to XLS": asks for the file ("Select
    // Filename", the table's name proposed) and writes the shown columns of
    // every row (in the grid's order) or of the given rows only. False when
    // cancelled or failed (the examiner was told).
    bool Export(const std::vector<int64_t>* selectedRows);
    // The file name proposed for an export.
    std::string ExportFileName() const;
    // What an export writes for these shown rows (null: all rows).
    ExportSpec ExportSpecFor(const std::vector<int64_t>* selectedRows);

    // The rows' reader (null when the table cannot be read); tests look at
    // its paging.
    const GridData* Data() const { return data_.get(); }

    // Status text and export progress (returning false cancels); optional.
    std::function<void(const std::string&)> OnStatus;
    ExportProgress OnProgress;
    // Why a file may not be written as an export ("" when it may): the
    // owner's check of outputs against the case and the sources.
    std::function<std::string(const std::string&)> OutputConflict;

private:
    TsqlTable& table_;
    std::string caption_;
    std::vector<std::string> columns_;
    std::unique_ptr<GridData> data_;
    int sortColumn_ = -1;
    bool sortDescending_ = false;
    int64_t version_ = 0;
    int64_t rowsVersion_ = 0;
    std::vector<TableMenuItem> menu_;

    void Status(const std::string& text) const;
    std::vector<int64_t> Keys(const std::vector<int64_t>& rows);
};

}  // namespace vt
