#include "app/CommandLine.h"

#include <filesystem>

#include "app/CaseLock.h"
#include "app/CaseSources.h"
#include "platform/devices.h"
#include "util/FileIdentity.h"
#include "util/Zavivevu.h"

namespace vt {

CommandLineRequest ReadCommandLine(const std::vector<std::string>& params) {
    CommandLineRequest r;
    const size_t n = params.empty() ? 0 : params.size() - 1;
    if (n == 0) return r;
    const std::string& p1 = params[1];
    // "/S" is tested on the raw parameter: a blank before it sets no window.
    if (p1.size() >= 2 && p1[0] == '/' && (p1[1] == 'S' || p1[1] == 's') && p1.size() >= 3 &&
        p1[2] >= '0' && p1[2] <= '9')
        r.LimitedProcessingStart = (p1[2] - '0') * kLimitedProcessingWindow;
    const std::string trimmed = TrimControls(p1);
    const std::string upper = UpperAscii(trimmed);
    if (upper == "/L") r.LoggingRequested = true;
    if (upper == "/A" && n != 4) {
        r.JobUsageError = true;
        return r;
    }
    if (n == 1) r.CaseToOpen = p1;
    if (n != 4) return r;
    if (upper == "/A") {
        r.Job = true;
        r.JobSource = params[2];
        r.JobCase = params[3];
        r.JobReport = params[4];
        r.ExitAfterJob = trimmed == "/a";
    }
    return r;
}

std::string JobPathConflict(const std::string& source, const std::string& casePath, const std::string& reportPath) {
    if (!CaseOverSource(source, casePath).empty())
        return "The case file must not be written over or into the evidence: " + casePath;
    std::error_code ec;
    const bool folder = std::filesystem::is_directory(ResolvedPath(source), ec);
    // By name (files that do not exist yet, such as a journal SQLite would
    // take as the source's) and by the file itself (hard and symbolic links).
    std::vector<std::string> named = {source};
    if (!folder) named = FilesOfSource(source);
    if (!OutputOverProtected(reportPath, named).empty())
        return "The report file must not be written over or into the evidence: " + reportPath;
    if (ResolvedPath(casePath) == ResolvedPath(reportPath) || SameFile(casePath, reportPath))
        return "The case file and the report file must differ: " + casePath;
    if (const std::string over = OutputOverProtected(reportPath, CaseWorkingFiles(casePath)); !over.empty())
        return "The report file must not be written over the case's own file " + over;
    return "";
}

UnattendedJobResult RunUnattendedJob(const std::string& source, const std::string& casePath,
                                     const std::string& reportPath, const UnattendedJobSteps& steps) {
    UnattendedJobResult r;
    std::error_code ec;
    const auto st = std::filesystem::status(source, ec);
    if (source.empty() || !std::filesystem::exists(st)) {
        r.Error = "Source not found: " + source;
        return r;
    }
    const bool isFile = !std::filesystem::is_directory(st);
    // A FIFO or socket would hold the job for ever: refused before any case is made.
    if (const std::string why = isFile ? EvidenceFileRefusal(source) : std::string(); !why.empty()) {
        r.Error = "The source cannot be read: " + source + " (" + why + ")";
        return r;
    }
    if (std::string conflict = JobPathConflict(source, casePath, reportPath); !conflict.empty()) {
        r.Error = std::move(conflict);
        return r;
    }
    if (!steps.CreateCase || !steps.CreateCase(casePath)) {
        r.Error = "The case file could not be created: " + casePath;
        return r;
    }
    if (isFile) {
        if (!steps.ImportMainDb || !steps.ImportMainDb(source)) {
            r.Error = "The Skype database could not be imported: " + source;
            return r;
        }
    } else if (!steps.ImportDbbFolder || !steps.ImportDbbFolder(source)) {
        r.Error = "The .dbb folder could not be imported: " + source;
        return r;
    }
    if (steps.FinishCase && !steps.FinishCase(casePath)) {
        r.Error = "The case file could not be put in place: " + casePath;
        return r;
    }
    if (!steps.WriteReport || !steps.WriteReport(reportPath)) {
        r.Error = "The report could not be written: " + reportPath;
        return r;
    }
    r.Succeeded = true;
    r.Output = "1";
    return r;
}

}  // namespace vt
