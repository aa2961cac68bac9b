// What the report-writing vprobe commands share: the "CASE FILE
// [--just-tagged]" arguments and a started program without a window that
// has the case open.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "Vprobe.h"
#include "app/FormSet.h"
#include "app/Unit1.h"
#include "platform/UiHost.h"

namespace vprobe {

struct CaseAndFile {
    std::string Case, File;
    bool JustTagged = false;
};

// fileWhat names the output in the usage message ("a report file").
inline CaseAndFile ReadCaseAndFile(const Args& a, const std::string& fileWhat) {
    CaseAndFile r;
    for (const std::string& arg : a) {
        if (arg == "--just-tagged") r.JustTagged = true;
        else if (r.Case.empty() && arg.rfind("--", 0) != 0) r.Case = arg;
        else if (r.File.empty() && arg.rfind("--", 0) != 0) r.File = arg;
        else throw UsageError("unexpected argument " + arg);
    }
    if (r.Case.empty() || r.File.empty()) throw UsageError("expects a case file and " + fileWhat);
    if (!std::filesystem::is_regular_file(r.Case)) throw std::runtime_error("no such case: " + r.Case);
    return r;
}

// The program started headless (every question gets its default answer)
// with the case open; the main form is closed on destruction. The commands
// only read the case: its damage check runs beside them and is told when
// they close it.
class OpenCaseProgram {
public:
    explicit OpenCaseProgram(const std::string& casePath) {
        host_.Sink = [this](int m, int64_t w, int64_t l) { Form.Dispatch(m, w, l); };
        Form.FormShow();
        {
        const int shown = vprobe::MessagesShown();
        vprobe::RequireCaseOpened(Form.OpenCaseFile(casePath, vt::TForm1::CaseCheck::Beside), shown, casePath);
    }
    }
    ~OpenCaseProgram() { Close(); }
    void Close() {
        if (closed_) return;
        Form.TellCaseDamage();
        Form.FormClose();
        closed_ = true;
    }

private:
    vt::HeadlessUiHost host_;
    vt::ScopedUiHost scope_{host_};
    vt::FormSet forms_;

public:
    vt::TForm1& Form = *forms_.Form1;
    vt::Tropts& Options = *forms_.ropts;

private:
    bool closed_ = false;
};

}  // namespace vprobe
