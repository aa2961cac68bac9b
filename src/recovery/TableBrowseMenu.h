// The popup menu of a recovery table's browsing grid, without widgets: the
// items in order with their captions, which are shown in summary mode, and
// the command each one runs. The grid view builds its menu from this list
// and hands the chosen item back to RunTableMenuItem.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt {

class TsqlTable;

enum class TableMenuAction {
    None,  // separator
    DeleteHighlighted,
    DeleteCurrent,
    DeleteDuplicates,
    SelectAll,
    AddToTemplates,
    RenameDatabase,
    HideDatabase,
    OpenInBrowser,
    ViewColumnAs,
    ExportAll,
    ExportSelected,
    Analyse,
};

struct TableMenuItem {
    std::string Caption;  // empty for a separator
    TableMenuAction Action = TableMenuAction::None;
    bool InSummary = false;  // also present in summary mode
    bool Visible = true;
    bool Enabled = true;
    bool Separator() const { return Action == TableMenuAction::None; }
};

// All 17 entries (separators included) in menu order, as built at
// construction: the first caption is "Delete All Highlighted Rows".
std::vector<TableMenuItem> BuildTableMenu();

// The entries a table in this mode shows: in summary mode only those marked
// InSummary; invisible entries are dropped either way.
std::vector<TableMenuItem> ShownTableMenu(const std::vector<TableMenuItem>& menu, bool summary);

// On popup (not in summary mode) the first caption names the number of
// highlighted rows; the delete-current item is enabled only with a current
// row, and the commands that need the working table only when it exists.
void TableMenuPopup(std::vector<TableMenuItem>& menu, bool summary, int64_t selected, bool hasCurrentRow,
                    bool hasWorkingTable);

// What the grid had when the item was chosen.
struct TableMenuContext {
    std::vector<int64_t> SelectedOxpks;
    int64_t CurrentOxpk = -1;  // -1: no current row
};

// What the grid must do afterwards.
struct TableMenuOutcome {
    bool Reload = false;          // rows changed: reopen the own query
    bool SelectAll = false;       // select every row of the view
    std::string OwnerCaption;     // non-empty: the new caption of the owner
    std::vector<std::string> AnalysisLines;  // "Analyse Table": the form's lines
};

// Runs an item: deletions, duplicates, templates (DoDb), hide, browser,
// "Analyse Table" (shows TAnalyseT) and "View column as..." (asks
// TcarvDataConv, then converts the column named by table.MenuColumn). The
// exports are run by the grid view itself (empty outcome here).
TableMenuOutcome RunTableMenuItem(TsqlTable& table, TableMenuAction action, const TableMenuContext& ctx);

}  // namespace vt
