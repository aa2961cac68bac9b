// "Open Skype main.DB" and "Open DB from iXxx backup" driven headless with
// scripted dialogs and prompts: the recovered rows reach the case with an
// offset that points at their bytes, the evidence stays as it was, a second
// run in the same program works, a failure leaves the case as it was, and
// the backup locator finds the one Skype database among decoys.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "app/BackupStandIn.h"
#include "app/CaseSources.h"
#include "app/CaseTestSupport.h"
#include "app/EvidenceHelpers.h"
#include "platform/WindowMessages.h"
#include "recovery/Mysearcher.h"
#include "sqlitefile/JournalPrompt.h"
#include "support/TestSupport.h"

using namespace vt;
namespace fs = std::filesystem;

using test::Count;
using test::Md5Of;

namespace {

// A main.db with deleted messages and a hot journal, in a folder of its own.
struct Evidence {
    test::TempDir dir;
    std::string db = dir / "main.db";
    std::string journal = db + "-journal";
    std::string md5, journalMd5;
    Evidence() {
        test::MakeMainDb(db, {"--messages", "300", "--delete-messages", "5", "--hot-journal"});
        md5 = Md5Of(db);
        journalMd5 = Md5Of(journal);
    }
    void ExpectUntouched() const {
        EXPECT_EQ(Md5Of(db), md5);
        EXPECT_EQ(Md5Of(journal), journalMd5);
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.Path())) names.insert(e.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{"main.db", "main.db-journal"}));
    }
};

struct OpenMainDbRun {
    test::TempDir caseDir;
    test::CaseProgram p;
    TForm1& f = *p.form;
    explicit OpenMainDbRun(const std::string& caseName = "case.oxsdb") { NewCase(caseName); }
    void NewCase(const std::string& name) {
        p.AnswerZone("");
        ASSERT_TRUE(f.CreateCaseFile(caseDir / name));
    }
    void Open(const std::string& path, int journalAnswer = JournalPromptRequest::Current) {
        p.ui.QueuePath(path);
        p.ui.QueueModal("TJournalPromptForm", [journalAnswer](ModalForm&) { return journalAnswer; });
        f.Click(f.OpenSkypemainDB1);
    }
};

}  // namespace

