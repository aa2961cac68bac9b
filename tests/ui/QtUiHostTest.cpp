#include <gtest/gtest.h>

#include "ui/QtUiHost.h"

TEST(QtUiHost, TurnsPairFiltersIntoQtFilters) {
    EXPECT_EQ(vt::ui::QtFilterFromPairs("Skype DB files|main.db|All Files|*.*"),
              "Skype DB files (main.db);;All Files (*.*)");
    EXPECT_EQ(vt::ui::QtFilterFromPairs("Case files|*.oxsdb"), "Case files (*.oxsdb)");
}

#include <QDialog>
#include <QMessageBox>
#include <QTimer>

#include "ui/QtFormRegistry.h"

#include "UiTestSupport.h"

// A message box shows its text as plain text: a table name with markup from
// the evidence is never rendered.
TEST(QtUiHost, MessageBoxShowsMarkupAsText) {
    vt::test::UiApp();
    vt::ui::QtUiHost host;
    Qt::TextFormat seen = Qt::AutoText;
    QString text;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                seen = box->textFormat();
                text = box->text();
                box->accept();
            }
    });
    host.MessageBox("<b>table</b> not read", "Error", vt::MB_OK);
    EXPECT_EQ(seen, Qt::PlainText);
    EXPECT_EQ(text, "<b>table</b> not read");
}

// Started to close right after start-up, nobody answers: a message box goes
// to standard error with its first answer and a modal form (the time-zone
// form a case opened from the command line asks) takes its unattended
// answer, neither waiting for a hand.
TEST(QtUiHost, UnattendedRunAnswersBoxesAndFormsWithoutWaiting) {
    vt::test::UiApp();
    vt::ui::QtUiHost host;
    host.AnswerBoxesOnStderr = true;
    struct Form : vt::ModalForm {
        std::string FormName() const override { return "TestWaitingForm"; }
        int DefaultAnswer() override { return vt::mrCancel; }
    } form;
    vt::ui::RegisterQtForm("TestWaitingForm", [](vt::ModalForm&, QWidget* parent) {
        QDialog dialog(parent);
        return dialog.exec() == QDialog::Accepted ? vt::mrOk : vt::mrNo;
    });
    // A box or form that did wait is closed by this timer, with another answer.
    bool waited = false;
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            waited = true;
            w->close();
        }
    });
    guard.start(50);
    testing::internal::CaptureStderr();
    EXPECT_EQ(host.MessageBox("Case is in use", "Error", vt::MB_YESNO), vt::IDYES);
    EXPECT_EQ(host.ShowModal(form), vt::mrCancel);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vantrelle: Error: Case is in use\n");
    EXPECT_FALSE(waited);
}
