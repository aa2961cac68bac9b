/*
 * Checks the form's grid views against a new case: one view per tab with its columns in order, how
 * cells show and hint stored values, the record count and row focus on tab changes, the picture
 * panel, the conversation filter, header sorting with the report order clause, and participant
 * colours. Each test builds a GridCase, which fixes the date-time locale, starts the program,
 * makes a case file in a temporary folder and writes rows while the grids are unbound. Views are
 * then read by column name or field through DisplayText, Hint, Value and Paint.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CaseSchema.h"
#include "app/CaseTestSupport.h"
#include "app/GridViews.h"
#include "support/TestSupport.h"

using vt::TForm1;
using vt::TGridColumn;
using vt::TGridView;
using vt::TSortOrder;

namespace {

// Sets the default date-time locale to the fixed one, so the expected time texts do not depend on
// the machine running the tests.
struct FixedLocale {
    FixedLocale() { vt::DateTimeLocale::Default() = vt::DateTimeLocale::Fixed(); }
};

// A started program with a new case in the zone Test/NoDst (UTC+05:30).
struct GridCase {
    // Declared first so that it is built before the program and the case, because members are
    // built in declaration order. The locale is therefore in place before any view formats a time.
    FixedLocale locale;
    vt::test::TempDir dir;
    vt::test::CaseProgram p;
    // Bound to *p.form in the constructor's initializer list; p is declared above it, so it is
    // already built by then.
    TForm1& f;
    std::string path;
    GridCase() : f(*p.form) {
        path = dir / "grids.oxsdb";
        // Given before CreateCaseFile so that the case is made in that zone.
        p.AnswerZone("Test/NoDst");
        // Throwing stops the test at construction instead of letting it run against a form with no
        // case.
        if (!f.CreateCaseFile(path)) throw std::runtime_error("no case");
    }
    void Sql(const std::string& sql) { f.Case.Conn.Exec(sql); }
    // Rows written as an importer writes them: between the grids' unbind and bind.
    void Write(const std::string& sql) {
        f.DisconnectGrids();
        Sql(sql);
        // Binding again after the SQL is what lets the views read the new rows.
        f.ConnectGrids();
    }
    std::string Text(TGridView& v, int64_t row, const std::string& column) {
        TGridColumn* c = v.Column(column);
        // An unknown column name fails the test with the name, rather than dereferencing a null
        // column.
        if (!c) throw std::runtime_error("no column " + column);
        return v.DisplayText(row, *c);
    }
    std::string Hint(TGridView& v, int64_t row, const std::string& column) { return v.Hint(row, *v.Column(column)); }
};

// Collects an integer field from each row in the view's current order, so the result reflects both
// filters and sorts. std::get throws if a value is not an integer, for example a null.
std::vector<int64_t> Column(TGridView& v, const std::string& field) {
    std::vector<int64_t> out;
    for (int64_t r = 0; r < v.RowCount(); ++r) out.push_back(std::get<int64_t>(v.Value(r, field)));
    return out;
}

}  // namespace

TEST(GridViews, OneViewPerTabWithTheColumnsInOrder) {
    GridCase c;
    TForm1& f = c.f;
    // Asserted, because the loop below indexes Pages with the views' index.
    ASSERT_EQ(f.GridViews.size(), f.PC.Pages.size());
    int times = 0, hints = 0;
    for (std::size_t i = 0; i < f.GridViews.size(); ++i) {
        EXPECT_EQ(f.GridViews[i]->Tab, f.PC.Pages[i]) << f.GridViews[i]->Name;
        EXPECT_EQ(f.GridViews[i]->Name, vt::GridDescriptions()[i].View);
        for (const TGridColumn& col : f.GridViews[i]->Columns) {
            times += col.IsTime;
            hints += col.RawHint;
            // A column counts as a time column exactly when its display handler is
            // SmsVTimeGetDisplayText.
            EXPECT_EQ(col.IsTime, col.OnGetDisplayText == &TForm1::SmsVTimeGetDisplayText) << col.Name;
        }
    }
    // These totals are over every view on every tab.
    EXPECT_EQ(times, 19);
    EXPECT_EQ(hints, 17);

    std::vector<std::string> captions;
    for (const TGridColumn* col : f.MessagesV.VisibleColumns()) captions.push_back(col->Caption);
    EXPECT_EQ(captions, (std::vector<std::string>{"Tag", "Time", "Author", "AuthorDisplayName", "Participants",
                                                  "Message", "Convo_ID", "type", "Ofs", "source"}));
    captions.clear();
    for (const TGridColumn* col : f.ChatsyncV.VisibleColumns()) captions.push_back(col->Caption);
    EXPECT_EQ(captions, (std::vector<std::string>{"tag", "filename", "filedate", "username", "LanIP", "WanIP"}));
    EXPECT_TRUE(f.ContactsV.ColumnForField("Image")->IsPicture);
    EXPECT_FALSE(f.CompoundV.Data) << "the compound view is bound to no data";
    EXPECT_TRUE(f.MessagesV.CellSelect && f.MessagesV.MultiSelect && f.MessagesV.FilterBoxAlways);
    EXPECT_FALSE(f.VoicemailV.MultiSelect || f.VoicemailV.FilterBoxAlways);
    // Every view with data finds every field it shows in a new case.
    for (TGridView* v : f.GridViews) {
        // Views bound to no data, such as the compound view, have no fields to check.
        if (!v->Data) continue;
        EXPECT_TRUE(v->Connected) << v->Name;
        for (const TGridColumn* col : v->VisibleColumns())
            EXPECT_TRUE(v->Data->HasField(col->Field)) << v->Name << " " << col->FieldName;
    }
}

TEST(GridViews, DisplayTextsAndHints) {
    GridCase c;
    // The times cover zero, text, a small number, an integer, a real, a value past 2038 and a
    // value past the year 9999. The messages mix LF CR, CR LF and lone CR breaks.
    c.Write(
        "insert into Messages (recid, time, author, DialogPartner, Message, convo_id, type) values "
        "(1, 0, 'a', 'dp1', 'x' || char(10) || char(13) || 'y', 0, '61'),"
        "(2, 'soon', 'a', 'dp2', 'a' || char(13) || char(10) || char(13) || char(10) || 'b', 17, '2'),"
        "(3, 12, 'a', 'dp3', 'one' || char(13) || 'two', 18, NULL),"
        "(4, 1300000000, 'a', 'dp4', '', NULL, 'x'),"
        "(5, 1300000000.0, 'a', 'dp5', '', '', ''),"
        "(6, 13727168620, 'a', 'dp6', '', 0, ''),"
        "(7, 999999999999, 'a', 'dp7', '', 0, '');"
        "insert into parts (convo_id, participants) values (17, 'alice bob carol'), (17, 'second row');"
        "insert into Contacts (recid, isblocked) values (1, 1), (2, 0), (3, 2), (4, NULL);");
    TGridView& m = c.f.MessagesV;
    // The hint is the stored value, and the display is the formatted one. For the messages, the LF
    // CR and CR LF pairs are removed ("x", LF, CR, "y" shows "xy"), while a lone CR stays. Convo
    // 17 shows the first parts row for that convo. A convo_id of 0, Null or empty, or one with no
    // parts row, falls back to DialogPartner.
    struct Case {
        int64_t row;
        std::string column, display, hint;
    } cases[] = {
        {0, "MessagesVTime", "", "0"},
        {1, "MessagesVTime", "", "soon"},
        {2, "MessagesVTime", "", "12"},  // a time the service cannot show
        {3, "MessagesVTime", "2011-03-13 12:36:40", "1300000000"},
        {4, "MessagesVTime", "2011-03-13 12:36:40", "1300000000"},
        {5, "MessagesVTime", "2404-12-30 11:53:40", "13727168620"},  // past 2038, as the reports show it
        {6, "MessagesVTime", "", "999999999999"},                    // past the year 9999
        {0, "MessagesVMessage", "xy", ""},
        {1, "MessagesVMessage", "ab", ""},
        {2, "MessagesVMessage", "one\rtwo", ""},
        {0, "MessagesVDialogPartner", "dp1", ""},  // convo_id 0
        {1, "MessagesVDialogPartner", "alice bob carol", ""},
        {2, "MessagesVDialogPartner", "dp3", ""},  // no parts row
        {3, "MessagesVDialogPartner", "dp4", ""},  // convo_id Null
        {4, "MessagesVDialogPartner", "dp5", ""},  // convo_id empty
        {0, "MessagesVtype", "61", ""},
    };
    for (const Case& k : cases) {
        // Names the failing case, since all cases share two EXPECT lines.
        SCOPED_TRACE(k.column + " row " + std::to_string(k.row));
        EXPECT_EQ(c.Text(m, k.row, k.column), k.display);
        EXPECT_EQ(c.Hint(m, k.row, k.column), k.hint);
    }
    // Only the display changes: the stored message keeps its line breaks.
    EXPECT_EQ(std::get<std::string>(m.Value(1, "Message")), "a\r\n\r\nb");

    TGridView& contacts = c.f.ContactsV;
    // isblocked 1 shows "Blocked", 0 and NULL show nothing, and any other value shows as stored.
    const std::vector<std::string> blocked = {"Blocked", "", "2", ""};
    for (int64_t r = 0; r < 4; ++r) EXPECT_EQ(c.Text(contacts, r, "ContactsVisblocked"), blocked[r]) << r;
}

TEST(GridViews, ACaseWithoutTheMarkerTableShowsStoredTimes) {
    GridCase c;
    // Dropping the marker table and reopening the file makes the case old-style. There, 0 shows as
    // "0" instead of the new case's blank.
    c.Sql("insert into Messages (time) values (1300000000), (0); drop table vantrelle;");
    ASSERT_TRUE(c.f.OpenCaseFile(c.path));
    EXPECT_TRUE(c.f.OldStyleCase);
    EXPECT_EQ(c.Text(c.f.MessagesV, 0, "MessagesVTime"), "1300000000");
    EXPECT_EQ(c.Text(c.f.MessagesV, 1, "MessagesVTime"), "0");
}

TEST(GridViews, TabChangesShowRecordCountsAndFocusFirstRows) {
    GridCase c;
    TForm1& f = c.f;
    std::string sql = "insert into Messages (time, convo_id) values (1, 5)";
    // One statement of 1234 rows keeps the write to a single unbind and bind.
    for (int i = 1; i < 1234; ++i) sql += ", (1, 6)";
    sql += "; insert into Sms (time) values (1)";
    for (int i = 1; i < 999; ++i) sql += ", (1)";
    c.Write(sql + ";");
    EXPECT_EQ(f.PC.ActivePage, &f.AccTab);
    f.SB.Panels[0].Text = "before";

    f.SelectPage(&f.MessagesTab);
    // The count is shown with a thousands separator.
    EXPECT_EQ(f.SB.Panels[0].Text, "Total Records = 1,234");
    f.SelectPage(&f.SmsTab);
    EXPECT_EQ(f.SB.Panels[0].Text, "Total Records = 999");
    // The log tab clears the panel, while the Accounts tab below leaves whatever text was there.
    f.SelectPage(&f.LogTab);
    EXPECT_EQ(f.SB.Panels[0].Text, "");
    EXPECT_GT(f.cxGrid1DBTableView1.RowCount(), 0) << "the log grid shows the case's log lines";
    f.SB.Panels[0].Text = "kept";
    f.SelectPage(&f.AccTab);
    EXPECT_EQ(f.SB.Panels[0].Text, "kept");

    // Focus moves to the first row of every view with rows; empty views and
    // Accounts are left alone.
    f.MessagesV.SetFocusedRow(700);
    f.SmsV.SetFocusedRow(3);
    f.SelectPage(&f.ChatsTab);
    EXPECT_EQ(f.MessagesV.FocusedRow, 0);
    EXPECT_EQ(f.SmsV.FocusedRow, 0);
    EXPECT_EQ(f.ChatsV.FocusedRow, -1);
    EXPECT_EQ(f.AccountsV.FocusedRow, -1);
    EXPECT_EQ(f.SB.Panels[0].Text, "Total Records = 0");

    // The count is the data set's: a filter on the view does not change it.
    f.MessagesV.SetFilter({{"Convo_ID", std::string("5"), "5"}});
    EXPECT_EQ(f.MessagesV.RowCount(), 1);
    f.SelectPage(&f.MessagesTab);
    EXPECT_EQ(f.SB.Panels[0].Text, "Total Records = 1,234");

    // Disconnected grids show nothing and count nothing.
    f.DisconnectGrids();
    EXPECT_EQ(f.MessagesV.RowCount(), 0);
    f.FocusFirstRows();
    EXPECT_EQ(f.MessagesV.FocusedRow, -1);
}

TEST(GridViews, PicturePanelFollowsHasImage) {
    GridCase c;
    TForm1& f = c.f;
    // hasimage covers 0, 1 and a text value, to exercise the number check.
    c.Write("insert into Contacts (recid, skypename, hasimage, image) values (1, 'a', 0, NULL), "
            "(2, 'b', 1, x'FFD8FF'), (3, 'c', 'yes', NULL);"
            "insert into Accounts (recid, skypename, hasimage) values (1, 'me', 1);");
    f.SelectPage(&f.ContactsTab);
    EXPECT_EQ(f.Panel1.Width, 0);
    // The row with hasimage 1 opens the panel at width 200 and shows the contacts image.
    f.ContactsVCellClick(1);
    EXPECT_EQ(f.Panel1.Width, 200);
    EXPECT_TRUE(f.cxDBImage1.Visible);
    EXPECT_FALSE(f.cxDBImage2.Visible);
    f.ContactsVCellClick(0);
    EXPECT_EQ(f.Panel1.Width, 0);

    // An account row opens the panel with the second image instead.
    f.AccountsVCellClick(0);
    EXPECT_EQ(f.Panel1.Width, 200);
    EXPECT_TRUE(f.cxDBImage2.Visible);
    EXPECT_FALSE(f.cxDBImage1.Visible);

    // A HasImage that is no number is logged and leaves the panel as it was.
    vt::Log::Capture log;
    f.ContactsVCellClick(2);
    EXPECT_TRUE(log.Contains("The picture could not be shown"));
    EXPECT_EQ(f.Panel1.Width, 200);
    // A tab change closes the panel.
    f.SelectPage(&f.MessagesTab);
    EXPECT_EQ(f.Panel1.Width, 0);
}

TEST(GridViews, ConversationFilterNarrowsMessagesAndTransfersTogether) {
    GridCase c;
    TForm1& f = c.f;
    c.Write("insert into Chats (convo_id) values (5), (7);"
            "insert into Messages (recid, convo_id) values (1, 5), (2, 7), (3, 5), (4, NULL);"
            "insert into Transfer (recid, convo_id) values (1, 7), (2, 5), (3, 7);");
    // Selecting the Chats tab focuses its first row, convo 5.
    f.SelectPage(&f.ChatsTab);
    f.MessagesV.SetFocusedRow(2);
    f.Click(f.Showjustselectedchat1);  // focused chat: row 0, convo 5
    EXPECT_EQ(Column(f.MessagesV, "recid"), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(Column(f.TransfersV, "recid"), (std::vector<int64_t>{2}));
    EXPECT_EQ(f.MessagesV.FilterText(), "Convo_ID = 5");
    // The focused message was row 2 (recid 3), and it is row 1 of the filtered rows 1 and 3.
    EXPECT_EQ(f.MessagesV.FocusedRow, 1) << "the focused message stays focused";
    EXPECT_EQ(f.PC.ActivePage, &f.ChatsTab);

    f.ChatsV.SetFocusedRow(1);
    f.Click(f.Showjustselectedchat1);
    EXPECT_EQ(Column(f.MessagesV, "recid"), (std::vector<int64_t>{2}));
    EXPECT_EQ(Column(f.TransfersV, "recid"), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(f.MessagesV.Filter().size(), 1u) << "the second filter replaces the first";

    // Clearing the messages filter leaves the transfers filter in place, so transfers still show
    // recids 1 and 3.
    f.ClearGridFilter(f.MessagesV);
    EXPECT_EQ(f.MessagesV.RowCount(), 4);
    EXPECT_EQ(f.TransfersV.RowCount(), 2);
}

TEST(GridViews, SortByHeaderAndTheReportOrderClause) {
    GridCase c;
    TForm1& f = c.f;
    c.Write("insert into Messages (recid, time, author) values (1, 30, 'bob'), (2, 10, 'Alice'), (3, 20, 'carl'),"
            "(4, 20, 'ALAN');");
    TGridView& m = f.MessagesV;
    f.SortGrid(m, *m.Column("MessagesVTime"), TSortOrder::Descending);
    // Times 30, 20, 20, 10 give recids 1, 3, 4, 2. Between the two 20s, recid 3 stays before 4, in
    // insertion order.
    EXPECT_EQ(Column(m, "recid"), (std::vector<int64_t>{1, 3, 4, 2}));
    f.SortGrid(m, *m.Column("MessagesVAuthor"), TSortOrder::Ascending);
    // ALAN, Alice, bob and carl give recids 4, 2, 1, 3.
    EXPECT_EQ(Column(m, "recid"), (std::vector<int64_t>{4, 2, 1, 3})) << "text sorts without regard to case";
    EXPECT_EQ(m.Column("MessagesVTime")->SortOrder, TSortOrder::None) << "a plain click sorts by one column";
    EXPECT_FALSE(f.CommandRunning());

    // Time then Identity in column order, whichever was sorted first.
    TGridView& calls = f.CallHistoryV;
    EXPECT_EQ(vt::GridOrderByClause(calls), "");
    f.SortGrid(calls, *calls.Column("CallHistoryVIdentity"), TSortOrder::Descending);
    // The last argument adds the column to the existing sort. The clause still lists Time before
    // Identity, which is the column order, not the click order.
    f.SortGrid(calls, *calls.Column("CallHistoryVTime"), TSortOrder::Ascending, true);
    EXPECT_EQ(vt::GridOrderByClause(calls), " order by  Time ASC,  Identity DESC");
    EXPECT_EQ(f.ReportOrderClause("CallHistoryV"), " order by  Time ASC,  Identity DESC");
}

TEST(GridViews, ParticipantCellsPaintInTheirStoredColour) {
    GridCase c;
    TForm1& f = c.f;
    const int32_t palette0 = vt::ParticipantColours::PaletteColour(0);
    c.Write("insert into Messages (recid, author, acolour, dcolour) values (1, 'w', 16777215, 0), (2, 'z', 0, 5),"
            "(3, 'n', NULL, 5), (4, 'p', " + std::to_string(palette0) + ", 0);"
            "insert into decodedchatsync (username, acolour, dcolour) values ('u', 255, 65280);"
            "insert into voicemail (PartnerHandle, dcolour) values ('v', 255);");
    TGridView& m = f.MessagesV;
    // Per row of the messages view: whether the author cell is painted, and if so its brush and
    // font colours. An acolour of 0 or NULL leaves the cell unpainted.
    struct Case {
        int64_t row;
        bool set;
        int32_t brush, font;
    } cases[] = {
        {0, true, 0x00FFFF, 0x000000},
        {1, false, 0, 0},
        {2, false, 0, 0},
        {3, true, palette0, 0xFFFFFF},
    };
    for (const Case& k : cases) {
        const vt::TCellCanvas canvas = m.Paint(k.row, *m.Column("MessagesVAuthor"));
        EXPECT_EQ(canvas.Set, k.set) << k.row;
        if (!k.set) continue;
        EXPECT_EQ(canvas.BrushColor, k.brush) << k.row;
        EXPECT_EQ(canvas.FontColor, k.font) << k.row;
    }
    EXPECT_FALSE(m.Paint(0, *m.Column("MessagesVDialogPartner")).Set) << "the participants column is not painted";
    // The single chat-sync row has acolour 255, which becomes its brush.
    EXPECT_EQ(f.ChatsyncV.Paint(0, *f.ChatsyncV.Column("ChatsyncVusername")).BrushColor, 255)
        << "chat-sync user names paint in acolour";
    // The voicemail row has a dcolour, yet none of its columns is painted.
    for (TGridColumn& col : f.VoicemailV.Columns) EXPECT_FALSE(f.VoicemailV.Paint(0, col).Set) << col.Name;
}