TEST(OpenMainDb, RecoveredMessagesCarryAnOffsetThatPointsAtTheirBytes) {
    Evidence ev;
    OpenMainDbRun r;
    r.Open(ev.db);
    TForm1& f = r.f;
    ASSERT_TRUE(r.p.ui.Boxes.empty()) << r.p.ui.Boxes.front().Text;
    EXPECT_NE(std::find(r.p.ui.FormsShown.begin(), r.p.ui.FormsShown.end(), "TJournalPromptForm"),
              r.p.ui.FormsShown.end());
    ev.ExpectUntouched();
    // The working database lives in a private folder of the run beside the case.
    ASSERT_TRUE(f.Recovery);
    const fs::path workPath = f.Recovery->WorkPath;
    EXPECT_EQ(workPath.filename(), "main.db.temp");
    EXPECT_EQ(workPath.parent_path().parent_path(), r.caseDir.Path());
    EXPECT_EQ(workPath.parent_path().filename().string().rfind(fs::path(f.Case.Path()).filename().string() + ".recover-", 0), 0u);
    EXPECT_TRUE(fs::exists(workPath));
    // The engine's page progress reached the form: a maximum for the
    // database pass and one for the journal pass.
    int maxima = 0;
    for (const auto& m : r.p.ui.Messages) maxima += m.Msg == WM_SEARCHPROGRESS && m.WParam == 0;
    EXPECT_GE(maxima, 2);
    EXPECT_GT(f.ProgressMax, 0);

    // Every live message once, labelled live.
    db::Connection src;
    src.OpenEvidence(ev.db);
    std::multiset<int64_t> live;
    {
        db::Statement q = f.Case.Conn.Prepare("select id from Messages where source = 'DB (Live)'");
        while (q.Step()) live.insert(q.Int64(0));
    }
    std::multiset<int64_t> truth;
    {
        db::Statement q = src.Prepare("select id from messages");
        while (q.Step()) truth.insert(q.Int64(0));
    }
    EXPECT_EQ(live, truth);

    // Every row of the working database reached the case, with its place.
    db::Connection work;
    work.OpenEvidence(workPath);
    // (Copies of live rows that page moves left are no rows of their own.)
    EXPECT_EQ(Count(f.Case.Conn, "Messages"), Count(work, "Messages where oxSource is not 'DB-Copy of live row'"));
    EXPECT_EQ(Count(f.Case.Conn, "Messages where ofs is null or source is null"), 0);
    EXPECT_EQ(Count(f.Case.Conn, "Contacts where source is null"), 0);

    // Deleted messages were found, in the file and in the journal.
    EXPECT_GT(Count(f.Case.Conn, "Messages where source like 'DB-%' and id % 5 = 0"), 0);
    EXPECT_GT(Count(f.Case.Conn, "Messages where source like 'Journal%'"), 0);

    // The bytes at ofs in the evidence (or its journal) hold the record.
    const std::string dbBytes = test::ReadFile(ev.db), journalBytes = test::ReadFile(ev.journal);
    // The stored message lost its line feeds; the body as recovered is
    // taken from the working database row found at the same place.
    db::Statement q = f.Case.Conn.Prepare("select source, ofs, message from Messages where message is not null");
    int checked = 0;
    while (q.Step()) {
        const std::string source = q.Text(0);
        const int64_t ofs = q.Int64(1);
        const db::Value body = work.Scalar(
            "select body_xml from Messages where oxSource = ? and oxoffset = ? and replace(body_xml, char(10), '') = ?",
            {source, ofs, q.Text(2)});
        ASSERT_TRUE(std::holds_alternative<std::string>(body)) << source << " ofs=" << ofs;
        const std::string text = std::get<std::string>(body);
        if (text.size() < 4) continue;
        const std::string& bytes = source.rfind("Journal", 0) == 0 ? journalBytes : dbBytes;
        ASSERT_LT(static_cast<size_t>(ofs), bytes.size()) << source;
        const size_t at = bytes.find(text, static_cast<size_t>(ofs));
        EXPECT_TRUE(at != std::string::npos && at - static_cast<size_t>(ofs) < 4096)
            << source << " ofs=" << ofs << " " << text;
        ++checked;
    }
    EXPECT_GT(checked, 300);

    for (TMenuItem* m : {&f.OpenSkypeDB1, &f.OpenSkypeDBBs1, &f.OpenSkypemainDB1, &f.OpenDBfromIxxxbackup1})
        EXPECT_FALSE(m->Enabled) << m->Name;
    EXPECT_TRUE(f.GridsConnected);
    EXPECT_FALSE(f.HasOxColumns);
    EXPECT_EQ(f.Registry->ReadString("LastDbSource").value_or(""), ev.dir.Path().string());
}

TEST(OpenMainDb, RunsTwiceInOneProgramAndCarvesTheEvidence) {
    Evidence ev;
    OpenMainDbRun r;
    r.f.autocarve.Checked = true;
    r.Open(ev.db);
    const int64_t first = Count(r.f.Case.Conn, "Messages where source not like 'deleted%'");
    ASSERT_GT(first, 0);
    // Carving read the evidence and its journal, never the working copy.
    EXPECT_EQ(Count(r.f.Case.Conn, "Logs where Data = 'Carving from " + ev.db + "'"), 1);
    EXPECT_EQ(Count(r.f.Case.Conn, "Logs where Data like 'Carving from %.temp'"), 0);

    r.NewCase("second.oxsdb");
    r.Open(ev.db);
    EXPECT_EQ(Count(r.f.Case.Conn, "Messages where source not like 'deleted%'"), first);
    EXPECT_TRUE(r.p.ui.Boxes.empty());
    ev.ExpectUntouched();
}

