// "Generate timeline report": the events of Compound, the page written from
// it, and the command's ways out.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/CaseTestSupport.h"
#include "platform/process.h"
#include "reports/TimelineReport.h"
#include "reports/reportoptions.h"
#include "support/TestSupport.h"

namespace vt {
namespace {

using test::CaseProgram;
using test::TempDir;

// Chat names look like "#first/$second;suffix", with or without spaces around the separators. The
// author gets the second party only when it matches the first party with the same letter case. Any
// other author gets the first party.
TEST(TimelineTexts, PartiesDurationsAndElapsedTimes) {
    struct Party { const char* name; const char* author; const char* other; };
    const Party parties[] = {
        {"#alice / $ bob; 1", "alice", "bob"},            // the author is the first party
        {"#alice / $ bob; 1", "bob", "alice"},            // anyone else gets the first party
        {"#alice / $ bob; 1", "Alice", "alice"},          // letter case counts
        {"#alice / $ bob", "alice", ""},                  // no terminator: no second party
        {"#alice/$bob;4f2a", "alice", "bob"},             // as Skype writes chat names
        {"#alice/$bob;4f2a", "carol", "alice"},
        {"plain", "alice", ""},                           // neither separator
        {"", "", ""},
        {"#", "", ""},
    };
    for (const Party& p : parties) EXPECT_EQ(MessageOtherParty(p.name, p.author), p.other) << p.name << " " << p.author;

    // Elapsed text is hours:minutes:seconds, and hours go past 24 (90000 becomes 25:00:00).
    // Negative seconds show their magnitude, INT64_MIN included, whose magnitude does not fit in
    // int64.
    const std::pair<int64_t, const char*> elapsed[] = {
        {75, "00:01:15"}, {125, "00:02:05"}, {0, "00:00:00"}, {86399, "23:59:59"}, {90000, "25:00:00"},
        {-75, "00:01:15"}, {INT64_MIN, "2562047788015215:30:08"}};
    for (const auto& [s, t] : elapsed) EXPECT_EQ(ElapsedTimeText(s), t) << s;
    // 3725 seconds is 1 h 2 min 5 s. 360000 shows three hour digits.
    const std::pair<int32_t, const char*> voicemail[] = {{3725, "01:02:05"}, {360000, "100:00:00"}, {0, "00:00:00"}};
    for (const auto& [s, t] : voicemail) EXPECT_EQ(VoicemailDurationText(s), t) << s;
}

// Each test runs against a new case file holding one known set of rows per source.
struct Timeline : ::testing::Test {
    TempDir dir;
    CaseProgram p;
    TForm1& form = *p.form;
    std::vector<std::vector<std::string>> started;
    // Records the command line instead of starting a browser, and returns true so the start counts
    // as done.
    ScopedProcessStarter starter{[this](const std::vector<std::string>& argv, std::string*) {
        started.push_back(argv);
        return true;
    }};
    // The page sits in an out subdirectory below the temporary directory.
    std::string page = dir / "out/timeline.htm";

    void SetUp() override {
        p.AnswerZone("");
        ASSERT_TRUE(form.CreateCaseFile(dir / "case.oxsdb"));
        // The rows cover edge cases. There is a message with a Null id and Null name, calls with
        // zero and one-second durations, and transfers with a finish time of 0 or Null. One
        // transfer lasts over a day and has -1 bytes.
        Sql("insert into Messages (id, tag, author, name, Message, time, type) values "
            "(11, 1, 'alice', '#alice/$bob;4f2a', 'hi <b>&</b>', 1400001000, 'Edited'), "
            "(12, 0, 'bob', '#alice/$bob;4f2a', 'line' || char(13,10) || 'two', 1400001060, NULL), "
            "(NULL, 0, 'dbb', NULL, 'no name', 0, '')");
        Sql("insert into CallHistory (id, tag, Time, DisplayName, Type, status, Duration, durationsecs) values "
            "(21, 1, 1400001000, 'Bob', 'Outgoing', 'done', '00:01:00', 60), "
            "(22, 0, 1400002000, 'Bob', 'Incoming', 'missed', '00:00:01', 1), "
            "(23, 0, 1400002100, 'Bob', 'Incoming', 'missed', '', 0)");
        Sql("insert into Sms (id, tag, ReplyToNumber, TargetNumbers, Message, time) values "
            "(31, 0, '+100', '+200', 'txt', 1400001500)");
        Sql("insert into Transfer (id, tag, StartTime, FinishTime, Direction, status, PartnerSkypeName, filename, "
            "filepath, BytesTransferred) values "
            "(41, 0, 1400003000, 1400003125, 'In', 'Done', 'bob', 'a.txt', '', 1234567), "
            "(42, 0, 1400003200, 0, 'Out', '', 'bob', 'b.txt', '/tmp/b.txt', 5), "
            "(43, 1, 1400003300, NULL, 'Out', NULL, 'bob', 'c.txt', '/x/c.txt', NULL), "
            "(44, 0, 1400003400, 1400093400, 'In', 'Done', 'bob', 'd.txt', '/x/d.txt', -1)");
        Sql("insert into voicemail (id, tag, Time, PartnerDispname, Path, duration) values "
            "(51, 0, 1400004000, 'Bob', '/vm/1.dat', 3725)");
    }
    void Sql(const std::string& s) { form.Case.Conn.Exec(s); }

