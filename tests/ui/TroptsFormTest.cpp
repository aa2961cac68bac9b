/*
 * Builds the report-options dialog from a Tropts value and checks its title, fixed size, labels,
 * default browser command, and the enabled and checked states taken from the options. It saves a
 * screenshot, then runs the dialog modally through the form registry and confirms the examiner's
 * edits are written back into the Tropts.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "reports/reportoptions.h"
#include "support/TestSupport.h"
#include "ui/QtFormRegistry.h"
#include "ui/TroptsForm.h"
#include "ui/UiTestSupport.h"

namespace {

TEST(TroptsForm, ShowsTheOptionsAndHandsBackTheExaminersChoice) {
    vt::test::UiApp();
    vt::Tropts opts;
    opts.Contacts.Enabled = false;
    // Contacts disabled and JustTagged checked here should show as a disabled box and a checked
    // box. Accounts is expected to be disabled without being set.
    opts.JustTagged.Checked = true;
    vt::ui::TroptsForm form(opts);
    EXPECT_EQ(form.windowTitle(), "Report Options");
    EXPECT_EQ(form.size(), QSize(481, 299));
    EXPECT_EQ(form.JustTagged->text(), "Only IncludeTagged Items");
    EXPECT_EQ(form.CallHistory->text(), "Call History");
    EXPECT_EQ(form.Chats->text(), "Chat History");
    EXPECT_EQ(form.Chatsync->text(), "Chatsync IPs");
    EXPECT_EQ(form.GroupBox1->title(), "Default web browser");
    EXPECT_EQ(form.Edit1->text(), "xdg-open");
    EXPECT_FALSE(form.Accounts->isEnabled());
    EXPECT_FALSE(form.Contacts->isEnabled());
    EXPECT_TRUE(form.JustTagged->isChecked());
    // The button's position is exact, relative to the fixed 481×299 form size checked above.
    EXPECT_EQ(form.Button1->geometry(), QRect(439, 205, 27, 25));

    form.show();
    QApplication::processEvents();
    ASSERT_TRUE(form.grab().save(QString::fromStdString(vt::test::BuildDir() + "/reportoptions.png")));

    // Cancel too hands the boxes back: the report is written with them.
    const vt::ui::QtFormRunner* runner = vt::ui::FindQtForm("Tropts");
    ASSERT_NE(runner, nullptr);
    // This runs once the runner's modal loop has started, so the dialog is the active modal
    // widget.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<vt::ui::TroptsForm*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->Messages->setChecked(false);
        dialog->Edit1->setText("/usr/bin/chromium");
        // BitBtn2 closes the dialog with mrCancel, yet the unchecked Messages box and the new
        // browser path still reach opts.
        dialog->BitBtn2->click();
    });
    EXPECT_EQ((*runner)(opts, nullptr), vt::mrCancel);
    EXPECT_FALSE(opts.Messages.Checked);
    EXPECT_EQ(opts.Edit1, "/usr/bin/chromium");
}

}  // namespace
