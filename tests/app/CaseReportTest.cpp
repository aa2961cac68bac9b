// The case report as the program writes it: the page against a checked-in
// expected file, escaping, section choice and order, failures, pictures,
// and the "Generate Report" command with its dialog and browser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include <csignal>
#include <sys/resource.h>

#include "app/CaseTestSupport.h"
#include "platform/db.h"
#include "platform/process.h"
#include "reports/reportoptions.h"

namespace vt {
namespace {

using test::ReadFile;

int CountOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

struct CaseReport : ::testing::Test {
    test::CaseProgram p;
    test::TempDir dir;
    std::string casePath = dir / "case.oxsdb";
    std::string reportPath = dir / "out/report.htm";
    TForm1& form = *p.form;
    Tropts& opts = *p.forms->ropts;

    // A case from the report fixture generator, opened by the program.
    void OpenGenerated(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv{"python3", test::SourceDir() + "/tools/fixtures/make_report_case.py",
                                      casePath, "--tz", "Test/Plus1", "--dst"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ASSERT_EQ(test::Run(argv).ExitCode, 0);
        ASSERT_TRUE(form.OpenCaseFile(casePath));
        form.ReportDateText = [] { return std::string("2026-01-02 03:04:05"); };
    }
    void AllSections(bool justTagged = false) {
        for (TCheckBox* b : {&opts.Contacts, &opts.Chats, &opts.Messages, &opts.CallHistory, &opts.SMSes,
                             &opts.Transfers, &opts.Voicemail, &opts.Chatsync})
            b->Checked = true;
        opts.JustTagged.Checked = justTagged;
    }
    void Sql(const std::string& sql) { form.Case.Conn.Exec(sql); }
};

// One small case, every section, fixed clock and zone: the page byte for
// byte. Any change of layout shows here (VT_UPDATE_EXPECTED=1 rewrites it).
TEST_F(CaseReport, SmallCaseMatchesTheExpectedPage) {
    OpenGenerated();
    AllSections();
    ASSERT_TRUE(form.WriteReport(reportPath)) << form.ReportError;
    const std::string expectedPath = test::SourceDir() + "/tests/app/data/small_case_report.htm";
    const std::string page = ReadFile(reportPath);
    if (std::getenv("VT_UPDATE_EXPECTED")) test::WriteFile(expectedPath, page);
    EXPECT_EQ(page, ReadFile(expectedPath));

    // The pictures are the stored bytes, named by their place in the section.
    db::Statement st = form.Case.Conn.Prepare("select image from accounts");
    ASSERT_TRUE(st.Step());
    const db::Blob acc = st.BlobValue(0);
    EXPECT_EQ(ReadFile(dir / "out/report.htm_files/acc1.jpg"), std::string(acc.begin(), acc.end()));
    EXPECT_TRUE(std::filesystem::exists(dir / "out/report.htm_files/1.jpg"));
}

TEST_F(CaseReport, EvidenceTextNeverBecomesMarkup) {
    OpenGenerated();
    AllSections();
    ASSERT_TRUE(form.WriteReport(reportPath));
    const std::string page = ReadFile(reportPath);
    for (const char* raw : {"<script", "<img src=x", "<b>x</b>", "<i>body</i>", "photo<1>", "<vm>"})
        EXPECT_EQ(page.find(raw), std::string::npos) << raw;
    EXPECT_NE(page.find("&lt;script&gt;document.title=&#39;x&#39;&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(page.find("<pre>&lt;/pre&gt;&lt;img src=x onerror=alert(1)&gt;</pre>"), std::string::npos);
    // A NUL inside a body is replaced and the text after it is kept.
    EXPECT_NE(page.find("NUL:\xEF\xBF\xBD" "end"), std::string::npos);
    // Only the program's own pictures are images.
    EXPECT_EQ(CountOf(page, "<img "), 2);
}

TEST_F(CaseReport, SectionsFollowTheOptionsInReportOrder) {
    OpenGenerated();
    const std::vector<std::string> headings = {"<h1>Accounts</h1>", "<h1>Contacts</h1>", "<h1>Chat history</h1>",
                                               "<h1>Messages</h1>The instant", "<h1>Call history</h1>",
                                               "<h1>SMS history</h1>", "<h1>File Transfer History</h1>",
                                               "<h1>Messages</h1>Voicemail", "<h1>Chatsync</h1>"};
    // Every box on: all nine, in report order, then the tail.
    AllSections();
    ASSERT_TRUE(form.WriteReport(reportPath));
    std::string page = ReadFile(reportPath);
    std::size_t last = 0;
    for (const std::string& h : headings) {
        const std::size_t at = page.find(h);
        ASSERT_NE(at, std::string::npos) << h;
        EXPECT_GT(at, last) << h;
        last = at;
    }
    EXPECT_TRUE(page.ends_with("</TABLE>\r\n</P>\r\n</BODY>\r\n</HTML>\r\n"));

    // Every box off: the Accounts section alone between head and tail.
    for (TCheckBox* b : {&opts.Contacts, &opts.Chats, &opts.Messages, &opts.CallHistory, &opts.SMSes,
                         &opts.Transfers, &opts.Voicemail, &opts.Chatsync})
        b->Checked = false;
    ASSERT_TRUE(form.WriteReport(reportPath));
    page = ReadFile(reportPath);
    for (std::size_t i = 1; i < headings.size(); ++i) EXPECT_EQ(page.find(headings[i]), std::string::npos);
    EXPECT_NE(page.find(headings[0]), std::string::npos);
    EXPECT_TRUE(page.ends_with("</TABLE>\r\n</P>\r\n</BODY>\r\n</HTML>\r\n"));
}

TEST_F(CaseReport, OnlyTaggedRowsButEveryAccount) {
    OpenGenerated();
    Sql("insert into accounts (SkypeName, hasimage) values ('second.account', 0)");
    AllSections(true);
    Log::Capture log;
    ASSERT_TRUE(form.WriteReport(reportPath));
    const std::string page = ReadFile(reportPath);
    EXPECT_NE(page.find("owner.skype"), std::string::npos);
    EXPECT_NE(page.find("second.account"), std::string::npos);
    EXPECT_NE(page.find("alice.example"), std::string::npos);
    EXPECT_EQ(page.find("<td>bob.example</td>"), std::string::npos) << "untagged contact";
    EXPECT_EQ(page.find("group message"), std::string::npos) << "untagged message";
    EXPECT_EQ(page.find("notes.txt"), std::string::npos) << "untagged transfer";
    EXPECT_TRUE(log.Contains("SELECT * FROM sms WHERE tag=1"));
    EXPECT_TRUE(log.Contains("Just doing tagged"));
}

// The rows follow each grid's sort: the sorted columns in the view's column
// order, whichever was sorted first.
TEST_F(CaseReport, RowsFollowTheGridsSort) {
    OpenGenerated();
    AllSections();
    auto column = [&](const std::string& view, const std::string& field) -> TGridColumn& {
        for (TGridView* v : form.GridViews)
            if (v->Name == view)
                for (TGridColumn& c : v->Columns)
                    if (c.FieldName == field) return c;
        throw std::runtime_error("no column " + view + "." + field);
    };
    column("CallHistoryV", "Identity").SortOrder = TSortOrder::Descending;
    column("CallHistoryV", "Time").SortOrder = TSortOrder::Ascending;
    column("MessagesV", "Time").SortOrder = TSortOrder::Descending;
    Log::Capture log;
    ASSERT_TRUE(form.WriteReport(reportPath));
    EXPECT_TRUE(log.Contains("SELECT * FROM callhistory  order by  Time ASC,  Identity DESC"));
    const std::string page = ReadFile(reportPath);
    const std::size_t first = page.find("no conversation"), last = page.find("Hello &lt;b&gt;");
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(first, last) << "messages newest first";
    // The first message row is still the ivory one.
    EXPECT_NE(page.find("<tr bgcolor=\"ivory\"><td width=\"140\">2014-05-13 18:59:20"), std::string::npos);
}

// A .dbb case: no conversation on any message, no parts table rows. Every
// message is written, with an empty participants cell.
TEST_F(CaseReport, MessagesWithoutConversationAreAllWritten) {
    OpenGenerated({"--dbb"});
    AllSections();
    ASSERT_TRUE(form.WriteReport(reportPath)) << form.ReportError;
    const std::string page = ReadFile(reportPath);
    const std::size_t from = page.find("<h1>Messages</h1>The instant");
    const std::size_t to = page.find("<h1>Call history</h1>");
    ASSERT_NE(from, std::string::npos);
    const std::string section = page.substr(from, to - from);
    EXPECT_EQ(CountOf(section, "<pre>"), 6);
    EXPECT_EQ(CountOf(section, "<td width=\"70\"></td>"), 6) << "empty Convo_id cells";
}

// Times are 64-bit: past 2038 and past 32 bits every kind of time cell
// (table, anchored, event, profile card) shows the stored date in the case
// zone (UTC+1, daylight saving from March to October).
TEST_F(CaseReport, TimesPast2038ShowTheirDate) {
    OpenGenerated();
    AllSections();
    Sql("update sms set time = 2210241600");                  // 2040-01-15 12:00:00 UTC
    Sql("update callhistory set Time = 2224756800");          // 2040-07-01 12:00:00 UTC
    Sql("update transfer set FinishTime = 5693328000 where id = 1");  // 2150-06-01 00:00:00 UTC
    Sql("update contacts set LastOnline = 4296882030 where id = 1");  // 2106-03-01 10:20:30 UTC
    ASSERT_TRUE(form.WriteReport(reportPath)) << form.ReportError;
    const std::string page = ReadFile(reportPath);
    for (const char* text : {"<td width=\"140\">2040-01-15 13:00:00</td>", "<td width=\"140\">2040-07-01 14:00:00<div",
                             "<td width=\"140\">2150-06-01 02:00:00</td>", "</td><td>2106-03-01 11:20:30</td>"})
        EXPECT_NE(page.find(text), std::string::npos) << text;
}

// A section that fails is logged and marked in the page; the others and
// the tail are still written, and the report counts as incomplete.
TEST_F(CaseReport, AFailedSectionLeavesAnIncompleteButClosedReport) {
    OpenGenerated();
    AllSections();
    Sql("drop table callhistory");
    Log::Capture log;
    EXPECT_FALSE(form.WriteReport(reportPath));
    EXPECT_NE(form.ReportError.find("Call history"), std::string::npos) << form.ReportError;
    EXPECT_TRUE(log.Contains("Error doing report Call history"));
    const std::string page = ReadFile(reportPath);
    EXPECT_NE(page.find("The Call history section is incomplete"), std::string::npos);
    EXPECT_NE(page.find("<h1>SMS history</h1>"), std::string::npos);
    EXPECT_TRUE(page.ends_with("</BODY>\r\n</HTML>\r\n"));
    EXPECT_TRUE(form.GridsConnected);
}

// F3: a report file that cannot be created is told to the examiner; the
// program goes on and the next report is written.
TEST_F(CaseReport, AReportThatCannotBeCreatedIsToldAndTheProgramGoesOn) {
    OpenGenerated();
    test::WriteFile(dir / "blocker", "a file, not a folder");
    EXPECT_FALSE(form.WriteReport(dir / "blocker/report.htm"));
    ASSERT_EQ(p.ui.Boxes.size(), 1u);
    EXPECT_NE(p.ui.Boxes[0].Text.find("The report " + (dir / "blocker/report.htm") + " could not be created: "), std::string::npos);
    EXPECT_TRUE(form.Case.IsOpen());
    EXPECT_TRUE(form.WriteReport(reportPath));
}

TEST_F(CaseReport, PicturesAreWrittenWholeOrLeftOut) {
    OpenGenerated();
    AllSections();
    // A picture larger than any fixed buffer, on the first contact.
    std::vector<uint8_t> big = test::RandomBytes(1500000, 7);
    db::Statement st = form.Case.Conn.Prepare("update contacts set image = ? where SkypeName = 'alice.example'");
    st.BindBlob(1, big.data(), big.size());
    st.Run();
    ASSERT_TRUE(form.WriteReport(reportPath));
    EXPECT_EQ(ReadFile(dir / "out/report.htm_files/1.jpg"), std::string(big.begin(), big.end()));

    // The picture's file cannot be written (larger than the file-size limit,
    // the signal ignored so the write fails): the card shows no picture, the
    // page names the missing picture and the report counts as incomplete.
    struct rlimit was {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    struct rlimit limit = was;
    limit.rlim_cur = 1000000;
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool whole = form.WriteReport(reportPath);
    setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(whole);
    EXPECT_NE(form.ReportError.find("pictures not written: report.htm_files/1.jpg"), std::string::npos) << form.ReportError;
    const std::string page = ReadFile(reportPath);
    EXPECT_EQ(page.find("src=\"report.htm_files/1.jpg"), std::string::npos);
    EXPECT_NE(page.find("Picture not written: report.htm_files/1.jpg"), std::string::npos);
    EXPECT_NE(page.find("src=\"report.htm_files/acc1.jpg"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "out/report.htm_files/1.jpg"));
}

// The pictures folder is named after the report, and its name is written
// into the page as an address: characters that mean something there are
// escaped, so the page finds its own pictures.
TEST_F(CaseReport, PictureAddressesFollowTheReportsName) {
    OpenGenerated();
    const std::string odd = dir / "out/case #1 100%?.htm";
    ASSERT_TRUE(form.WriteReport(odd)) << form.ReportError;
    const std::string page = ReadFile(odd);
    EXPECT_NE(page.find("src=\"case%20%231%20100%25%3F.htm_files/acc1.jpg\""), std::string::npos) << page;
    EXPECT_TRUE(std::filesystem::exists(dir / "out/case #1 100%?.htm_files/acc1.jpg"));
}

struct GenerateReportCommand : CaseReport {
    std::vector<std::vector<std::string>> started;
    ScopedProcessStarter starter{[this](const std::vector<std::string>& argv, std::string*) {
        started.push_back(argv);
        return true;
    }};
};

TEST_F(GenerateReportCommand, AsksWritesAndOpensTheBrowser) {
    OpenGenerated();
    p.ui.QueuePath(reportPath);
    form.Click(form.GenerateReport1);
    ASSERT_FALSE(p.ui.Dialogs.empty());
    const FileDialogRequest& req = p.ui.Dialogs.back();
    EXPECT_EQ(req.InitialDir, p.home.Path().string()) << "home, never the root, on the first run";
    EXPECT_EQ(req.FileName, "report.htm");
    EXPECT_EQ(req.Filter, "HTM files|*.HTM|All Files|*.*");
    EXPECT_EQ(p.ui.FormsShown.back(), "Tropts");
    EXPECT_TRUE(std::filesystem::exists(reportPath));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (std::vector<std::string>{"xdg-open", reportPath}));

    // The next run starts in the report's folder, with the stored browser.
    form.Registry->WriteString("DefaultBrowser", "/opt/browser/bin/browse");
    p.ui.QueuePath(dir / "out/second");
    form.Click(form.GenerateReport1);
    EXPECT_EQ(p.ui.Dialogs.back().InitialDir, dir / "out");
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1], (std::vector<std::string>{"/opt/browser/bin/browse", dir / "out/second.HTM"}));
}

// Whichever button closes the options form, the report is written with the
// boxes as they then stand; only OK stores them.
TEST_F(GenerateReportCommand, CancelledOptionsStillWriteTheReportAsTheBoxesStand) {
    OpenGenerated();
    p.ui.QueuePath(reportPath);
    p.ui.QueueModal("Tropts", [](ModalForm& m) {
        static_cast<Tropts&>(m).Messages.Checked = false;
        return static_cast<int>(mrCancel);
    });
    form.Click(form.GenerateReport1);
    const std::string page = ReadFile(reportPath);
    EXPECT_EQ(page.find("<h1>Messages</h1>The instant"), std::string::npos);
    EXPECT_NE(page.find("<h1>Chat history</h1>"), std::string::npos);
    EXPECT_FALSE(form.Registry->ReadBool("DoMessages").has_value());
    EXPECT_EQ(started.size(), 1u);
}

TEST_F(GenerateReportCommand, CancelledDialogWritesNothing) {
    OpenGenerated();
    p.ui.QueuePath(std::nullopt);
    form.Click(form.GenerateReport1);
    EXPECT_TRUE(p.ui.FormsShown.empty() || p.ui.FormsShown.back() != "Tropts");
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    EXPECT_TRUE(started.empty());
}

TEST_F(GenerateReportCommand, AFileThatCannotBeCreatedOpensNoBrowser) {
    OpenGenerated();
    test::WriteFile(dir / "blocker", "x");
    p.ui.QueuePath(dir / "blocker/report.htm");
    form.Click(form.GenerateReport1);
    EXPECT_FALSE(p.ui.Boxes.empty());
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(form.CommandRunning());
}

}  // namespace
}  // namespace vt
