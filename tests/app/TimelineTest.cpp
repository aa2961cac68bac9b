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

    const std::pair<int64_t, const char*> elapsed[] = {
        {75, "00:01:15"}, {125, "00:02:05"}, {0, "00:00:00"}, {86399, "23:59:59"}, {90000, "25:00:00"},
        {-75, "00:01:15"}, {INT64_MIN, "2562047788015215:30:08"}};
    for (const auto& [s, t] : elapsed) EXPECT_EQ(ElapsedTimeText(s), t) << s;
    const std::pair<int32_t, const char*> voicemail[] = {{3725, "01:02:05"}, {360000, "100:00:00"}, {0, "00:00:00"}};
    for (const auto& [s, t] : voicemail) EXPECT_EQ(VoicemailDurationText(s), t) << s;
}

struct Timeline : ::testing::Test {
    TempDir dir;
    CaseProgram p;
    TForm1& form = *p.form;
    std::vector<std::vector<std::string>> started;
    ScopedProcessStarter starter{[this](const std::vector<std::string>& argv, std::string*) {
        started.push_back(argv);
        return true;
    }};
    std::string page = dir / "out/timeline.htm";

    void SetUp() override {
        p.AnswerZone("");
        ASSERT_TRUE(form.CreateCaseFile(dir / "case.oxsdb"));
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
    EXPECT_EQ(form.ropts->Accounts.Checked, true);
    EXPECT_EQ(form.ropts->Accounts.Enabled, false);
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
    EXPECT_NE(html.find("<td width=\"40\">15</td>"), std::string::npos);
    EXPECT_EQ(html.find("<td width=\"40\">16</td>"), std::string::npos);
    EXPECT_NE(html.find("</TABLE>\r\n</P>\r\n"), std::string::npos);
}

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
    EXPECT_NE(html.find("Description</td></tr\r\n></TABLE>\r\n</P>\r\n"), std::string::npos);
}

TEST_F(Timeline, CancelledOptionsLeaveNoTableAndNoPage) {
    p.ui.QueuePath(page);
    form.Click(form.Generatecompoundreport1);
    ASSERT_TRUE(form.Case.Conn.TableExists("compound"));
    std::filesystem::remove(page);
    p.ui.QueueModal("Tropts", [](ModalForm&) { return static_cast<int>(mrCancel); });
    Log::Capture log;
    form.Click(form.Generatecompoundreport1);
    EXPECT_FALSE(form.Case.Conn.TableExists("compound"));
    EXPECT_FALSE(std::filesystem::exists(page));
    EXPECT_EQ(started.size(), 1u);
    EXPECT_TRUE(log.Contains("Exit Generate Report"));
}

// A Compound that cannot be dropped (a reader holds it) is emptied, so the
// new run does not add its events to the old ones.
TEST_F(Timeline, ATableThatCannotBeDroppedIsEmptied) {
    BuildCompound(form.Case.Conn, TimelineSources{});
    const int64_t once = std::get<int64_t>(form.Case.Conn.Scalar("select count(*) from compound"));
    {
        db::Statement reader = form.Case.Conn.Prepare("select * from compound");
        ASSERT_TRUE(reader.Step());
        Log::Capture log;
        DropCompound(form.Case.Conn);
        EXPECT_TRUE(log.Contains("DropCompound drop failed"));
    }
    EXPECT_TRUE(form.Case.Conn.TableExists("compound"));
    BuildCompound(form.Case.Conn, TimelineSources{});
    EXPECT_EQ(std::get<int64_t>(form.Case.Conn.Scalar("select count(*) from compound")), once);
}

TEST_F(Timeline, FailuresAreToldAndLeaveTheProgramAsItWas) {
    // A source table that cannot be read: nothing of the run stays.
    Sql("drop table sms");
    form.Click(form.Generatecompoundreport1);
    ASSERT_EQ(p.ui.Boxes.size(), 1u);
    EXPECT_NE(p.ui.Boxes[0].Text.find("The timeline could not be built"), std::string::npos) << p.ui.Boxes[0].Text;
    EXPECT_FALSE(form.Case.Conn.TableExists("compound"));
    EXPECT_FALSE(form.Case.Conn.InTransaction());
    EXPECT_TRUE(form.GridsConnected);
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(p.ui.Dialogs.empty());

    // A page that cannot be created is told (naming it); no browser starts.
    p.ui.Boxes.clear();
    p.ui.QueueModal("Tropts", [](ModalForm& m) {
        dynamic_cast<Tropts&>(m).SMSes.Checked = false;
        return static_cast<int>(mrOk);
    });
    test::WriteFile(dir / "blocker", "a file");
    p.ui.QueuePath(dir / "blocker/timeline.htm");
    form.Click(form.Generatecompoundreport1);
    ASSERT_EQ(p.ui.Boxes.size(), 1u);
    EXPECT_NE(p.ui.Boxes[0].Text.find(dir / "blocker/timeline.htm"), std::string::npos) << p.ui.Boxes[0].Text;
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(form.GridsConnected);
}

}  // namespace
}  // namespace vt
