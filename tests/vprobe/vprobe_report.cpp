// vprobe report CASE FILE [--just-tagged]: the HTML case report with every
// section, written by the program's own driver, without a browser.
#include "ReportCommandArgs.h"
#include "reports/reportoptions.h"

VPROBE_COMMAND("report", "report CASE FILE [--just-tagged]", ([](const vprobe::Args& a) {
    const vprobe::CaseAndFile args = vprobe::ReadCaseAndFile(a, "a report file");
    vprobe::OpenCaseProgram p(args.Case);
    // Every section, as the unattended job writes it.
    vt::Tropts& o = p.Options;
    for (vt::TCheckBox* box : {&o.Contacts, &o.Chats, &o.Messages, &o.CallHistory, &o.SMSes, &o.Transfers,
                               &o.Voicemail, &o.Chatsync})
        box->Checked = true;
    o.JustTagged.Checked = args.JustTagged;
    const bool whole = p.Form.WriteReport(args.File);
    p.Close();
    if (!whole) throw std::runtime_error(p.Form.ReportError);
    return 0;
}));
