// The recovered tables after "Open Skype main.DB", in the program's window:
// the Display menu opens one grid per table, a right press on a cell pops
// the table's menu (and only on a cell), the menu's items reach the working
// table and the display conversions, the evidence stays as it was, and a new
// recovery takes the grids away without leaving the window on freed tables.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QTabWidget>
#include <QTableView>
#include <QtTest/QTest>

#include <filesystem>
#include <memory>

#include "app/FormSet.h"
#include "app/Timezone.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "recovery/Mytables.h"
#include "recovery/TableBrowseForms.h"
#include "support/FakeTimeZones.h"
#include "support/IsolatedHome.h"
#include "support/TestSupport.h"
#include "ui/MainWindow.h"
#include "ui/TableBrowseView.h"
#include "ui/UiTestSupport.h"

namespace {

struct RecoveredWindow : vt::test::ProgramWindow {
    std::string evidence = dir / "evidence/main.db";

    RecoveredWindow() {
        std::filesystem::create_directories(dir / "evidence");
        const auto made = vt::test::Run({"python3", vt::test::SourceDir() + "/tools/fixtures/make_skype_maindb.py",
                                         "--out", evidence, "--messages", "120", "--delete-messages", "5"});
        if (made.ExitCode != 0) throw std::runtime_error("fixture: " + made.Out);
        form->ReplaceDelayMs = 0;
        Show();
        CreateCase(dir / "case/window.oxsdb");
    }
    void OpenMainDb() {
        ui.QueuePath(evidence);
        form->Click(form->OpenSkypemainDB1);
        QApplication::processEvents();
    }
    vt::ui::TableBrowseView* ShowTable(const std::string& name) {
        vt::ui::RecoveredTablesWindow* w = window->RecoveredTables();
        if (!w) return nullptr;
        for (int i = 0; i < w->Tabs()->count(); ++i)
            if (w->Tabs()->widget(i)->objectName().compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0) {
                w->Tabs()->setCurrentIndex(i);
                QApplication::processEvents();
                return w->ViewAt(i);
            }
        return nullptr;
    }
};

int Column(vt::ui::TableBrowseView& v, const QString& caption) {
    for (int c = 0; c < v.Model()->columnCount(); ++c)
        if (v.Model()->headerData(c, Qt::Horizontal).toString() == caption) return c;
    return -1;
}

QAction* MenuItem(QMenu* menu, const QString& caption) {
    for (QAction* a : menu->actions())
        if (a->text() == caption) return a;
    return nullptr;
}

void RightPress(QWidget* viewport, QPoint at) { QTest::mousePress(viewport, Qt::RightButton, {}, at); }

}  // namespace

