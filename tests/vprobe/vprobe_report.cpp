// vprobe report CASE FILE [--just-tagged]: the HTML case report with every
// section, written by the program's own driver, without a browser.
#include <filesystem>
#include <iostream>

#include "Vprobe.h"
#include "app/FormSet.h"
#include "app/Unit1.h"
#include "platform/UiHost.h"
#include "reports/reportoptions.h"

VPROBE_COMMAND("report", "report CASE FILE [--just-tagged]", ([](const vprobe::Args& a) {
    std::string casePath, reportPath;
    bool justTagged = false;
    for (const std::string& arg : a) {
        if (arg == "--just-tagged") justTagged = true;
        else if (casePath.empty() && arg.rfind("--", 0) != 0) casePath = arg;
        else if (reportPath.empty() && arg.rfind("--", 0) != 0) reportPath = arg;
        else throw vprobe::UsageError("unexpected argument " + arg);
    }
    if (casePath.empty() || reportPath.empty()) throw vprobe::UsageError("expects a case file and a report file");
    if (!std::filesystem::is_regular_file(casePath)) throw std::runtime_error("no such case: " + casePath);

    vt::HeadlessUiHost host;
    vt::ScopedUiHost scope(host);
    vt::FormSet forms;
    vt::TForm1& form = *forms.Form1;
    host.Sink = [&form](int m, int64_t w, int64_t l) { form.Dispatch(m, w, l); };
    form.FormShow();
    if (!form.OpenCaseFile(casePath)) throw std::runtime_error("case not opened: " + casePath);
    // Every section, as the unattended job writes it.
    vt::Tropts& o = *forms.ropts;
    for (vt::TCheckBox* box : {&o.Contacts, &o.Chats, &o.Messages, &o.CallHistory, &o.SMSes, &o.Transfers,
                               &o.Voicemail, &o.Chatsync})
        box->Checked = true;
    o.JustTagged.Checked = justTagged;
    const bool whole = form.WriteReport(reportPath);
    form.FormClose();
    if (!whole) throw std::runtime_error(form.ReportError);
    return 0;
}));
