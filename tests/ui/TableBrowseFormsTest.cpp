// The conversion chooser hands back the button the examiner picked (and
// keeps it for the next use); the analysis form shows the lines it is given.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest/QTest>

#include <filesystem>
#include <functional>

#include "recovery/TableBrowseForms.h"
#include "ui/QtFormRegistry.h"
#include "ui/UiTestSupport.h"

namespace {

void Shot(QWidget* w, const char* file) {
    // The result of save is not checked, so a failed write does not fail the test.
    w->grab().save(QString::fromStdString(vt::test::ScreenDir() + "/" + file));
}

}  // namespace

TEST(TableBrowseForms, DataConvReturnsTheChosenButtonAndKeepsIt) {
    vt::TcarvDataConv req;
    QStringList shown;
    int r = vt::test::RunRegistered(req, [&](QWidget* d) {
        EXPECT_EQ(d->windowTitle(), "Select data conversion");
        // Hidden buttons are skipped, so a conversion that exists but is hidden is not counted
        // among the eight.
        for (auto* b : d->findChildren<QRadioButton*>())
            if (!b->isHidden()) shown << b->text();
        EXPECT_TRUE(d->findChild<QRadioButton*>("conv0")->isChecked());
        d->findChild<QRadioButton*>("conv2")->setChecked(true);
        Shot(d, "carvDataConv.png");
        d->findChild<QPushButton*>("OkBtn")->click();
    });
    EXPECT_EQ(r, vt::mrOk);
    // conv2 maps to the 13-digit Unix choice.
    EXPECT_EQ(req.Choice, vt::ConversionChoice::Unix13);
    EXPECT_EQ(shown.size(), 8);
    EXPECT_FALSE(shown.contains("Base 64"));
    EXPECT_TRUE(shown.contains("Unix 10 digit tmestamp"));
    // Shown again: the last choice is still selected.
    vt::test::RunRegistered(req, [&](QWidget* d) {
        EXPECT_TRUE(d->findChild<QRadioButton*>("conv2")->isChecked());
        d->findChild<QPushButton*>("OkBtn")->click();
    });
    EXPECT_EQ(req.Choice, vt::ConversionChoice::Unix13);
}

TEST(TableBrowseForms, AnalyseShowsItsLines) {
    vt::TAnalyseT req;
    // The empty middle entry shows as a blank line, because the memo joins the lines with "\n".
    req.Lines = {"Table name = Messages", "", "Orignal SQL = CREATE TABLE Messages (id integer)"};
    int r = vt::test::RunRegistered(req, [&](QWidget* d) {
        EXPECT_EQ(d->windowTitle(), "Analyse Table");
        EXPECT_EQ(d->findChild<QPlainTextEdit*>("cxMemo1")->toPlainText(),
                  "Table name = Messages\n\nOrignal SQL = CREATE TABLE Messages (id integer)");
        Shot(d, "AnalyseT.png");
        d->findChild<QPushButton*>("OkBtn")->click();
    });
    EXPECT_EQ(r, vt::mrOk);
}
