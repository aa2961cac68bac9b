// The grid's popup menu: items and captions in order, what summary mode
// shows, the first caption following the highlighted rows, and the items
// reaching the working table (never the source).
#include <gtest/gtest.h>

#include <algorithm>

#include "SchemaFixture.h"
#include "platform/UiHost.h"
#include "platform/process.h"
#include "recovery/Mytables.h"
#include "recovery/Mycolumns.h"
#include "recovery/TableBrowseForms.h"
#include "recovery/TableBrowseMenu.h"

namespace {

using vt::TableMenuAction;

// Flattens a menu into its captions, with "-" for each separator, so item order and separator
// placement are checked in one comparison.
std::vector<std::string> Captions(const std::vector<vt::TableMenuItem>& m) {
    std::vector<std::string> out;
    for (const auto& i : m) out.push_back(i.Separator() ? "-" : i.Caption);
    return out;
}

// Four working rows: rows 1 and 2 share oxcmd5 A, and rows 3 and 4 share B.
struct Fixture : vt::test::SchemaFixture {
    vt::ScriptedUiHost ui;
    vt::ScopedUiHost scope{ui};
    vt::TsqlTable* t = nullptr;
    Fixture() {
        MakeSource("create table Messages (id integer, body text);");
        t = Add("CREATE TABLE Messages (id integer, body text)");
        for (int64_t r : {1, 2, 3, 4}) {
            auto s = Work.Prepare("insert into " + t->QuotedName() + " (id, body, oxcmd5, oxrecno, oxoffset) values (?1, ?2, ?3, ?4, ?5)");
            s.Bind(1, r).Bind(2, std::string("row")).Bind(3, r <= 2 ? "A" : "B").Bind(4, r).Bind(5, 100 + r);
            s.Run();
        }
    }
    // Returns the oxpk keys in ascending order, so the expectations can index them as keys[0..3].
    std::vector<int64_t> Keys() {
        std::vector<int64_t> out;
        auto s = Work.Prepare("select oxpk from " + t->QuotedName() + " order by oxpk");
        while (s.Step()) out.push_back(s.Int64(0));
        return out;
    }
};

}  // namespace

TEST(TableBrowseMenu, ItemsInOrderAndSummaryMode) {
    const auto menu = vt::BuildTableMenu();
    // The full menu has 17 entries, five of them separators.
    EXPECT_EQ(Captions(menu), (std::vector<std::string>{
                                  "Delete All Highlighted Rows", "Delete current row only",
                                  "Delete duplicate rows by MD5", "-", "Select all", "-", "Add database to templates",
                                  "Rename database", "Hide database", "Open DB in sqlitebrowser", "-", "View column as...",
                                  "-", "Export to XLS", "Export selected to XLS", "-", "Analyse Table"}));
    // Summary mode keeps only Select all, View column as... and the two export items, with their
    // separators. The trailing separator and Analyse Table are dropped.
    EXPECT_EQ(Captions(vt::ShownTableMenu(menu, true)),
              (std::vector<std::string>{"Select all", "-", "View column as...", "-", "Export to XLS",
                                        "Export selected to XLS"}));
    const auto full = Captions(vt::ShownTableMenu(menu, false));
    // Outside summary mode only Rename database is hidden: 17 - 1 = 16.
    EXPECT_EQ(full.size(), 16u);
    EXPECT_EQ(std::count(full.begin(), full.end(), "Rename database"), 0);
}

TEST(TableBrowseMenu, PopupCaptionAndEnabledStates) {
    struct Case { bool summary; int64_t selected; bool current; bool work; const char* caption; bool delHi; bool delCur; };
    // Both delete items are enabled only with a working table plus a selection or current row. The
    // 25-row case has no working table, so both stay disabled. In summary mode the caption and
    // enabled states are left as BuildTableMenu made them.
    const Case cases[] = {
        {false, 0, false, true, "Delete 0 highlighted rows", false, false},
        {false, 1, true, true, "Delete single highlighted row", true, true},
        {false, 25, true, false, "Delete 25 highlighted rows", false, false},
        {true, 5, true, true, "Delete All Highlighted Rows", true, true},  // summary: untouched
    };
    for (const auto& c : cases) {
        // TableMenuPopup edits the menu in place, so each case gets a fresh menu.
        auto menu = vt::BuildTableMenu();
        vt::TableMenuPopup(menu, c.summary, c.selected, c.current, c.work);
        EXPECT_EQ(menu[0].Caption, c.caption);
        EXPECT_EQ(menu[0].Enabled, c.delHi) << c.caption;
        EXPECT_EQ(menu[1].Enabled, c.delCur) << c.caption;
    }
}

