#include "app/CaseGridExport.h"

#include "app/GridViews.h"

#include <algorithm>
#include <filesystem>
#include <thread>

namespace vt {

namespace {

// The table the timeline writes; its grid is bound to nothing.
constexpr const char* kTimelineTable = "Compound";

}  // namespace

ExportSpec CaseGridExportSpec(const std::string& grid) {
    ExportSpec spec;
    for (const GridDescription& g : GridDescriptions()) {
        if (g.Grid != grid) continue;
        spec.Table = g.Table.empty() && grid == "CompoundG" ? kTimelineTable : g.Table;
        for (const GridColumnDescription& c : g.Columns)
            if (c.Visible) spec.Columns.push_back({c.FieldName, c.Caption.empty() ? c.FieldName : c.Caption});
    }
    return spec;
}

ExportSpec CaseGridExportSpec(TGridView& view) {
    ExportSpec spec = CaseGridExportSpec(view.GridName);
    if (!view.Data || !view.Connected) return spec;
    // A grid that shows every row in stored order is read straight through.
    if (GridOrderByClause(view).empty() && view.Filter().empty() && view.RowCount() == view.RecordCount())
        return spec;
    spec.OnlyRowIds = true;
    const int64_t n = view.RowCount();
    spec.RowIds.reserve(static_cast<std::size_t>(n));
    for (int64_t i = 0; i < n; ++i) spec.RowIds.push_back(view.Data->RowId(i));
    return spec;
}

GridExportSummary ExportCaseGrids(db::Connection& caseConn, const std::string& folder, ExportFormat format,
                                  const std::function<void(const std::string&)>& status,
                                  const ExportProgress& progress,
                                  const std::function<ExportSpec(const std::string& grid)>& spec) {
    GridExportCallbacks cb;
    cb.Spec = [&spec](const GridExportEntry& g) { return spec ? spec(g.Grid) : CaseGridExportSpec(g.Grid); };
    cb.Status = status;
    cb.Progress = progress;
    // A case on disk is read by the grids side by side, each through a
    // read-only connection of its own (nothing writes to the case meanwhile).
    // Rows of a transaction not yet committed are only seen through the
    // case's own connection: then every grid is read through it.
    const std::string path = caseConn.Path();
    if (!path.empty() && path != ":memory:" && !caseConn.InTransaction() && std::filesystem::is_regular_file(path)) {
        cb.OpenConnection = [path] {
            auto c = std::make_unique<db::Connection>();
            c->OpenEvidence(path);
            return c;
        };
        cb.Threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    }
    return ExportAllGrids(caseConn, folder, format, cb);
}

}  // namespace vt
