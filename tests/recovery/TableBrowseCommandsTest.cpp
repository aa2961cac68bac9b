// The row commands of a recovery table's grid on its working table: deleting
// duplicates by content leaves one row per oxcmd5 (the earliest), deleting
// highlighted rows removes exactly those, and the source is never touched.
#include <gtest/gtest.h>

#include "SchemaFixture.h"
#include "platform/UiHost.h"
#include "platform/WindowMessages.h"
#include "platform/process.h"
#include "recovery/TableBrowseCommands.h"

namespace {

using vt::test::SchemaFixture;

// Builds a source database holding a Messages table and adds the matching working table. It then
// fills the working table with six rows whose oxcmd5 values repeat. `ui` is declared before
// `scope`, so it already exists when `scope` binds it. While the fixture lives, message boxes are
// recorded and answered from the queue instead of shown.
struct Fixture : SchemaFixture {
    vt::ScriptedUiHost ui;
    vt::ScopedUiHost scope{ui};
    vt::TsqlTable* t = nullptr;
    Fixture() {
        MakeSource("create table Messages (id integer, body text);");
        t = Add("CREATE TABLE Messages (id integer, body text)");
        // oxrecno, oxcmd5: three copies of A (recno 4, 1, 7), two of B, one C.
        const std::pair<int64_t, const char*> rows[] = {{4, "A"}, {2, "B"}, {1, "A"}, {3, "C"}, {7, "A"}, {5, "B"}};
        // Each row gets its own oxoffset from 100 upward, so rows sharing an oxcmd5 still differ
        // in their other columns.
        int64_t ofs = 100;
        for (auto [recno, md5] : rows) {
            auto s = Work.Prepare("insert into " + t->QuotedName() + " (id, body, oxcmd5, oxrecno, oxoffset) values (?1, ?2, ?3, ?4, ?5)");
            s.Bind(1, recno).Bind(2, std::string("row ") + md5).Bind(3, md5).Bind(4, recno).Bind(5, ofs++);
            s.Run();
        }
    }
    // Returns the remaining (oxcmd5, oxrecno) pairs sorted by oxcmd5, the shape the expectations
    // compare against.
    std::vector<std::pair<std::string, int64_t>> Left() {
        std::vector<std::pair<std::string, int64_t>> out;
        auto s = Work.Prepare("select oxcmd5, oxrecno from " + t->QuotedName() + " order by oxcmd5");
        while (s.Step()) out.push_back({s.Text(0), s.Int64(1)});
        return out;
    }
};

}  // namespace

TEST(TableBrowseCommands, DuplicatesByMd5LeaveTheEarliestRowOfEach) {
    Fixture f;
    ASSERT_NE(f.t, nullptr);
    const std::string sourceBefore = vt::test::ReadFile(f.SourcePath);
    // This IDYES answers the single confirmation box that DeleteDuplicatesByMd5 raises.
    f.ui.QueueBoxAnswer(vt::IDYES);
    const vt::DuplicateDeletion r = vt::DeleteDuplicatesByMd5(*f.t);
    ASSERT_EQ(f.ui.Boxes.size(), 1u);
    // A has three rows, B two and C one, so 2 + 1 = 3 rows are extra. That leaves 6 - 3 = 3 rows,
    // the count shown in the owner caption.
    EXPECT_EQ(f.ui.Boxes[0].Text, "Delete 3 duplicate files, Y/N?");
    EXPECT_EQ(f.ui.Boxes[0].Caption, "Warning !");
    EXPECT_TRUE(r.Deleted);
    EXPECT_EQ(r.Left, 3);
    EXPECT_EQ(r.OwnerCaption, f.t->Name + " (3)");
    // Earliest means lowest oxrecno: A keeps recno 1 rather than 4 or 7, and B keeps 2 rather than
    // 5.
    EXPECT_EQ(f.Left(), (std::vector<std::pair<std::string, int64_t>>{{"A", 1}, {"B", 2}, {"C", 3}}));
    // The source file is compared byte for byte, so any write to it fails the test.
    EXPECT_EQ(vt::test::ReadFile(f.SourcePath), sourceBefore);

    // Now every row differs: nothing is asked.
    vt::DeleteDuplicatesByMd5(*f.t);
    ASSERT_EQ(f.ui.Boxes.size(), 2u);
    // With every oxcmd5 now unique, only a status box appears, no Y/N question is asked, and no
    // second answer is needed.
    EXPECT_EQ(f.ui.Boxes[1].Text, "No duplicate rows found");
    EXPECT_EQ(f.ui.Boxes[1].Caption, "Status");
}

TEST(TableBrowseCommands, NoAnswerDeletesNothing) {
    Fixture f;
    // Declining the question must leave all six rows in place.
    f.ui.QueueBoxAnswer(vt::IDNO);
    EXPECT_FALSE(vt::DeleteDuplicatesByMd5(*f.t).Deleted);
    EXPECT_EQ(f.Left().size(), 6u);
}

