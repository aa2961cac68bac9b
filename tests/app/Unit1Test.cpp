/*
 * Drives the main form of a program that starts without a window, checking the start-up log, the
 * state after showing, stored settings, progress messages, the menu command rules, time zone
 * choice, case history lines and closing. Each test builds a Program, which puts the home folder,
 * time zones and UI host in place before the FormSet creates the forms, and which closes the form
 * and the log when it goes out of scope. Questions and modal forms are answered by the scripted
 * host, and every window message is routed to the form's Dispatch.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "support/FakeTimeZones.h"
#include "app/FormSet.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "platform/WindowMessages.h"
#include "support/IsolatedHome.h"
#include "support/TestSupport.h"

using vt::TForm1;
using vt::TMenuItem;
using vt::test::FakeTimeZones;
using vt::test::IsolatedHome;

namespace {

// A started program without a window: forms created in order, the main
// form shown, questions answered by the scripted host.
struct Program {
    // Members are destroyed in reverse order, so the forms go before the scripted host and the
    // isolated home they use.
    IsolatedHome home;
    FakeTimeZones zones;
    vt::ScriptedUiHost ui;
    // Makes the scripted host the one that vt::Ui() reaches for as long as the Program lives.
    vt::ScopedUiHost scoped{ui};
    std::unique_ptr<vt::FormSet> forms;
    TForm1* form = nullptr;

    explicit Program(bool show = true) {
        // The locale is fixed before any form exists, so date and number text does not depend on
        // the machine running the test.
        vt::DateTimeLocale::Default() = vt::DateTimeLocale::Fixed();
        forms = std::make_unique<vt::FormSet>(&zones);
        form = forms->Form1.get();
        // Messages sent through the host reach the form, which is how the progress test can use
        // vt::Ui().SendMessage.
        ui.Sink = [this](int m, int64_t w, int64_t l) { form->Dispatch(m, w, l); };
        // Passing false lets a test write settings files before FormShow reads them.
        if (show) form->FormShow();
    }
    // The form is closed before the log, so its closing lines still reach the file.
    ~Program() {
        form->FormClose();
        vt::Log::Close();
    }
};

// Reads the log file: it checks the header line and returns each later line with its timestamp
// removed.
std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    std::string line;
    // The log's own first line comes first.
    if (std::getline(in, line)) EXPECT_EQ(line, vt::Log::kFirstLine);
    while (std::getline(in, line)) {
        // "YYYY-MM-DD HH:MM:SS.mmm " precedes each message.
        out.push_back(line.size() > 24 ? line.substr(24) : "");
    }
    return out;
}

}  // namespace

TEST(StartUp, LogFileHoldsTheStartLinesInOrder) {
    Program p;
    const auto lines = FileLines(p.home.LogFile());
    // Seven is the number of fixed lines checked below, and lines.back() may come after further
    // lines.
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "--------------------");
    // The date and time in the decoder's layout: "2026-12-12 19:14:55" (the date alone at midnight).
    const std::string shape = lines[1].size() == 10 ? "dddd-dd-dd" : "dddd-dd-dd dd:dd:dd";
    ASSERT_EQ(lines[1].size(), shape.size()) << lines[1];
    for (std::size_t i = 0; i < shape.size(); ++i)
        EXPECT_EQ(shape[i] == 'd', std::isdigit(static_cast<unsigned char>(lines[1][i])) != 0) << lines[1];
    EXPECT_EQ(lines[2], "Logging commenced");
    EXPECT_EQ(lines[3], "Version: Vantrelle 1.4.1");
    EXPECT_EQ(lines[4], "Form created");
    EXPECT_EQ(lines[5], "specified dll");
    EXPECT_EQ(lines.back(), "init complete");
}

TEST(StartUp, ShowLeavesTheWorkspaceClosedOnTheMachineZone) {
    Program p;
    TForm1& f = *p.form;
    EXPECT_EQ(f.Caption, "Vantrelle 1.4.1");
    EXPECT_EQ(p.forms->AboutBox->Version, "Vantrelle 1.4.1");
    EXPECT_FALSE(f.PC.Enabled);
    EXPECT_EQ(f.PC.ActivePage, &f.AccTab);
    EXPECT_FALSE(f.CompoundTab.TabVisible);
    EXPECT_EQ(f.PB.Height, 0);
    EXPECT_EQ(f.Panel1.Width, 0);
    EXPECT_TRUE(f.OldStyleCase);
    EXPECT_FALSE(f.LogToTable);
    EXPECT_NE(f.DateDecoder, nullptr);
    EXPECT_FALSE(f.OwnAccountName.empty());
    // A bias of -600 minutes is UTC+10:00, with the same sign as the -60 for UTC+01:00 further
    // down.
    EXPECT_EQ(f.CaseBias, -600) << "the fake machine zone is Test/South";
    EXPECT_EQ(p.forms->TZdlg->Tztab.CurrentRow()->key, "Test/South");
    EXPECT_TRUE(p.forms->TZdlg->DstAdjust);
    EXPECT_FALSE(p.forms->TZdlg->ApplyDst) << "no daylight saving until the examiner confirms";
    // Without a case, only the File and Help top menus are enabled.
    for (TMenuItem* top : f.MainMenu)
        EXPECT_EQ(top->Enabled, top == &f.File1 || top == &f.Help1) << top->Caption;
    EXPECT_EQ(f.ExeFolder, "");  // no command line given
}

TEST(StartUp, FirstStartCreatesAnEmptySettingsKeyAndKeepsFormDefaults) {
    Program p;
    ASSERT_TRUE(std::filesystem::exists(p.home.SettingsFile()));
    // On a first start the settings file holds only its header line, and every report option keeps
    // its form default.
    EXPECT_EQ(vt::test::ReadFile(p.home.SettingsFile()), std::string(vt::Settings::kFirstLine) + "\n");
    const vt::Tropts& o = *p.forms->ropts;
    for (const vt::TCheckBox* box : {&o.Contacts, &o.SMSes, &o.Chats, &o.Transfers, &o.CallHistory, &o.Messages,
                                     &o.Voicemail, &o.Chatsync})
        EXPECT_TRUE(box->Checked);
    EXPECT_FALSE(o.JustTagged.Checked);
    EXPECT_FALSE(p.form->autocarve.Checked);
}

TEST(StartUp, StoredSettingsReachTheReportOptionsAndTheMenu) {
    // Not shown yet, so the file written below is the one FormShow reads.
    Program p(false);
    std::filesystem::create_directories(std::filesystem::path(p.home.SettingsFile()).parent_path());
    vt::test::WriteFile(p.home.SettingsFile(),
                        "[General]\nDoContacts=0\nDoSMS=0\nJustTagged=5\nDefaultBrowser=/usr/bin/firefox\nAUTOCARVE=1\n");
    p.form->FormShow();
    const vt::Tropts& o = *p.forms->ropts;
    EXPECT_FALSE(o.Contacts.Checked);
    EXPECT_FALSE(o.SMSes.Checked);
    EXPECT_TRUE(o.Chats.Checked);
    EXPECT_TRUE(o.JustTagged.Checked);
    // The keys are matched without regard to case.
    EXPECT_EQ(o.Edit1, "/usr/bin/firefox") << "DefaultBrowser is read as defaultBrowser";
    EXPECT_TRUE(p.form->autocarve.Checked);
}

TEST(StartUp, UnreadableSettingsKeepDefaultsAndStartNormally) {
    Program p(false);
    // A plain file put where the settings folder should be makes the settings unreadable, and the
    // start must still reach its last line.
    vt::test::WriteFile((p.home.Path() / "config").string(), "not a folder");
    vt::Log::Capture log;
    p.form->FormShow();
    EXPECT_TRUE(p.forms->ropts->Contacts.Checked);
    EXPECT_TRUE(log.Contains("init complete"));
}

TEST(StartUp, AutoCarveSwitchIsRememberedForTheNextStart) {
    std::string settings;
    {
        Program p;
        // Enabled first, because clicks follow menu state.
        p.form->Carve1.Enabled = true;
        p.form->Click(p.form->autocarve);
        EXPECT_TRUE(p.form->autocarve.Checked);
        // Read while the program is still open, so this is what the click itself wrote.
        settings = vt::test::ReadFile(p.home.SettingsFile());
    }
    // The key is written in lower case, and the reading side also accepts AUTOCARVE as shown
    // above.
    EXPECT_NE(settings.find("autocarve=1"), std::string::npos) << settings;
    Program next(false);
    std::filesystem::create_directories(std::filesystem::path(next.home.SettingsFile()).parent_path());
    vt::test::WriteFile(next.home.SettingsFile(), settings);
    next.form->FormShow();
    EXPECT_TRUE(next.form->autocarve.Checked);
}

TEST(StartUp, FloatingPointFaultsNeverRaise) {
    IsolatedHome home;
    // Traps are turned on before FormCreate, so the check below shows that FormCreate turns every
    // one of them off.
    feenableexcept(FE_DIVBYZERO | FE_INVALID);
    TForm1 f;
    f.FormCreate();
    EXPECT_EQ(fegetexcept(), 0);
    // volatile stops the divisions from being folded at compile time, so they really run under the
    // current FPU state.
    volatile double zero = 0.0;
    EXPECT_TRUE(std::isinf(1.0 / zero));
    EXPECT_TRUE(std::isnan(zero / zero));
    f.FormClose();
}

TEST(MainForm, SearchProgressMessages) {
    Program p;
    TForm1& f = *p.form;
    int changes = 0;
    f.OnChange = [&] { ++changes; };
    // wParam 0 sets the maximum from lParam and resets the position; 1 sets the position and the
    // page text with thousands separators, as in 500,000/1,234,567; 2 switches to the totals text.
    // Unknown codes such as 4 and 1000, and both EVF messages, change nothing and fire no
    // OnChange.
    struct Step { int msg; int64_t w, l; int max, pos; const char* panel; bool changed; } steps[] = {
        {vt::WM_SEARCHPROGRESS, 0, 1234567, 1234567, 0, "", true},
        {vt::WM_SEARCHPROGRESS, 1, 999, 1234567, 999, "Parsing Page : 999/1,234,567", true},
        {vt::WM_SEARCHPROGRESS, 1, 500000, 1234567, 500000, "Parsing Page : 500,000/1,234,567", true},
        {vt::WM_SEARCHPROGRESS, 4, 77, 1234567, 500000, "Parsing Page : 500,000/1,234,567", false},
        {vt::WM_SEARCHPROGRESS, 2, 0, 1234567, 500000, "Calculating record totals", true},
        {vt::WM_SEARCHPROGRESS, 1000, 1234567, 1234567, 500000, "Calculating record totals", false},
        {vt::WM_EVFSEGMENTCOUNT, 0, 3, 1234567, 500000, "Calculating record totals", false},
        {vt::WM_EVFSEGMENT, 1, 0, 1234567, 500000, "Calculating record totals", false},
    };
    for (const auto& s : steps) {
        const int before = changes;
        vt::Ui().SendMessage(s.msg, s.w, s.l);
        EXPECT_EQ(f.PB.Max, s.max) << s.msg << "/" << s.w;
        EXPECT_EQ(f.ProgressMax, s.max);
        EXPECT_EQ(f.PB.Position, s.pos) << s.msg << "/" << s.w;
        EXPECT_EQ(f.SB.Panels[0].Text, s.panel) << s.msg << "/" << s.w;
        EXPECT_EQ(changes > before, s.changed) << s.msg << "/" << s.w;
    }
}

TEST(MainForm, CommandsObeyMenuStateAndDoNotOverlap) {
    Program p;
    TForm1& f = *p.form;
    // The time zone command needs Display1 enabled, and report options need a case, so neither
    // shows a form here.
    f.Click(f.SetTimezone1);  // "Display" is disabled without a case
    f.Click(f.ReportOptions1);
    EXPECT_TRUE(p.ui.FormsShown.empty());

    f.Click(f.About1);
    ASSERT_EQ(p.ui.FormsShown, std::vector<std::string>{"TAboutBox"});

    // While a command runs (here: the About box is open) only Cancel starts.
    f.Carve1.Enabled = true;
    f.Report1.Enabled = true;
    // The About box stays open while this runs, so the clicks inside it are made while a command
    // is active.
    p.ui.QueueModal("TAboutBox", [&](vt::ModalForm&) {
        EXPECT_TRUE(f.CommandRunning());
        f.Click(f.ReportOptions1);
        f.Click(f.Close1);
        f.Click(f.Cancel1);
        return vt::mrOk;
    });
    f.Click(f.About1);
    // The two forms are the two About boxes; Close was ignored as well, and only Cancel was
    // counted.
    EXPECT_EQ(p.ui.FormsShown.size(), 2u) << "report options must not open inside another command";
    EXPECT_FALSE(f.Closed);
    EXPECT_EQ(f.CancelRequested, 1);
    EXPECT_FALSE(f.CommandRunning());

    f.Click(f.ReportOptions1);
    EXPECT_EQ(p.ui.FormsShown.back(), "Tropts");
}

TEST(MainForm, AnEscapedExceptionIsShownAndTheProgramGoesOn) {
    Program p;
    TForm1& f = *p.form;
    f.Display1.Enabled = true;
    // The exception leaves the modal call; the form must show its text in one box and end the
    // command, so later commands still start.
    p.ui.QueueModal("TTZdlg", [](vt::ModalForm&) -> int { throw std::runtime_error("zone table gone"); });
    f.Click(f.SetTimezone1);
    ASSERT_EQ(p.ui.Boxes.size(), 1u);
    EXPECT_EQ(p.ui.Boxes[0].Text, "zone table gone");
    EXPECT_FALSE(f.CommandRunning());
    f.Click(f.About1);
    EXPECT_EQ(p.ui.FormsShown.back(), "TAboutBox");
}

TEST(MainForm, SetTimezoneTakesTheConfirmedZone) {
    Program p;
    TForm1& f = *p.form;
    f.Display1.Enabled = true;
    vt::Log::Capture log;

    p.ui.QueueModal("TTZdlg", [](vt::ModalForm& m) {
        auto& dlg = dynamic_cast<vt::TTZdlg&>(m);
        dlg.Tztab.LocateKey("Test/Plus1");
        dlg.DstAdjust = false;
        return static_cast<int>(vt::mrCancel);
    });
    f.Click(f.SetTimezone1);
    // Cancel leaves both the bias and the status panel unchanged, even though the selection and
    // DstAdjust were changed in the dialog.
    EXPECT_EQ(f.CaseBias, -600) << "Cancel changes nothing";
    EXPECT_EQ(f.SB.Panels[1].Text, "");

    p.ui.QueueModal("TTZdlg", [](vt::ModalForm& m) {
        auto& dlg = dynamic_cast<vt::TTZdlg&>(m);
        dlg.Tztab.LocateKey("Test/Plus1");
        dlg.DstAdjust = true;
        dlg.OkBtnClick();
        return static_cast<int>(vt::mrOk);
    });
    f.Click(f.SetTimezone1);
    EXPECT_EQ(f.CaseBias, -60);
    EXPECT_EQ(f.SB.Panels[1].Text, "(UTC+01:00) Plus One, DST adjusted");
    EXPECT_TRUE(log.Contains("Timezone set to (UTC+01:00) Plus One"));
    EXPECT_TRUE(p.forms->TZdlg->ApplyDst);
    // 1404216000 is 2014-07-01 12:00:00 UTC; a bias of -60 adds one hour and daylight saving adds
    // another, which gives 14:00.
    EXPECT_EQ(p.forms->TZdlg->AdjustForTZ(1404216000, f.CaseBias), "2014-07-01 14:00:00");

    // Unattended (no scripted answer): the current selection is confirmed.
    p.forms->TZdlg->DstAdjust = false;
    // No modal is queued, so the scripted host confirms the dialog as it stands: still Plus One,
    // now without DST.
    f.Click(f.SetTimezone1);
    EXPECT_EQ(f.SB.Panels[1].Text, "(UTC+01:00) Plus One");
    EXPECT_FALSE(p.forms->TZdlg->ApplyDst);
}

TEST(MainForm, LogLineGoesToTheCaseOnlyOnceConnectedAndSaysWhenItCannot) {
    Program p;
    TForm1& f = *p.form;
    std::vector<std::string> rows;
    // This writer stands in for the case's log table and throws for the text "boom".
    f.LogTableWriter = [&](const std::string& t) {
        if (t == "boom") throw std::runtime_error("table gone");
        rows.push_back(t);
    };
    vt::Log::Capture log;
    // Before LogToTable is set, lines go only to the log file.
    EXPECT_TRUE(f.LogLine("before case"));
    f.LogToTable = true;
    EXPECT_TRUE(f.LogLine("after case"));
    EXPECT_TRUE(f.HistoryFailure.empty());
    bool taken = true;
    // A failing write must not throw out of LogLine; it returns false instead.
    EXPECT_NO_THROW(taken = f.LogLine("boom"));
    EXPECT_FALSE(taken);
    EXPECT_EQ(rows, std::vector<std::string>{"after case"});
    EXPECT_TRUE(log.Contains("before case"));
    // The refusal is told with its reason and kept for the command.
    EXPECT_TRUE(log.Contains("the history line \"boom\" could not be written to the case (table gone)"));
    EXPECT_NE(f.HistoryFailure.find("table gone"), std::string::npos);
}

TEST(MainForm, CloseEndsTheLogWithEverythingOnDisk) {
    Program p;
    TForm1& f = *p.form;
    f.LogLine("last words");
    f.Click(f.Close1);
    EXPECT_TRUE(f.Closed);
    // An empty path means the log is closed, so the file read below is complete.
    EXPECT_EQ(vt::Log::FilePath(), "");
    const auto lines = FileLines(p.home.LogFile());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "last words");
}
