/*
 * Tests drive the Qt main window built over the program's form set, and the time-zone form,
 * checking that widgets show the form's state and that triggered actions reach the form. The local
 * Shown fixture extends ProgramWindow, shows the window when it is built and reads status-bar
 * panels by object name. The tests compare the menu bar with the expected menu table, post
 * progress messages through the UI host, queue scripted modal answers and, last, grab offscreen
 * screenshots into the build folder.
 */
#include <gtest/gtest.h>

#include "support/TestSupport.h"

#include <filesystem>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QTabWidget>
#include <QTableWidget>

#include "app/FormSet.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "platform/WindowMessages.h"
#include "support/FakeTimeZones.h"
#include "support/IsolatedHome.h"
#include "support/MainMenuTable.h"
#include "ui/MainWindow.h"
#include "ui/TimeZoneForm.h"
#include "ui/UiTestSupport.h"

namespace {

// The program's forms and its shown main window, questions scripted.
struct Shown : vt::test::ProgramWindow {
    // Show() runs in the constructor, so every test starts with the main window already visible.
    Shown() { Show(); }
    // Panel(0) reads the label named "SB0"; the test relies on that panel existing.
    QString Panel(int i) const { return window->findChild<QLabel*>(QString("SB%1").arg(i))->text(); }
};

}  // namespace

TEST(MainWindow, MenuBarShowsTheTableItemForItem) {
    Shown s;
    const auto want = vt::test::ExpectedMainMenu();
    const QList<QAction*> tops = s.window->menuBar()->actions();
    // Asserting the count first stops the loop from indexing past the end of the actual top-level
    // actions.
    ASSERT_EQ(tops.size(), static_cast<qsizetype>(want.size()));
    for (std::size_t t = 0; t < want.size(); ++t) {
        QAction* top = tops[static_cast<qsizetype>(t)];
        EXPECT_EQ(top->text().toStdString(), want[t].caption);
        EXPECT_EQ(top->isEnabled(), want[t].enabled) << want[t].caption;
        ASSERT_NE(top->menu(), nullptr);
        const QList<QAction*> items = top->menu()->actions();
        ASSERT_EQ(items.size(), static_cast<qsizetype>(want[t].items.size())) << want[t].caption;
        for (std::size_t i = 0; i < want[t].items.size(); ++i) {
            QAction* a = items[static_cast<qsizetype>(i)];
            const auto& w = want[t].items[i];
            SCOPED_TRACE(std::string(want[t].caption) + " / " + w.caption);
            // A caption of "-" in the table stands for a separator, and separators have no text to
            // compare.
            EXPECT_EQ(a->isSeparator(), std::string(w.caption) == "-");
            if (!a->isSeparator()) EXPECT_EQ(a->text().toStdString(), w.caption);
            // The shortcut is compared in its string form, so an item without a shortcut must hold
            // an empty string in the table.
            EXPECT_EQ(a->shortcut().toString().toStdString(), w.shortcut);
            EXPECT_EQ(a->isVisible(), w.visible);
            // Qt reports a hidden action as disabled.
            EXPECT_EQ(a->isEnabled(), w.enabled && w.visible);
        }
    }
}

