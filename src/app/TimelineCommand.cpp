// "Generate timeline report": the table Compound rebuilt from the chosen
// case tables, then the timeline page written from it and opened in the
// browser. The events and the page live in reports/TimelineReport.
#include "app/Timezone.h"
#include "app/Unit1.h"
#include "app/WholeCaseWrite.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "reports/TimelineReport.h"
#include "reports/reportoptions.h"
#include "util/AtScopeExit.h"
#include "util/Zavivevu.h"

namespace vt {

int64_t TForm1::RebuildCompound() {
    TimelineSources sources;
    if (ropts) {
        sources.Messages = ropts->Messages.Checked;
        sources.CallHistory = ropts->CallHistory.Checked;
        sources.Sms = ropts->SMSes.Checked;
        sources.Transfers = ropts->Transfers.Checked;
        sources.Voicemail = ropts->Voicemail.Checked;
        sources.JustTagged = ropts->JustTagged.Checked;
    }
    TimelineProgress progress;
    progress.Status = [this](const std::string& text) {
        SB.Panels[0].Text = text;
        Changed();
    };
    progress.Progress = [this](int64_t position, int64_t max) {
        PB.Max = static_cast<int>(max);
        PB.Position = static_cast<int>(position);
        if (position % 1024 == 0 || position >= max) Changed();
        PumpEvents();
    };
    const CompoundCounts c = BuildCompound(Case.Conn, sources, progress);
    LogLine("Timeline events: " + IntToStrThousands(c.Events));
    return c.Events;
}

void TForm1::ReportCompound() {
    auto timeText = [this](int64_t seconds) { return TZdlg ? TZdlg->AdjustForTZ64(seconds, CaseBias) : std::string(); };
    WriteCompoundTable(Case.Conn, ReportFile, timeText, [this](int64_t position, int64_t max) {
        PB.Max = static_cast<int>(max);
        PB.Position = static_cast<int>(position);
        if (position % 1024 == 0 || position >= max) Changed();
        PumpEvents();
    });
}

bool TForm1::WriteTimeline(const std::string& path) {
    ReportCreated = false;
    LogLine("Creating timeline: " + path);
    if (!OpenReportFile(path)) {
        // The timeline's own failure says what the case holds.
        if (!ReportFailure.empty()) ReportError = "the timeline " + path + " " + ReportFailure.substr(3);
        return false;
    }
    std::string failure;
    try {
        ReportHeader();
        ReportCompound();
    } catch (const std::exception& e) {
        // What was written stays; the tail still closes the page.
        Log::Exception("Generate compound Report", e);
        failure = e.what();
    }
    ReportFooter();
    if (!ReportFile.Close() && failure.empty()) failure = "writing failed: " + ReportFile.ErrorText();
    if (failure.empty()) return true;
    ReportError = "the timeline " + path + " is incomplete: " + failure;
    LogLine(ReportError);
    return false;
}

bool TForm1::MakeTimeline(const std::function<std::optional<std::string>()>& askPath) {
    LastTimelineEvents = 0;
    ReportCreated = false;
    ReportError.clear();
    // Compound is the case's too: it is rebuilt and the page written as one
    // whole write, so a timeline that fails leaves the case as it was.
    WholeCaseWrite whole(*this, "The timeline");
    if (whole.Outer()) BeginCaseWrites();
    std::string failure;
    try {
        DropCompound(Case.Conn);
        LastTimelineEvents = RebuildCompound();
        Log::Send("Generate compound Report");
        if (const std::optional<std::string> path = askPath(); path && !WriteTimeline(*path)) failure = ReportError;
        if (failure.empty() && !CaseWritesSucceeded()) failure = CaseWriteFailure;
    } catch (const std::exception& e) {
        Log::Exception("The timeline report stopped:", e);
        failure = CaseWritesSucceeded() ? std::string(e.what()) : CaseWriteFailure;
    }
    if (whole.Finish(failure.empty(), failure)) return true;
    if (failure.empty()) failure = !HistoryFailure.empty() ? HistoryFailure : CaseWriteFailure;
    ReportError = "The timeline failed: " + failure + "; nothing of it was kept in the case." +
                  (CaseAfterFailure.empty() ? "" : " " + CaseAfterFailure);
    return false;
}

void TForm1::Generatecompoundreport1Click() {
    AtScopeExit exitLog{[] { Log::Send("Exit Generate Report"); }};
    if (!Case.IsOpen() || !ropts) return;
    ropts->Accounts.Checked = true;
    ropts->Accounts.Enabled = false;
    // Cancelled, the command leaves the case as it was.
    if (ropts->Execute() != mrOk) return;

    DisconnectGrids();
    AtScopeExit reconnect{[this] {
        ConnectGrids();
        Changed();
    }};
    std::optional<std::string> path;
    if (!MakeTimeline([&] { return path = AskReportPath(); })) {
        Ui().MessageBox(ReportError, "Error", MB_OK);
        return;
    }
    if (path && ReportCreated) OpenReportInBrowser(*path);
}

}  // namespace vt
