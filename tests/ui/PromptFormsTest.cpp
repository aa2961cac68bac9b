/*
 * Tests check the journal prompt, which asks for the current or previous state, and the WAL
 * prompt, which picks a max commit frame. The "looks" tests build each Qt form directly and
 * compare title, size, geometries, button captions and memo lines. The "answer" tests go through
 * RunRegistered with a request object: a callback acts on the shown dialog, then the returned code
 * and any fields written into the request are checked.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <functional>

#include "sqlitefile/JournalPrompt.h"
#include "sqlitefile/WalPrompt.h"
#include "ui/QtFormRegistry.h"
#include "ui/TJournalPromptForm.h"
#include "ui/TWalPromptForm.h"
#include "ui/UiTestSupport.h"

TEST(PromptForms, JournalPromptLooksAsDesigned) {
    // A QApplication must exist before any widget is built.
    vt::test::UiApp();
    vt::ui::TJournalPromptForm form;
    EXPECT_EQ(form.windowTitle(), "Process Journal?");
    EXPECT_EQ(form.size(), QSize(472, 269));
    EXPECT_EQ(form.cxButton1->text(), "Current");
    EXPECT_EQ(form.cxButton2->text(), "Previous");
    EXPECT_EQ(form.cxButton1->geometry(), QRect(136, 232, 75, 25));
    EXPECT_EQ(form.cxButton2->geometry(), QRect(232, 232, 75, 25));
    const QStringList lines = form.cxMemo1->toPlainText().split("\n");
    // The memo is split on newlines; blank lines such as index 3 count among the nine.
    ASSERT_EQ(lines.size(), 9);
    EXPECT_EQ(lines[0], "An invalid journal is associated with this database. Invalid is normal and means that the last ");
    EXPECT_EQ(lines[3], "");
    EXPECT_EQ(lines[6], "will be marked as oxIsLive = true).");
    EXPECT_EQ(lines[8], "Choose either the current state (normal) or previous state below.");
}

TEST(PromptForms, JournalPromptAnswersWithItsButtons) {
    // A null button stands for closing the dialog with no button pressed.
    const struct { const char* button; int result; } cases[] = {
        {"cxButton1", vt::JournalPromptRequest::Current},
        {"cxButton2", vt::JournalPromptRequest::Previous},
        {nullptr, vt::mrNone},   // closed without an answer
    };
    for (const auto& c : cases) {
        vt::JournalPromptRequest request;
        // RunRegistered shows the form registered for the request, hands the dialog to the
        // callback and returns the modal result.
        const int result = vt::test::RunRegistered(request, [&](QWidget* dialog) {
            if (c.button) QTest::mouseClick(dialog->findChild<QPushButton*>(c.button), Qt::LeftButton);
            else static_cast<QDialog*>(dialog)->reject();
        });
        // Rejecting the dialog gives mrNone, not mrCancel, because the journal prompt has no
        // cancel answer.
        EXPECT_EQ(result, c.result) << (c.button ? c.button : "closed");
    }
}

TEST(PromptForms, WalPromptLooksAsDesigned) {
    vt::test::UiApp();
    vt::ui::TWalPromptForm form;
    EXPECT_EQ(form.windowTitle(), "Select max commit frame");
    EXPECT_EQ(form.size(), QSize(382, 248));
    EXPECT_EQ(form.Commits->currentText(), "Process latest");
    // The box is editable, so a range that is not in the list can be typed, as the "typed" case
    // shows.
    EXPECT_TRUE(form.Commits->isEditable());
    EXPECT_EQ(form.Commits->maxVisibleItems(), 12);
    EXPECT_EQ(form.Commits->geometry().topLeft(), QPoint(128, 144));
    EXPECT_EQ(form.Commits->width(), 121);
    EXPECT_EQ(form.cxButton1->text(), "OK");
    EXPECT_EQ(form.Cancel->text(), "Cancel");
    EXPECT_EQ(form.cxButton1->geometry(), QRect(96, 184, 75, 25));
    EXPECT_EQ(form.Cancel->geometry(), QRect(192, 184, 75, 25));
    const QStringList lines = form.cxMemo1->toPlainText().split("\n");
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[2], "of these frames and use them to display the \"live\" database as a user of ");
    EXPECT_EQ(lines[5], "");
}

TEST(PromptForms, WalPromptReturnsTheChosenItem) {
    const std::vector<std::string> items = {"Process latest", "Process none", "0 - 3", "1 - 9"};
    const struct { const char* name; std::function<void(QComboBox*)> choose; const char* button;
                   int result; std::string text; int index; } cases[] = {
        {"untouched", [](QComboBox*) {}, "cxButton1", vt::mrOk, "Process latest", 0},
        {"commit 1", [](QComboBox* c) { c->setCurrentIndex(3); }, "cxButton1", vt::mrOk, "1 - 9", 3},
        {"none", [](QComboBox* c) { c->setCurrentIndex(1); }, "cxButton1", vt::mrOk, "Process none", 1},
        {"typed", [](QComboBox* c) { c->setEditText("7 - 7"); }, "cxButton1", vt::mrOk, "7 - 7", -1},
        {"cancel", [](QComboBox* c) { c->setCurrentIndex(2); }, "Cancel", vt::mrCancel, "0 - 3", 2},
    };
    for (const auto& c : cases) {
        vt::WalPromptRequest request;
        request.Items = items;
        std::vector<std::string> shown;
        const int result = vt::test::RunRegistered(request, [&](QWidget* dialog) {
            auto* combo = dialog->findChild<QComboBox*>("Commits");
            // The items are read before choose changes the box, to check that the request's list
            // is shown in order.
            for (int i = 0; i < combo->count(); ++i) shown.push_back(combo->itemText(i).toStdString());
            c.choose(combo);
            QTest::mouseClick(dialog->findChild<QPushButton*>(c.button), Qt::LeftButton);
        });
        EXPECT_EQ(shown, items) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(request.Text, c.text) << c.name;
        EXPECT_EQ(request.ItemIndex, c.index) << c.name;
    }
}