TEST(MainWindow, ReflectsTheFormAndForwardsActions) {
    Shown s;
    EXPECT_EQ(s.window->windowTitle(), "Vantrelle 1.4.1");
    EXPECT_FALSE(s.window->PageControl()->isEnabled());
    EXPECT_EQ(s.window->PageControl()->tabText(s.window->PageControl()->currentIndex()), "Accounts");
    EXPECT_FALSE(s.window->PageControl()->isTabVisible(9)) << "the compound tab stays hidden";
    EXPECT_FALSE(s.window->findChild<QProgressBar*>("PB")->isVisibleTo(s.window.get()));

    // The first message (0, 20000) sets the total and the second (1, 1500) sets the position; the
    // panel shows both with thousands separators and the bar's value follows the position.
    vt::Ui().SendMessage(vt::WM_SEARCHPROGRESS, 0, 20000);
    vt::Ui().SendMessage(vt::WM_SEARCHPROGRESS, 1, 1500);
    EXPECT_EQ(s.Panel(0), "Parsing Page : 1,500/20,000");
    EXPECT_EQ(s.window->findChild<QProgressBar*>("PB")->value(), 1500);

    s.window->findChild<QAction*>("About1")->trigger();
    // FormsShown records each modal form name the host was asked for; with no answer queued the
    // about box is still recorded.
    EXPECT_EQ(s.ui.FormsShown, std::vector<std::string>{"TAboutBox"});

    // While a command runs, the window offers nothing but Cancel.
    s.form->Carve1.Enabled = true;
    bool checked = false;
    // The queued handler runs inside the modal call, so the menu state is checked while the about
    // box is open.
    s.ui.QueueModal("TAboutBox", [&](vt::ModalForm&) {
        EXPECT_FALSE(s.window->findChild<QAction*>("Close1")->isEnabled());
        EXPECT_TRUE(s.window->findChild<QAction*>("Cancel1")->isEnabled());
        checked = true;
        return vt::mrOk;
    });
    s.window->findChild<QAction*>("About1")->trigger();
    // checked proves the handler actually ran, since its expectations would otherwise never be
    // evaluated.
    EXPECT_TRUE(checked);
    EXPECT_TRUE(s.window->findChild<QAction*>("Close1")->isEnabled());

    // A switch shows its check box off as well as on.
    QAction* autocarve = s.window->findChild<QAction*>("autocarve");
    // Starting and ending on false catches an action that becomes checkable only after it is first
    // checked.
    for (bool on : {false, true, false}) {
        s.form->autocarve.Checked = on;
        s.form->Changed();
        // Events are processed so the window can apply updates that Changed() may post rather than
        // apply at once.
        QApplication::processEvents();
        EXPECT_TRUE(autocarve->isCheckable()) << on;
        EXPECT_EQ(autocarve->isChecked(), on);
    }

    s.window->findChild<QAction*>("Close1")->trigger();
    // Close1 reaches the form, which sets Closed and hides the window.
    EXPECT_TRUE(s.form->Closed);
    EXPECT_FALSE(s.window->isVisible());
}

TEST(TimeZoneForm, ShowsTheTableAndConfirmsTheChoice) {
    vt::test::UiApp();
    vt::test::FakeTimeZones zones;
    vt::TTZdlg dlg(&zones);
    // The dialog model is prepared in the order the program uses before the Qt form wraps it.
    dlg.FormCreate();
    dlg.SelectLocalTimeZone();
    dlg.FormShow();
    vt::ui::TimeZoneForm form(dlg);
    EXPECT_EQ(form.windowTitle(), "Select Time Zone");
    QTableWidget* grid = form.TzGrid();
    ASSERT_EQ(grid->rowCount(), static_cast<int>(dlg.Tztab.Rows.size()));
    // With the fake zones, the local zone selected by SelectLocalTimeZone is the row "(UTC+10:00)
    // South".
    EXPECT_EQ(grid->item(grid->currentRow(), 0)->text(), "(UTC+10:00) South") << "the selected zone is current";
    EXPECT_TRUE(form.DstAdjust()->isChecked());
    for (int r = 0; r < grid->rowCount(); ++r)
        if (grid->item(r, 0)->text() == "(UTC+01:00) Plus One") grid->selectRow(r);
    form.DstAdjust()->setChecked(false);
    // Confirm writes the grid's row and the check box back into dlg: the current key, SelectedZone
    // and ApplyDst.
    form.Confirm();
    EXPECT_EQ(dlg.Tztab.CurrentRow()->key, "Test/Plus1");
    EXPECT_EQ(dlg.Zones[static_cast<std::size_t>(dlg.SelectedZone)].Base.Key, "Test/Plus1");
    EXPECT_FALSE(dlg.ApplyDst);
}

// Renders the windows offscreen to PNG files in the build folder for review.
TEST(Screenshots, MainWindowAndTimeZoneForm) {
    Shown s;
    // A fixed size keeps the screenshots comparable from run to run.
    s.window->resize(1000, 640);
    QApplication::processEvents();
    const std::string dir = vt::test::BuildDir();
    ASSERT_TRUE(s.window->grab().save(QString::fromStdString(dir + "/mainwindow.png")));
    // The form is built on the form set's own time-zone dialog and parented to the main window.
    vt::ui::TimeZoneForm form(*s.forms->TZdlg, s.window.get());
    form.show();
    QApplication::processEvents();
    ASSERT_TRUE(form.grab().save(QString::fromStdString(dir + "/timezoneform.png")));
}
