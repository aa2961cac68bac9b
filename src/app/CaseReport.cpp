// The report commands of the main form: the save dialog, the report file
// and its page frame, the case report's driver, and the browser that shows
// a finished report. The sections themselves live in reports/.
#include <ctime>
#include <filesystem>
#include <optional>

#include "app/CaseSources.h"
#include "app/Timezone.h"
#include "app/Unit1.h"
#include "evidence/SegmentNames.h"
#include "platform/FileGate.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "platform/Version.h"
#include "platform/process.h"
#include "reports/CaseReport.h"
#include "reports/ReportPictures.h"
#include "reports/reportoptions.h"
#include "util/Datemod.h"
#include "util/FileIdentity.h"

namespace vt {

namespace {
// What a report that failed leaves of the case: its tables as they were;
// its history tells the attempt.
constexpr const char* kCaseAsItHeld = ". The case holds what it held (its history records the attempt).";
}  // namespace

namespace {

constexpr const char* kReportFilter = "HTM files|*.HTM|All Files|*.*";

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    return home && *home ? home : ".";
}

// The folder part of path without a trailing "/" (the root stays "/").
std::string FolderWithoutDelimiter(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string LocalNowText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int64_t wallSeconds = static_cast<int64_t>(now) + local.tm_gmtoff;
    return FormatDateTimeText("", wallSeconds * 1000, DateTimeLocale::Default());
}

// A name without an extension gets the dialog's default one.
std::string WithReportExtension(const std::string& path) {
    if (std::filesystem::path(path).has_extension()) return path;
    return path + ".HTM";
}

}  // namespace

std::optional<std::string> TForm1::AskReportPath() {
    FileDialogRequest req;
    req.Title = "Save report";
    req.Filter = kReportFilter;
    req.DefaultExt = "HTM";
    req.FileName = "report.htm";
    // The remembered folder, else the folder of the last report, else home:
    // never the root of the file system.
    if (Registry)
        if (auto dir = Registry->ReadString("LastReportFolder"); dir && !dir->empty()) req.InitialDir = *dir;
    if (req.InitialDir.empty() && !ReportFolder.empty()) req.InitialDir = FolderWithoutDelimiter(ReportFolder + "x");
    if (req.InitialDir.empty() || req.InitialDir == "/") req.InitialDir = HomeFolder();
    FocusFirstRows();
    std::optional<std::string> chosen = Ui().SaveFileDialog(req);
    if (!chosen || chosen->empty()) return std::nullopt;
    std::string path = WithReportExtension(*chosen);
    if (!ConfirmReplaceOfChangedName(*chosen, path)) return std::nullopt;
    if (Registry) Registry->WriteString("LastReportFolder", FolderWithoutDelimiter(path));
    return path;
}

void TForm1::NoteSourceRead(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    const std::string named = ec ? path : full.lexically_normal().string();
    // Named once per run, however many roads read it.
    for (const std::string& s : SourcesRead)
        if (s == path || s == named) return;
    SourcesRead.push_back(path);
    AddEvidenceSource(path);
    LogLine(kSourceReadLine + named);
}

bool TForm1::TakeSource(const std::string& source, const BlockDev* dev, bool note) {
    SourceError.clear();
    std::vector<std::string> files = dev ? dev->SourceFiles() : std::vector<std::string>{};
    if (files.empty()) files.push_back(source);
    for (const std::string& c : {Case.IsOpen() ? Case.Path() : std::string(), JobCasePath})
        for (const std::string& f : files)
            if (std::string why = CaseOverSource(f, c); !why.empty() && SourceError.empty()) SourceError = why;
    if (!SourceError.empty()) {
        SourceError = "The source " + source + " is not read: " + SourceError;
        LogLine(SourceError);
        if (!CommandLineJob) Ui().MessageBox(SourceError, "Error", MB_OK);
        return false;
    }
    if (note)
        for (const std::string& f : files) NoteSourceRead(f);
    return true;
}

std::string TForm1::OutputConflict(const std::string& path) { return OutputConflicts({path}).front(); }

