// The grid export of an open case: which table and which visible columns
// (with their captions) each grid of the main window writes. Shared by the
// two "Save all grids" commands and by vprobe.
#pragma once

#include <string>

#include "platform/db.h"
#include "reports/GridExport.h"

namespace vt {

// The table and visible columns of a grid, in the grid's column order. The
// timeline grid writes the table Compound (when a timeline has been made).
ExportSpec CaseGridExportSpec(const std::string& grid);

// Every grid of the case to folder; see ExportAllGrids.
GridExportSummary ExportCaseGrids(db::Connection& caseConn, const std::string& folder, ExportFormat format,
                                  const std::function<void(const std::string&)>& status = {},
                                  const ExportProgress& progress = {});

}  // namespace vt
