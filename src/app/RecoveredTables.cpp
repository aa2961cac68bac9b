// The tables of the last "Open Skype main.DB" browsed in
// grids over their working tables, with each grid's popup commands run as
// commands of the main form.
#include <algorithm>
#include <climits>

#include "app/Unit1.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "recovery/Mydb.h"
#include "recovery/Mytables.h"

namespace vt {

// Drops any existing grids first, so a second call rebuilds the set. Tables that are not Valid or
// whose connection is closed get no grid. The count returned is what ShowRecoveredTables uses to
// decide whether anything can be shown.
std::size_t TForm1::MakeTableGrids() {
    DropTableGrids();
    if (!Recovery || !Recovery->Model) return 0;
    db::Connection* templates = nullptr;
    bool templatesAsked = false;
    for (TsqlTable* t : Recovery->Model->Tables) {
        if (!t || !t->Valid || !t->Connection || !t->Connection->IsOpen()) continue;
        // "Add database to templates" records into the examiner's store.
        if (!t->TemplateSet) {
            // The template store is asked for at most once per call, even when it returns null.
            // Every table without a TemplateSet then gets that same store.
            if (!templatesAsked) templates = TemplateStore();
            templatesAsked = true;
            t->TemplateSet = templates;
        }
        auto grid = std::make_unique<TableBrowseGrid>(*t);
        grid->OnStatus = [this](const std::string& text) {
            // A new status text also zeroes the progress bar.
            SB.Panels[0].Text = text;
            PB.Position = 0;
            Changed();
        };
        grid->OutputConflict = [this](const std::string& path) { return OutputConflict(path); };
        grid->OnProgress = [this](int64_t done, int64_t total) {
            // The bar's fields are int, so larger counts are clamped. For example, a total of
            // 5,000,000,000 shows as 2147483647.
            PB.Max = static_cast<int>(std::min<int64_t>(total, INT32_MAX));
            PB.Position = static_cast<int>(std::min<int64_t>(done, INT32_MAX));
            Changed();
            // Events are pumped so the window stays live during an export. A nonzero
            // CancelRequested makes the callback return false, which stops the grid's export.
            PumpEvents();
            return CancelRequested == 0;
        };
        TableGrids.push_back(std::move(grid));
    }
    // In the order of the source's schema, as the recovery numbered them.
    std::stable_sort(TableGrids.begin(), TableGrids.end(),
                     [](const auto& a, const auto& b) { return a->Table().TableNo < b->Table().TableNo; });
    return TableGrids.size();
}

void TForm1::DropTableGrids() {
    // The release hook runs while the grids still exist, before clear destroys them.
    if (ReleaseTableGrids) ReleaseTableGrids();
    TableGrids.clear();
}

void TForm1::ShowRecoveredTables() {
    if (!Recovery || !Recovery->Model) {
        Ui().MessageBox("No recovered tables: open a Skype main.db first", "Recovered tables", MB_OK);
        return;
    }
    // Grids are built only when there are none; an existing set is shown as it stands.
    if (TableGrids.empty() && MakeTableGrids() == 0) {
        Ui().MessageBox("The recovery of " + Recovery->DbPath + " has no tables to show", "Recovered tables", MB_OK);
        return;
    }
    if (ShowTableGrids) ShowTableGrids();
}

TableBrowseGrid::Result TForm1::RunTableGridItem(TableBrowseGrid& grid, TableMenuAction action,
                                                 const std::vector<int64_t>& selectedRows, int64_t currentRow) {
    // Only one command runs at a time; a refused command returns a default Result, which changes
    // no selection.
    if (CommandRunning()) {
        Log::Send("TForm1 table command refused while another runs: " + grid.Table().Name);
        return {};
    }
    ++commandDepth_;
    // CancelRequested is cleared so a cancel from an earlier command does not stop this one at its
    // first progress call.
    CancelRequested = 0;
    Changed();
    TableBrowseGrid::Result r;
    // Exceptions are shown here rather than passed on, so the depth below is always lowered again;
    // after an exception r stays default.
    try {
        r = grid.Run(action, selectedRows, currentRow);
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("");
    }
    --commandDepth_;
    PB.Position = 0;
    Changed();
    return r;
}

}  // namespace vt