TEST(OpenMainDb, AFailureLeavesTheCaseAsItWas) {
    Evidence ev;
    OpenMainDbRun r;
    TForm1& f = r.f;
    // Not a database: the recovery refuses it.
    const std::string junk = ev.dir / "junk.db";
    test::WriteFile(junk, std::string(10000, '\x07'));
    r.Open(junk);
    ASSERT_EQ(r.p.ui.Boxes.size(), 1u);
    EXPECT_EQ(r.p.ui.Boxes[0].Caption, "Error");
    EXPECT_NE(r.p.ui.Boxes[0].Text.find(junk + " is not an SQLite database"), std::string::npos)
        << r.p.ui.Boxes[0].Text;
    EXPECT_FALSE(fs::exists(fs::path(f.Case.Path()).parent_path() / "junk.db.temp"));
    for (const auto& entry : fs::directory_iterator(fs::path(f.Case.Path()).parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".recover-"), std::string::npos) << entry.path();
    EXPECT_EQ(Count(f.Case.Conn, "Messages"), 0);
    EXPECT_TRUE(f.OpenSkypemainDB1.Enabled);
    fs::remove(junk);

    // The case gives up half way (at the SMS): nothing of the import stays.
    f.Case.Conn.Exec("CREATE TRIGGER stop BEFORE INSERT ON Sms BEGIN SELECT RAISE(ROLLBACK, 'disk full'); END");
    r.Open(ev.db);
    ASSERT_EQ(r.p.ui.Boxes.size(), 2u);
    EXPECT_NE(r.p.ui.Boxes[1].Text.find("Not imported: Sms"), std::string::npos) << r.p.ui.Boxes[1].Text;
    for (const char* t : {"Contacts", "Accounts", "Chats", "parts", "Messages", "Sms", "Transfer", "CallHistory",
                          "voicemail"})
        EXPECT_EQ(Count(f.Case.Conn, t), 0) << t;
    EXPECT_TRUE(f.GridsConnected);
    EXPECT_FALSE(f.Case.Conn.InTransaction());
    ev.ExpectUntouched();
}

// A write-ahead log beside the file is not read by the recovery; the
// examiner is told so (log, case history, a warning box), and the evidence
// stays as it was.
TEST(OpenMainDb, AWriteAheadLogBesideTheFileIsNamedAsNotRead) {
    test::TempDir dir;
    fs::create_directories(dir / "ev");
    const std::string src = dir / "ev/main.db";
    test::MakeMainDbWithWriteAheadLog(dir / "made.db", src, {"--messages", "40"});
    const std::string before = Md5Of(src), walBefore = Md5Of(src + "-wal");
    OpenMainDbRun r;
    Log::Capture cap;
    r.Open(src);
    const std::string told = "The write-ahead log " + src +
                             "-wal is not read by \"Open Skype main.DB\": records committed only to it are not "
                             "recovered (the plain main.db import, as the unattended job runs it, reads them), and rows "
                             "shown live (\"DB (Live)\") may be deleted or changed in the state SQLite reads "
                             "with the log.";
    ASSERT_EQ(r.p.ui.Boxes.size(), 1u);
    EXPECT_EQ(r.p.ui.Boxes[0].Text, told);
    EXPECT_EQ(r.p.ui.Boxes[0].Caption, "Warning");
    EXPECT_TRUE(cap.Contains(told));
    EXPECT_EQ(Count(r.f.Case.Conn, "Logs where Data = '" + told + "'"), 1);
    // The file's own records were recovered; the log's one was not.
    EXPECT_GE(Count(r.f.Case.Conn, "Messages"), 40);
    EXPECT_EQ(Count(r.f.Case.Conn, "Messages where Message = 'only in the log'"), 0);
    EXPECT_EQ(Md5Of(src), before);
    EXPECT_EQ(Md5Of(src + "-wal"), walBefore);

    // An empty log holds nothing: no word about it.
    test::WriteFile(src + "-wal", "");
    r.NewCase("second.oxsdb");
    r.Open(src);
    EXPECT_EQ(r.p.ui.Boxes.size(), 1u);
}

