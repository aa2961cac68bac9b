// vprobe timeline CASE FILE: the table Compound rebuilt from every source
// and the timeline page written, as the "Generate timeline report" command
// does, without a browser.
#include <filesystem>

#include "Vprobe.h"
#include "app/FormSet.h"
#include "app/Unit1.h"
#include "platform/UiHost.h"
#include "reports/TimelineReport.h"
#include "reports/reportoptions.h"

VPROBE_COMMAND("timeline", "timeline CASE FILE [--just-tagged]", ([](const vprobe::Args& a) {
    std::string casePath, pagePath;
    bool justTagged = false;
    for (const std::string& arg : a) {
        if (arg == "--just-tagged") justTagged = true;
        else if (casePath.empty() && arg.rfind("--", 0) != 0) casePath = arg;
        else if (pagePath.empty() && arg.rfind("--", 0) != 0) pagePath = arg;
        else throw vprobe::UsageError("unexpected argument " + arg);
    }
    if (casePath.empty() || pagePath.empty()) throw vprobe::UsageError("expects a case file and a page file");
    if (!std::filesystem::is_regular_file(casePath)) throw std::runtime_error("no such case: " + casePath);

    vt::HeadlessUiHost host;
    vt::ScopedUiHost scope(host);
    vt::FormSet forms;
    vt::TForm1& form = *forms.Form1;
    host.Sink = [&form](int m, int64_t w, int64_t l) { form.Dispatch(m, w, l); };
    form.FormShow();
    if (!form.OpenCaseFile(casePath)) throw std::runtime_error("case not opened: " + casePath);
    vt::Tropts& o = *forms.ropts;
    for (vt::TCheckBox* box : {&o.Messages, &o.CallHistory, &o.SMSes, &o.Transfers, &o.Voicemail})
        box->Checked = true;
    o.JustTagged.Checked = justTagged;
    vt::DropCompound(form.Case.Conn);
    const int64_t events = form.RebuildCompound();
    const bool whole = form.WriteTimeline(pagePath);
    form.FormClose();
    if (!whole) throw std::runtime_error(form.ReportError);
    vprobe::WriteOut("Compound=" + std::to_string(events) + "\n");
    return 0;
}));