TEST(TableBrowseMenu, ItemsRunTheirCommandsOnTheWorkingTable) {
    Fixture f;
    ASSERT_NE(f.t, nullptr);
    const std::string sourceBefore = vt::test::ReadFile(f.SourcePath);
    auto keys = f.Keys();
    ASSERT_EQ(keys.size(), 4u);

    vt::TableMenuContext ctx;
    // Targets the last row (key[3]) as the current row.
    ctx.CurrentOxpk = keys[3];
    EXPECT_TRUE(vt::RunTableMenuItem(*f.t, TableMenuAction::DeleteCurrent, ctx).Reload);
    EXPECT_EQ(f.Keys(), (std::vector<int64_t>{keys[0], keys[1], keys[2]}));

    f.ui.QueueBoxAnswer(vt::IDYES);
    // After deleting keys[3], rows keys[0], keys[1] (A) and keys[2] (B) remain. Deduplication
    // removes keys[1], leaving 2 rows, hence " (2)".
    const auto dup = vt::RunTableMenuItem(*f.t, TableMenuAction::DeleteDuplicates, {});
    EXPECT_TRUE(dup.Reload);
    EXPECT_EQ(dup.OwnerCaption, f.t->Name + " (2)");
    EXPECT_EQ(f.Keys(), (std::vector<int64_t>{keys[0], keys[2]}));

    ctx = {};
    ctx.SelectedOxpks = {keys[2]};
    EXPECT_TRUE(vt::RunTableMenuItem(*f.t, TableMenuAction::DeleteHighlighted, ctx).Reload);
    EXPECT_EQ(f.Keys(), (std::vector<int64_t>{keys[0]}));

    // SelectAll touches no rows; it only raises the flag in the result.
    EXPECT_TRUE(vt::RunTableMenuItem(*f.t, TableMenuAction::SelectAll, {}).SelectAll);
    // The browser item starts the program its caption names.
    std::vector<std::vector<std::string>> started;
    {
        vt::ScopedProcessStarter starter([&](const std::vector<std::string>& argv, std::string*) {
            started.push_back(argv);
            return true;
        });
        vt::RunTableMenuItem(*f.t, TableMenuAction::OpenInBrowser, {});
    }
    ASSERT_EQ(started.size(), 1u);
    // The caption is "Open DB in " plus argv[0], so the menu text names the program that is
    // started.
    for (const vt::TableMenuItem& i : vt::BuildTableMenu())
        if (i.Action == TableMenuAction::OpenInBrowser) EXPECT_EQ(i.Caption, "Open DB in " + started[0][0]);
    // Answers the TAnalyseT modal form with mrOk so Analyse runs without a real dialog.
    f.ui.QueueModal("TAnalyseT", [](vt::ModalForm&) { return vt::mrOk; });
    const auto an = vt::RunTableMenuItem(*f.t, TableMenuAction::Analyse, {});
    ASSERT_FALSE(an.AnalysisLines.empty());
    EXPECT_EQ(an.AnalysisLines[0], "Table name = " + f.t->Name);
    // "View column as...": the chooser's answer converts the right-clicked column.
    f.t->MenuColumn = "id";
    // The chooser form's Choice is set to Unix13 before it closes with OK, standing in for the
    // user's pick.
    f.ui.QueueModal("TcarvDataConv", [](vt::ModalForm& m) {
        dynamic_cast<vt::TcarvDataConv&>(m).Choice = vt::ConversionChoice::Unix13;
        return vt::mrOk;
    });
    EXPECT_TRUE(vt::RunTableMenuItem(*f.t, TableMenuAction::ViewColumnAs, {}).Reload);
    EXPECT_EQ(f.t->FindColumn("id")->Conversion, 2);
    // No current row: nothing happens.
    EXPECT_FALSE(vt::RunTableMenuItem(*f.t, TableMenuAction::DeleteCurrent, {}).Reload);
    EXPECT_EQ(f.Keys().size(), 1u);
    EXPECT_EQ(vt::test::ReadFile(f.SourcePath), sourceBefore);
}
