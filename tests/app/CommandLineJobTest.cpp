// The unattended job as the program runs it at start-up: the switches on the
// command line, every question answered without a person, the result on
// the standard streams and the end of the process (injected here).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>

#include "app/CaseSchema.h"
#include "app/CommandLine.h"
#include "app/EvidenceHelpers.h"
#include "app/FormSet.h"
#include "app/Unit1.h"
#include "platform/FileGate.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "platform/qtcore/Settings.h"
#include "reports/reportoptions.h"
#include "support/FakeTimeZones.h"
#include "support/IsolatedHome.h"
#include "support/TestSupport.h"

using namespace vt;

using test::Count;
using test::Md5Of;

namespace {

// The digest of every file in a folder, by name.
std::map<std::string, std::string> FolderDigests(const std::filesystem::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[e.path().string()] = Md5Of(e.path().string());
    return out;
}

// The program started with a command line: the forms created, the main form
// shown (which runs the job), the outer host a scripted one that must never
// be asked anything while the job runs.
struct JobRun {
    test::IsolatedHome home;
    test::FakeTimeZones zones;
    ScriptedUiHost outer;
    ScopedUiHost scoped{outer};
    std::unique_ptr<FormSet> forms;
    TForm1* form = nullptr;
    std::optional<int> exitCode;
    std::string out, err;
    UiHost* hostAfter = nullptr;

    void Start(const std::vector<std::string>& args, const std::function<void()>& before = {}) {
        forms = std::make_unique<FormSet>(&zones);
        form = forms->Form1.get();
        form->ReplaceDelayMs = 0;
        form->ExitProcess = [this](int code) { exitCode = code; };
        outer.Sink = [this](int m, int64_t w, int64_t l) { form->Dispatch(m, w, l); };
        form->Params = {"/opt/vantrelle/vantrelle"};
        form->Params.insert(form->Params.end(), args.begin(), args.end());
        if (before) before();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        form->FormShow();
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        hostAfter = &Ui();
    }
    ~JobRun() {
        if (forms) form->FormClose();
        forms.reset();
        Log::Close();
    }
};

class UnattendedJobRun : public testing::Test {
protected:
    test::TempDir dir;
    std::string source = dir / "evidence/main.db";

    void SetUp() override {
        std::filesystem::create_directories(dir.Path() / "evidence");
        test::MakeMainDb(source, {"--messages", "150", "--delete-messages", "5", "--hot-journal"});
    }
};

}  // namespace