TEST(RecoveredTablesWindow, PopupMenuConversionsAndDeletes) {
    RecoveredWindow w;
    vt::TForm1& f = *w.form;
    EXPECT_EQ(f.Recovery, nullptr);
    w.OpenMainDb();
    ASSERT_TRUE(w.ui.Boxes.empty()) << w.ui.Boxes.front().Text;
    const std::string md5 = vt::test::Run({"md5sum", w.evidence}).Out;
    ASSERT_NE(f.Recovery, nullptr);
    f.ShowRecoveredTables();
    ASSERT_NE(w.window->RecoveredTables(), nullptr);
    EXPECT_TRUE(w.window->RecoveredTables()->isVisible());
    EXPECT_GT(w.window->RecoveredTables()->Tabs()->count(), 3);

    vt::ui::TableBrowseView* v = w.ShowTable("Messages");
    ASSERT_NE(v, nullptr);
    QAbstractItemModelTester tester(v->Model(), QAbstractItemModelTester::FailureReportingMode::Warning);
    w.window->RecoveredTables()->resize(1100, 520);
    QApplication::processEvents();
    QTableView* t = v->Table();
    const int rows = v->Model()->rowCount();
    ASSERT_GT(rows, 100);  // the live messages and the recovered ones
    const int ts = Column(*v, "TIMESTAMP");
    ASSERT_GE(ts, 0);
    const QString before = v->Model()->index(0, ts).data().toString();

    t->scrollTo(v->Model()->index(0, ts));
    const QPoint cell = t->visualRect(v->Model()->index(0, ts)).center();
    RightPress(t->viewport(), cell);
    ASSERT_NE(v->Menu(), nullptr);
    EXPECT_TRUE(v->Menu()->isVisible());
    EXPECT_EQ(v->Menu()->actions().first()->text(), "Delete single highlighted row");
    EXPECT_EQ(f.TableGrids.empty(), false);

    // The window with its menu, for review.
    QApplication::processEvents();
    QImage shot = w.window->RecoveredTables()->grab().toImage();
    {
        QPainter p(&shot);
        const QPoint at = w.window->RecoveredTables()->mapFromGlobal(v->Menu()->pos());
        p.drawPixmap(at, v->Menu()->grab());
    }
    ASSERT_TRUE(shot.save(QString::fromStdString(vt::test::ScreenDir() + "/recovered_table_menu.png")));

    // "View column as..." with Unix 10 digit turns the times into dates.
    w.ui.QueueModal("TcarvDataConv", [](vt::ModalForm& m) {
        dynamic_cast<vt::TcarvDataConv&>(m).Choice = vt::ConversionChoice::Unix10;
        return vt::mrOk;
    });
    MenuItem(v->Menu(), "View column as...")->trigger();
    v->Menu()->hide();
    const QString after = v->Model()->index(0, ts).data().toString();
    EXPECT_NE(after, before);
    EXPECT_TRUE(after.startsWith("20")) << after.toStdString();
    EXPECT_EQ(v->Model()->rowCount(), rows);
    QApplication::processEvents();
    ASSERT_TRUE(w.window->RecoveredTables()->grab().save(
        QString::fromStdString(vt::test::ScreenDir() + "/recovered_table_converted.png")));

    // Three rows highlighted, then deleted from the working table.
    t->selectionModel()->select(QItemSelection(v->Model()->index(1, 0), v->Model()->index(3, 0)),
                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    RightPress(t->viewport(), t->visualRect(v->Model()->index(2, 0)).center());
    QAction* del = MenuItem(v->Menu(), "Delete 3 highlighted rows");
    ASSERT_NE(del, nullptr);
    del->trigger();
    v->Menu()->hide();
    EXPECT_EQ(v->Model()->rowCount(), rows - 3);
    EXPECT_TRUE(t->selectionModel()->selectedRows().isEmpty());
    // "Select all" highlights every row.
    RightPress(t->viewport(), t->visualRect(v->Model()->index(0, 0)).center());
    MenuItem(v->Menu(), "Select all")->trigger();
    v->Menu()->hide();
    EXPECT_EQ(t->selectionModel()->selectedRows().size(), rows - 3);
    EXPECT_EQ(vt::test::Run({"md5sum", w.evidence}).Out, md5);

    // The area below the rows of a short table shows no menu.
    vt::ui::TableBrowseView* accounts = w.ShowTable("Accounts");
    ASSERT_NE(accounts, nullptr);
    ASSERT_LT(accounts->Model()->rowCount(), 5);
    RightPress(accounts->Table()->viewport(), QPoint(5, accounts->Table()->viewport()->height() - 5));
    EXPECT_EQ(accounts->Menu(), nullptr);

    // A new recovery (the same command run again after the import) takes
    // the grids away; the window shows none of them.
    ASSERT_TRUE(f.OpenSkypeMainDb(w.evidence));
    QApplication::processEvents();
    EXPECT_EQ(w.window->RecoveredTables()->Tabs()->count(), 0);
    EXPECT_FALSE(w.window->RecoveredTables()->isVisible());
    f.ShowRecoveredTables();
    EXPECT_GT(w.window->RecoveredTables()->Tabs()->count(), 3);
    // The working table was made again: every row is back.
    v = w.ShowTable("Messages");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Model()->rowCount(), rows);

    // Another case: the recovered tables of this one go.
    w.ui.QueueModal("TTZdlg", [](vt::ModalForm& m) {
        auto& dlg = dynamic_cast<vt::TTZdlg&>(m);
        dlg.Tztab.LocateKey("Test/NoDst");
        dlg.OkBtnClick();
        return static_cast<int>(vt::mrOk);
    });
    ASSERT_TRUE(f.CreateCaseFile(w.dir / "case/other.oxsdb"));
    EXPECT_TRUE(f.TableGrids.empty());
    EXPECT_EQ(w.window->RecoveredTables()->Tabs()->count(), 0);
}