std::vector<std::string> TForm1::OutputConflicts(const std::vector<std::string>& paths) {
    // The open case and the files it brings (its lock among them); for the
    // unattended job also the case it builds.
    std::vector<std::string> cases;
    if (Case.IsOpen()) cases = CaseWorkingFiles(Case.Path());
    if (!JobCasePath.empty())
        for (const std::string& f : CaseWorkingFiles(JobCasePath)) cases.push_back(f);
    // What this run read, and what the runs before it read into the case:
    // every kept file is taken once for all the outputs.
    std::vector<std::string> sources = SourcesRead;
    if (Case.IsOpen())
        for (std::string& s : CaseRecordedSources(Case.Conn)) sources.push_back(std::move(s));
    PathTaker taker;
    std::vector<TakenPath> kept = taker.TakeAll(cases);
    std::vector<std::filesystem::path> resolvedSources;
    for (const std::string& source : sources) {
        std::vector<TakenPath> files = taker.TakeSource(source);
        resolvedSources.push_back(files.front().Resolved);
        for (TakenPath& f : files) kept.push_back(std::move(f));
    }
    std::vector<std::optional<SegmentSetKind>> sets(sources.size());
    std::vector<std::string> reasons;
    for (const std::string& path : paths) {
        const TakenPath output = taker.Take(path, true);
        const std::string over = OutputOverTaken(output, kept);
        std::string why = over.empty() ? "" : "it is the evidence " + over;
        // A name the reader of a segmented source would take as one more
        // segment of it, made or not (the source looked at only when a
        // name could be one).
        const std::vector<std::string> keys = OutputSegmentKeys(output.Resolved);
        for (size_t n = 0; n < sources.size() && why.empty(); ++n) {
            if (keys.empty() || !SourceMeetsSegmentKeys(sources[n], resolvedSources[n], keys)) continue;
            if (!sets[n]) sets[n] = SegmentSetOf(sources[n]);
            if (std::string segment = SegmentNameRefusal(sources[n], *sets[n], path); !segment.empty())
                why = "it " + segment.substr(path.size() + 1);
        }
        for (const std::string& f : cases)
            if (!over.empty() && over == f) {
                why = Case.IsOpen() ? "it is the open case " + Case.Path() + " or one of its files"
                                    : "it is a file of the case " + JobCasePath;
                break;
            }
        reasons.push_back(std::move(why));
    }
    return reasons;
}

bool TForm1::OpenReportFile(const std::string& path, bool withPictures) {
    ReportError.clear();
    ReportFailure.clear();
    ReportFolder = ReportFolderOf(path);
    // The page and, for the case report, its pictures folder beside it.
    std::vector<std::string> outputs{path};
    if (withPictures) outputs.push_back(ReportPictures::FolderBeside(path));
    const std::vector<std::string> conflicts = OutputConflicts(outputs);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (conflicts[i].empty()) continue;
        ReportCreated = false;
        ReportFailure = "it must not be written to " + outputs[i] + ": " + conflicts[i];
        ReportError = "The report must not be written to " + outputs[i] + ": " + conflicts[i] +
                      kCaseAsItHeld;
        LogLine(ReportError);
        if (!CommandLineJob) Ui().MessageBox(ReportError, "Error", MB_OK);
        return false;
    }
    ReportCreated = ReportFile.Open(path, withPictures);
    if (ReportCreated) return true;
    ReportFailure = "it could not be created: " + ReportFile.ErrorText();
    ReportError = "The report " + path + " could not be created: " + ReportFile.ErrorText() + kCaseAsItHeld;
    LogLine(ReportError);
    // The examiner is told and the program goes on; the unattended job
    // reports ReportError on standard error.
    if (!CommandLineJob) Ui().MessageBox(ReportError, "Error", MB_OK);
    return false;
}

ReportHeadInfo TForm1::CurrentReportHead() {
    ReportHeadInfo info;
    if (Case.IsOpen()) {
        info.ImportedInPart = CaseImportsInPart(Case.Conn);
        info.FoundWithoutLoss = CaseFoundWithoutLoss(Case.Conn);
    }
    info.Banner = VersionBanner;
    info.DateText = ReportDateText ? ReportDateText() : LocalNowText();
    if (TZdlg) {
        if (const TzRow* row = TZdlg->Tztab.CurrentRow()) info.ZoneName = row->TimeZone;
        info.DstAdjusted = TZdlg->DstAdjust;
    }
    return info;
}