TEST_F(UnattendedJobRun, LowerCaseAImportsWritesTheReportPrintsOneAndExitsWithZero) {
    const std::string casePath = dir / "out/case.oxsdb", report = dir / "out/report.htm";
    const auto evidenceBefore = FolderDigests(dir.Path() / "evidence");
    JobRun run;
    // The grids nobody sees read no case rows: none is opened while the job runs.
    int gridsOpened = 0;
    run.Start({"/a", source, casePath, report}, [&] {
        run.form->OnConnectGrids = [&] {
            for (const TGridView* v : run.form->GridViews) gridsOpened += v->Data && v->Data->IsOpen();
        };
        // Stored choices that would leave sections out: the job writes them
        // all and leaves the stored choices alone.
        Settings key;
        ASSERT_TRUE(key.OpenKey(true));
        key.WriteBool("JustTagged", true);
        key.WriteBool("DoMessages", false);
    });

    EXPECT_EQ(run.out, "1");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.form->JobResult.Succeeded);
    EXPECT_EQ(gridsOpened, 0);
    // Nothing was asked of a person, and the program's host is back.
    EXPECT_TRUE(run.outer.FormsShown.empty());
    EXPECT_TRUE(run.outer.Boxes.empty()) << run.outer.Boxes.front().Text;
    EXPECT_EQ(run.hostAfter, &run.outer);
    // The case is closed before the process ends.
    EXPECT_FALSE(run.form->Case.IsOpen());

    // The committed rows: SQLite rolls the hot journal back on a copy.
    std::filesystem::create_directories(dir.Path() / "truth");
    // (The copies are the test's own: SQLite, through the file gate, may
    // roll the journal in and remove it only once they are made the program's.)
    for (const char* end : {"", "-journal"}) {
        const std::string copy = dir / (std::string("truth/main.db") + end);
        std::filesystem::copy_file(source + end, copy);
        std::string error;
        ASSERT_TRUE(gate::Adopt(copy, error)) << error;
    }
    db::Connection src, kase;
    src.OpenReadWrite(dir / "truth/main.db", false);
    kase.OpenReadWrite(casePath);
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"Messages", "Messages"}, {"Contacts", "Contacts"}, {"Accounts", "Accounts"}, {"Chats", "Chats"},
             {"CallMembers", "CallHistory"}, {"Transfers", "Transfer"}, {"SMSes", "Sms"}, {"Voicemails", "voicemail"}})
        EXPECT_EQ(Count(kase, to), Count(src, from)) << to;
    // The time-zone form was confirmed with the machine's zone.
    const std::optional<CaseMarker> marker = ReadCaseMarker(kase);
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->Tz, "Test/South");
    EXPECT_EQ(Count(kase, "Logs where Data = 'Command line job completed: " + report + "'"), 1);
    // The history says the case was built aside and put in place, not that
    // a case of another name was made and an existing one opened.
    EXPECT_EQ(Count(kase, "Logs where Data = 'Created new case file : " + casePath + " (built aside as " + casePath +
                              ".incomplete, put in place once the job has imported its source)'"),
              1);
    EXPECT_EQ(Count(kase, "Logs where Data = 'The case was built as " + casePath + ".incomplete and put in place as " +
                              casePath + "'"),
              1);
    EXPECT_EQ(Count(kase, "Logs where Data like 'Opened existing case file%' or Data = 'Created new case file : " +
                              casePath + ".incomplete'"),
              0);

    const std::string page = test::ReadFile(report);
    for (const char* h : {"<h1>Accounts</h1>", "<h1>Contacts</h1>", "<h1>Chat history</h1>",
                          "<h1>Messages</h1>The instant", "<h1>Call history</h1>", "<h1>SMS history</h1>",
                          "<h1>File Transfer History</h1>", "<h1>Messages</h1>Voicemail", "<h1>Chatsync</h1>"})
        EXPECT_NE(page.find(h), std::string::npos) << h;
    Settings key;
    ASSERT_TRUE(key.OpenKey(false));
    EXPECT_EQ(key.ReadBool("JustTagged"), true);
    EXPECT_EQ(key.ReadBool("DoMessages"), false);

    // The evidence and its hot journal are as they were, and nothing was
    // written beside them.
    EXPECT_EQ(FolderDigests(dir.Path() / "evidence"), evidenceBefore);
}

TEST_F(UnattendedJobRun, UpperCaseALeavesTheProgramRunningWithTheCaseOpen) {
    const std::string casePath = dir / "case.oxsdb", report = dir / "report.htm";
    JobRun run;
    run.Start({"/A", source, casePath, report});
    EXPECT_EQ(run.out, "1");
    EXPECT_FALSE(run.exitCode);
    ASSERT_TRUE(run.form->Case.IsOpen());
    EXPECT_EQ(run.form->Case.Path(), casePath);
    EXPECT_GT(Count(run.form->Case.Conn, "Messages"), 0);
    // The window that stays open shows the case in its grids.
    EXPECT_TRUE(run.form->MessagesV.Data && run.form->MessagesV.Data->IsOpen());
    EXPECT_TRUE(run.form->Report1.Enabled);
    EXPECT_TRUE(std::filesystem::exists(report));
    EXPECT_EQ(run.hostAfter, &run.outer);
}

