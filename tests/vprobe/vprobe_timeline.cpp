// vprobe timeline CASE FILE: the table Compound rebuilt from every source
// and the timeline page written, as the "Generate timeline report" command
// does, without a browser.
#include "ReportCommandArgs.h"
#include "reports/TimelineReport.h"
#include "reports/reportoptions.h"

VPROBE_COMMAND("timeline", "timeline CASE FILE [--just-tagged]", ([](const vprobe::Args& a) {
    const vprobe::CaseAndFile args = vprobe::ReadCaseAndFile(a, "a page file");
    vprobe::OpenCaseProgram p(args.Case);
    vt::Tropts& o = p.Options;
    for (vt::TCheckBox* box : {&o.Messages, &o.CallHistory, &o.SMSes, &o.Transfers, &o.Voicemail})
        box->Checked = true;
    o.JustTagged.Checked = args.JustTagged;
    const bool whole = p.Form.MakeTimeline([&] { return std::optional<std::string>(args.File); });
    const int64_t events = p.Form.LastTimelineEvents;
    p.Close();
    if (!whole) throw std::runtime_error(p.Form.ReportError);
    vprobe::WriteOut("Compound=" + std::to_string(events) + "\n");
    return 0;
}));
