#include <gtest/gtest.h>

#include "ui/QtUiHost.h"

TEST(QtUiHost, TurnsPairFiltersIntoQtFilters) {
    EXPECT_EQ(vt::ui::QtFilterFromPairs("Skype DB files|main.db|All Files|*.*"),
              "Skype DB files (main.db);;All Files (*.*)");
    EXPECT_EQ(vt::ui::QtFilterFromPairs("Case files|*.oxsdb"), "Case files (*.oxsdb)");
}

#include <QMessageBox>
#include <QTimer>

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