TEST(IphoneBackup, FindsTheOneSkypeDatabaseAmongDecoysAndImportsIt) {
    test::TempDir backup;
    const test::CommandResult made =
        test::Run({"python3", test::SourceDir() + "/tools/fixtures/make_iphone_backup.py", backup.Path().string()});
    ASSERT_EQ(made.ExitCode, 0);
    const std::string skype = backup / made.Out.substr(0, made.Out.find('\n'));
    std::map<std::string, std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(backup.Path()))
        if (e.is_regular_file()) before[e.path().string()] = Md5Of(e.path().string());

    OpenMainDbRun r;
    TForm1& f = r.f;
    r.p.ui.QueuePath(backup.Path().string());
    f.Click(f.OpenDBfromIxxxbackup1);
    EXPECT_EQ(f.SB.Panels[0].Text, "Parsing: " + skype);
    EXPECT_EQ(Count(f.Case.Conn, "Accounts"), 1);
    EXPECT_EQ(Count(f.Case.Conn, "Messages"), 50);
    EXPECT_EQ(Count(f.Case.Conn, "Messages where ofs is not null or source is not null"), 0);
    EXPECT_EQ(f.Registry->ReadString("LastDbbSource").value_or(""), backup.Path().string());
    for (TMenuItem* m : {&f.OpenSkypeDB1, &f.OpenSkypeDBBs1, &f.OpenSkypemainDB1, &f.OpenDBfromIxxxbackup1})
        EXPECT_FALSE(m->Enabled) << m->Name;
    std::map<std::string, std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(backup.Path()))
        if (e.is_regular_file()) after[e.path().string()] = Md5Of(e.path().string());
    EXPECT_EQ(after, before);
    EXPECT_TRUE(r.p.ui.Boxes.empty());
}

TEST(IphoneBackup, AnEmptyFolderOrACancelledChoiceFindsNothing) {
    test::TempDir empty;
    OpenMainDbRun r;
    TForm1& f = r.f;
    r.p.ui.QueuePath(empty.Path().string());
    f.Click(f.OpenDBfromIxxxbackup1);
    EXPECT_EQ(f.SB.Panels[0].Text, "Scan complete no Skype databases found");
    f.SB.Panels[0].Text = "";
    r.p.ui.QueuePath(std::nullopt);
    f.Click(f.OpenDBfromIxxxbackup1);
    EXPECT_EQ(f.SB.Panels[0].Text, "Scan complete no Skype databases found");
    EXPECT_TRUE(f.OpenDBfromIxxxbackup1.Enabled);
    EXPECT_EQ(Count(f.Case.Conn, "Accounts"), 0);
    // An accounts table with no rows is still a Skype database.
    const std::string db = empty / "ffff";
    {
        db::Connection c;
        c.OpenReadWrite(db);
        c.Exec("CREATE TABLE accounts (id INTEGER PRIMARY KEY, skypename TEXT)");
    }
    EXPECT_TRUE(f.IsSkypeMainDb(db));
    EXPECT_TRUE(f.ScanBackupFolder(empty.Path().string()));
}

// A backup without a manifest whose Skype database is cut short: it is
// named, and the other Skype database of the backup is read in its place
// only when the examiner says so; unattended, none is.
TEST(IphoneBackup, ADamagedSkypeDatabaseIsReplacedOnlyByTheExaminersChoice) {
    for (const int answer : {-1, int{mrNo}, int{mrYes}}) {
        SCOPED_TRACE(answer);
        test::TempDir backup;
        const test::CommandResult made = test::Run(
            {"python3", test::SourceDir() + "/tools/fixtures/make_iphone_backup.py", backup.Path().string()});
        ASSERT_EQ(made.ExitCode, 0);
        const std::string skype = backup / made.Out.substr(0, made.Out.find('\n'));
        fs::resize_file(skype, 32768);
        OpenMainDbRun r;
        TForm1& f = r.f;
        std::string offered;
        if (answer >= 0)
            r.p.ui.QueueModal("TBackupStandIn", [&offered, answer](ModalForm& form) {
                offered = dynamic_cast<TBackupStandIn&>(form).StandIn;
                return answer;
            });
        const bool imported = f.ScanBackupFolder(backup.Path().string());
        EXPECT_NE(std::find(r.p.ui.FormsShown.begin(), r.p.ui.FormsShown.end(), "TBackupStandIn"),
                  r.p.ui.FormsShown.end());
        std::string history;
        {
            db::Statement q = f.Case.Conn.Prepare("select Data from Logs");
            while (q.Step()) history += q.Text(0) + "\n";
        }
        EXPECT_NE(history.find(skype + " (the database " + skype + " is cut short"), std::string::npos) << history;
        if (answer == mrYes) {
            ASSERT_TRUE(imported) << f.ImportError;
            EXPECT_EQ(offered.find(backup / "7c"), 0u) << offered;
            EXPECT_EQ(Count(f.Case.Conn, "Messages"), 5);
            EXPECT_NE(f.ImportIncomplete.find("by the examiner's choice"), std::string::npos) << f.ImportIncomplete;
            EXPECT_NE(history.find("Imported in part: " + backup.Path().string()), std::string::npos) << history;
        } else {
            EXPECT_FALSE(imported);
            EXPECT_EQ(Count(f.Case.Conn, "Messages"), 0);
            EXPECT_NE(f.ImportError.find("was read in their place"), std::string::npos) << f.ImportError;
        }
    }
}

