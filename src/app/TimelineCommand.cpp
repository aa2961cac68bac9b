// "Generate timeline report": the table Compound rebuilt from the chosen
// case tables, then the timeline page written from it and opened in the
// browser. The events and the page live in reports/TimelineReport.
#include "app/Timezone.h"
#include "app/Unit1.h"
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
    if (!OpenReportFile(path)) return false;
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

void TForm1::Generatecompoundreport1Click() {
    AtScopeExit exitLog{[] { Log::Send("Exit Generate Report"); }};
    if (!Case.IsOpen() || !ropts) return;
    DropCompound(Case.Conn);
    ropts->Accounts.Checked = true;
    ropts->Accounts.Enabled = false;
    if (ropts->Execute() != mrOk) return;

    DisconnectGrids();
    AtScopeExit reconnect{[this] {
        ConnectGrids();
        Changed();
    }};
    try {
        RebuildCompound();
    } catch (const std::exception& e) {
        // Nothing of the failed run stays in Compound (its transaction was
        // rolled back); the examiner is told what failed.
        Log::Exception("The timeline report stopped:", e);
        Ui().MessageBox(std::string("The timeline could not be built: ") + e.what(), "Error", MB_OK);
        return;
    }

    Log::Send("Generate compound Report");
    const std::optional<std::string> path = AskReportPath();
    if (!path) return;
    const bool whole = WriteTimeline(*path);
    if (ReportCreated) {
        if (!whole) Ui().MessageBox(ReportError, "Warning !", MB_OK);
        OpenReportInBrowser(*path);
    }
}

}  // namespace vt
