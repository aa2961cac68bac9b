// The grid export of an open case: which table and which shown columns
// (with their captions) each grid of the main window writes, taken from the
// grid description. Shared by the two "Save all grids" commands and vprobe.
#pragma once

#include <string>

#include "platform/db.h"
#include "reports/GridExport.h"

namespace vt {

struct TGridView;

// The table and shown columns of a grid, in the grid's column order, every
// row of the table. The timeline grid, bound to no data, writes the table
// Compound (the last timeline made) under its own columns.
ExportSpec CaseGridExportSpec(const std::string& grid);

// The same for a grid of the running program: the rows it shows, in the
// order it shows them (its filter and sort applied).
ExportSpec CaseGridExportSpec(TGridView& view);

// Every grid of the case to folder; see ExportAllGrids. The last argument
// gives a grid's ExportSpec (CaseGridExportSpec(grid) when empty).
GridExportSummary ExportCaseGrids(db::Connection& caseConn, const std::string& folder, ExportFormat format,
                                  const std::function<void(const std::string&)>& status = {},
                                  const ExportProgress& progress = {},
                                  const std::function<ExportSpec(const std::string& grid)>& spec = {});

}  // namespace vt