TEST(TableBrowseCommands, HighlightedRowsAndTheirCaption) {
    Fixture f;
    // The singular wording is used only for exactly one row; zero and larger counts take the
    // plural.
    EXPECT_EQ(vt::DeleteHighlightedCaption(0), "Delete 0 highlighted rows");
    EXPECT_EQ(vt::DeleteHighlightedCaption(1), "Delete single highlighted row");
    EXPECT_EQ(vt::DeleteHighlightedCaption(1234), "Delete 1234 highlighted rows");
    std::vector<int64_t> keys;
    // Collects the oxpk keys of the three A rows, the working table's row keys that
    // DeleteTableRows takes.
    auto s = f.Work.Prepare("select oxpk from " + f.t->QuotedName() + " where oxcmd5 = 'A' order by oxpk");
    while (s.Step()) keys.push_back(s.Int64(0));
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(vt::DeleteTableRows(*f.t, keys), 3);
    EXPECT_EQ(f.Left(), (std::vector<std::pair<std::string, int64_t>>{{"B", 2}, {"B", 5}, {"C", 3}}));
    // A key that matches no row deletes nothing and returns 0. Neither call raises a box.
    EXPECT_EQ(vt::DeleteTableRows(*f.t, {999}), 0);
    EXPECT_TRUE(f.ui.Boxes.empty());
}

// The browser gets the working database as one argument (a path with blanks
// and quotes stays whole); a program that cannot start is reported.
TEST(TableBrowseCommands, OpenDbInBrowserAndAnalyse) {
    Fixture f;
    std::vector<std::vector<std::string>> started;
    {
        // For this block the lambda stands in for process launching: it records argv and reports
        // success.
        vt::ScopedProcessStarter starter([&](const std::vector<std::string>& argv, std::string*) {
            started.push_back(argv);
            return true;
        });
        vt::OpenDbInBrowser(*f.t);
    }
    ASSERT_EQ(started.size(), 1u);
    // The working database path is its own argv element, so blanks or quotes in it cannot split
    // it.
    EXPECT_EQ(started[0], (std::vector<std::string>{vt::kSqliteBrowserProgram, f.WorkPath}));
    EXPECT_TRUE(f.ui.Boxes.empty());
    // Naming a program that cannot be started must end in a box captioned Error.
    vt::OpenDbInBrowser(*f.t, "/nonexistent/quarrytab");
    ASSERT_EQ(f.ui.Boxes.size(), 1u);
    EXPECT_EQ(f.ui.Boxes[0].Caption, "Error");

    const auto lines = vt::AnalyseTableLines(*f.t);
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[0], "Table name = " + f.t->Name);
    EXPECT_EQ(lines[2], "Orignal SQL = " + f.t->CleanSql);
    EXPECT_EQ(lines[4], "DIZA SQL    = " + f.t->CreateSql);
    EXPECT_EQ(lines[6], f.t->TypeCodes[0] + "  " + f.t->ColumnNames[0]);
    EXPECT_EQ(lines[6 + f.t->ColumnNames.size() + 1], "Constraints");
}

TEST(TableBrowseCommands, ViewColumnAsAndHideDatabase) {
    Fixture f;
    vt::TsqlColumn* id = f.t->FindColumn("id");
    ASSERT_NE(id, nullptr);
    // Each case starts from cvUnix13. NSDate maps to cvMacAbsolute, while the MacAbsolute and Hex
    // choices leave the conversion at cvUnix13.
    const struct {
        vt::ConversionChoice choice;
        int32_t conversion;  // after the choice, starting from Unix13
    } cases[] = {
        {vt::ConversionChoice::Unix10, vt::cvUnix10},     {vt::ConversionChoice::NSDate, vt::cvMacAbsolute},
        {vt::ConversionChoice::Filetime, vt::cvFiletime}, {vt::ConversionChoice::None, vt::cvNone},
        {vt::ConversionChoice::MacAbsolute, vt::cvUnix13}, {vt::ConversionChoice::Hex, vt::cvUnix13},
    };
    for (const auto& c : cases) {
        id->SetConversion(vt::cvUnix13);
        // "ID" finds the column declared as id, so the column name is matched regardless of case.
        EXPECT_TRUE(vt::ViewColumnAs(*f.t, "ID", c.choice));
        EXPECT_EQ(id->Conversion, c.conversion) << static_cast<int>(c.choice);
    }
    // A program-added column, or no right-clicked cell: nothing to convert.
    EXPECT_FALSE(vt::ViewColumnAs(*f.t, "oxcmd5", vt::ConversionChoice::Unix10));
    EXPECT_FALSE(vt::ViewColumnAs(*f.t, "", vt::ConversionChoice::Unix10));

    // Hide database: through the case catalogue the table was given.
    EXPECT_FALSE(vt::HideDatabase(*f.t));  // no catalogue
    // An in-memory catalogue: dbs holds each database's hidden flag, and tables maps tableno to
    // dbno.
    vt::db::Connection catalogue;
    catalogue.OpenReadWrite(":memory:");
    catalogue.Exec("create table dbs (dbno integer, hidden integer); create table tables (tableno integer, dbno integer);"
                   "insert into dbs values (1, 0), (2, 0); insert into tables values (0, 2), (5, 1);");
    f.t->ResultsSet = &catalogue;
    // The fixture's table is tableno 0, which tables maps to dbno 2. Only that database's hidden
    // flag becomes 1.
    EXPECT_TRUE(vt::HideDatabase(*f.t));
    std::vector<int64_t> hidden;
    auto s = catalogue.Prepare("select hidden from dbs order by dbno");
    while (s.Step()) hidden.push_back(s.Int64(0));
    EXPECT_EQ(hidden, (std::vector<int64_t>{0, 1}));  // table 0 lives in database 2
    // Hiding also posts WM_USER + 501 through the UI host.
    EXPECT_EQ(f.ui.Messages.back().Msg, vt::WM_USER + 501);
}