    // Compound as "id|time|type|duration|description|col|tag" lines in recid order.
    std::vector<std::string> Compound() {
        std::vector<std::string> rows;
        db::Statement st = form.Case.Conn.Prepare(
            "select coalesce(id,'-'), time, type, coalesce(duration,'<null>'), description, col, "
            "coalesce(tag,'-') from compound order by recid");
        while (st.Step()) {
            std::string r;
            for (int i = 0; i < 7; ++i) r += (i ? "|" : "") + st.Text(i);
            rows.push_back(r);
        }
        return rows;
    }
};

// Call 21 adds an end event at 1400001000 + 60. In the expected list only call 21 has an end
// event. Transfer 41 completes 125 s after it starts (00:02:05) with bytes grouped as 1,234,567.
// Transfer 44 runs 90000 s (25:00:00) and shows -1 without grouping. Transfers 42 and 43, with
// finish 0 and Null, get no completion event.
TEST_F(Timeline, CompoundHoldsTheEventsOfEverySourceInOrder) {
    p.ui.QueuePath(page);
    form.Click(form.Generatecompoundreport1);
    EXPECT_TRUE(p.ui.Boxes.empty()) << p.ui.Boxes[0].Text;
    const std::vector<std::string> want = {
        "11|1400001000|Instant Message Edited|<null>|alice->bob, message = hi <b>&</b>|1|-",
        "12|1400001060|Instant Message|<null>|bob->alice, message = line\r\ntwo|1|-",
        "-|0|Instant Message|<null>|dbb->, message = no name|1|-",
        "21|1400001000| Voice/ video call start |00:01:00|Outgoing call with Bob, status = done|5|-",
        "-|1400001060| Voice/ video call end |00:01:00| End call with Bob|5|-",
        "22|1400002000| Voice/ video call start |00:00:01|Incoming call with Bob, status = missed|5|-",
        "23|1400002100| Voice/ video call start ||Incoming call with Bob, status = missed|5|-",
        "31|1400001500|SMS| |+100 -> +200 Message=txt|2|-",
        "41|1400003000|File transfer In Status=Done| |PartnerName=bob Path=a.txt|4|-",
        "-|1400003125|File transfer complete|00:02:05|Bytes Txd=1,234,567 Path=|4|-",
        "42|1400003200|File transfer Out| |PartnerName=bob Path=/tmp/b.txt|4|-",
        "43|1400003300|File transfer Out| |PartnerName=bob Path=/x/c.txt|4|-",
        "44|1400003400|File transfer In Status=Done| |PartnerName=bob Path=/x/d.txt|4|-",
        "-|1400093400|File transfer complete|25:00:00|Bytes Txd=-1 Path=/x/d.txt|4|-",
        "51|1400004000|Voicemail |01:02:05|From=Bob Path=/vm/1.dat|3|-",
    };
    EXPECT_EQ(Compound(), want);
    // After a run the options keep Accounts checked and disabled.
    EXPECT_EQ(form.ropts->Accounts.Checked, true);
    EXPECT_EQ(form.ropts->Accounts.Enabled, false);
    // The browser is started once, with the page as its last argument.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].back(), page);
    EXPECT_TRUE(form.GridsConnected);

    // A second run gives the same events, none twice.
    p.ui.QueuePath(page);
    form.Click(form.Generatecompoundreport1);
    EXPECT_EQ(Compound(), want);
}

// The page: rows in time order (ties by recid), odd and even row starts,
// the class colour, the case-zone time (empty for 0), every value escaped.
TEST_F(Timeline, ThePageListsTheEventsByTimeEscaped) {
    // Only the first rows are checked in full. The time-0 message comes first with an empty time
    // cell. Row 2 is the first with the cornsilk start, and the two 1400001000 events keep recid
    // order.
    p.ui.QueuePath(page);
    form.Click(form.Generatecompoundreport1);
    const std::string html = test::ReadFile(page);
    const std::string tzFirst = form.TZdlg->AdjustForTZ(1400001000, form.CaseBias);
    ASSERT_FALSE(tzFirst.empty());
    const std::string head =
        "<p><h1>Timeline report</h1>The timeline report is a summary of all the merged (or just the tagged) records "
        "sorted by time<br>Essentially it is a history of everything that is selected by the user, including start "
        "and end of calls interspersed with chat messages etc.<p>\r\n"
        "<table style=\"cellspacing=\"0\" cellpadding=\"0\" border=\"1\">\r\n"
        "<tr bgcolor=\"grey\"><td width=\"40\">Index</td><td width=\"140\">Time</td><td width=\"140\">Type</td>"
        "<td width=\"80\">Duration</td><td width=\"500\">Description</td></tr\r\n>"
        // time 0 first, with an empty time cell
        "<tr><td width=\"40\">1</td><td width=\"140\"></td><td bgcolor=\"#98afc7\" width=\"140\">Instant Message</td>"
        "<td width=\"80\"></td><td width=\"500\">dbb-&gt;, message = no name</td></tr>\r\n"
        // two events at 1000: the message (added first), then the call start
        "<tr bgcolor=\"cornsilk\"><td width=\"40\">2</td><td width=\"140\">" + tzFirst +
        "</td><td bgcolor=\"#98afc7\" width=\"140\">Instant Message Edited</td><td width=\"80\"></td>"
        "<td width=\"500\">alice-&gt;bob, message = hi &lt;b&gt;&amp;&lt;/b&gt;</td></tr>\r\n"
        "<tr><td width=\"40\">3</td><td width=\"140\">" + tzFirst +
        "</td><td bgcolor=\"#808000\" width=\"140\"> Voice/ video call start </td><td width=\"80\">00:01:00</td>"
        "<td width=\"500\">Outgoing call with Bob, status = done</td></tr>\r\n";
    ASSERT_NE(html.find(head), std::string::npos) << html.substr(0, 3000);
    // A line break in a message becomes <br>.
    EXPECT_NE(html.find("bob-&gt;alice, message = line<br>two</td>"), std::string::npos);
    EXPECT_NE(html.find("<td bgcolor=\"#ffff00\" width=\"140\">Voicemail </td>"), std::string::npos);
    EXPECT_NE(html.find("<td bgcolor=\"#add8e6\" width=\"140\">SMS</td>"), std::string::npos);
    // There are fifteen events in Compound, so the index runs from 1 to 15 and no row 16 appears.
    EXPECT_NE(html.find("<td width=\"40\">15</td>"), std::string::npos);
    EXPECT_EQ(html.find("<td width=\"40\">16</td>"), std::string::npos);
    EXPECT_NE(html.find("</TABLE>\r\n</P>\r\n"), std::string::npos);
}

// With only tagged rows and no SMS, the events are messages, calls and transfers tagged 1: message
// 11, call 21 and transfer 43. Call 21 still brings its end event.
TEST_F(Timeline, JustTaggedAndClearedBoxesChooseTheEvents) {
    p.ui.QueueModal("Tropts", [](ModalForm& m) {
        auto& o = dynamic_cast<Tropts&>(m);
        o.JustTagged.Checked = true;
        o.SMSes.Checked = false;
        return static_cast<int>(mrOk);
    });
    p.ui.QueuePath(page);
    form.Click(form.Generatecompoundreport1);
    EXPECT_EQ(Compound(), (std::vector<std::string>{
                              "11|1400001000|Instant Message Edited|<null>|alice->bob, message = hi <b>&</b>|1|-",
                              "21|1400001000| Voice/ video call start |00:01:00|Outgoing call with Bob, status = done|5|-",
                              "-|1400001060| Voice/ video call end |00:01:00| End call with Bob|5|-",
                              "43|1400003300|File transfer Out| |PartnerName=bob Path=/x/c.txt|4|-"}));

    // Every box cleared: Compound exists and is empty, the page has no rows.
    p.ui.QueueModal("Tropts", [](ModalForm& m) {
        auto& o = dynamic_cast<Tropts&>(m);
        for (TCheckBox* b : {&o.Messages, &o.CallHistory, &o.SMSes, &o.Transfers, &o.Voicemail}) b->Checked = false;
        return static_cast<int>(mrOk);
    });
    p.ui.QueuePath(page);
    form.Click(form.Generatecompoundreport1);
    EXPECT_TRUE(form.Case.Conn.TableExists("compound"));
    EXPECT_TRUE(Compound().empty());
    const std::string html = test::ReadFile(page);
    // The header row is followed directly by the table's closing tags.
    EXPECT_NE(html.find("Description</td></tr\r\n></TABLE>\r\n</P>\r\n"), std::string::npos);
}

// Compound from the first run stays as it was. The deleted page is not written again, the browser
// count stays at one, and the log records the exit.
TEST_F(Timeline, CancelledOptionsLeaveTheCaseAsItWasAndNoPage) {
    p.ui.QueuePath(page);
    form.Click(form.Generatecompoundreport1);
    ASSERT_TRUE(form.Case.Conn.TableExists("compound"));
    const auto events = Compound();
    std::filesystem::remove(page);
    p.ui.QueueModal("Tropts", [](ModalForm&) { return static_cast<int>(mrCancel); });
    Log::Capture log;
    form.Click(form.Generatecompoundreport1);
    EXPECT_EQ(Compound(), events);
    EXPECT_FALSE(std::filesystem::exists(page));
    EXPECT_EQ(started.size(), 1u);
    EXPECT_TRUE(log.Contains("Exit Generate Report"));
}

// A message without a conversation name (the main.db import writes none)
// shows the other side the messages grid shows: the participants of its
// conversation, else its stored DialogPartner.
TEST_F(Timeline, MessagesWithoutANameShowTheGridsParticipants) {
    // Two parts rows share conversation 7, and the expected text uses 'me, alice, bob'.
    Sql("delete from messages");
    Sql("insert into parts (convo_id, participants, pcount) values (7, 'me, alice, bob', 3), (7, 'second row', 1)");
    // Trace of the expected text: an empty name counts as no name. Conversation 8 is unknown to
    // parts and a Null or 0 conversation has none, so those rows fall back to DialogPartner. A
    // real name decides the other party even when a DialogPartner is stored.
    Sql("insert into Messages (author, name, DialogPartner, convo_id, Message, time) values "
        "('me', NULL, '', 7, 'a', 1400000001), "             // imported: the conversation's participants
        "('alice', '', NULL, 7, 'b', 1400000002), "
        "('me', NULL, 'carol', 8, 'c', 1400000003), "        // parts does not know the conversation
        "('dbb', NULL, 'dave', NULL, 'd', 1400000004), "     // .dbb: no conversation
        "('x', NULL, 'erin', 0, 'e', 1400000005), "
        "('alice', '#alice/$bob;1', 'zed', 7, 'f', 1400000006)");  // a name wins
    // Only the messages source is built.
    TimelineSources only;
    only.CallHistory = only.Sms = only.Transfers = only.Voicemail = false;
    BuildCompound(form.Case.Conn, only);
    std::vector<std::string> got;
    db::Statement st = form.Case.Conn.Prepare("select description from compound order by recid");
    while (st.Step()) got.push_back(st.Text(0));
    EXPECT_EQ(got, (std::vector<std::string>{"me->me, alice, bob, message = a", "alice->me, alice, bob, message = b",
                                             "me->carol, message = c", "dbb->dave, message = d",
                                             "x->erin, message = e", "alice->bob, message = f"}));
    // The same text as the grid's Participants column, row by row.
    form.ConnectGrids();
    TGridView& m = form.MessagesV;
    ASSERT_EQ(m.RowCount(), 6);
    // Only the first five rows are compared, because the sixth takes its other party from its name
    // rather than from the grid's participants.
    for (int64_t r = 0; r < 5; ++r)
        EXPECT_EQ(got[static_cast<std::size_t>(r)],
                  GridData::ValueText(m.Value(r, "author")) + "->" +
                      m.DisplayText(r, *m.Column("MessagesVDialogPartner")) + ", message = " +
                      GridData::ValueText(m.Value(r, "Message")));
}

// Event times are 64-bit: a time past 2038 (or past 32 bits) is stored and
// shown as its own date.
TEST_F(Timeline, TimesPast2038KeepTheirDate) {
    Sql("update sms set time = 2210241600");                 // 2040-01-15 12:00:00 UTC
    Sql("update voicemail set time = 4296882030");           // 2106-03-01 10:20:30 UTC
    // This transfer finishes at 2210241725. It started at 1400003000, so the gap is 810238725 s,
    // which is 225066 h 18 min 45 s.
    Sql("update transfer set FinishTime = 2210241600 + 125 where id = 41");
    // A call lasting 2^32 + 60 s puts its end event past 32 bits, at 5694968356, which falls in
    // 2150.
    Sql("update callhistory set durationsecs = 4294967296 + 60 where id = 21");
    p.ui.QueuePath(page);
    form.Click(form.Generatecompoundreport1);
    const auto at = [&](const std::string& where) {
        return std::get<int64_t>(form.Case.Conn.Scalar("select time from compound where " + where));
    };
    // Column 2 holds SMS events and column 3 holds voicemail events.
    EXPECT_EQ(at("col = 2"), 2210241600);
    EXPECT_EQ(at("col = 3"), 4296882030);
    EXPECT_EQ(at("type = 'File transfer complete' and id is null and time > 1400003125"), 2210241725);
    EXPECT_EQ(at("type = ' Voice/ video call end '"), int64_t{1400001000} + 4294967296 + 60);
    EXPECT_EQ(std::get<std::string>(form.Case.Conn.Scalar(
                  "select duration from compound where type = 'File transfer complete' and time = 2210241725")),
              "225066:18:45");
    const std::string html = test::ReadFile(page);
    // Whatever the case zone (within a day of UTC), the day is the stored one.
    EXPECT_NE(html.find("<td width=\"140\">2040-01-15 "), std::string::npos);
    // The last digit of the day is left open so the check holds whether the case zone shifts the
    // date by a day or not.
    EXPECT_NE(html.find("<td width=\"140\">2106-03-0"), std::string::npos);
    EXPECT_NE(html.find("<td width=\"140\">2150-"), std::string::npos);
}

// A Compound that cannot be dropped (a reader holds it) is emptied, so the
// new run does not add its events to the old ones.
TEST_F(Timeline, ATableThatCannotBeDroppedIsEmptied) {
    // Runs with the default sources to get a baseline count.
    BuildCompound(form.Case.Conn, TimelineSources{});
    const int64_t once = std::get<int64_t>(form.Case.Conn.Scalar("select count(*) from compound"));
    {
        // A statement that has stepped but is not finished keeps Compound busy, so the drop fails
        // and is logged. The reader closes at the end of the block.
        db::Statement reader = form.Case.Conn.Prepare("select * from compound");
        ASSERT_TRUE(reader.Step());
        Log::Capture log;
        DropCompound(form.Case.Conn);
        EXPECT_TRUE(log.Contains("DropCompound drop failed"));
    }
    EXPECT_TRUE(form.Case.Conn.TableExists("compound"));
    // Because the kept table was emptied, the rebuild gives the baseline count, not double.
    BuildCompound(form.Case.Conn, TimelineSources{});
    EXPECT_EQ(std::get<int64_t>(form.Case.Conn.Scalar("select count(*) from compound")), once);
}

// Without the sms table the build fails. A box is shown, Compound is removed, no transaction stays
// open, the grids are connected again, and neither the file dialog nor the browser is reached.
TEST_F(Timeline, FailuresAreToldAndLeaveTheProgramAsItWas) {
    // A source table that cannot be read: nothing of the run stays.
    Sql("drop table sms");
    form.Click(form.Generatecompoundreport1);
    ASSERT_EQ(p.ui.Boxes.size(), 1u);
    EXPECT_NE(p.ui.Boxes[0].Text.find("The timeline failed"), std::string::npos) << p.ui.Boxes[0].Text;
    EXPECT_FALSE(form.Case.Conn.TableExists("compound"));
    EXPECT_FALSE(form.Case.Conn.InTransaction());
    EXPECT_TRUE(form.GridsConnected);
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(p.ui.Dialogs.empty());

    // A page that cannot be created is told (naming it); no browser starts.
    p.ui.Boxes.clear();
    // SMS is turned off so the build succeeds despite the dropped table.
    p.ui.QueueModal("Tropts", [](ModalForm& m) {
        dynamic_cast<Tropts&>(m).SMSes.Checked = false;
        return static_cast<int>(mrOk);
    });
    // A plain file named blocker stops its path from being used as a directory for the page.
    test::WriteFile(dir / "blocker", "a file");
    p.ui.QueuePath(dir / "blocker/timeline.htm");
    form.Click(form.Generatecompoundreport1);
    ASSERT_FALSE(p.ui.Boxes.empty());
    // The box names the page path and says nothing of the run was kept.
    EXPECT_NE(p.ui.Boxes.back().Text.find(dir / "blocker/timeline.htm"), std::string::npos) << p.ui.Boxes.back().Text;
    EXPECT_NE(p.ui.Boxes.back().Text.find("nothing of it was kept"), std::string::npos) << p.ui.Boxes.back().Text;
    // The events of a timeline without its page are not kept either.
    EXPECT_FALSE(form.Case.Conn.TableExists("compound"));
    EXPECT_FALSE(form.Case.Conn.InTransaction());
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(form.GridsConnected);
}

}  // namespace
}  // namespace vt
