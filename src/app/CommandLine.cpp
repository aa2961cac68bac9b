#include "app/CommandLine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "app/CaseFile.h"
#include "app/CaseLock.h"
#include "app/CaseSources.h"
#include "platform/devices.h"
#include "reports/HtmlWriter.h"
#include "reports/ReportPictures.h"
#include "util/FileIdentity.h"
#include "util/Zavivevu.h"

namespace vt {

bool IsCommandLineSwitch(const std::string& param) {
    // "/S" (either case) and one or more digits, as given; "/L" trimmed.
    if (param.size() >= 3 && param[0] == '/' && (param[1] == 'S' || param[1] == 's') &&
        param.find_first_not_of("0123456789", 2) == std::string::npos)
        return true;
    return UpperAscii(TrimControls(param)) == "/L";
}

namespace {
// "/" and a name with no further "/", such as "/X", "/?" or "/help".
bool LooksLikeSwitch(const std::string& param) {
    return param.size() >= 2 && param[0] == '/' && param.find('/', 1) == std::string::npos;
}
}  // namespace

CommandLineRequest ReadCommandLine(const std::vector<std::string>& params) {
    CommandLineRequest r;
    const size_t n = params.empty() ? 0 : params.size() - 1;
    if (n == 0) return r;
    const std::string& p1 = params[1];
    // "/S" is tested on the raw parameter: a blank before it sets no window.
    if (p1.size() >= 2 && p1[0] == '/' && (p1[1] == 'S' || p1[1] == 's') && p1.size() >= 3 &&
        p1[2] >= '0' && p1[2] <= '9')
        r.LimitedProcessingStart = (p1[2] - '0') * kLimitedProcessingWindow;
    if (p1 == "--help" || p1 == "-h") {
        r.Help = true;
        return r;
    }
    const std::string trimmed = TrimControls(p1);
    const std::string upper = UpperAscii(trimmed);
    if (upper == "/L") r.LoggingRequested = true;
    // The job's three parameters each name a file: an empty one names none.
    const bool emptyName = n == 4 && (params[2].empty() || params[3].empty() || params[4].empty());
    if (upper == "/A" && (n != 4 || emptyName)) {
        r.JobUsageError = true;
        r.Refusal = emptyName ? trimmed + ": SOURCE, CASE and REPORT each name a file, and one of them is empty"
                              : trimmed + " takes three parameters (SOURCE CASE REPORT), and " +
                                    std::to_string(n - 1) + (n - 1 == 1 ? " was given" : " were given");
        return r;
    }
    // The window opens one case file; a parameter after one that is no
    // switch would be passed over without a word.
    if (n >= 2 && !IsCommandLineSwitch(p1) && upper != "/A") {
        r.Refusal = "one case file at a time: " + std::to_string(n) + " parameters were given, and \"" + p1 +
                    "\" is no switch";
        return r;
    }
    // A switch opens no case: a parameter after it would be passed over
    // without a word ("/S1 case.oxsdb" would open nothing).
    if (n >= 2 && IsCommandLineSwitch(p1)) {
        std::string rest;
        for (size_t i = 2; i <= n; ++i) rest += (rest.empty() ? "\"" : " \"") + params[i] + "\"";
        r.Refusal = trimmed + " takes no further parameter, and " + std::to_string(n - 1) +
                    (n - 1 == 1 ? " was given: " : " were given: ") + rest +
                    " (a case file is opened alone, in the window: open it from there)";
        return r;
    }
    // A name like "/X" that no file has is an unknown switch, not a case
    // file at the root of the file system.
    if (n == 1 && !IsCommandLineSwitch(p1) && LooksLikeSwitch(p1)) {
        struct stat st {};
        if (::lstat(p1.c_str(), &st) != 0) {
            r.Refusal = p1 + " is no switch of this program (and no file of that name exists)";
            return r;
        }
    }
    // A switch is never a case file's name ("/S1" would open, or lock,
    // "/S1" at the file system's root).
    if (n == 1 && !IsCommandLineSwitch(p1)) r.CaseToOpen = p1;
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

std::string DisplayNeeded(const CommandLineRequest& request, const std::vector<std::string>& params) {
    if (request.Help || !request.Refusal.empty() || (request.Job && request.ExitAfterJob)) return "";
    if (params.size() < 2)
        return "vantrelle: the window needs a display, and there is none (DISPLAY and WAYLAND_DISPLAY are not set): "
               "nothing was done; without a display only /a and --help run";
    std::string asked = params[1];
    if (request.Job) asked = "/A (the window stays open after the job)";
    else if (request.CaseToOpen) asked = "opening the case file " + *request.CaseToOpen;
    return "vantrelle: " + asked +
           " needs a display, and there is none (DISPLAY and WAYLAND_DISPLAY are not set): nothing was done";
}

std::string JobPathConflict(const std::string& source, const std::string& casePath, const std::string& reportPath) {
    if (!CaseOverSource(source, casePath).empty())
        return "The case file must not be written over or into the evidence " + source + ": " + casePath;
    std::error_code ec;
    const bool folder = std::filesystem::is_directory(ResolvedPath(source), ec);
    // By name (files that do not exist yet, such as a journal SQLite would
    // take as the source's) and by the file itself (hard and symbolic links).
    std::vector<std::string> named = {source};
    if (!folder) named = FilesOfSource(source);
    if (!OutputOverProtected(reportPath, named).empty())
        return "The report file must not be written over or into the evidence: " + reportPath;
    // A folder named as the case ("." or "..") is told as what it is, not
    // by the files the case would make in the folder above it.
    if (std::filesystem::is_directory(casePath, ec)) return "The case file cannot be written: " + casePath + " is a folder";
    if (ResolvedPath(casePath) == ResolvedPath(reportPath) || SameFile(casePath, reportPath))
        return "The case file and the report file must differ: " + casePath;
    if (const std::string over = OutputOverProtected(reportPath, CaseWorkingFiles(casePath)); !over.empty())
        return "The report file must not be written over the case's own file " + over;
    return "";
}

namespace {

// Why no file can be made in the folder of path ("" when one can): the
// nearest part of the path that exists (the job makes missing folders) must
// be a folder the program may write into.
std::string FolderRefusal(const std::string& path) {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) folder = ".";
    for (;;) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return folder.string() + " is not a folder";
            if (::access(folder.c_str(), W_OK | X_OK) != 0)
                return "the folder " + folder.string() + " cannot be written (" + std::strerror(errno) + ")";
            return "";
        }
        // (A file further up in the way: the walk up names it.)
        if (errno != ENOENT && errno != ENOTDIR)
            return folder.string() + " cannot be looked at (" + std::strerror(errno) + ")";
        if (!folder.has_parent_path() || folder.parent_path() == folder) return "";
        folder = folder.parent_path();
    }
}

