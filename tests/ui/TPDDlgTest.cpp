/*
 * Tests the device-picking dialog, which lists the block devices of a fake tree bound through
 * PhysDevs. The listing runs after the dialog is shown, and the window title stays empty until it
 * has run, so WaitForListing polls for a title. The tests check the headers and row texts, that a
 * single tick enables OK and stays the only one, that the modal result comes back through
 * QtUiHost, and that an empty listing raises a message box while the dialog stays open.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "evidence/PhysDevs.h"
#include "platform/DevicesFakeTree.h"
#include "platform/UiHost.h"
#include "ui/QtUiHost.h"
#include "ui/TPDDlg.h"
#include "ui/UiTestSupport.h"

namespace {

// Collects each top-level row's column-0 check state, in row order.
std::vector<Qt::CheckState> Ticks(QTreeWidget* list) {
    std::vector<Qt::CheckState> t;
    for (int i = 0; i < list->topLevelItemCount(); ++i) t.push_back(list->topLevelItem(i)->checkState(0));
    return t;
}

// Waits until the listing has run inside the shown window.
void WaitForListing(vt::ui::TPDDlg& dlg) {
    // Polls for up to 20 s; an empty title means the listing has not run yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.windowTitle().isEmpty(); }, 20000));
}

TEST(TPDDlg, ShowsTheRowsAndKeepsOneTick) {
    vt::test::UiApp();
    vt::test::FakeBlockTree tree;
    vt::PhysDevs q;
    // The fake tree's options point the listing at the fake tree instead of the real device
    // folders.
    q.Listing = tree.Options();
    vt::ui::TPDDlg dlg;
    dlg.Bind(&q);
    dlg.show();
    WaitForListing(dlg);

    EXPECT_EQ(dlg.windowTitle(), "Logical Devices");
    auto* list = dlg.cxDBTreeList1;
    ASSERT_EQ(list->topLevelItemCount(), 7);
    const QStringList headers = {"Selected", "Name", "Description", "Size (GB)"};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(list->headerItem()->text(c), headers[c]);
    struct Row { int i; const char* name; const char* desc; const char* size; };
    // Sizes appear in GB with thousands separators, and a small logical device appears in MB
    // instead.
    for (const Row& r : {Row{1, "sda", "Physical Device", "476"}, Row{0, "nvme0n1", "Physical Device", "1,953"},
                         Row{5, "sdb1", "Logical Device", "100 MB"}}) {
        EXPECT_EQ(list->topLevelItem(r.i)->text(1), r.name);
        EXPECT_EQ(list->topLevelItem(r.i)->text(2), r.desc);
        EXPECT_EQ(list->topLevelItem(r.i)->text(3), r.size);
    }
    // OK stays disabled until a row is ticked.
    EXPECT_FALSE(dlg.OkBtn->isEnabled());
    EXPECT_EQ(dlg.OkBtn->text(), "OK");
    EXPECT_EQ(dlg.BitBtn2->text(), "Cancel");

    using S = Qt::CheckState;
    list->topLevelItem(1)->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(dlg.OkBtn->isEnabled());
    EXPECT_EQ(Ticks(list), (std::vector<S>{S::Unchecked, S::Checked, S::Unchecked, S::Unchecked, S::Unchecked,
                                          S::Unchecked, S::Unchecked}));
    list->topLevelItem(3)->setCheckState(0, Qt::Checked);
    // Unticking the only ticked row ticks it again, so once a row has been chosen exactly one tick
    // remains.
    list->topLevelItem(3)->setCheckState(0, Qt::Unchecked);  // unticking ticks it again
    EXPECT_EQ(Ticks(list), (std::vector<S>{S::Unchecked, S::Unchecked, S::Unchecked, S::Checked, S::Unchecked,
                                          S::Unchecked, S::Unchecked}));
    // Row 3 is nvme0n1p2; SelectedPaths reports its device path as the fake tree builds it.
    EXPECT_EQ(q.SelectedPaths(), std::vector<std::string>{tree.Dev("nvme0n1p2")});
    dlg.close();
}

// Shown through the host, as the carving commands do: OK answers with the
// ticked device, Cancel with nothing to carve.
TEST(TPDDlg, ModalResultsThroughTheHost) {
    vt::test::UiApp();
    // Each round uses a fresh tree, query and host, first answering OK and then Cancel.
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok);
        vt::test::FakeBlockTree tree;
        vt::PhysDevs q;
        q.Listing = tree.Options();
        vt::ui::QtUiHost host;
        // While scope lives, vt::Ui() returns this host, so ShowModal below goes through QtUiHost.
        vt::ScopedUiHost scope(host);

        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dlg = qobject_cast<vt::ui::TPDDlg*>(QApplication::activeModalWidget());
            // Polls every 5 ms until the modal dialog is up and has rows, then ticks row 2 and
            // presses the button only once.
            if (!dlg || dlg->cxDBTreeList1->topLevelItemCount() == 0) return;
            poll.stop();
            dlg->cxDBTreeList1->topLevelItem(2)->setCheckState(0, Qt::Checked);
            QTest::mouseClick(ok ? dlg->OkBtn : dlg->BitBtn2, Qt::LeftButton);
        });
        poll.start();
        // Never hang the suite: a window still open after 20 s is cancelled.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] {
            if (auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget())) w->reject();
        });
        guard.start(20000);
        const int result = vt::Ui().ShowModal(q);
        EXPECT_EQ(result, ok ? vt::mrOk : vt::mrCancel);
        // The tick survives Cancel: SelectedPaths still holds sdb, and only the result code
        // differs.
        EXPECT_EQ(q.SelectedPaths(), std::vector<std::string>{tree.Dev("sdb")});
    }
}

TEST(TPDDlg, EmptyListTellsTheUserAndStaysOpen) {
    vt::test::UiApp();
    vt::test::TempDir empty;
    vt::PhysDevs q;
    // An empty folder as the listing source yields no devices at all.
    q.Listing = {empty.Path().string(), "/dev"};
    // ScriptedUiHost records message boxes in Boxes instead of showing them, so nothing waits for
    // an answer.
    vt::ScriptedUiHost ui;
    vt::ScopedUiHost scope(ui);
    vt::ui::TPDDlg dlg;
    dlg.Bind(&q);
    dlg.show();
    WaitForListing(dlg);
    ASSERT_EQ(ui.Boxes.size(), 1u);
    EXPECT_EQ(ui.Boxes[0].Caption, "No Physical/Logical Devices found");
    // rfind at position 0 tests that the text starts with the given sentence.
    EXPECT_EQ(ui.Boxes[0].Text.rfind("In order that Tessaline can display", 0), 0u);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.cxDBTreeList1->topLevelItemCount(), 0);
    EXPECT_FALSE(dlg.OkBtn->isEnabled());
    dlg.close();
}

}  // namespace
