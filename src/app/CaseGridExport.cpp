#include "app/CaseGridExport.h"

#include "app/GridData.h"
#include "app/GridDisplay.h"
#include "app/GridViews.h"
#include "reports/MessageParticipants.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <filesystem>
#include <thread>

namespace vt {

namespace {

// The table the timeline writes; its grid is bound to nothing.
constexpr const char* kTimelineTable = "Compound";

bool SameField(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

std::string TimeExportCaption(const std::string& caption) { return caption + " (Unix seconds)"; }

ExportSpec CaseGridExportSpec(const std::string& grid) {
    ExportSpec spec;
    std::vector<std::size_t> participants, blocked;
    std::size_t convoId = SIZE_MAX;  // the column that names a message's conversation
    for (const GridDescription& g : GridDescriptions()) {
        if (g.Grid != grid) continue;
        spec.Table = g.Table.empty() && grid == "CompoundG" ? kTimelineTable : g.Table;
        for (const GridColumnDescription& c : g.Columns) {
            if (!c.Visible) continue;
            if (c.Handlers == "participants") participants.push_back(spec.Columns.size());
            if (c.Handlers == "blocked") blocked.push_back(spec.Columns.size());
            if (SameField(c.FieldName, "convo_id")) convoId = spec.Columns.size();
            const std::string caption = c.Caption.empty() ? c.FieldName : c.Caption;
            spec.Columns.push_back({c.FieldName, c.IsTime ? TimeExportCaption(caption) : caption});
        }
    }
    // The blocked column holds what the grid shows ("Blocked", nothing for 0).
    if (!blocked.empty())
        spec.Shown = [blocked](db::Connection&) -> ExportRowShape {
            return [blocked](std::vector<db::Value>& row) {
                for (std::size_t i : blocked)
                    if (!std::holds_alternative<db::Null>(row[i])) row[i] = BlockedDisplayText(GridData::ValueText(row[i]));
            };
        };
    if (participants.empty() || convoId == SIZE_MAX) return spec;
    spec.Shown = [participants, convoId](db::Connection& conn) -> ExportRowShape {
        // One look-up of each conversation per file, through the connection
        // the file's rows are read with.
        auto lookUp = std::make_shared<MessageParticipants>(conn);
        return [participants, convoId, lookUp](std::vector<db::Value>& row) {
            for (std::size_t i : participants) {
                if (auto* s = std::get_if<std::string>(&row[i])) {
                    lookUp->Apply(row[convoId], *s);  // replaced in place
                } else if (std::holds_alternative<db::Null>(row[i])) {
                    // A NULL the conversation does not replace stays NULL.
                    std::string text;
                    lookUp->Apply(row[convoId], text);
                    if (!text.empty()) row[i] = std::move(text);
                } else {
                    std::string text = GridData::ValueText(row[i]);
                    lookUp->Apply(row[convoId], text);
                    row[i] = std::move(text);
                }
            }
        };
    };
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