// Why the job's output at path cannot be written ("" when it can): only
// nothing, or a regular file, may be at its name; never a link (the job
// writes nothing over or through one), a folder, a FIFO or a device.
std::string OutputNameRefusal(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // (A file in the way of its folder: FolderRefusal names it.)
        if (errno != ENOENT && errno != ENOTDIR) return path + " cannot be looked at (" + std::strerror(errno) + ")";
    } else if (S_ISLNK(st.st_mode)) {
        return path + " is a symbolic link: nothing is written over or through it";
    } else if (S_ISDIR(st.st_mode)) {
        return path + " is a folder";
    } else if (!S_ISREG(st.st_mode)) {
        return path + (S_ISFIFO(st.st_mode) ? " is a FIFO" : " is not a regular file");
    }
    return FolderRefusal(path);
}

// Why a file or folder could not be made at path for the length of its name
// ("" when it can): a name longer than its folder (or the nearest part of
// it that exists) takes fails only when it is made, after the import.
std::string NameLengthRefusal(const std::string& path) {
    const std::filesystem::path p(path);
    const std::string name = p.filename().string();
    std::filesystem::path folder = p.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code ec;
    while (!std::filesystem::exists(folder, ec) && folder.has_parent_path() && folder.parent_path() != folder)
        folder = folder.parent_path();
    long most = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (most <= 0) most = NAME_MAX;
    if (name.size() <= static_cast<std::size_t>(most)) return "";
    return "the name " + name + " (" + std::to_string(name.size()) + " bytes) is longer than its folder takes (" +
           std::to_string(most) + " bytes)";
}

}  // namespace

