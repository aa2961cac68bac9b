// The unattended job of the command line ("/A" or "/a" SOURCE CASE REPORT):
// a new case from a Skype main.db or a folder of .dbb files, then the case
// report with every section, without a person at the screen.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "app/CommandLine.h"
#include "app/Unit1.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "reports/reportoptions.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

// The headless host of the job: every question gets its form's own answer
// (the time-zone form its selection, the journal prompt "Current"), and the
// text of the last message box is kept as the reason of a failed step.
class JobUiHost : public HeadlessUiHost {
public:
    std::string LastBox;
    int MessageBox(const std::string& text, const std::string& caption, int buttons) override {
        LastBox = text;
        return HeadlessUiHost::MessageBox(text, caption, buttons);
    }
};

// Puts the previous host back on every way out of the job.
struct RestoreUiHost {
    UiHost* previous;
    ~RestoreUiHost() { SetUi(previous); }
};

// After the job's case took its name: where it is, whether it replaced the
// case that was there, and what it holds.
std::string JobCaseInPlaceText(TForm1& f, bool replaced) {
    // What the case holds, read from the case itself where it is open again.
    static const std::pair<const char*, const char*> kTables[] = {
        {"Accounts", "accounts"},   {"Contacts", "contacts"},       {"Messages", "messages"},
        {"Chats", "chats"},         {"CallHistory", "calls"},       {"Transfer", "file transfers"},
        {"voicemail", "voicemails"}, {"Sms", "SMS messages"},      {"decodedchatsync", "chatsync addresses"}};
    std::string holds;
    try {
        if (f.Case.IsOpen() && f.Case.Path() == f.JobCasePath)
            for (const auto& [table, name] : kTables)
                if (const int64_t n = f.Case.RowCount(table); n > 0)
                    holds += (holds.empty() ? "" : ", ") + IntToStrThousands(n) + " " + name;
    } catch (const std::exception& e) {
        Log::Exception("The job's case could not be counted:", e);
        holds.clear();
    }
    if (holds.empty())
        for (const auto& [table, rows] : f.Account.Written())
            if (rows > 0) holds += (holds.empty() ? "" : ", ") + IntToStrThousands(rows) + " rows of " + table;
    return "The case " + f.JobCasePath + " is whole and in place" +
           (replaced ? ": it replaced the case that was there (that case is gone)," : ",") + " and holds " +
           (holds.empty() ? std::string("no rows") : holds) + " read from " + f.JobSourcePath;
}

}  // namespace

