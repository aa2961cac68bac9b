// The program's command line: the switches it understands and the
// unattended job (create a case from a source, write the case report).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vt {

// What the parameters ask for. Parameter 0 is the program; P1..P4 follow.
struct CommandLineRequest {
    // "/S" and a digit n: the first of the 500,000 chat-message record slots
    // processed (n x 500,000).
    std::optional<int32_t> LimitedProcessingStart;
    bool LoggingRequested = false;  // "/L"
    bool Job = false;               // "/A" or "/a" with source, case and report
    bool ExitAfterJob = false;      // "/a"
    std::string JobSource, JobCase, JobReport;
    // "/A" or "/a" with other than three parameters after it.
    bool JobUsageError = false;
    // Why the parameters form no call the program knows ("" when they do):
    // a wrong job, more than one case file, an unknown switch. The run
    // ends with the reason and the usage, and does nothing else.
    std::string Refusal;
    // Exactly one parameter: the case file to open.
    std::optional<std::string> CaseToOpen;
    // "--help" or "-h" first: the usage, and nothing else.
    bool Help = false;
};

// Whether a parameter is one of the switches "/S" followed by digits or
// "/L": such a parameter is never a case file's name.
bool IsCommandLineSwitch(const std::string& param);

// Reads the parameters (params[0] is the program path).
CommandLineRequest ReadCommandLine(const std::vector<std::string>& params);

// Every form of the command line: written to standard output for "--help"
// and to standard error for a job with the wrong parameters.
constexpr const char* kUsage =
    "usage: vantrelle [CASE]                   the window (with the case file CASE open)\n"
    "       vantrelle /S<n> | /L                the window; /S<n>: .dbb chat messages from record slot\n"
    "                                           n x 500,000 on; /L: noted in the diagnostic log\n"
    "       vantrelle /a|/A SOURCE CASE REPORT  unattended: SOURCE (a Skype main.db, or a folder of .dbb\n"
    "                                           files) imported into the new case CASE, its report written\n"
    "                                           to REPORT; /a then ends (exit status 0: done, 1: failed or\n"
    "                                           read in part, 2: wrong parameters), /A leaves the window\n"
    "                                           open with the case\n"
    "       vantrelle --help | -h               this text\n"
    "Without a display (DISPLAY and WAYLAND_DISPLAY unset) only /a and --help run.";

// Why the run cannot go on without a display ("" when it can): everything
// but the job that ends by itself ("/a") and the usage shows the window,
// which nobody could see or close, a run without parameters too.
std::string DisplayNeeded(const CommandLineRequest& request, const std::vector<std::string>& params);

// Size of the limited-processing window of chat-message record slots.
constexpr int32_t kLimitedProcessingWindow = 500000;

// The steps of the unattended job, each reporting success.
struct UnattendedJobSteps {
    std::function<bool(const std::string& casePath)> CreateCase;
    std::function<bool(const std::string& mainDb)> ImportMainDb;
    std::function<bool(const std::string& folder)> ImportDbbFolder;
    // The imported case put in place under its own name (it was built under
    // a temporary one); unset: nothing to do.
    std::function<bool(const std::string& casePath)> FinishCase;
    std::function<bool(const std::string& reportPath)> WriteReport;
};

struct UnattendedJobResult {
    bool Succeeded = false;
    std::string Output;  // what goes to standard output ("1" after a written report)
    std::string Error;   // the reason for standard error when it failed
};

// Why the job must not write its case or report where it was asked to ("" when
// it may): neither may be the source, the source's "-journal" or a path inside
// a source folder, and the two must differ.
std::string JobPathConflict(const std::string& source, const std::string& casePath, const std::string& reportPath);

// Why the job must not start on these outputs ("" when it may), found before
// anything is built: at the case's and the report's names only nothing or a
// regular file may be (never a symbolic link, a folder, a FIFO or a device),
// a file at the case's name must be a case database, one at the report's an earlier
// report of the program's (IsProgramReport), and the folder of each
// (or the nearest part of it that exists) must be a folder that can be
// written.
std::string JobOutputRefusal(const std::string& casePath, const std::string& reportPath);

// Runs the job: a source file is imported as a Skype main.db, a folder as a
// folder of .dbb files; then the report is written. Stops at the first step
// that fails, so a report never stands for a case that was not made; paths
// that JobPathConflict or JobOutputRefusal refuse stop it before anything
// is written.
UnattendedJobResult RunUnattendedJob(const std::string& source, const std::string& casePath,
                                     const std::string& reportPath, const UnattendedJobSteps& steps);

}  // namespace vt