// Whether path is a symbolic link to a case another run holds: its lock
// is looked at (read, never made or changed).
bool LinkToHeldCase(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    const int fd = ::open(CaseLockPath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

std::string JobOutputRefusal(const std::string& casePath, const std::string& reportPath) {
    // The same words as the window's for a case another run holds.
    if (LinkToHeldCase(casePath)) return "The case " + casePath + " cannot be used: " + CaseLock::kInUse;
    if (std::string why = OutputNameRefusal(casePath); !why.empty()) return "The case file cannot be written: " + why;
    if (const CaseFileProbe probe = ProbeCaseFile(casePath); probe.Kind != CaseFileKind::Missing &&
                                                             probe.Kind != CaseFileKind::Case)
        return "The case file cannot be written: " + casePath +
               " exists and is not a case; an existing file that is not a case is never replaced (" + probe.Detail +
               ")";
    if (const std::string pictures = ReportPictures::PicturesFolderAround(casePath); !pictures.empty())
        return "The case file cannot be written: " + casePath + " would lie in " + pictures +
               ", a report's pictures folder: no other output goes there";
    if (std::filesystem::path(casePath).lexically_normal() ==
        std::filesystem::path(ReportPictures::FolderBeside(reportPath)).lexically_normal())
        return "The case file cannot be written: " + casePath + " is the name of the report's own pictures folder";
    // Nor in it: the report would then refuse the folder it needs, after the
    // whole import.
    if (const std::filesystem::path in =
            std::filesystem::absolute(casePath).lexically_normal().lexically_relative(
                std::filesystem::absolute(ReportPictures::FolderBeside(reportPath)).lexically_normal());
        !in.empty() && *in.begin() != "..")
        return "The case file cannot be written: " + casePath + " would lie in the report's own pictures folder " +
               ReportPictures::FolderBeside(reportPath);
    // Every name the case is built and kept under, its lock and journals too.
    for (const std::string& name : CaseWorkingFiles(casePath))
        if (std::string why = NameLengthRefusal(name); !why.empty()) return "The case file cannot be written: " + why;
    if (std::string why = OutputNameRefusal(reportPath); !why.empty())
        return "The report file cannot be written: " + why;
    // The page and its pictures folder beside it.
    for (const std::string& name : {reportPath, ReportPictures::FolderBeside(reportPath)})
        if (std::string why = NameLengthRefusal(name); !why.empty())
            return "The report file cannot be written: " + why;
    // Only an earlier report of the program's is replaced.
    if (std::string why = ReportReplaceRefusal(reportPath); !why.empty())
        return "The report file cannot be written: " + why;
    // Nor is anything but an earlier report's pictures folder beside it.
    if (std::string why = ReportPictures::FolderRefusal(reportPath); !why.empty())
        return "The report file cannot be written: " + why;
    // Nor does it go into another report's pictures folder.
    if (const std::string pictures = ReportPictures::PicturesFolderAround(reportPath); !pictures.empty())
        return "The report file cannot be written: " + reportPath + " would lie in " + pictures +
               ", a report's pictures folder: no other output goes there";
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
    // Both outputs are looked at before anything is built: a case already
    // there is never replaced when the report could not be written.
    if (std::string refusal = JobOutputRefusal(casePath, reportPath); !refusal.empty()) {
        r.Error = std::move(refusal);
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
