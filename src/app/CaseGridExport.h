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
// Compound (the last timeline made) under its own columns. Values are
// written as stored, under headers that say what they hold: a time column
// keeps its stored Unix seconds under "<caption> (Unix seconds)" (the grid
// shows them in the case's zone); a message's "Participants" holds what the
// grid shows there, the conversation's participants as table parts stores
// them (MessageParticipants), else the message's stored DialogPartner.
ExportSpec CaseGridExportSpec(const std::string& grid);

// The same for a grid of the running program: the rows it shows, in the
// order it shows them (its filter and sort applied).
ExportSpec CaseGridExportSpec(TGridView& view);

// The header a time column's stored seconds are exported under.
std::string TimeExportCaption(const std::string& caption);

// Every grid of the case to folder; see ExportAllGrids. The last argument
// gives a grid's ExportSpec (CaseGridExportSpec(grid) when empty).
GridExportSummary ExportCaseGrids(db::Connection& caseConn, const std::string& folder, ExportFormat format,
                                  const std::function<void(const std::string&)>& status = {},
                                  const ExportProgress& progress = {},
                                  const std::function<ExportSpec(const std::string& grid)>& spec = {});

}  // namespace vt