void TForm1::RunCommandLineJob() {
    LogLine("Command line job: source " + JobSourcePath + ", case " + JobCasePath + ", report " + JobReportPath);
    // Every section of the report, all rows; the stored choices stay as they are.
    if (ropts) {
        ropts->JustTagged.Checked = false;
        for (TCheckBox* box : {&ropts->Accounts, &ropts->Contacts, &ropts->Chats, &ropts->Messages,
                               &ropts->CallHistory, &ropts->SMSes, &ropts->Transfers, &ropts->Voicemail,
                               &ropts->Chatsync})
            box->Checked = true;
    }

    JobUiHost host;
    host.Sink = [this](int msg, int64_t wParam, int64_t lParam) { Dispatch(msg, wParam, lParam); };
    std::string detail;  // why the failing step failed
    // The new case took the case's name (replacing the case that was there).
    bool caseInPlace = false, replacedCase = false;
    std::error_code there;
    const bool caseThereBefore = std::filesystem::exists(std::filesystem::symlink_status(JobCasePath, there));
    Account.Begin("job");
    HistoryFailure.clear();
    {
        RestoreUiHost restore{&Ui()};
        SetUi(&host);

        // A step that throws has failed; its message is the reason.
        // A case that could not be written is the reason, whatever else failed.
        auto guarded = [this, &detail, &host](const char* what, auto step) {
            host.LastBox.clear();
            try {
                if (step()) return true;
                if (detail.empty()) detail = host.LastBox;
            } catch (const std::exception& e) {
                Log::Exception(std::string("The job stopped: ") + what, e);
                detail = e.what();
            }
            if (!CaseWritesSucceeded()) detail = CaseWriteFailure;
            return false;
        };
        UnattendedJobSteps steps;
        // The case is built under a temporary name beside it and renamed into
        // place once imported: a job that is killed never leaves a half case
        // under the case's name (the next job removes what it left).
        std::string building;
        steps.CreateCase = [&](const std::string& path) {
            return guarded("creating the case", [&] { return BuildJobCase(path, building, detail); });
        };
        steps.FinishCase = [&](const std::string& path) {
            std::error_code ec;
            replacedCase = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
            caseInPlace =
                guarded("putting the case in place", [&] { return PutJobCaseInPlace(building, path, detail); });
            return caseInPlace;
        };
        steps.ImportMainDb = [&](const std::string& path) {
            return guarded("importing main.db", [&] {
                SourceConn.Close();
                // What it did not read is in the account (the carve after it too).
                if (DoTheDB(path)) return true;
                detail = ImportError.empty() ? "the file could not be read as a Skype database" : ImportError;
                return false;
            });
        };
        steps.ImportDbbFolder = [&](const std::string& folder) {
            return guarded("importing .dbb files", [&] {
                if (ImportDbbFolder(folder)) return true;
                detail = (DbbFailure.empty() ? std::string("no .dbb file of the folder could be read") : DbbFailure) +
                         " (details in " + WhereTheLogIs(LogDestination.get()) + ")";
                return false;
            });
        };
        steps.WriteReport = [&](const std::string& path) {
            return guarded("writing the report", [&] {
                if (WriteReport(path)) return true;
                detail = ReportFailure.empty() ? ReportError : ReportFailure;
                return false;
            });
        };
        JobResult = RunUnattendedJob(JobSourcePath, JobCasePath, JobReportPath, steps);
        if (!building.empty()) DropUnfinishedJobCase(building);
        // The open case keeps the job's lock.
        if (Case.IsOpen() && JobCaseHold && JobCaseHold->Covers(Case.Path())) CaseHold = std::move(JobCaseHold);
        JobCaseHold.reset();
        if (!JobResult.Succeeded && !detail.empty()) JobResult.Error += " (" + detail + ")";
        // A job that ends before its case took the case's name made none:
        // what was at that name (the job builds aside) is as it was.
        if (!JobResult.Succeeded && !caseInPlace)
            JobResult.Error += caseThereBefore ? ". No case was made: " + JobCasePath + " is as it was before the job"
                                               : ". No case was made at " + JobCasePath;
    }
    // The job's account says how it ended: what the source did not give
    // makes it incomplete (the case and report stand, the job fails with
    // what is missing), as it does every other road.
    if (!JobResult.Succeeded) Account.Failed(JobResult.Error);
    AccountTelling told = TellAccount(Account);
    if (told.ExitCode != 0 && !told.InPartText.empty()) {
        JobResult.Error = JobResult.Succeeded ? told.InPartText : JobResult.Error + "; " + told.InPartText;
        JobResult.Succeeded = false;
        JobResult.Output.clear();
    }
    // A job that fails once its case is in place says what the examiner has
    // now: the case is whole, where, what it replaced and what it holds.
    const std::string placed = caseInPlace ? JobCaseInPlaceText(*this, replacedCase) : std::string();
    if (!JobResult.Succeeded && !placed.empty()) {
        JobResult.Error += ". " + placed;
        Account.Failed(placed);
        told = TellAccount(Account);
    }
    // The closing line of the case history is written before the verdict is
    // told: a line of the job the case could not take fails the job.
    if (!JobResult.Succeeded) {
        LogLine("Command line job failed: " + JobResult.Error);
    } else {
        LogLine("Command line job completed: " + JobReportPath);
    }
    if (!HistoryFailure.empty()) {
        // (The account holds the line's failure since LogLine met it.)
        const std::string lost = "The case's history is not whole: " + HistoryFailure;
        if (!placed.empty()) Account.Failed(placed);
        told = TellAccount(Account);
        JobResult.Error = JobResult.Succeeded ? lost : JobResult.Error + "; " + lost;
        JobResult.Succeeded = false;
        JobResult.Output.clear();
    }

    std::cout << JobResult.Output << std::flush;
    for (const std::string& line : told.StandardError) std::cerr << line << "\n";
    std::cerr.flush();
    Changed();
    if (!ExitAfterJob && JobResult.Succeeded) return;  // "/A": the case stays open in the window

    // The process ends here; the window's close handler does not run, so
    // what it would have closed is closed now.
    try {
        if (Case.IsOpen() && Case.Conn.InTransaction()) Case.Conn.Commit();
    } catch (const std::exception& e) {
        Log::Exception("The job could not finish writing the case:", e);
    }
    Case.Close();
    CaseHold.reset();
    JobCaseHold.reset();
    SourceConn.Close();
    Registry.reset();
    if (LogDestination) LogDestination->Close();
    Log::Close();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const int code = told.ExitCode;
    if (ExitProcess) ExitProcess(code);
    else std::_Exit(code);
}

}  // namespace vt