TEST_F(UnattendedJobRun, AFailedJobPrintsNothingGivesTheReasonAndExitsWithOne) {
    const std::string notACase = dir / "notes.txt";
    test::WriteFile(notACase, "an examiner's notes\n");
    test::WriteFile(dir / "blocker", "a file where the report's folder should be");
    struct Row {
        const char* what;
        std::string sw, src, casePath, report;
        std::string reason;  // a part of the text on standard error
    };
    const std::vector<Row> rows = {
        {"missing source", "/a", dir / "nothing/main.db", dir / "c1.oxsdb", dir / "r1.htm", "Source not found"},
        {"case is a file of another kind", "/a", source, notACase, dir / "r2.htm",
         "The case file cannot be written: " + notACase +
             " exists and is not a case; an existing file that is not a case is never replaced ("},
        {"report cannot be created", "/a", source, dir / "c3.oxsdb", dir / "blocker/report.htm",
         "The report file cannot be written: " + dir / "blocker" + " is not a folder"},
        {"report over the evidence", "/a", source, dir / "c4.oxsdb", source, "must not be written over"},
        {"report over its journal", "/A", source, dir / "c5.oxsdb", source + "-journal", "must not be written over"},
        {"case and report alike", "/a", source, dir / "c6.oxsdb", dir / "c6.oxsdb", "must differ"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto before = FolderDigests(dir.Path());
        JobRun run;
        run.Start({row.sw, row.src, row.casePath, row.report});
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(row.reason), std::string::npos) << run.err;
        EXPECT_TRUE(run.err.ends_with("\n"));
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_FALSE(run.form->Case.IsOpen());
        EXPECT_TRUE(run.outer.FormsShown.empty());
        EXPECT_TRUE(run.outer.Boxes.empty());
        EXPECT_EQ(run.hostAfter, &run.outer);
        // No file that was there has changed (a case made before the report
        // failed is new).
        for (const auto& [path, digest] : before) EXPECT_EQ(Md5Of(path), digest) << path;
        EXPECT_FALSE(std::filesystem::exists(row.report) && !before.contains(row.report)) << row.report;
    }
}

