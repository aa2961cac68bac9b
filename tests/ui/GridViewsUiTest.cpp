/*
 * Qt widget tests of the case window's grids, each built on CaseWindow, which opens the program
 * window, creates a case in the fixture's folder and inserts a fixed set of contacts, messages and
 * other rows with SQL. The tests drive the window as a user would, through menu clicks on the
 * form, key and mouse events from QTest, and tab changes. They then check what each grid's Qt
 * model reports against the form's own views. QApplication::processEvents runs after changes so
 * queued updates reach the widgets before they are read, and some tests save screenshots into the
 * build folder.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QBuffer>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTabWidget>
#include <QTableView>
#include <QtTest/QTest>

#include <memory>
#include <string>
#include <vector>

#include "app/FormSet.h"
#include "app/Timezone.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "support/FakeTimeZones.h"
#include "support/IsolatedHome.h"
#include "support/TestSupport.h"
#include "ui/CaseGridView.h"
#include "ui/GridTableModel.h"
#include "ui/MainWindow.h"
#include "ui/UiTestSupport.h"

namespace {

// A picture as a contact's Image blob holds it.
std::string Picture(QColor colour, const QString& letter) {
    // Draws a 96 by 96 square of the colour with the letter in white, encodes it as PNG and
    // returns the bytes as hex, so the result can go straight into an SQL blob literal x'...'.
    QImage image(96, 96, QImage::Format_RGB32);
    image.fill(colour);
    QPainter p(&image);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(64);
    p.setFont(font);
    p.drawText(image.rect(), Qt::AlignCenter, letter);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toHex().toStdString();
}

// The program's window over a case with contacts, messages and the other
// tables filled as the importers fill them.
struct CaseWindow : vt::test::ProgramWindow {
    CaseWindow() {
        form->ReplaceDelayMs = 0;
        // A fixed window size keeps column widths and screenshots the same from run to run; the
        // case must exist before Fill writes through its connection.
        window->resize(1400, 640);
        Show();
        CreateCase(dir / "window.oxsdb");
        Fill();
    }

    // Inserts six contacts, one account, 40 messages and one or two rows in each other table with
    // a single Exec, with the grids disconnected while it runs and reconnected after; colours come
    // from the form, so cells can later be checked against ColourForName.
    void Fill() {
        vt::TForm1& f = *form;
        f.DisconnectGrids();
        std::string contacts;
        const char* names[] = {"alice.w", "bob_k", "carol", "dave.m", "eve", "frank"};
        for (int i = 0; i < 6; ++i) {
            const int colour = f.AssignColour(names[i]);
            // Only bob_k (i=1, blue with B) and dave.m (i=3, red-brown with D) get a picture; eve
            // (i=4) is the only blocked contact, and lastonline steps one day (86400 s) per
            // contact.
            const bool picture = i == 1 || i == 3;
            contacts += std::string(contacts.empty() ? "" : ",") + "(" + std::to_string(i + 1) + ", '" + names[i] +
                        "', 'Full Name " + std::to_string(i) + "', " + std::to_string(colour) + ", " +
                        (picture ? "1, x'" + Picture(i == 1 ? QColor(40, 90, 160) : QColor(150, 60, 40), i == 1 ? "B" : "D") + "'"
                                 : "0, NULL") +
                        ", " + std::to_string(1300000000 + i * 86400) + ", " + (i == 4 ? "1" : "0") + ", 0)";
        }
        std::string sql = "insert into Contacts (recid, skypename, fullname, colour, hasimage, image, lastonline, "
                          "isblocked, tag) values " + contacts + ";";
        sql += "insert into Accounts (recid, skypename, fullname, colour, hasimage) values (1, 'owner', 'The Owner', " +
               std::to_string(f.AssignColour("owner")) + ", 0);";
        sql += "insert into parts (convo_id, participants) values (11, 'owner alice.w bob_k');";
        std::string messages;
        // The doubled quote is SQL escaping for one apostrophe; the CR LF in the second body is
        // later expected to be gone from the cell text.
        const char* bodies[] = {"Hi, are you there?", "Yes.\r\nWhat is it?", "The files are on the share",
                                "ok", "See you at 8", "Don''t forget the key"};
        // Every i divisible by 3 is written by owner and the rest by names[i % 6]; tag is 1 for i
        // = 1, 6, 7, 11, 16, 21 and so on; times step 97 s from 1300000000, so the last, i=39, is
        // 1300003783; messages 0 to 19 are in conversation 11, whose participants are in parts,
        // and the rest in 12.
        for (int i = 0; i < 40; ++i) {
            const std::string author = i % 3 == 0 ? "owner" : names[i % 6];
            messages += std::string(messages.empty() ? "" : ",") + "(" + std::to_string(i + 1) + ", " +
                        (i % 5 == 1 || i == 7 ? "1" : "0") + ", " + std::to_string(1300000000 + i * 97) + ", '" +
                        author + "', 'Name of " + author + "', '" + names[(i + 1) % 6] + "', '" + bodies[i % 6] +
                        "', " + (i < 20 ? "11" : "12") + ", " + std::to_string(f.ColourForName(author)) + ", " +
                        std::to_string(i * 4096) + ", '61', 'main.db')";
        }
        sql += "insert into Messages (recid, tag, time, author, authordisplayname, dialogpartner, message, convo_id, "
               "acolour, ofs, type, source) values " + messages + ";";
        sql += "insert into Chats (recid, time, dialogpartner, convo_id, dcolour) values (1, 1300000000, 'alice.w', 11, " +
               std::to_string(f.ColourForName("alice.w")) + "), (2, 1300000500, 'bob_k', 12, 0);";
        sql += "insert into Sms (recid, time, message) values (1, 1300000000, 'sms one'), (2, 1300000100, 'sms two');";
        sql += "insert into Transfer (recid, starttime, partnerskypename, convo_id, filename) values "
               "(1, 1300000000, 'carol', 11, 'a.pdf'), (2, 1300000300, 'eve', 12, 'b.jpg');";
        sql += "insert into CallHistory (recid, time, identity, duration) values (1, 1300000000, 'dave.m', '00:01:10');";
        sql += "insert into voicemail (recid, time, partnerhandle) values (1, 1300000000, 'frank');";
        sql += "insert into decodedchatsync (recid, filename, filedate, username, lanip, acolour) values "
               "(1, 'abc.dat', 1300000000, 'eve', '10.0.0.5', " + std::to_string(f.ColourForName("eve")) + ");";
        f.Case.Conn.Exec(sql);
        f.ConnectGrids();
        // Colours of every participant column from the contacts.
        f.Click(f.Updatecolours1);
        // Lets the colour update reach the views before the constructor returns.
        QApplication::processEvents();
    }

    // Finds a grid by its view's name; nullptr when none matches, which callers assert against.
    vt::ui::CaseGridView* Grid(const std::string& view) {
        for (vt::ui::CaseGridView* g : window->Grids())
            if (g->View().Name == view) return g;
        return nullptr;
    }
    // The page index is found by comparing addresses with the form's page list; a tab not in the
    // list leaves the current page as it was.
    void ShowTab(vt::TTabSheet& tab) {
        for (std::size_t i = 0; i < form->PC.Pages.size(); ++i)
            if (form->PC.Pages[i] == &tab) window->PageControl()->setCurrentIndex(static_cast<int>(i));
        QApplication::processEvents();
    }
    // Text of the status bar's first panel, found by the object name SB0; the tests read the
    // record count from it.
    QString Panel0() const { return window->findChild<QLabel*>("SB0")->text(); }
};

}  // namespace

// One tester per grid model in Fatal mode stops the test at the first broken model rule; the
// vector keeps the testers alive through every change below.
TEST(GridWindow, EveryGridModelPassesTheModelTesterThroughItsChanges) {
    CaseWindow w;
    vt::TForm1& f = *w.form;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    for (vt::ui::CaseGridView* g : w.window->Grids())
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            g->Model(), QAbstractItemModelTester::FailureReportingMode::Fatal));
    // The window must have made a grid for every view of the form.
    ASSERT_EQ(testers.size(), f.GridViews.size());

    // Sorting, filtering, tagging, colours, reconnecting and tab changes.
    f.SortGrid(f.MessagesV, *f.MessagesV.Column("MessagesVAuthor"), vt::TSortOrder::Descending);
    w.ShowTab(f.ChatsTab);
    f.Click(f.Showjustselectedchat1);
    f.Click(f.agAll1);
    f.Click(f.Updatecolours1);
    w.ShowTab(f.MessagesTab);
    f.Click(f.Untagall1);
    f.ClearGridFilter(f.MessagesV);
    f.DisconnectGrids();
    f.ConnectGrids();
    w.ShowTab(f.LogTab);
    f.LogLine("one more line");
    w.ShowTab(f.ContactsTab);
    QApplication::processEvents();
    // After all the changes, each model must report exactly as many rows as its view holds.
    for (vt::ui::CaseGridView* g : w.window->Grids())
        EXPECT_EQ(g->Model()->rowCount(), static_cast<int>(g->View().RowCount())) << g->View().Name;
}

TEST(GridWindow, TheTablesShowTheFormsTextsColoursAndTags) {
    CaseWindow w;
    vt::TForm1& f = *w.form;
    w.ShowTab(f.MessagesTab);
    EXPECT_EQ(w.Panel0(), "Total Records = 40");
    vt::ui::CaseGridView* grid = w.Grid("MessagesV");
    ASSERT_NE(grid, nullptr);
    QAbstractItemModel* m = grid->Model();
    ASSERT_EQ(m->columnCount(), 10);
    EXPECT_EQ(m->headerData(4, Qt::Horizontal).toString(), "Participants");
    // Row 0 is message i=0 at time 1300000000, shown formatted with the raw number as its tooltip;
    // row 1 is i=1, whose tag of 1 makes it checked.
    EXPECT_EQ(m->data(m->index(0, 1)).toString(), "2011-03-13 12:36:40");
    EXPECT_EQ(m->data(m->index(0, 1), Qt::ToolTipRole).toString(), "1300000000");
    EXPECT_EQ(m->data(m->index(1, 5)).toString(), "Yes.What is it?");
    EXPECT_EQ(m->data(m->index(0, 4)).toString(), "owner alice.w bob_k");
    EXPECT_EQ(m->data(m->index(1, 0), Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(m->data(m->index(0, 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // The author cell in the author's colour with the best font; others plain.
    const QColor brush = m->data(m->index(1, 2), Qt::BackgroundRole).value<QBrush>().color();
    // The colour int holds red in its low byte, then green, then blue, as the shifts unpack it.
    const int colour = f.ColourForName(f.MessagesV.DisplayText(1, *f.MessagesV.Column("MessagesVAuthor")));
    EXPECT_EQ(brush, QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF));
    EXPECT_FALSE(m->data(m->index(0, 3), Qt::BackgroundRole).isValid()) << "odd rows keep the grid's colour";
    EXPECT_EQ(m->data(m->index(1, 3), Qt::BackgroundRole).value<QBrush>().color(), QColor(0xC0, 0xDC, 0xC0));

    // Space in the table toggles the focused row and moves down.
    QTableView* table = grid->Table();
    table->setFocus();
    // Row 2 (i=2) starts untagged, so Space sets its tag to 1 and moves the cursor to row 3.
    table->setCurrentIndex(m->index(2, 1));
    QTest::keyClick(table, Qt::Key_Space);
    EXPECT_EQ(f.MessagesV.TagState(2), 1);
    EXPECT_EQ(table->currentIndex().row(), 3);
    // The check box writes at once.
    m->setData(m->index(3, 0), Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(f.MessagesV.TagState(3), 1);

    // A header click sorts; a second click reverses.
    QHeaderView* header = table->horizontalHeader();
    // x is the middle of the Time column's header section, in viewport coordinates.
    const int x = header->sectionViewportPosition(1) + header->sectionSize(1) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    EXPECT_EQ(f.MessagesV.Column("MessagesVTime")->SortOrder, vt::TSortOrder::Ascending);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    EXPECT_EQ(f.MessagesV.Column("MessagesVTime")->SortOrder, vt::TSortOrder::Descending);
    // After the descending sort the newest message, i=39, is on top; the clicks must leave no
    // command running.
    EXPECT_EQ(m->data(m->index(0, 1), Qt::ToolTipRole).toString(), std::to_string(1300000000 + 39 * 97).c_str());
    EXPECT_FALSE(f.CommandRunning());

    // Selected rows reach the form: F6 tags them.
    f.SortGrid(f.MessagesV, *f.MessagesV.Column("MessagesVRecId"), vt::TSortOrder::Ascending);
    QApplication::processEvents();
    table->selectionModel()->select(QItemSelection(m->index(20, 0), m->index(21, 3)),
                                    QItemSelectionModel::ClearAndSelect);
    f.Click(f.agselected1);
    EXPECT_EQ(f.MessagesV.TagState(20), 1);
    EXPECT_EQ(f.MessagesV.TagState(21), 1);
}

// Renders the Messages and Contacts tabs offscreen to PNG files in the build
// folder for review.
TEST(GridWindow, Screenshots) {
    CaseWindow w;
    vt::TForm1& f = *w.form;
    const std::string dir = vt::test::BuildDir();
    w.ShowTab(f.MessagesTab);
    vt::ui::CaseGridView* messages = w.Grid("MessagesV");
    // Rows 4 and 5 across all ten columns are selected and tagged, so the shot shows tagged rows.
    messages->Table()->selectionModel()->select(
        QItemSelection(messages->Model()->index(4, 0), messages->Model()->index(5, 9)),
        QItemSelectionModel::ClearAndSelect);
    f.Click(f.agselected1);
    QApplication::processEvents();
    ASSERT_TRUE(w.window->grab().save(QString::fromStdString(dir + "/grid_messages.png")));

    w.ShowTab(f.ContactsTab);
    vt::ui::CaseGridView* contacts = w.Grid("ContactsV");
    // Row 1 is bob_k, one of the two contacts with a picture, so clicking it must show the image
    // label with a non-empty pixmap.
    const QModelIndex bob = contacts->Model()->index(1, 1);
    contacts->Table()->setCurrentIndex(bob);
    QTest::mouseClick(contacts->Table()->viewport(), Qt::LeftButton, {},
                      contacts->Table()->visualRect(bob).center());
    QApplication::processEvents();
    EXPECT_EQ(f.Panel1.Width, 200);
    QLabel* image = w.window->findChild<QLabel*>("cxDBImage1");
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->isVisible());
    EXPECT_FALSE(image->pixmap().isNull()) << "the contact's picture is shown";
    EXPECT_EQ(w.Panel0(), "Total Records = 6");
    ASSERT_TRUE(w.window->grab().save(QString::fromStdString(dir + "/grid_contacts.png")));
}

// The Log tab shows every history line whole: the Data column stretches to
// the grid's edge, and is as wide as its longest line when that is wider
// (the grid scrolls); each line is its cell's tooltip. A screenshot is left
// in the build folder.
TEST(GridWindow, TheLogTabShowsWholeLines) {
    CaseWindow w;
    vt::TForm1& f = *w.form;
    w.ShowTab(f.LogTab);
    vt::ui::CaseGridView* log = w.Grid("cxGrid1DBTableView1");
    ASSERT_NE(log, nullptr);
    QTableView* table = log->Table();
    QAbstractItemModel* m = log->Model();
    ASSERT_EQ(m->columnCount(), 2);
    ASSERT_EQ(m->headerData(1, Qt::Horizontal).toString(), "Data");
    QHeaderView* header = table->horizontalHeader();
    // The Data column's right edge must reach the viewport's width, allowing one pixel.
    EXPECT_GE(header->sectionViewportPosition(1) + header->sectionSize(1), table->viewport()->width() - 1)
        << "the Data column stops short of the grid's edge";

    // The long path makes long lines, so the Data column's width has to follow the text rather
    // than the grid's edge.
    const std::string path = "/evidence/" + std::string(30, 'x') + "/Skype/live#3aexaminer.account/main.db";
    f.LogLine("Imported in part: " + path + ": 3 pages of the database could not be read (pages 17, 18 and 4096); "
              "rows of the tables messages, chats and calls stored on them are missing from this case");
    f.LogLine("Opened existing case file : " + path + ".oxsdb");
    // The tab shows the lines written since when it is shown again.
    w.ShowTab(f.ContactsTab);
    w.ShowTab(f.LogTab);
    ASSERT_EQ(m->rowCount(), 6);
    // Each line must fit its column at the table's font and appear whole as its tooltip.
    const QFontMetrics metrics(table->font());
    for (int r = 0; r < m->rowCount(); ++r) {
        const QString text = m->data(m->index(r, 1)).toString();
        SCOPED_TRACE(text.toStdString());
        EXPECT_GE(table->columnWidth(1), metrics.horizontalAdvance(text)) << "the line is cut";
        EXPECT_EQ(m->data(m->index(r, 1), Qt::ToolTipRole).toString(), text);
    }
    // Scrolls to the newest lines before the shot.
    table->scrollToBottom();
    QApplication::processEvents();
    ASSERT_TRUE(w.window->grab().save(QString::fromStdString(vt::test::BuildDir() + "/grid_log.png")));
}
