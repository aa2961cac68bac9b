// A recovered table browsed in a grid, without a window: cells shown through
// the column conversions, shown rows reaching the commands as their keys
// (also when sorted), the right press that opens the menu, the double click's
// messages, and the exports of all or the highlighted rows read back with
// openpyxl.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/TableBrowseGrid.h"
#include "platform/UiHost.h"
#include "platform/WindowMessages.h"
#include "recovery/Mycolumns.h"
#include "recovery/Mytables.h"
#include "recovery/SchemaFixture.h"
#include "recovery/TableBrowseForms.h"
#include "recovery/TemplateCatalogue.h"
#include "recovery/TemplateDialogs.h"
#include "support/SpreadsheetReader.h"
#include "support/TestSupport.h"
#include "util/Zavivevu.h"

using vt::TableMenuAction;

namespace {

struct Fixture : vt::test::SchemaFixture {
    vt::ScriptedUiHost ui;
    vt::ScopedUiHost scope{ui};
    vt::TsqlTable* t = nullptr;
    explicit Fixture(int rows = 4) {
        MakeSource("create table Messages (id integer, timestamp integer, body text);");
        t = Add("CREATE TABLE Messages (id integer, timestamp integer, body text)", 7);
        const bool own = !Work.InTransaction();  // the model may keep one open
        if (own) Work.Begin();
        auto s = Work.Prepare("insert into " + t->QuotedName() +
                              " (id, timestamp, body, oxcmd5, oxrecno, oxoffset) values (?1, ?2, ?3, ?4, ?5, ?6)");
        for (int64_t r = 1; r <= rows; ++r) {
            s.Reset();
            // Bodies run backwards so a sort by body reverses the rows.
            s.Bind(1, r).Bind(2, int64_t{1400000000} + r).Bind(3, "body " + std::to_string(1000 + rows - r));
            s.Bind(4, r <= 2 ? std::string("A") : "B" + std::to_string(r)).Bind(5, r).Bind(6, 100 + r);
            s.Run();
        }
        if (own) Work.Commit();
    }
    std::vector<int64_t> Ids() {
        std::vector<int64_t> out;
        auto s = Work.Prepare("select id from " + t->QuotedName() + " order by oxpk");
        while (s.Step()) out.push_back(s.Int64(0));
        return out;
    }
};

// The source's columns carry the model's upper-case names, the program's
// own columns their lower-case ones.
int Col(const vt::TableBrowseGrid& g, const std::string& name) {
    const auto& c = g.Columns();
    for (std::size_t i = 0; i < c.size(); ++i)
        if (vt::UpperAscii(c[i]) == vt::UpperAscii(name)) return static_cast<int>(i);
    return -1;
}

}  // namespace

TEST(TableBrowseGrid, ShowsTheWorkingTableThroughTheColumnConversions) {
    Fixture f;
    vt::TableBrowseGrid g(*f.t);
    EXPECT_EQ(g.Caption(), "MESSAGES");
    ASSERT_EQ(g.RowCount(), 4);
    EXPECT_EQ(g.Columns().front(), "ID");
    EXPECT_GE(Col(g, "oxcmd5"), 0);
    const int ts = Col(g, "timestamp");
    EXPECT_EQ(g.DisplayText(0, ts), "1400000001");

    // A right press on a header or below the rows opens nothing and forgets
    // the column; on a data cell it remembers the column's caption.
    EXPECT_FALSE(g.MouseDown(true, -1, ts));
    EXPECT_FALSE(g.MouseDown(true, 4, ts));
    EXPECT_TRUE(g.MouseDown(true, 0, ts));
    EXPECT_EQ(f.t->MenuColumn, "TIMESTAMP");
    // "View column as..." closed with the close box still applies its button.
    f.ui.QueueModal("TcarvDataConv", [](vt::ModalForm& m) {
        dynamic_cast<vt::TcarvDataConv&>(m).Choice = vt::ConversionChoice::Unix10;
        return vt::mrCancel;
    });
    const int64_t version = g.Version(), rowsVersion = g.RowsVersion();
    g.Run(TableMenuAction::ViewColumnAs, {}, 0);
    EXPECT_EQ(g.DisplayText(0, ts), "2014-05-13 16:53:21");
    EXPECT_GT(g.Version(), version);
    EXPECT_EQ(g.RowsVersion(), rowsVersion);  // the rows and the selection stay

    // On oxcmd5 (no column of the source) no dialog is shown at all.
    const std::size_t shown = f.ui.FormsShown.size();
    ASSERT_TRUE(g.MouseDown(true, 0, Col(g, "oxcmd5")));
    g.Run(TableMenuAction::ViewColumnAs, {}, 0);
    EXPECT_EQ(f.ui.FormsShown.size(), shown);
    // A left press forgets the column.
    EXPECT_FALSE(g.MouseDown(false, 0, ts));
    EXPECT_EQ(f.t->MenuColumn, "");
}

