// "Save all grids as Excel" and "Save all grids as CSV": every grid of the
// main window, in the window's order, to one file per grid in one folder.
// The grids' columns come from the caller (the window's grid description);
// this file knows the order, the file names and the status texts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "reports/TableExport.h"

namespace vt {

// One grid of the export, in export order.
struct GridExportEntry {
    std::string Grid;        // "AccountsG", ...
    std::string ExcelStatus; // status text while the workbook is written
    std::string ExcelName;   // base name of the workbook
    std::string CsvStatus;
    std::string CsvName;     // base name of the CSV file (the chat-sync one is "ChatsynIPs")
    const std::string& Status(ExportFormat f) const { return f == ExportFormat::Xlsx ? ExcelStatus : CsvStatus; }
    const std::string& BaseName(ExportFormat f) const { return f == ExportFormat::Xlsx ? ExcelName : CsvName; }
};

// The ten grids, Accounts first, the timeline grid last.
const std::vector<GridExportEntry>& GridExportOrder();

// folder plus "/" (when missing) plus the base name and extension.
std::string GridExportPath(const std::string& folder, const GridExportEntry& grid, ExportFormat format);

struct GridExportCallbacks {
    // What to write for a grid (its table and visible columns).
    std::function<ExportSpec(const GridExportEntry&)> Spec;
    // The grid's status text, before its file is written.
    std::function<void(const std::string&)> Status;
    // Rows written so far; false cancels. Called on the caller's thread.
    ExportProgress Progress;
    // With a connection opener and more than one thread, the grids are
    // written side by side, each through a connection of its own (Spec is
    // still asked on the caller's thread, first). The status shows the
    // first grid in order that is not yet written; a grid that fails stops
    // the grids after it that are still running.
    std::function<std::unique_ptr<db::Connection>()> OpenConnection;
    int Threads = 1;
};

struct GridExportSummary {
    std::vector<std::string> Files;  // written, in order
    int64_t Rows = 0;
    int64_t LongValues = 0;
};

// Writes every grid in order. Each file is written in a private folder
// beside its name and all are put in place only when every one is complete:
// a failure or a cancel puts none in place (an earlier export's files stay
// as they were) and is thrown (ExportError, ExportCancelled or db::Error);
// "Complete" is the last status only when every file was written. Every
// final name is looked at before anything is written and again before the
// first file is put in place: a name holding anything but a regular file or
// a symbolic link (a folder) refuses the whole export (ExportError naming
// it), so the folder gets all the files or none.
GridExportSummary ExportAllGrids(db::Connection& conn, const std::string& folder, ExportFormat format,
                                 const GridExportCallbacks& callbacks);

}  // namespace vt
