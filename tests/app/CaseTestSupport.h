// A started program without a window for the case tests, and case
// databases made by it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/FormSet.h"
#include "app/Timezone.h"
#include "app/Unit1.h"
#include "platform/FileGate.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "platform/Version.h"
#include "support/FakeTimeZones.h"
#include "support/IsolatedHome.h"
#include "support/TestSupport.h"

namespace vt::test {

inline const std::string kBanner = VersionBanner;

// Forms created, the main form shown, questions answered by the scripted
// host; the machine's zone is Test/South.
struct CaseProgram {
    IsolatedHome home;
    FakeTimeZones zones;
    ScriptedUiHost ui;
    ScopedUiHost scoped{ui};
    std::unique_ptr<FormSet> forms;
    TForm1* form = nullptr;

    CaseProgram() {
        // The file gate's sources are per process: each test starts with none
        // (a temporary file of an earlier test may share an inode with one of
        // this test's).
        gate::ForgetSources();
        forms = std::make_unique<FormSet>(&zones);
        form = forms->Form1.get();
        form->ReplaceDelayMs = 0;
        ui.Sink = [this](int m, int64_t w, int64_t l) { form->Dispatch(m, w, l); };
        form->FormShow();
    }
    ~CaseProgram() {
        form->FormClose();
        Log::Close();
        gate::ForgetSources();
    }
    // The next time-zone form picks key (with the DST switch) and is
    // confirmed, or is cancelled when key is empty.
    void AnswerZone(const std::string& key, bool dst = false) {
        ui.QueueModal("TTZdlg", [key, dst](ModalForm& m) {
            auto& dlg = dynamic_cast<TTZdlg&>(m);
            if (key.empty()) return static_cast<int>(mrCancel);
            dlg.Tztab.LocateKey(key);
            dlg.DstAdjust = dst;
            dlg.OkBtnClick();
            return static_cast<int>(mrOk);
        });
    }
};

// A test that starts with the program and a new, empty case "case.oxsdb"
// in a temporary folder of its own (no zone chosen).
class NewCaseTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string casePath = dir / "case.oxsdb";
    CaseProgram p;
    TForm1& f = *p.form;
    void SetUp() override {
        p.AnswerZone("");
        ASSERT_TRUE(f.CreateCaseFile(casePath));
    }
};

// A new, empty case database at path made by the program, no zone chosen.
inline void MakeCase(const std::string& path) {
    CaseProgram p;
    p.AnswerZone("");
    if (!p.form->CreateCaseFile(path)) throw std::runtime_error("case not created: " + path);
}

}  // namespace vt::test