TEST(TableBrowseGrid, ShownRowsReachTheCommandsAsTheirKeys) {
    Fixture f(6);
    const std::string sourceMd5 = vt::test::Run({"md5sum", f.SourcePath}).Out;
    vt::TableBrowseGrid g(*f.t);
    // Sorted by body the rows are reversed: shown rows 0 and 2 are ids 6 and 4.
    g.SortBy(Col(g, "body"));
    ASSERT_EQ(g.DisplayText(0, 0), "6");
    auto r = g.Run(TableMenuAction::DeleteHighlighted, {0, 2}, 0);
    EXPECT_TRUE(r.ClearSelection);
    EXPECT_EQ(f.Ids(), (std::vector<int64_t>{1, 2, 3, 5}));
    EXPECT_EQ(g.RowCount(), 4);
    EXPECT_EQ(g.DisplayText(0, 0), "5");
    g.Run(TableMenuAction::DeleteCurrent, {}, 0);
    EXPECT_EQ(f.Ids(), (std::vector<int64_t>{1, 2, 3}));
    // Ids 1 and 2 share an MD5: one goes, the caption counts what is left.
    f.ui.QueueBoxAnswer(vt::IDYES);
    g.Run(TableMenuAction::DeleteDuplicates, {}, -1);
    EXPECT_EQ(f.Ids(), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(g.Caption(), "MESSAGES (2)");
    EXPECT_EQ(g.RowCount(), 2);
    EXPECT_TRUE(g.Run(TableMenuAction::SelectAll, {}, -1).SelectAll);
    // Only the working database changed.
    EXPECT_EQ(vt::test::Run({"md5sum", f.SourcePath}).Out, sourceMd5);
}

TEST(TableBrowseGrid, PopupFollowsTheHighlightedRows) {
    Fixture f;
    vt::TableBrowseGrid g(*f.t);
    auto find = [](const std::vector<vt::TableMenuItem>& m, TableMenuAction a) {
        return *std::find_if(m.begin(), m.end(), [a](const auto& i) { return i.Action == a; });
    };
    auto m = g.PopupMenu(1, true);
    EXPECT_EQ(m.front().Caption, "Delete single highlighted row");
    EXPECT_TRUE(find(m, TableMenuAction::ExportSelected).Enabled);
    // The working database holds no case catalogue: nothing to hide.
    EXPECT_FALSE(find(m, TableMenuAction::HideDatabase).Enabled);
    m = g.PopupMenu(1234, true);
    EXPECT_EQ(m.front().Caption, "Delete 1234 highlighted rows");
    m = g.PopupMenu(0, false);
    EXPECT_FALSE(find(m, TableMenuAction::ExportSelected).Enabled);
    EXPECT_FALSE(find(m, TableMenuAction::DeleteCurrent).Enabled);
}

// "Add database to templates" records the working database in the store but
// makes no case catalogue inside it (the recovery gave the working database
// as the table's results set).
TEST(TableBrowseGrid, TemplatesLeaveTheWorkingDatabaseWithoutACatalogue) {
    Fixture f;
    ASSERT_EQ(f.t->ResultsSet, &f.Work);
    vt::db::Connection store;
    vt::OpenTemplateStore(store, f.Dir / "Templates.db");
    f.t->TemplateSet = &store;
    vt::TableBrowseGrid g(*f.t);
    f.ui.QueueModal("TNewAppAndDb", [](vt::ModalForm& m) {
        auto& d = dynamic_cast<vt::TNewAppAndDb&>(m);
        d.Appname = "Skype";
        d.Filename = "main.db";
        d.AppnameKeyUp();
        return vt::mrOk;
    });
    g.Run(TableMenuAction::AddToTemplates, {}, -1);
    EXPECT_EQ(std::get<int64_t>(store.Scalar("select count(*) from apps")), 1);
    EXPECT_FALSE(f.Work.TableExists("dbs"));
    EXPECT_FALSE(f.Work.TableExists("apps"));
    EXPECT_EQ(f.t->ResultsSet, &f.Work);
    EXPECT_EQ(g.RowCount(), 4);  // the grid reads its table again
}

TEST(TableBrowseGrid, DoubleClickSendsItsMessages) {
    Fixture f;
    vt::TableBrowseGrid g(*f.t);
    g.CellDblClick(1);
    ASSERT_EQ(f.ui.Messages.size(), 2u);
    EXPECT_EQ(f.ui.Messages[0].Msg, 1425);
    EXPECT_EQ(f.ui.Messages[1].Msg, 1426);
    EXPECT_EQ(f.ui.Messages[1].WParam, 7);
    EXPECT_EQ(f.ui.Messages[1].LParam, 7);
}

TEST(TableBrowseGrid, ReadsAPageAtATime) {
    Fixture f(5000);
    vt::TableBrowseGrid g(*f.t);
    EXPECT_EQ(g.RowCount(), 5000);
    EXPECT_EQ(g.DisplayText(4999, 0), "5000");
    EXPECT_EQ(g.DisplayText(0, 0), "1");
    EXPECT_LE(g.Data()->PagesRead(), 2);
}

TEST(TableBrowseGrid, ExportsAllOrTheHighlightedRows) {
    VT_NEED_OPENPYXL(python);
    Fixture f(5);
    vt::TableBrowseGrid g(*f.t);
    const std::string all = f.Dir / "all.xlsx", some = f.Dir / "some";

    f.ui.QueuePath(std::nullopt);  // cancelled: nothing written
    g.Run(TableMenuAction::ExportAll, {}, -1);
    ASSERT_EQ(f.ui.Dialogs.size(), 1u);
    EXPECT_EQ(f.ui.Dialogs[0].Title, "Select Filename");
    EXPECT_EQ(f.ui.Dialogs[0].FileName, "MESSAGES.xlsx");
    EXPECT_EQ(f.ui.Dialogs[0].DefaultExt, "xlsx");

    g.SortBy(Col(g, "body"));  // the file keeps the grid's order
    f.ui.QueuePath(all);
    g.Run(TableMenuAction::ExportAll, {}, -1);
    f.ui.QueuePath(some);  // no extension: .xlsx is added
    g.Run(TableMenuAction::ExportSelected, {3, 1}, -1);
    ASSERT_TRUE(std::filesystem::exists(some + ".xlsx"));
    EXPECT_EQ(f.ui.Dialogs.back().Filter, "*.xlsx|*.xlsx");
    f.ui.QueuePath(f.Dir / "typed.XLS");  // the older format's extension: the workbook is .xlsx
    g.Run(TableMenuAction::ExportSelected, {3, 1}, -1);
    EXPECT_FALSE(std::filesystem::exists(f.Dir / "typed.XLS"));
    ASSERT_TRUE(std::filesystem::exists(f.Dir / "typed.xlsx"));
    // The dialog asked about typed.xls, not typed.xlsx: the examiner is asked
    // before that file is replaced (No keeps it as it was).
    f.ui.QueuePath(f.Dir / "typed.xls");
    f.ui.QueueBoxAnswer(vt::IDNO);
    g.Run(TableMenuAction::ExportAll, {}, -1);
    ASSERT_EQ(f.ui.Boxes.size(), 1u);
    EXPECT_EQ(f.ui.Boxes[0].Caption, "Confirm Save As");

    const char* script =
        "import openpyxl, sys\n"
        "for p in sys.argv[1:]:\n"
        "    ws = openpyxl.load_workbook(p).active\n"
        "    rows = list(ws.iter_rows(values_only=True))\n"
        "    h = rows[0]\n"
        "    print(ws.title, h[0], h[1], 'oxcmd5' in h, [(r[0], r[1]) for r in rows[1:]])\n";
    const auto out = vt::test::Run({python, "-c", script, all, some + ".xlsx", f.Dir / "typed.xlsx"});
    ASSERT_EQ(out.ExitCode, 0) << out.Out;
    EXPECT_EQ(out.Out,
              "MESSAGES ID TIMESTAMP True [(5, 1400000005), (4, 1400000004), (3, 1400000003), (2, 1400000002), "
              "(1, 1400000001)]\n"
              "MESSAGES ID TIMESTAMP True [(4, 1400000004), (2, 1400000002)]\n"
              "MESSAGES ID TIMESTAMP True [(4, 1400000004), (2, 1400000002)]\n");
}
