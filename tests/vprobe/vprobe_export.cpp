// vprobe export CASE DIR --xlsx|--csv: every grid's table written as the
// "Save all grids" commands write it, into DIR (made when missing), by the
// program with the case open: the same checks of the folder and its files.
#include <optional>

#include "ReportCommandArgs.h"
#include "app/CaseFile.h"

VPROBE_COMMAND("export", "export CASE DIR --xlsx|--csv", ([](const vprobe::Args& a) {
    std::string casePath, dir;
    std::optional<vt::ExportFormat> format;
    for (const std::string& arg : a) {
        if (arg == "--xlsx") format = vt::ExportFormat::Xlsx;
        else if (arg == "--csv") format = vt::ExportFormat::Csv;
        else if (arg.rfind("--", 0) == 0) throw vprobe::UsageError("unexpected argument " + arg);
        else if (casePath.empty()) casePath = arg;
        else if (dir.empty()) dir = arg;
        else throw vprobe::UsageError("unexpected argument " + arg);
    }
    if (casePath.empty() || dir.empty() || !format) throw vprobe::UsageError("expects CASE DIR --xlsx|--csv");
    // Only a case is exported: another database would give ten files of
    // headers and no rows.
    const vt::CaseFileProbe probe = vt::ProbeCaseFile(casePath);
    if (probe.Kind != vt::CaseFileKind::Case) throw std::runtime_error(casePath + ": " + probe.Detail);
    vprobe::OpenCaseProgram p(casePath);
    // Every row of each table, whatever a grid would show.
    const vt::GridExportSummary s = p.Form.ExportGridsTo(dir, *format, false);
    p.Close();
    vprobe::WriteOut("files=" + std::to_string(s.Files.size()) + " rows=" + std::to_string(s.Rows) +
                     " long=" + std::to_string(s.LongValues) + "\n");
    return 0;
}));
