// The main window's grids as plain data: one view per tab with its case
// table, its columns in order (field, caption, shown or hidden, how the
// column turns values into text), its options, and at run time its data,
// focused row, selection, filter and sort. The Qt grid views in ui/ only
// show this state and forward the user's actions to the main form.
//
// Readers of the grids (reports, exports) walk TForm1::GridViews (tab order)
// and ask a view for its shown columns, row count and texts; the texts pass
// through the main form's display-text handlers exactly as on screen.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/FormControls.h"
#include "app/GridData.h"
#include "util/ParticipantColours.h"

namespace vt {

class TForm1;
struct TGridView;

enum class TSortOrder { None, Ascending, Descending };

// The canvas a custom-draw handler paints a cell with: Set false leaves the
// grid's own colours.
struct TCellCanvas {
    bool Set = false;
    TColor BrushColor = 0;
    TColor FontColor = 0;
};

struct TGridColumn {
    using TextHandler = void (TForm1::*)(TGridColumn& column, int64_t row, std::string& text);
    using DrawHandler = void (TForm1::*)(TGridView& view, TCellCanvas& canvas, int64_t row, bool& done);

    std::string Name;       // component name, e.g. "MessagesVTime"
    std::string FieldName;  // the bound field, e.g. "Time"
    std::string Caption;    // header text (the field name unless given)
    bool Visible = true;
    bool IsTime = false;     // shows stored Unix seconds as time text
    bool RawHint = false;    // hint shows the stored value
    bool IsTag = false;      // tag check box
    bool IsPicture = false;  // read-only picture of a blob field
    bool WordWrap = false;
    bool WholeText = false;  // as wide as its longest text, the last such stretching to the grid's edge
    bool Filtering = true;   // the column may be filtered on
    std::string ColourField; // participant cell painted in this field's colour
    TSortOrder SortOrder = TSortOrder::None;
    int SortIndex = -1;      // priority among the sorted columns

    TextHandler OnGetDataText = nullptr;
    TextHandler OnGetDisplayText = nullptr;
    TextHandler OnGetCellHint = nullptr;
    DrawHandler OnCustomDrawCell = nullptr;

    TGridView* View = nullptr;
    int Field = -1;  // index into the view's data fields
};

struct TGridView {
    std::string Name;      // "MessagesV"
    std::string GridName;  // "MessagesG"
    std::string DataSet;   // "MessagesT"; empty for a view bound to no data
    std::string Table;     // case table; empty for a view bound to no data
    TTabSheet* Tab = nullptr;
    std::vector<TGridColumn> Columns;

    // Options.
    bool MultiSelect = false;     // several rows may be selected
    bool CellSelect = false;      // several cells may be selected
    bool FilterBoxAlways = false; // the filter box is always shown
    bool EvenRowsStyled = true;   // even rows (else odd rows) in the money-green style
    bool CaseInsensitive = true;  // filtering and comparisons ignore case

    // Run time.
    TForm1* Form = nullptr;
    std::unique_ptr<GridData> Data;  // null for a view bound to no data
    bool Connected = false;
    int64_t FocusedRow = -1;
    // Selected rows as ranges of shown rows [first, last], in selection order.
    std::vector<std::pair<int64_t, int64_t>> Selection;
    // Bumped whenever rows, values, filter or sort changed (not on focus moves);
    // RowsVersion only when the shown rows or their order may have changed.
    int64_t Version = 0;
    int64_t RowsVersion = 0;

    // ---- reading the grid ----
    int64_t RowCount() const { return Connected && Data ? Data->RowCount() : 0; }
    // The data set's record count (the table's rows, whatever the filter).
    int64_t RecordCount() const { return Connected && Data ? Data->RecordCount() : 0; }
    std::vector<const TGridColumn*> VisibleColumns() const;
    TGridColumn* Column(std::string_view name);  // by component name
    TGridColumn* ColumnForField(std::string_view field);
    // The stored value of a field of a shown row (Null when absent).
    const db::Value& Value(int64_t row, std::string_view field) const;
    const db::Value& Value(int64_t row, const TGridColumn& column) const;
    // The cell's data text: the stored value as text, through the column's
    // data-text handler.
    std::string DataText(int64_t row, TGridColumn& column);
    // The text the cell shows: the data text through the display-text handler.
    std::string DisplayText(int64_t row, TGridColumn& column);
    // The cell's hint; empty when the column gives none.
    std::string Hint(int64_t row, TGridColumn& column);
    // The cell's colours from the custom-draw handler.
    TCellCanvas Paint(int64_t row, TGridColumn& column);
    // The row's tag as the check box shows it: 1 checked, 0 unchecked, -1 greyed.
    int TagState(int64_t row) const;

    // ---- changing what the grid shows ----
    void Connect();     // opens the data (throws when the table cannot be read)
    void Disconnect();  // the view shows nothing
    // Reads the table again (see GridData::Refresh) and keeps the focused row.
    void Refresh(bool rowsChanged = false);
    // The filter and the sort; both keep the focused record when it stays shown.
    void SetFilter(std::vector<GridFilterCriterion> criteria);
    const std::vector<GridFilterCriterion>& Filter() const;
    std::string FilterText() const;  // the filter box: "Convo_ID = 5"
    // Sorts by one column (add: keeps the other sorted columns).
    void SortBy(TGridColumn& column, TSortOrder order, bool add = false);
    void SetFocusedRow(int64_t row);
    // Shown rows of the selection, each once, in selection order.
    std::vector<int64_t> SelectedRows() const;
    int64_t SelectedRowCount() const;

private:
    void ApplySort();
};

// A picture control bound to the blob field Image of a view's focused row.
struct TDBImage {
    bool Visible = true;
    TGridView* Source = nullptr;
};

// The order clause of a view's sort for a report's statement: the sorted
// columns in the view's column order (hidden ones too), each as a blank, the
// bound field name and " ASC" or " DESC", separated by ", ", after
// " order by "; the empty text when no column is sorted.
std::string GridOrderByClause(const TGridView& view);

// One row of the grid description table: what every grid shows, without
// the handlers (for readers that have no main form).
struct GridColumnDescription {
    std::string Name, FieldName, Caption;
    bool Visible = true, IsTime = false, RawHint = false, IsTag = false, IsPicture = false, WholeText = false;
    std::string ColourField;
    std::string Handlers;  // "time", "blocked", "linebreaks", "participants", "" ...
};
struct GridDescription {
    std::string View, Grid, DataSet, Table, TabName, TabCaption;
    std::vector<GridColumnDescription> Columns;
};
// The eleven grids in tab order (Accounts ... Compound report, Log).
const std::vector<GridDescription>& GridDescriptions();

}  // namespace vt