// A Skype database's folder given as the source is read as a folder of .dbb
// files: the job says it holds none, that main.db in it is imported by its
// own name, and where the log is.
TEST_F(UnattendedJobRun, AFolderHoldingMainDbSaysWhatHappenedAndWhereTheLogIs) {
    JobRun run;
    run.Start({"/a", dir / "evidence", dir / "c.oxsdb", dir / "r.htm"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    const std::string where = "the diagnostic log " + run.form->LogDestination->FilePath();
    for (const std::string& part : {std::string("the folder holds no .dbb file"),
                                    std::string("it holds main.db, a Skype database, which is imported by naming that "
                                                "file, not its folder"),
                                    "(details in " + where + ")"})
        EXPECT_NE(run.err.find(part), std::string::npos) << part << "\n" << run.err;
    EXPECT_EQ(run.err.find("(see the log)"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "r.htm"));
}

// CASE and REPORT are looked at before anything is built: a folder, a FIFO,
// a symbolic link (to a sentinel) or a file in the way of the folder at
// either name stops the job with the reason, and an existing case, the
// planted files, the sentinel and the evidence stay as they were; no case
// is built under a temporary name either.
TEST_F(UnattendedJobRun, TheCaseAndTheReportAreCheckedBeforeAnythingIsBuilt) {
    namespace fs = std::filesystem;
    const std::string casePath = dir / "case.oxsdb";
    {
        JobRun first;
        first.Start({"/a", source, casePath, dir / "first.htm"});
        ASSERT_EQ(first.exitCode, 0) << first.err;
    }
    const std::string sentinel = dir / "sentinel.txt";
    test::WriteFile(sentinel, "sentinel");
    test::WriteFile(dir / "plain", "a file where a folder should be");
    fs::create_directories(dir / "folder.htm");
    fs::create_directories(dir / "folder.oxsdb");
    ASSERT_EQ(::mkfifo((dir / "fifo.htm").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo.oxsdb").c_str(), 0600), 0);
    fs::create_symlink(sentinel, dir / "link.htm");
    fs::create_symlink(casePath, dir / "link.oxsdb");
    struct Row {
        const char* what;
        std::string casePath, report, reason;
    };
    const std::vector<Row> rows = {
        {"report is a folder", casePath, dir / "folder.htm", dir / "folder.htm" + " is a folder"},
        {"report is a FIFO", casePath, dir / "fifo.htm", dir / "fifo.htm" + " is a FIFO"},
        {"report is a link", casePath, dir / "link.htm", dir / "link.htm" + " is a symbolic link"},
        {"report's folder is a file", casePath, dir / "plain/sub/r.htm", dir / "plain" + " is not a folder"},
        {"case is a folder", dir / "folder.oxsdb", dir / "r.htm", dir / "folder.oxsdb" + " is a folder"},
        {"case is the report's folder", dir / ".", dir / "r.htm", dir / "." + " is a folder"},
        {"case is a FIFO", dir / "fifo.oxsdb", dir / "r.htm", dir / "fifo.oxsdb" + " is a FIFO"},
        {"case is a link to a case", dir / "link.oxsdb", dir / "r.htm", dir / "link.oxsdb" + " is a symbolic link"},
        {"case's folder is a file", dir / "plain/c.oxsdb", dir / "r.htm", dir / "plain" + " is not a folder"},
        // Names the file system refuses only when they are made (the
        // report's pictures folder, the case's journal), after the import.
        {"report's pictures folder name too long", casePath, dir / (std::string(246, 'r') + ".htm"),
         "The report file cannot be written: the name " + std::string(246, 'r') + ".htm_files (256 bytes) is longer"},
        {"case's journal name too long", dir / (std::string(240, 'c') + ".oxsdb"), dir / "r.htm",
         "The case file cannot be written: the name " + std::string(240, 'c') + ".oxsdb"},
    };
    const std::string evidence = Md5Of(source) + Md5Of(source + "-journal");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto before = FolderDigests(dir.Path());
        JobRun run;
        run.Start({"/a", source, row.casePath, row.report});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(row.reason), std::string::npos) << run.err;
        EXPECT_EQ(FolderDigests(dir.Path()), before);
        std::error_code ec;  // (a name too long to look at is not there either)
        EXPECT_FALSE(fs::exists(row.casePath + ".incomplete", ec));
        EXPECT_FALSE(fs::exists(casePath + ".incomplete"));
    }
    EXPECT_EQ(test::ReadFile(sentinel), "sentinel");
    EXPECT_TRUE(fs::is_symlink(dir / "link.htm") && fs::is_symlink(dir / "link.oxsdb"));
    EXPECT_TRUE(fs::is_fifo(dir / "fifo.htm") && fs::is_fifo(dir / "fifo.oxsdb"));
    EXPECT_EQ(Md5Of(source) + Md5Of(source + "-journal"), evidence);
}

// With "Auto carve" on, a carve after the import that stops half-way keeps
// what it carved and makes the import one in part: case and report stand, and
// the job fails with the carve's reason, not printing "1" over an incomplete
// case.
TEST_F(UnattendedJobRun, ACarveThatStopsEarlyFailsTheJob) {
    const std::string casePath = dir / "case.oxsdb", report = dir / "report.htm";
    JobRun run;
    run.Start({"/a", source, casePath, report}, [&] {
        Settings key;
        ASSERT_TRUE(key.OpenKey(true));
        key.WriteBool("autocarve", true);
        run.form->autocarve.Checked = true;
        // The display fails once as the scan shows its first block.
        run.form->OnChange = [f = run.form, failed = false]() mutable {
            if (!failed && f->SB.Panels[0].Text.starts_with("Offset = ")) {
                failed = true;
                throw std::runtime_error("display gone");
            }
        };
    });
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("The carved source " + source + " was imported in part (incomplete: "
                           "Carving stopped early at offset 0: display gone."),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(std::filesystem::exists(report));
    EXPECT_TRUE(run.outer.Boxes.empty());
}

TEST(UnattendedJobPaths, TheCaseAndTheReportStayOutOfTheEvidence) {
    test::TempDir dir;
    std::filesystem::create_directories(dir.Path() / "dbbs/sub");
    test::WriteFile(dir / "main.db", "x");
    const std::string db = dir / "main.db", folder = dir / "dbbs";
    struct Row {
        std::string source, casePath, report;
        bool refused;
    };
    const std::vector<Row> rows = {
        {db, dir / "case.oxsdb", dir / "report.htm", false},
        {db, dir / "main.db.oxsdb", dir / "main.db-journal.htm", false},
        {db, db, dir / "report.htm", true},
        {db, dir / "case.oxsdb", dir / "./x/../main.db", true},  // the same file by another name
        {db, dir / "case.oxsdb", db + "-journal", true},
        {db, dir / "same", dir / "same", true},
        {folder, dir / "case.oxsdb", dir / "dbbs.htm", false},  // beside the folder, not in it
        {folder, dir / "dbbs/case.oxsdb", dir / "report.htm", true},
        {folder, dir / "case.oxsdb", dir / "dbbs/sub/report.htm", true},
        {folder + "/", dir / "case.oxsdb", dir / "dbbs/report.htm", true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(!vt::JobPathConflict(r.source, r.casePath, r.report).empty(), r.refused)
            << r.source << " " << r.casePath << " " << r.report;
}
