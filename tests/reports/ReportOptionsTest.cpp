/*
 * Tests the report-options form Tropts by scripting its dialogs: each test queues the answer of
 * the modal form or file dialog, runs the form, then checks its boxes, the browser field Edit1 and
 * what was written to Settings. Members are built in declaration order, so the isolated home
 * exists before anything reads settings, and ui exists before scoped takes it and outlives it.
 * Each test starts with nothing stored, which lets Stored() tell "never written" apart from a
 * written false.
 */
#include <gtest/gtest.h>

#include "platform/Log.h"
#include "platform/UiHost.h"
#include "platform/qtcore/Settings.h"
#include "reports/reportoptions.h"
#include "support/IsolatedHome.h"

namespace vt {
namespace {

struct ReportOptions : ::testing::Test {
    test::IsolatedHome home;
    ScriptedUiHost ui;
    ScopedUiHost scoped{ui};
    Tropts form;

    // The examiner clears Messages and closes the form with the given button.
    void ShowAndClearMessages(int button) {
        // The callback gets the form as a ModalForm, casts it back to Tropts to change a box as
        // the examiner would, and returns the button as the modal result.
        ui.QueueModal("Tropts", [button](ModalForm& m) {
            static_cast<Tropts&>(m).Messages.Checked = false;
            return button;
        });
        form.Execute();
    }
    // Opens the key without creating it; an empty optional means the name was never written, which
    // is how the tests prove that Cancel stored nothing.
    std::optional<bool> Stored(const std::string& name) {
        Settings s;
        s.OpenKey(false);
        return s.ReadBool(name);
    }
};

TEST_F(ReportOptions, AFreshUserGetsEverySectionAndTheDesktopBrowser) {
    // Cancelled at once, so the boxes show only what the form set up on showing.
    ui.QueueModal("Tropts", [](ModalForm&) { return static_cast<int>(mrCancel); });
    form.Execute();
    for (const TCheckBox* b : {&form.Contacts, &form.Chats, &form.Messages, &form.CallHistory, &form.SMSes,
                               &form.Transfers, &form.Voicemail, &form.Chatsync, &form.Accounts})
        EXPECT_TRUE(b->Checked);
    // Accounts is checked yet cannot be changed by the examiner.
    EXPECT_FALSE(form.Accounts.Enabled);
    EXPECT_FALSE(form.JustTagged.Checked);
    EXPECT_EQ(form.Edit1, "xdg-open");
    EXPECT_FALSE(Stored("DoMessages").has_value()) << "Cancel stores nothing";
}

TEST_F(ReportOptions, OkStoresCancelKeepsTheStoredChoice) {
    ShowAndClearMessages(mrOk);
    EXPECT_EQ(Stored("DoMessages"), false);
    EXPECT_EQ(Stored("DoContacts"), true);
    {
        Settings s;
        s.OpenKey(false);
        EXPECT_EQ(s.ReadString("defaultBrowser"), "xdg-open") << "stored as DefaultBrowser, read either way";
    }

    // Checked again and cancelled: the box keeps the examiner's change for
    // this report, the store keeps 0, and the next showing restores it.
    ui.QueueModal("Tropts", [](ModalForm& m) {
        static_cast<Tropts&>(m).Messages.Checked = true;
        return static_cast<int>(mrCancel);
    });
    form.Execute();
    EXPECT_TRUE(form.Messages.Checked);
    EXPECT_EQ(Stored("DoMessages"), false);
    // This showing re-reads the store, which still holds false from the OK, so the box drops back
    // to unchecked.
    ui.QueueModal("Tropts", [](ModalForm&) { return static_cast<int>(mrCancel); });
    form.Execute();
    EXPECT_FALSE(form.Messages.Checked);
}

TEST_F(ReportOptions, AStoredChoiceOverridesWhatACommandSet) {
    {
        Settings s;
        ASSERT_TRUE(s.OpenKey(true));
        s.WriteInteger("DoContacts", 0);
        s.WriteInteger("JustTagged", 7);  // any non-zero value is checked
    }
    form.Contacts.Checked = true;
    form.Contacts.Enabled = true;
    // FormShow applies the stored values over Checked states set in code but leaves Enabled as it
    // was.
    form.FormShow();
    EXPECT_FALSE(form.Contacts.Checked);
    EXPECT_TRUE(form.Contacts.Enabled);
    EXPECT_TRUE(form.JustTagged.Checked);
}

TEST_F(ReportOptions, TheLogNamesEveryChoice) {
    Log::Capture log;
    // The expected list fixes both the order of the lines and their exact wording, for example
    // lower-case "voicemail" and "History" for CallHistory.
    Tropts::LogReportOptions(form);
    std::vector<std::string> texts;
    for (const LogEntry& e : log.Entries()) texts.push_back(e.Text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Report options", "Accounts checked", "Contacts checked",
                                               "Chats checked", "Messages checked", "History checked",
                                               "SMS checked", "Transfers checked", "voicemail checked",
                                               "Chatsync checked", "Doing all", "Browser path=xdg-open"}));
}

TEST_F(ReportOptions, TheBrowserIsPickedThroughAFileDialog) {
    ui.QueuePath(std::string("/usr/bin/chromium"));
    // Button1Click copies the picked path into Edit1; a cancelled dialog (nullopt) leaves the
    // field at the previous pick, and neither click stores anything.
    form.Button1Click();
    EXPECT_EQ(form.Edit1, "/usr/bin/chromium");
    ui.QueuePath(std::nullopt);
    form.Button1Click();
    EXPECT_EQ(form.Edit1, "/usr/bin/chromium");
    EXPECT_FALSE(Stored("DefaultBrowser").has_value()) << "nothing stored before OK";
}

}  // namespace
}  // namespace vt
