/*
 * Wraps one recovered table for a grid view. The constructor reads the table's column names,
 * leaves out oxsel, and opens a GridData reader over those columns. If that fails, data_ stays
 * null, and the readers answer with zero rows, a null value or key -1. Sorting, reloading and menu
 * commands bump version_ and rowsVersion_, which the view compares to decide whether to repaint or
 * reset. Menu items other than the two exports go to RunTableMenuItem with shown rows turned into
 * oxpk keys. Exports ask for a file, check it with the owner, and write it through ExportTable.
 */
#include "app/TableBrowseGrid.h"

#include <algorithm>
#include <filesystem>

#include "platform/Log.h"
#include "platform/UiHost.h"
#include "platform/WindowMessages.h"
#include "platform/db.h"
#include "recovery/Mycolumns.h"
#include "recovery/Mytables.h"
#include "recovery/TemplateCatalogue.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

// The names are compared after ASCII upper-casing, so "OxSel" matches "oxsel".
bool SameName(const std::string& a, const char* b) { return UpperAscii(a) == UpperAscii(b); }

// Whether the connection holds the case catalogue that "Hide database"
// updates. The table's own working database never does: it is the results
// set a recovery gives its tables, and holds the recovered tables only.
bool HasCatalogue(db::Connection* c, const db::Connection* own) {
    // The connection counts as a catalogue only if it has both a dbs and a tables table; a query
    // error counts as having none.
    if (!c || c == own || !c->IsOpen()) return false;
    try {
        return c->TableExists("dbs") && c->TableExists("tables");
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

TableBrowseGrid::TableBrowseGrid(TsqlTable& table) : table_(table), caption_(table.Name), menu_(BuildTableMenu()) {
    if (!table_.Connection || !table_.Connection->IsOpen()) return;
    try {
        db::Statement st = table_.Connection->Prepare("PRAGMA table_info(" + table_.QuotedName() + ")");
        const int nameCol = st.ColumnIndex("name");
        while (st.Step()) {
            const std::string name = st.Text(nameCol);
            if (!SameName(name, "oxsel")) columns_.push_back(name);
        }
        data_ = std::make_unique<GridData>(*table_.Connection, table_.Name, columns_);
        data_->Open();
    } catch (const std::exception& e) {
        // On failure data_ is null, but columns_ keeps whatever names were read before the error.
        Log::Exception("TableBrowseGrid " + table_.Name, e);
        data_.reset();
    }
}

TableBrowseGrid::~TableBrowseGrid() = default;

void TableBrowseGrid::Status(const std::string& text) const {
    if (OnStatus) OnStatus(text);
}

// A counting error reads as zero rows, so MouseDown and CellDblClick then reject every row.
int64_t TableBrowseGrid::RowCount() {
    if (!data_) return 0;
    try {
        return data_->RowCount();
    } catch (const std::exception& e) {
        Log::Exception("The rows of the recovered table cannot be counted: " + table_.Name, e);
        return 0;
    }
}

const db::Value& TableBrowseGrid::Value(int64_t row, int column) {
    static const db::Value null;
    // A static null is returned by reference for a bad column or a missing reader; the row is
    // passed on to GridData unchecked.
    if (!data_ || column < 0 || column >= static_cast<int>(columns_.size())) return null;
    return data_->Value(row, column);
}

std::string TableBrowseGrid::DisplayText(int64_t row, int column) {
    const db::Value& v = Value(row, column);
    const std::string stored = GridData::ValueText(v);
    // Only numbers and texts are turned into times; NULL stays empty and a
    // blob stays "(Blob)".
    if (std::holds_alternative<db::Null>(v) || std::holds_alternative<db::Blob>(v)) return stored;
    if (const TsqlColumn* c = table_.FindColumn(columns_[static_cast<std::size_t>(column)]))
        return c->DisplayText(stored);
    return stored;
}

int64_t TableBrowseGrid::Oxpk(int64_t row) { return data_ ? data_->RowId(row) : -1; }

int64_t TableBrowseGrid::RowOf(int64_t oxpk) { return data_ ? data_->RowOf(oxpk) : -1; }

void TableBrowseGrid::SortBy(int column) {
    if (!data_) return;
    if (column < 0 || column >= static_cast<int>(columns_.size())) {
        sortColumn_ = -1;
        sortDescending_ = false;
        data_->SetSort({});
    } else {
        // Worked through: the first click on column 2 sorts ascending (sortColumn_ was -1). A
        // second click on 2 sorts descending, a third ascending again. A click on column 3 then
        // starts it ascending.
        sortDescending_ = column == sortColumn_ && !sortDescending_;
        sortColumn_ = column;
        data_->SetSort({{columns_[static_cast<std::size_t>(column)], sortDescending_}});
    }
    // Only rowsVersion_ moves: the rows are reordered, but no cell text changed.
    ++rowsVersion_;
}

void TableBrowseGrid::Reload() {
    if (data_) data_->Refresh(true);
    // Both counters move, so the view repaints and also drops its selection.
    ++rowsVersion_;
    ++version_;
}

bool TableBrowseGrid::MouseDown(bool rightButton, int64_t row, int column) {
    // The column is cleared on every press, so a left press, or a press outside the data cells,
    // leaves no stale column for the menu.
    table_.MenuColumn.clear();
    if (!rightButton || row < 0 || row >= RowCount() || column < 0 || column >= static_cast<int>(columns_.size()))
        return false;
    table_.MenuColumn = columns_[static_cast<std::size_t>(column)];
    return true;
}

std::vector<TableMenuItem> TableBrowseGrid::PopupMenu(int64_t selectedRows, bool hasCurrentRow) {
    TableMenuPopup(menu_, table_.SummaryMode, selectedRows, hasCurrentRow, data_ != nullptr && table_.Valid);
    std::vector<TableMenuItem> shown = ShownTableMenu(menu_, table_.SummaryMode);
    for (TableMenuItem& i : shown) {
        // Without a case catalogue there is nothing to hide; an item that
        // would silently do nothing is greyed instead.
        if (i.Action == TableMenuAction::HideDatabase) i.Enabled = HasCatalogue(table_.ResultsSet, table_.Connection);
        // Export selected is greyed when no row is highlighted.
        if (i.Action == TableMenuAction::ExportSelected) i.Enabled = selectedRows > 0;
    }
    return shown;
}

std::vector<int64_t> TableBrowseGrid::Keys(const std::vector<int64_t>& rows) {
    std::vector<int64_t> keys;
    keys.reserve(rows.size());
    for (int64_t r : rows)
        if (const int64_t k = Oxpk(r); k >= 0) keys.push_back(k);
    return keys;
}

TableBrowseGrid::Result TableBrowseGrid::Run(TableMenuAction action, const std::vector<int64_t>& selectedRows,
                                             int64_t currentRow) {
    Result result;
    switch (action) {
        // Exports are handled here and never reach RunTableMenuItem; they leave the selection as
        // it is.
        case TableMenuAction::ExportAll:
            Export(nullptr);
            return result;
        case TableMenuAction::ExportSelected:
            Export(&selectedRows);
            return result;
        default:
            break;
    }
    TableMenuContext ctx;
    ctx.SelectedOxpks = Keys(selectedRows);
    ctx.CurrentOxpk = currentRow >= 0 ? Oxpk(currentRow) : -1;
    // The template import files the database in the case catalogue when it
    // is given one; the working database is none, and gets no catalogue
    // tables of its own.
    db::Connection* const results = table_.ResultsSet;
    // For the template import only, a ResultsSet that is the table's own connection is hidden. It
    // is restored both after a normal return and before an exception is rethrown.
    if (action == TableMenuAction::AddToTemplates && results == table_.Connection) table_.ResultsSet = nullptr;
    TableMenuOutcome out;
    try {
        out = RunTableMenuItem(table_, action, ctx);
    } catch (...) {
        table_.ResultsSet = results;
        throw;
    }
    table_.ResultsSet = results;
    if (!out.OwnerCaption.empty()) caption_ = out.OwnerCaption;
    result.SelectAll = out.SelectAll;
    // Changing a column's view keeps the selection and bumps only version_. A reload bumps both
    // counters and tells the view to clear its selection.
    if (action == TableMenuAction::ViewColumnAs) {
        // Only the display texts change.
        if (data_) data_->Refresh(false);
        ++version_;
    } else if (out.Reload || action == TableMenuAction::AddToTemplates) {
        // The template import may have reopened the table's database.
        Reload();
        result.ClearSelection = true;
    }
    return result;
}

void TableBrowseGrid::CellDblClick(int64_t row) {
    // The first message is sent on every double click, even when the row cannot be used.
    Ui().SendMessage(WM_SEARCHPROGRESS_401, 0, 0);
    if (!data_) return;
    const int col = data_->FieldIndex("oxrecno");
    if (col < 0 || row < 0 || row >= RowCount()) return;
    // Only an integer oxrecno sends the second message; NULL, text or a missing column send
    // nothing more.
    if (!std::holds_alternative<int64_t>(data_->Value(row, col))) return;
    // The row's table is this table: its number goes with the message.
    Ui().SendMessage(WM_SEARCHPROGRESS_402, table_.TableNo, table_.TableNo);
}

std::string TableBrowseGrid::ExportFileName() const {
    std::string name = SafeFileName(table_.Name);
    // A name that becomes empty after sanitising falls back to "table".
    if (name.empty()) name = "table";
    return name + "." + ExportExtension(ExportFormat::Xlsx);
}

ExportSpec TableBrowseGrid::ExportSpecFor(const std::vector<int64_t>* selectedRows) {
    ExportSpec spec;
    spec.Table = table_.Name;
    spec.SheetName = table_.Name;
    for (const std::string& c : columns_) spec.Columns.push_back({c, c});
    if (selectedRows) {
        std::vector<int64_t> rows = *selectedRows;
        // Duplicates are removed after sorting; for example, shown rows {7, 2, 7} become {2, 7}
        // before they are turned into keys.
        std::sort(rows.begin(), rows.end());  // in the grid's order
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        spec.OnlyRowIds = true;
        spec.RowIds = Keys(rows);
    } else if (sortColumn_ >= 0) {
        // Sorted: the rows in the order the grid shows them.
        spec.OnlyRowIds = true;
        const int64_t n = RowCount();
        spec.RowIds.reserve(static_cast<std::size_t>(n));
        for (int64_t r = 0; r < n; ++r) spec.RowIds.push_back(Oxpk(r));
    }
    return spec;
}

bool TableBrowseGrid::Export(const std::vector<int64_t>* selectedRows) {
    // Without an open connection the export stops before any dialog is shown.
    if (!table_.Connection || !table_.Connection->IsOpen()) return false;
    FileDialogRequest req;
    req.Title = "Select Filename";
    req.Filter = "*.xlsx|*.xlsx";
    req.DefaultExt = ExportExtension(ExportFormat::Xlsx);
    req.FileName = ExportFileName();
    req.InitialDir = std::filesystem::path(table_.Connection->Path()).parent_path().string();
    const std::optional<std::string> chosen = Ui().SaveFileDialog(req);
    if (!chosen || chosen->empty()) return false;
    // The file is a workbook of the newer format whatever was typed: no
    // extension gets ".xlsx", and ".xls" (the older format's) becomes ".xlsx".
    std::filesystem::path file(*chosen);
    std::string ext = file.extension().string();
    // The extension is lower-cased only for the comparison. "A.XLS" becomes "A.xlsx" and "report"
    // becomes "report.xlsx", while "data.csv" is kept as typed.
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext.empty()) file += "." + req.DefaultExt;
    else if (ext == ".xls") file.replace_extension("." + req.DefaultExt);
    const std::string path = file.string();
    // A false answer here ends the export with nothing written.
    if (!ConfirmReplaceOfChangedName(*chosen, path)) return false;
    // Without an OutputConflict check, any path is accepted.
    if (const std::string conflict = OutputConflict ? OutputConflict(path) : ""; !conflict.empty()) {
        Ui().MessageBox("The export of " + table_.Name + " must not be written to " + path + ": " + conflict, "Error",
                        MB_OK);
        return false;
    }
    const std::string what = selectedRows ? "selected rows of " + table_.Name : table_.Name;
    Status("Exporting " + what);
    try {
        // OnProgress is handed to ExportTable; a cancel surfaces as ExportCancelled and is
        // reported as a cancel, not as an error.
        const ExportResult r =
            ExportTable(*table_.Connection, ExportSpecFor(selectedRows), ExportFormat::Xlsx, path, OnProgress);
        Log::Send("Exported " + what + " to " + path + " (" + std::to_string(r.Rows) + " rows)");
        Status("Exported " + IntToStrThousands(r.Rows) + " rows to " + path);
        return true;
    } catch (const ExportCancelled&) {
        Status("Export cancelled");
        return false;
    } catch (const std::exception& e) {
        Log::Exception("The recovered table could not be exported to " + path, e);
        Status("");
        Ui().MessageBox(std::string("The export of ") + table_.Name + " failed: " + e.what(), "Error", MB_OK);
        return false;
    }
}

}  // namespace vt