void TForm1::ReportHeader() {
    Log::Send("Report Header");
    WriteReportHead(ReportFile, CurrentReportHead());
}

void TForm1::ReportFooter() {
    Log::Send("Report Footer");
    WriteReportTail(ReportFile);
}

void TForm1::OpenReportInBrowser(const std::string& path) {
    BrowserPath = kDefaultBrowser;
    if (Registry)
        if (auto b = Registry->ReadString("defaultBrowser")) BrowserPath = *b;
    Log::Send("Default browser: " + BrowserPath);
    const std::vector<std::string> started = OpenInBrowser(BrowserPath, path);
    if (started.empty()) Log::Warning("No browser could be started for " + path);
    else if (started.front() != BrowserPath) Log::Send("Report opened with " + started.front());
}

bool TForm1::WriteReport(const std::string& path) {
    ReportCreated = false;
    ReportFailure.clear();
    LogLine("Creating report: " + path);
    if (!Case.IsOpen() || !ropts) {
        ReportFailure = "no case is open";
        ReportError = "No case is open: the report " + path + " was not written";
        LogLine(ReportError);
        return false;
    }
    const bool opened = OpenReportFile(path, true);
    Tropts::LogReportOptions(*ropts);
    if (!opened) return false;

    FocusFirstRows();
    ReportHeader();
    DisconnectGrids();
    std::vector<std::string> failures;
    try {
        CaseReportContext ctx{Case.Conn, ReportFile, *ropts, {}, {}, {}, {}};
        ctx.TimeText = [this](int64_t seconds) {
            return TZdlg ? TZdlg->AdjustForTZ64(seconds, CaseBias) : std::string();
        };
        ctx.OrderBy = [this](std::string_view view) { return ReportOrderClause(view); };
        ctx.Progress = [this](int64_t position, int64_t max) {
            PB.Max = static_cast<int>(max);
            PB.Position = static_cast<int>(position);
            // The window follows the bar now and then, not on every row.
            if (position % 1024 == 0 || position >= max) Changed();
            PumpEvents();
        };
        failures = WriteCaseReportSections(ctx);
        ReportFooter();
    } catch (const std::exception& e) {
        Log::Exception("Error doing report ", e);
        failures.push_back(e.what());
    }
    ConnectGrids();
    Changed();
    const bool closed = ReportFile.Close();
    if (!closed) {
        // Nothing of a page that could not be finished takes the report's name.
        ReportFailure = ReportFile.ErrorText();
        ReportError = "The report " + path + " was not written (" + ReportFile.ErrorText() +
                      "); nothing was put at its name" + kCaseAsItHeld;
        LogLine(ReportError);
        return false;
    }
    if (!failures.empty()) {
        ReportFailure = "it is incomplete: " + failures.front();
        ReportError = "The report " + path + " is incomplete: " + failures.front() + kCaseAsItHeld;
        LogLine(ReportError);
        return false;
    }
    return true;
}

// Each section takes its rows in the order of its grid's sort ("" when the
// grid is not sorted: the order the case table stores them).
std::string TForm1::ReportOrderClause(std::string_view view) const {
    for (const TGridView* v : GridViews)
        if (v->Name == view) return GridOrderByClause(*v);
    return "";
}

void TForm1::GenerateReport1Click() {
    Log::Send("Generate Report");
    const std::optional<std::string> path = AskReportPath();
    if (!path) return;
    Log::Send("Report: " + *path);
    if (ropts) {
        ropts->Accounts.Checked = true;
        ropts->Contacts.Checked = true;
        ropts->Contacts.Enabled = true;
        // Whichever button closes the form, the report is written with the
        // boxes as they then stand; only OK stores them.
        ropts->Execute();
    }
    const bool whole = WriteReport(*path);
    // A report that could not be created has been reported; an incomplete
    // one is still shown, and the examiner is told what is missing.
    if (ReportCreated) {
        if (!whole) Ui().MessageBox(ReportError, "Warning !", MB_OK);
        OpenReportInBrowser(*path);
    }
    Log::Send("Generate Report done");
}

}  // namespace vt
