/*
 * Builds a fresh case file per test, fills the tagged tables with known rows, then drives the main
 * form's tag commands, Space key handlers, tag check box and "Update colours" command. Each test
 * reads the stored values straight from the case connection and checks them. The checks cover
 * which rows change, that filters and sorts are followed, and that failures roll back the whole
 * command, show one box and leave no transaction open. Grids are disconnected while rows are
 * written directly and connected again afterwards, so they show what was inserted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CaseTestSupport.h"
#include "app/ColourUpdate.h"
#include "app/GridViews.h"
#include "support/TestSupport.h"

using vt::TForm1;
using vt::TGridView;

namespace {

// Each test builds its own TagCase, so tests share no case file or UI host.
struct TagCase {
    vt::test::TempDir dir;
    vt::test::CaseProgram p;
    TForm1& f;
    // p is declared before f, so p has built its form before f binds to it.
    TagCase() : f(*p.form) {
        p.AnswerZone("");
        // A constructor cannot use ASSERT, so a failed case file throws and the test fails there.
        if (!f.CreateCaseFile(dir / "tags.oxsdb")) throw std::runtime_error("no case");
        f.DisconnectGrids();
        // Sms gets recids 1 to 10: recid 1 has a Null tag, the rest have 0. This lets a check tell
        // "never touched" (-9) from "untagged" (0).
        std::string sql = "insert into Sms (recid, tag) values (1, NULL)";
        for (int i = 2; i <= 10; ++i) sql += ", (" + std::to_string(i) + ", 0)";
        // Messages recids 1, 3 and 4 are in conversation 1 and recid 2 is in conversation 2. A
        // Convo_ID filter of 1 therefore hides exactly one row, and recid 3 starts tagged.
        sql += "; insert into Messages (recid, tag, convo_id) values (1, NULL, 1), (2, 0, 2), (3, 1, 1), (4, 0, 1);"
               "insert into decodedchatsync (recid, tag) values (1, 0), (2, 0);"
               "insert into voicemail (recid, tag) values (1, 0), (2, 0);"
               "insert into Accounts (recid, skypename) values (1, 'me');";
        f.Case.Conn.Exec(sql);
        f.ConnectGrids();
        f.Edit1.Enabled = true;
    }
    // recid -> tag (Null as -9) of a table, in recid order.
    std::vector<int64_t> Tags(const std::string& table) {
        std::vector<int64_t> out;
        vt::db::Statement st = f.Case.Conn.Prepare("select tag from " + table + " order by recid");
        while (st.Step()) out.push_back(st.IsNull(0) ? -9 : st.Int64(0));
        return out;
    }
    // Calls a form key handler through a member pointer with the given key and 0 as its third
    // argument. The default key, 32, is Space.
    void Key(void (TForm1::*handler)(TGridView&, int, int), TGridView& v, int key = 32) {
        (f.*handler)(v, key, 0);
    }
};

}  // namespace

// The filter hides recid 2, yet Tag All sets all four Messages rows to 1. The command works on the
// whole table, not only the shown rows. Untag All then turns recid 1 from Null to 0.
TEST(Tagging, TagAllCoversRowsHiddenByAFilterAndTheGridShowsThem) {
    TagCase c;
    TForm1& f = c.f;
    f.SelectPage(&f.MessagesTab);
    f.MessagesV.SetFilter({{"Convo_ID", std::string("1"), "1"}});
    f.Click(f.agAll1);
    EXPECT_EQ(c.Tags("Messages"), (std::vector<int64_t>{1, 1, 1, 1}));
    for (int64_t r = 0; r < f.MessagesV.RowCount(); ++r) EXPECT_EQ(f.MessagesV.TagState(r), 1);
    EXPECT_FALSE(f.Case.Conn.InTransaction());
    f.Click(f.Untagall1);
    EXPECT_EQ(c.Tags("Messages"), (std::vector<int64_t>{0, 0, 0, 0}));
    // Sms recid 1 keeps its Null, so the command touched only the active tab's table.
    EXPECT_EQ(c.Tags("Sms")[0], -9) << "other tables untouched";

    // Accounts and Log: nothing changes and no transaction stays open.
    for (vt::TTabSheet* tab : {&f.AccTab, &f.LogTab}) {
        f.SelectPage(tab);
        f.Click(f.agAll1);
        f.Click(f.agselected1);
        EXPECT_FALSE(f.Case.Conn.InTransaction());
    }
    EXPECT_EQ(c.Tags("Messages"), (std::vector<int64_t>{0, 0, 0, 0}));
    EXPECT_TRUE(c.p.ui.Boxes.empty());
}

// A selection is a list of inclusive row ranges. Unsorted, rows 3 and 7 hold recids 4 and 8, which
// are slots 3 and 7 of the Tags vector.
TEST(Tagging, SelectedRowsAreTaggedAndUntaggedExactly) {
    TagCase c;
    TForm1& f = c.f;
    f.SelectPage(&f.SmsTab);
    // With an empty selection nothing is written, and recid 1 keeps its Null.
    f.Click(f.agselected1);  // nothing selected
    EXPECT_EQ(c.Tags("Sms"), (std::vector<int64_t>{-9, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    f.SmsV.Selection = {{3, 3}, {7, 7}};
    f.Click(f.agselected1);
    EXPECT_EQ(c.Tags("Sms"), (std::vector<int64_t>{-9, 0, 0, 1, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(f.SmsV.TagState(3), 1);
    f.Click(f.Untagselected1);
    EXPECT_EQ(c.Tags("Sms"), (std::vector<int64_t>{-9, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // In a sorted view the selection names the rows the examiner sees.
    f.SortGrid(f.SmsV, *f.SmsV.Column("SmsVRecId"), vt::TSortOrder::Descending);
    f.SmsV.Selection = {{0, 1}, {1, 2}};  // overlapping ranges: recids 10, 9, 8
    f.Click(f.agselected1);
    EXPECT_EQ(c.Tags("Sms"), (std::vector<int64_t>{-9, 0, 0, 0, 0, 0, 0, 1, 1, 1}));
    EXPECT_FALSE(f.Case.Conn.InTransaction());
}

// The trigger aborts any update of recid 7. Rows 3 and 6 are recids 4 and 7, so recid 4's write
// must be undone with the failing one. The box names the command and carries the database's error
// text.
TEST(Tagging, AFailingWriteRollsBackTheWholeCommandAndSaysSo) {
    TagCase c;
    TForm1& f = c.f;
    f.Case.Conn.Exec("create trigger no7 before update on Sms when new.recid = 7 begin select raise(abort, 'row 7 is locked'); end");
    f.SelectPage(&f.SmsTab);
    f.SmsV.Selection = {{3, 3}, {6, 6}};
    f.Click(f.agselected1);
    EXPECT_EQ(c.Tags("Sms"), (std::vector<int64_t>{-9, 0, 0, 0, 0, 0, 0, 0, 0, 0})) << "row 4 was rolled back";
    EXPECT_FALSE(f.Case.Conn.InTransaction());
    ASSERT_EQ(c.p.ui.Boxes.size(), 1u);
    EXPECT_NE(c.p.ui.Boxes[0].Text.find("Tag selected failed"), std::string::npos) << c.p.ui.Boxes[0].Text;
    EXPECT_NE(c.p.ui.Boxes[0].Text.find("row 7 is locked"), std::string::npos);

    // Tag All reaches recid 7 as well and fails the same way. Recid 1 keeps its Null, a second box
    // appears, and the grid and the active tab are left as they were.
    f.Click(f.agAll1);
    EXPECT_EQ(c.Tags("Sms")[0], -9) << "Tag All rolled back too";
    EXPECT_EQ(c.p.ui.Boxes.size(), 2u);
    EXPECT_FALSE(f.Case.Conn.InTransaction());
    EXPECT_TRUE(f.SmsV.Connected) << "the grid still shows the case";
    EXPECT_EQ(f.PC.ActivePage, &f.SmsTab) << "the examiner stays on the tab";
}

// Space flips the focused row's tag (Null and 0 become 1, 1 becomes 0) and moves the focus down
// one row. On the last row the focus stays where it is.
TEST(Tagging, SpaceTogglesTheFocusedRowAndMovesDown) {
    TagCase c;
    TForm1& f = c.f;
    f.SelectPage(&f.MessagesTab);
    TGridView& m = f.MessagesV;
    ASSERT_EQ(m.FocusedRow, 0);
    c.Key(&TForm1::MessagesVKeyDown, m);  // Null -> 1
    EXPECT_EQ(c.Tags("Messages")[0], 1);
    EXPECT_EQ(m.FocusedRow, 1);
    m.SetFocusedRow(0);
    c.Key(&TForm1::MessagesVKeyDown, m);  // 1 -> 0
    EXPECT_EQ(c.Tags("Messages")[0], 0);
    // After the ignored 'A', recid 3 still holds the 1 it was inserted with.
    c.Key(&TForm1::MessagesVKeyDown, m, 'A');  // other keys are ignored
    EXPECT_EQ(c.Tags("Messages"), (std::vector<int64_t>{0, 0, 1, 0}));
    m.SetFocusedRow(3);
    c.Key(&TForm1::MessagesVKeyDown, m);  // last row: toggled, focus stays
    EXPECT_EQ(c.Tags("Messages")[3], 1);
    EXPECT_EQ(m.FocusedRow, 3);

    // Chatsync rows toggle, voicemail rows stay.
    f.SelectPage(&f.ChatsyncTab);
    f.ChatsyncV.SetFocusedRow(1);
    c.Key(&TForm1::ChatsyncVKeyDown, f.ChatsyncV);
    EXPECT_EQ(c.Tags("decodedchatsync"), (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(c.Tags("voicemail"), (std::vector<int64_t>{0, 0}));

    // Accounts have no tag: Space shows no error and changes nothing.
    f.SelectPage(&f.AccTab);
    f.AccountsV.SetFocusedRow(0);
    c.Key(&TForm1::AccountsVKeyDown, f.AccountsV);
    EXPECT_TRUE(c.p.ui.Boxes.empty());

    // The check box writes the row at once.
    f.GridTagEdited(f.VoicemailV, 1, 1);
    EXPECT_EQ(c.Tags("voicemail"), (std::vector<int64_t>{0, 1}));
    EXPECT_FALSE(f.Case.Conn.InTransaction());
}

// 'a''''b' in these SQL literals stores the name a''b. Tracing Messages: recid 1 gets 111 and 222.
// Recid 2's author BOB matches no contact exactly and keeps 9, while its partner Bob gets 333.
// Recid 3's contacts have a Null or empty colour, so both cells keep 7. Recid 4's author dup gets
// 2, the later of colours 1 and 2, and its partner txt gets the text '444' as 444.
TEST(UpdateColours, ContactColoursReachEveryParticipantColumn) {
    TagCase c;
    TForm1& f = c.f;
    // The grids are disconnected while rows are replaced and added directly, then connected again
    // before the command runs.
    f.DisconnectGrids();
    f.Case.Conn.Exec(
        "delete from Messages;"
        "insert into Contacts (recid, skypename, colour) values (1, 'a''''b', 111), (2, 'bob', 222), (3, 'Bob', 333),"
        "(4, 'nocolour', NULL), (5, 'empty', ''), (6, 'dup', 1), (7, 'dup', 2), (8, 'txt', '444');"
        "insert into Messages (recid, author, dialogpartner, acolour, dcolour) values "
        "(1, 'a''''b', 'bob', 0, 0), (2, 'BOB', 'Bob', 9, 9), (3, 'nocolour', 'empty', 7, 7), (4, 'dup', 'txt', 0, 0);"
        "insert into Transfer (partnerskypename, dcolour) values ('bob', 0);"
        "insert into CallHistory (identity, dcolour) values ('a''''b', 0);"
        "insert into Chats (DialogPartner, dcolour) values ('Bob', 0);"
        "insert into decodedchatsync (recid, username, acolour, dcolour) values (9, 'bob', 5, 5);"
        "insert into voicemail (recid, PartnerHandle, dcolour) values (9, 'bob', 5);");
    f.ConnectGrids();
    f.Click(f.Updatecolours1);
    EXPECT_FALSE(f.Case.Conn.InTransaction());
    EXPECT_TRUE(c.p.ui.Boxes.empty());

    auto ints = [&](const std::string& sql) {
        std::vector<int64_t> out;
        vt::db::Statement st = f.Case.Conn.Prepare(sql);
        while (st.Step()) out.push_back(st.Int64(0));
        return out;
    };
    // Names compare exactly; a''b works; contacts without a colour change nothing;
    // where two contacts share a name the later colour stays.
    EXPECT_EQ(ints("select acolour from Messages order by recid"), (std::vector<int64_t>{111, 9, 7, 2}));
    EXPECT_EQ(ints("select dcolour from Messages order by recid"), (std::vector<int64_t>{222, 333, 7, 444}));
    EXPECT_EQ(ints("select dcolour from Transfer"), std::vector<int64_t>{222});
    EXPECT_EQ(ints("select dcolour from CallHistory"), std::vector<int64_t>{111});
    EXPECT_EQ(ints("select dcolour from Chats"), std::vector<int64_t>{333});
    // For recid 9, username bob leaves acolour at 5 while dcolour becomes 222. The voicemail row
    // with PartnerHandle bob keeps its 5.
    EXPECT_EQ(ints("select acolour from decodedchatsync where recid = 9"), std::vector<int64_t>{5})
        << "the chat-sync grid keeps the colour stored when the row was written";
    EXPECT_EQ(ints("select dcolour from decodedchatsync where recid = 9"), std::vector<int64_t>{222});
    EXPECT_EQ(ints("select dcolour from voicemail where recid = 9"), std::vector<int64_t>{5});

    // No participant cell differs from the last contact of its name.
    const char* const joins[] = {
        "Messages m join Contacts c on c.skypename = m.author where m.acolour <> c.colour",
        "Messages m join Contacts c on c.skypename = m.dialogpartner where m.dcolour <> c.colour",
        "Transfer m join Contacts c on c.skypename = m.partnerskypename where m.dcolour <> c.colour",
        "CallHistory m join Contacts c on c.skypename = m.identity where m.dcolour <> c.colour",
        "Chats m join Contacts c on c.skypename = m.DialogPartner where m.dcolour <> c.colour",
        "decodedchatsync m join Contacts c on c.skypename = m.username where m.dcolour <> c.colour",
    };
    // For each participant column, counts cells that differ from the colour of the highest-rowid
    // contact with that name and a non-empty colour. Every count must be zero.
    for (const char* j : joins)
        EXPECT_EQ(ints(std::string("select count(*) from ") + j +
                       " and c.colour <> '' and c.rowid = (select max(rowid) from Contacts k where k.skypename = "
                       "c.skypename and k.colour <> '')")[0], 0) << j;

    // The grids show the new colours.
    EXPECT_EQ(f.MessagesV.Paint(0, *f.MessagesV.Column("MessagesVAuthor")).BrushColor, 111);
}

// The trigger makes the Chats update abort. Messages acolour then stays 1 instead of 222, so the
// whole command was undone. One box is shown, and no vt_contact_colours table is left in the case.
TEST(UpdateColours, AFailureLeavesEveryColourAsItWas) {
    TagCase c;
    TForm1& f = c.f;
    f.Case.Conn.Exec(
        "insert into Contacts (skypename, colour) values ('bob', 222);"
        "insert into Messages (author, acolour) values ('bob', 1);"
        "create trigger nocalls before update on Chats begin select raise(abort, 'chats are read-only'); end;"
        "insert into Chats (DialogPartner, dcolour) values ('bob', 3);");
    f.Click(f.Updatecolours1);
    EXPECT_EQ(std::get<int64_t>(f.Case.Conn.Scalar("select acolour from Messages where author = 'bob'")), 1);
    EXPECT_FALSE(f.Case.Conn.InTransaction());
    ASSERT_EQ(c.p.ui.Boxes.size(), 1u);
    EXPECT_NE(c.p.ui.Boxes[0].Text.find("Update colours failed"), std::string::npos);
    EXPECT_FALSE(f.Case.Conn.TableExists("vt_contact_colours"));
}
