// The program without a window for vprobe's case commands: settings and the
// log in a throw-away home folder, the forms created in start-up order, the
// main form shown, and every question answered as the unattended job
// answers it (the time-zone form confirmed with its selection, the journal
// prompt with the chosen view).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/FormSet.h"
#include "app/Timezone.h"
#include "app/Unit1.h"
#include "platform/FileGate.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "sqlitefile/JournalPrompt.h"

namespace vprobe {

class HeadlessProgram {
public:
    // With privateHome false the settings and files of the caller's home are
    // used (the carving commands keep their signature file there).
    explicit HeadlessProgram(bool journalPrevious = false, bool privateHome = true) {
        std::string error;
        // In the temporary folder the caller names (TMPDIR), never elsewhere.
        const char* tmp = std::getenv("TMPDIR");
        if (privateHome) {
            home_ = vt::gate::MakePrivateFolder(tmp && *tmp ? tmp : "/tmp", "vprobe-home-", error);
            if (home_.empty()) throw std::runtime_error("no temporary folder: " + error);
            setenv("HOME", home_.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
            setenv("XDG_DOCUMENTS_DIR", (home_ + "/Documents").c_str(), 1);
            setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
        }
        forms = std::make_unique<vt::FormSet>();
        form = forms->Form1.get();
        form->ReplaceDelayMs = 0;
        ui.Sink = [this](int m, int64_t w, int64_t l) { form->Dispatch(m, w, l); };
        ui.JournalPrevious = journalPrevious;
        form->FormShow();
    }
    ~HeadlessProgram() {
        form->FormClose();
        forms.reset();
        vt::Log::Close();
        std::string error;
        if (!home_.empty()) vt::gate::RemovePrivateFolder(home_, error);
    }

    // The unattended host, with the journal view chosen on the command line.
    struct AnsweringHost : vt::HeadlessUiHost {
        bool JournalPrevious = false;
        int ShowModal(vt::ModalForm& form) override {
            if (JournalPrevious && form.FormName() == "TJournalPromptForm") return vt::JournalPromptRequest::Previous;
            return form.DefaultAnswer();
        }
    };
    AnsweringHost ui;
    vt::ScopedUiHost scoped{ui};
    std::unique_ptr<vt::FormSet> forms;
    vt::TForm1* form = nullptr;

private:
    std::string home_;
};

// "Contacts=2 Accounts=1 ..." for the importers' results.
inline std::string ImportSummary(const std::vector<vt::SkypeImportResult>& results) {
    std::string out;
    for (const vt::SkypeImportResult& r : results) {
        if (!out.empty()) out += ' ';
        out += r.CaseTable + "=" + (r.Missing ? std::string("missing") : r.Failed ? std::string("failed") : std::to_string(r.Rows));
    }
    return out;
}

}  // namespace vprobe
