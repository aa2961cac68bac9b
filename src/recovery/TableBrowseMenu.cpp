/*
 * Builds the popup menu of a recovery table's grid as plain data, filters it for summary mode,
 * updates captions and enabled states at popup time, and sends the chosen action to the command
 * functions. BuildTableMenu is called once, and the grid then passes the same vector to
 * TableMenuPopup each time the menu opens and to ShownTableMenu to choose what it shows.
 * RunTableMenuItem never touches the menu; it returns a TableMenuOutcome telling the grid to
 * reload, select all, recaption its owner or show analysis lines.
 */
#include "recovery/TableBrowseMenu.h"

#include "recovery/Mytables.h"
#include "platform/UiHost.h"
#include "recovery/TableBrowseCommands.h"
#include "recovery/TableBrowseForms.h"

namespace vt {

std::vector<TableMenuItem> BuildTableMenu() {
    using A = TableMenuAction;
    // An item built here is visible and enabled. A separator has an empty caption and the None
    // action.
    auto item = [](std::string caption, A action, bool summary) {
        TableMenuItem i;
        i.Caption = std::move(caption);
        i.Action = action;
        i.InSummary = summary;
        return i;
    };
    auto sep = [](bool summary) {
        TableMenuItem i;
        i.InSummary = summary;
        return i;
    };
    std::vector<TableMenuItem> m = {
        item("Delete All Highlighted Rows", A::DeleteHighlighted, false),
        item("Delete current row only", A::DeleteCurrent, false),
        item("Delete duplicate rows by MD5", A::DeleteDuplicates, false),
        sep(false),
        item("Select all", A::SelectAll, true),
        sep(true),
        item("Add database to templates", A::AddToTemplates, false),
        item("Rename database", A::RenameDatabase, false),
        item("Hide database", A::HideDatabase, false),
        item(std::string("Open DB in ") + kSqliteBrowserProgram, A::OpenInBrowser, false),
        sep(false),
        item("View column as...", A::ViewColumnAs, true),
        sep(true),
        item("Export to XLS", A::ExportAll, true),
        item("Export selected to XLS", A::ExportSelected, true),
        sep(false),
        item("Analyse Table", A::Analyse, false),
    };
    // Index 7 counts the separators: the three delete items, a separator, "Select all", a
    // separator and "Add database to templates" come before it. Adding an entry above it moves the
    // index.
    m[7].Visible = false;  // "Rename database" does nothing and is never shown
    return m;
}

// Summary mode keeps the 6 InSummary entries, from "Select all" to "Export selected to XLS",
// including both separators marked for summary. Otherwise the 16 visible entries remain.
std::vector<TableMenuItem> ShownTableMenu(const std::vector<TableMenuItem>& menu, bool summary) {
    std::vector<TableMenuItem> out;
    for (const auto& i : menu)
        if (i.Visible && (!summary || i.InSummary)) out.push_back(i);
    return out;
}

void TableMenuPopup(std::vector<TableMenuItem>& menu, bool summary, int64_t selected, bool hasCurrentRow,
                    bool hasWorkingTable) {
    // In summary mode nothing is updated, and the items keep whatever captions and states they
    // last had.
    if (summary) return;
    for (auto& i : menu) {
        switch (i.Action) {
        case TableMenuAction::DeleteHighlighted:
            i.Caption = DeleteHighlightedCaption(selected);
            // With one highlighted row the caption becomes "Delete single highlighted row". Items
            // of any other action keep their Enabled value.
            i.Enabled = hasWorkingTable && selected > 0;
            break;
        case TableMenuAction::DeleteCurrent:
            i.Enabled = hasWorkingTable && hasCurrentRow;
            break;
        case TableMenuAction::DeleteDuplicates:
        case TableMenuAction::Analyse:
            i.Enabled = hasWorkingTable;
            break;
        default:
            break;
        }
    }
}

TableMenuOutcome RunTableMenuItem(TsqlTable& table, TableMenuAction action, const TableMenuContext& ctx) {
    TableMenuOutcome out;
    switch (action) {
    case TableMenuAction::DeleteHighlighted:
        // Only a positive count reloads: both 0 rows deleted and the -1 failure leave the grid as
        // it is.
        out.Reload = DeleteTableRows(table, ctx.SelectedOxpks) > 0;
        break;
    case TableMenuAction::DeleteCurrent:
        // -1 means the grid had no current row, so nothing is deleted.
        if (ctx.CurrentOxpk >= 0) out.Reload = DeleteTableRows(table, {ctx.CurrentOxpk}) > 0;
        break;
    case TableMenuAction::DeleteDuplicates: {
        // Tables that are not valid are skipped here without opening the question box.
        if (!table.Valid) break;
        const DuplicateDeletion d = DeleteDuplicatesByMd5(table);
        out.Reload = d.Deleted;
        out.OwnerCaption = d.OwnerCaption;
        break;
    }
    case TableMenuAction::SelectAll:
        out.SelectAll = true;
        break;
    case TableMenuAction::AddToTemplates:
        table.AddDB1Click();
        break;
    case TableMenuAction::HideDatabase:
        // The result is not used; a failure has already been logged inside HideDatabase.
        HideDatabase(table);
        break;
    case TableMenuAction::OpenInBrowser:
        OpenDbInBrowser(table);
        break;
    case TableMenuAction::Analyse: {
        // This function-local static is shared by every table, so each analysis overwrites the
        // previous lines.
        static TAnalyseT form;  // one form, its text kept between uses
        out.AnalysisLines = AnalyseTableLines(table);
        form.Lines = out.AnalysisLines;
        Ui().ShowModal(form);
        break;
    }
    case TableMenuAction::ViewColumnAs: {
        static TcarvDataConv form;  // keeps the last choice
        // No dialog without a column of the table under the clicked cell (a
        // program-added column such as oxcmd5 has none). However the dialog
        // is closed, its selected button is applied.
        if (table.MenuColumn.empty() || !table.FindColumn(table.MenuColumn)) break;
        Ui().ShowModal(form);
        // The column was found above, so Reload is true whenever the dialog was shown.
        out.Reload = ViewColumnAs(table, table.MenuColumn, form.Choice);
        break;
    }
    // This also covers the two exports, which the grid view runs itself, so their outcome is
    // empty.
    default:  // separators, the hidden rename, and the dialog-driven items
        break;
    }
    return out;
}

}  // namespace vt