// A recovered table's export from the window is an output like any other:
// never written over the evidence it was recovered from or its journal.
TEST(OpenMainDb, ARecoveredTableIsNeverExportedOverTheEvidence) {
    Evidence ev;
    OpenMainDbRun r;
    r.Open(ev.db);
    ASSERT_GT(r.f.MakeTableGrids(), 0u);
    for (const std::string& target : {ev.db, ev.journal}) {
        r.p.ui.Boxes.clear();
        r.p.ui.QueuePath(target);
        r.f.TableGrids.front()->Run(TableMenuAction::ExportAll, {}, -1);
        ASSERT_EQ(r.p.ui.Boxes.size(), 1u) << target;
        EXPECT_NE(r.p.ui.Boxes[0].Text.find("must not be written to " + target), std::string::npos)
            << r.p.ui.Boxes[0].Text;
    }
    ev.ExpectUntouched();
}

// Recovered rows the working tables refuse (a NULL standing for a field the
// record lost, in a column every live row fills) are part of the run's
// account: their count is in the case's history, which the report's first
// page reads back.
TEST(OpenMainDb, RowsTheWorkingTablesRefuseAreCountedInTheHistory) {
    test::TempDir dir;
    const std::string db = dir / "main.db";
    test::MakeMainDb(db, {"--messages", "40"});
    // Deleted long rows whose overflow pages another table's rows took:
    // their last field is lost, and every live row fills it.
    const test::CommandResult made = test::Run({"python3", "-c", R"PY(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("PRAGMA secure_delete=OFF")
db.execute("CREATE TABLE m(id INTEGER PRIMARY KEY, author TEXT, body TEXT, ts INTEGER)")
for i in range(150):
    db.execute("INSERT INTO m(author, body, ts) VALUES (?, ?, ?)", ("user%d" % i, "short %d" % i, 1400000000 + i))
for i in range(40):
    db.execute("INSERT INTO m(author, body, ts) VALUES (?, ?, ?)", ("long%d" % i, ("message %d " % i) * 200, 1500000000 + i))
db.execute("CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT)")
db.execute("DELETE FROM m WHERE author LIKE 'long%'")
for i in range(40):
    db.execute("INSERT INTO notes(body) VALUES (?)", (("later text %d " % i) * 200,))
)PY", db});
    ASSERT_EQ(made.ExitCode, 0);
    OpenMainDbRun r;
    TForm1& f = r.f;
    r.Open(db);
    ASSERT_TRUE(f.Recovery);
    ASSERT_GT(f.Recovery->Engine->RowsRefused, 0);
    const std::string told = std::to_string(f.Recovery->Engine->RowsRefused) + " recovered rows were not written";
    EXPECT_NE(f.Recovery->RowsRefused.find(told), std::string::npos) << f.Recovery->RowsRefused;
    std::string history;
    {
        db::Statement q = f.Case.Conn.Prepare("select Data from Logs");
        while (q.Step()) history += q.Text(0) + "\n";
    }
    EXPECT_NE(history.find("Imported in part: " + db + ": " + told), std::string::npos) << history;
    bool onFirstPage = false;
    for (const std::string& reason : CaseImportsInPart(f.Case.Conn))
        onFirstPage = onFirstPage || reason.find(told) != std::string::npos;
    EXPECT_TRUE(onFirstPage);
}
