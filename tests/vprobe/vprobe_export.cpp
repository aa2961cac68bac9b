// vprobe export CASE DIR --xlsx|--csv: every grid's table written as the
// "Save all grids" commands write it, into DIR (made when missing).
#include <filesystem>
#include <optional>
#include <system_error>

#include "Vprobe.h"
#include "app/CaseFile.h"
#include "app/CaseGridExport.h"
#include "platform/Log.h"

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
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir))
        throw std::runtime_error("cannot create the folder " + dir + (ec ? ": " + ec.message() : ""));
    vt::CaseFile c;
    c.Conn.OpenReadWrite(casePath, false);
    // The export only reads the case: its damage check runs beside it.
    c.StartQuickCheckBeside();
    const vt::GridExportSummary s = vt::ExportCaseGrids(c.Conn, dir, *format);
    if (const std::string damage = c.FinishQuickCheckBeside(); !damage.empty())
        vt::Log::Warning(vt::CaseDamageWarning(casePath, damage));
    vprobe::WriteOut("files=" + std::to_string(s.Files.size()) + " rows=" + std::to_string(s.Rows) +
                     " long=" + std::to_string(s.LongValues) + "\n");
    return 0;
}));
