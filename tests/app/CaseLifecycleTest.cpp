// Creating, opening, replacing and upgrading case files through the main
// form, without a window.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/CaseSchema.h"
#include "app/CaseTestSupport.h"
#include "app/EvidenceHelpers.h"
#include "support/TestSupport.h"

namespace vt {
namespace {

using test::CaseProgram;
using test::TempDir;

int64_t Scalar(const std::string& path, const std::string& sql) {
    db::Connection c;
    c.OpenReadWrite(path, false);
    return std::get<int64_t>(c.Scalar(sql));
}

// The menu items the case-file commands switch, with their state.
struct MenuState {
    bool Edit, Display, Carve, Report, Import, Dbb, IxxxBackup, Chatsync, Carving;
};
MenuState Menus(TForm1& f) {
    return {f.Edit1.Enabled,
            f.Display1.Enabled,
            f.Carve1.Enabled,
            f.Report1.Enabled,
            f.OpenSkypemainDB1.Enabled && f.OpenSkypeDB1.Enabled,
            f.OpenSkypeDBBs1.Enabled,
            f.OpenDBfromIxxxbackup1.Enabled,
            f.ExtractIPsfromchatsync1.Enabled,
            f.FromFile1.Enabled && f.FromEVFfile1.Enabled && f.FromDisk1.Enabled && f.Sqliterecordsfromfile1.Enabled &&
                f.SQLitedbsfromEVFfile1.Enabled && f.SQLitedbsrecordsfromDisk1.Enabled &&
                f.Importtabledefsfromnewdb1.Enabled};
}
void ExpectMenus(TForm1& f, MenuState e, const std::string& what) {
    MenuState m = Menus(f);
    EXPECT_EQ(m.Edit, e.Edit) << what;
    EXPECT_EQ(m.Display, e.Display) << what;
    EXPECT_EQ(m.Carve, e.Carve) << what;
    EXPECT_EQ(m.Report, e.Report) << what;
    EXPECT_EQ(m.Import, e.Import) << what;
    EXPECT_EQ(m.Dbb, e.Dbb) << what;
    EXPECT_EQ(m.IxxxBackup, e.IxxxBackup) << what;
    EXPECT_EQ(m.Chatsync, e.Chatsync) << what;
    EXPECT_EQ(m.Carving, e.Carving) << what;
}
const MenuState kNoCase = {false, false, false, false, false, false, false, false, false};

TEST(CaseLifecycle, CreateFromTheMenuThenReopenRestoresTheZone) {
    TempDir dir;
    const std::string folder = dir / "cases/2026";
    const std::string path = folder + "/first.oxsdb";
    {
        CaseProgram p;
        TForm1& f = *p.form;
        ExpectMenus(f, kNoCase, "at start");
        p.ui.QueuePath(folder + "/first");  // the default extension is added
        p.AnswerZone("Europe/Berlin", true);
        Log::Capture log;
        f.Click(f.Createnewcasefile1);

        ASSERT_EQ(p.ui.Dialogs.size(), 1u);
        EXPECT_EQ(p.ui.Dialogs[0].Filter, "Vantrelle DB files|*.oxsdb|All Files|*.*");
        EXPECT_EQ(p.ui.Dialogs[0].DefaultExt, "oxsdb");
        ASSERT_TRUE(std::filesystem::exists(path));
        EXPECT_TRUE(log.Contains("Forcing dirs " + path));
        EXPECT_EQ(f.Case.Path(), path);
        EXPECT_FALSE(f.OldStyleCase);
        EXPECT_FALSE(f.CaseFileReplaced);
        ExpectMenus(f, {true, true, true, true, true, true, true, true, true}, "new case");
        EXPECT_EQ(f.SB.Panels[1].Text, "(UTC+01:00) Europe/Berlin, DST adjusted");
        EXPECT_EQ(*f.Registry->ReadString("LastCaseFileFolder"), folder);

        // Both lines after the creation and the chosen zone are in the case's own log.
        EXPECT_EQ(Scalar(path, "select count(*) from Logs where Data in ('" + test::kBanner +
                                   "', 'Created new case file : " + path +
                                   "', 'Timezone set to (UTC+01:00) Europe/Berlin')"),
                  3);
        const int64_t before = Scalar(path, "select count(*) from Logs");
        f.LogLine("one more line");
        EXPECT_EQ(Scalar(path, "select count(*) from Logs"), before + 1);
    }
    EXPECT_EQ(Scalar(path, "select count(*) from vantrelle where tz = 'Europe/Berlin' and dst = 1"), 1);

    CaseProgram p;
    TForm1& f = *p.form;
    EXPECT_EQ(f.CaseBias, -600);  // the machine's zone until a case says otherwise
    f.Registry->WriteString("LastCaseFileFolder", folder);
    p.ui.QueuePath(path);
    Log::Capture log;
    f.Click(f.Openexistingcasefile1);
    ASSERT_EQ(p.ui.Dialogs.size(), 1u);
    EXPECT_EQ(p.ui.Dialogs[0].InitialDir, folder);
    EXPECT_TRUE(p.ui.FormsShown.empty()) << "a stored zone is not asked for";
    EXPECT_EQ(f.CaseBias, -60);
    EXPECT_TRUE(p.forms->TZdlg->ApplyDst);
    EXPECT_EQ(f.SB.Panels[1].Text, "(UTC+01:00) Europe/Berlin, DST adjusted");
    EXPECT_EQ(f.SB.Panels[0].Text, "Loaded case");
    EXPECT_TRUE(log.Contains("Opened case : Timezone set to (UTC+01:00) Europe/Berlin"));
    EXPECT_TRUE(log.Contains("Opened existing case file : " + path));
    EXPECT_TRUE(f.PC.Enabled);
    EXPECT_TRUE(f.GridsConnected);
    EXPECT_EQ(f.PC.ActivePage, &f.AccTab);
    // An empty case may still receive one import, never from a backup.
    ExpectMenus(f, {true, true, true, true, true, true, false, true, true}, "empty case opened");
}

TEST(CaseLifecycle, OpenedCaseEnablesWhatItsContentAllows) {
    struct Row {
        const char* Name;
        const char* Fill;  // SQL run on the case before it is opened
        bool Import, Chatsync;
    } rows[] = {
        {"empty", "", true, true},
        {"imported messages", "insert into Messages (author) values ('a')", false, true},
        {"imported contacts", "insert into Contacts (SkypeName) values ('a')", false, true},
        {"chatsync rows", "insert into decodedchatsync (username) values ('a')", true, false},
    };
    TempDir dir;
    for (const Row& r : rows) {
        const std::string path = dir / (std::string(r.Name) + ".oxsdb");
        test::MakeCase(path);
        if (*r.Fill) {
            db::Connection c;
            c.OpenReadWrite(path, false);
            c.Exec(r.Fill);
        }
        CaseProgram p;
        TForm1& f = *p.form;
        p.AnswerZone("");  // no zone stored: asked at once, cancelled
        ASSERT_TRUE(f.OpenCaseFile(path)) << r.Name;
        EXPECT_EQ(p.ui.FormsShown, std::vector<std::string>{"TTZdlg"}) << r.Name;
        EXPECT_EQ(f.CaseBias, -600) << r.Name;
        ExpectMenus(f, {true, true, true, true, r.Import, r.Import, false, r.Chatsync, true}, r.Name);
    }
}

TEST(CaseLifecycle, StoredZoneKeysOfOtherSystemsAndUnknownKeys) {
    struct Row {
        const char* Tz;
        bool Asked;
        int32_t Bias;
    } rows[] = {
        {"W. Europe Standard Time", false, -60},  // mapped to its IANA zone
        {"Mars/Olympus_Mons", true, -600},        // unknown: warned and asked
    };
    TempDir dir;
    const std::string path = dir / "zone.oxsdb";
    test::MakeCase(path);
    for (const Row& r : rows) {
        {
            db::Connection c;
            c.OpenReadWrite(path, false);
            StoreCaseTimeZone(c, r.Tz, false);
        }
        CaseProgram p;
        p.AnswerZone("");
        Log::Capture log;
        ASSERT_TRUE(p.form->OpenCaseFile(path));
        EXPECT_EQ(!p.ui.FormsShown.empty(), r.Asked) << r.Tz;
        EXPECT_EQ(p.form->CaseBias, r.Bias) << r.Tz;
        EXPECT_EQ(log.Contains("The time zone is not known here"), r.Asked) << r.Tz;
    }
}

TEST(CaseLifecycle, AFailedOpenCreatesNothingAndLeavesNoCaseOpen) {
    TempDir dir;
    test::WriteFile(dir / "notes.txt", "plain words, not a database\n");
    {
        db::Connection c;
        c.OpenReadWrite(dir / "other.db");
        c.Exec("create table t (x); insert into t values (1)");
    }
    std::filesystem::create_directory(dir.Path() / "folder.oxsdb");

    for (const char* name : {"missing.oxsdb", "notes.txt", "other.db", "folder.oxsdb"}) {
        const std::string path = dir / name;
        const bool existed = std::filesystem::exists(path);
        const std::string bytes = std::filesystem::is_regular_file(path) ? test::ReadFile(path) : "";
        CaseProgram p;
        TForm1& f = *p.form;
        p.AnswerZone("");
        ASSERT_TRUE(f.CreateCaseFile(dir / "current.oxsdb"));
        Log::Capture log;
        EXPECT_FALSE(f.OpenCaseFile(path)) << name;
        EXPECT_EQ(f.SB.Panels[0].Text, "Error loading existing case") << name;
        EXPECT_TRUE(log.Contains("The case cannot be opened: ")) << name;
        // The examiner sees why, not only the status line.
        ASSERT_EQ(p.ui.Boxes.size(), 1u) << name;
        EXPECT_EQ(p.ui.Boxes[0].Caption, "Error") << name;
        EXPECT_EQ(p.ui.Boxes[0].Text.rfind("The case " + path + " could not be opened: ", 0), 0u) << p.ui.Boxes[0].Text;
        EXPECT_GT(p.ui.Boxes[0].Text.size(), ("The case " + path + " could not be opened: ").size()) << name;
        EXPECT_FALSE(log.Contains("Errror")) << name;
        EXPECT_FALSE(f.Case.IsOpen()) << name;
        EXPECT_FALSE(f.PC.Enabled) << name;
        ExpectMenus(f, kNoCase, name);
        EXPECT_EQ(std::filesystem::exists(path), existed) << name;
        if (!bytes.empty()) EXPECT_EQ(test::ReadFile(path), bytes) << name;
        EXPECT_FALSE(std::filesystem::exists(path + "-journal")) << name;
        // Lines after the failure stay out of every case.
        const int64_t rows = Scalar(dir / "current.oxsdb", "select count(*) from Logs");
        f.LogLine("after the failure");
        EXPECT_EQ(Scalar(dir / "current.oxsdb", "select count(*) from Logs"), rows) << name;
    }
}

// Makes a file unwritable for this process (root ignores file modes, so it
// also sets the immutable attribute) and undoes that on scope exit.
struct WriteProtected {
    std::string path;
    bool root = geteuid() == 0;
    bool effective = false;
    explicit WriteProtected(const std::string& p) : path(p) {
        ::chmod(path.c_str(), 0444);
        if (root && test::HaveTool("chattr")) test::Run({"chattr", "+i", path});
        const int fd = ::open(path.c_str(), O_RDWR);
        effective = fd < 0;
        if (fd >= 0) ::close(fd);
    }
    ~WriteProtected() {
        if (root && test::HaveTool("chattr")) test::Run({"chattr", "-i", path});
        ::chmod(path.c_str(), 0644);
    }
};

TEST(CaseLifecycle, ACaseThatCannotBeWrittenIsNotOpened) {
    TempDir dir;
    const std::string path = dir / "locked.oxsdb";
    {
        CaseProgram maker;  // with a stored zone, so that opening asks nothing
        maker.AnswerZone("Test/South");
        ASSERT_TRUE(maker.form->CreateCaseFile(path));
    }
    const std::string bytes = test::ReadFile(path);
    WriteProtected locked(path);
    VT_SKIP_IF(!locked.effective, "the file cannot be made unwritable here");

    CaseProgram p;
    TForm1& f = *p.form;
    Log::Capture log;
    EXPECT_FALSE(f.OpenCaseFile(path));
    EXPECT_EQ(f.SB.Panels[0].Text, "Error loading existing case");
    EXPECT_TRUE(log.Contains("cannot be written"));
    ASSERT_EQ(p.ui.Boxes.size(), 1u);
    EXPECT_NE(p.ui.Boxes[0].Text.find("cannot be written"), std::string::npos) << p.ui.Boxes[0].Text;
    EXPECT_FALSE(f.Case.IsOpen());
    ExpectMenus(f, kNoCase, "unwritable case");
    EXPECT_EQ(test::ReadFile(path), bytes);
}

TEST(CaseLifecycle, ReplacingAFileNeedsACaseOrTheExaminersWord) {
    TempDir dir;
    const std::string caseFile = dir / "old.oxsdb";
    const std::string other = dir / "report.oxsdb";
    test::MakeCase(caseFile);
    test::WriteFile(other, "someone's document");

    CaseProgram p;
    TForm1& f = *p.form;
    p.AnswerZone("");
    ASSERT_TRUE(f.CreateCaseFile(dir / "current.oxsdb"));

    // Without the examiner's word (as the unattended job asks): refused.
    EXPECT_FALSE(f.CreateCaseFile(other));
    ASSERT_EQ(p.ui.Boxes.size(), 1u);
    EXPECT_EQ(p.ui.Boxes[0].Text, "Vantrelle is unable to delete " + other);
    EXPECT_EQ(p.ui.Boxes[0].Caption, "Error!");
    EXPECT_EQ(test::ReadFile(other), "someone's document");
    EXPECT_EQ(f.Case.Path(), dir / "current.oxsdb") << "the current case stays open";
    EXPECT_TRUE(f.Edit1.Enabled);

    // A case database is replaced by a fresh one.
    {
        db::Connection c;
        c.OpenReadWrite(caseFile, false);
        c.Exec("insert into Messages (author) values ('old')");
    }
    p.AnswerZone("");
    ASSERT_TRUE(f.CreateCaseFile(caseFile));
    EXPECT_TRUE(f.CaseFileReplaced);
    EXPECT_EQ(Scalar(caseFile, "select count(*) from Messages"), 0);

    // The save dialog's own question covers a case under the name it
    // returned, never a file the program did not make: that one stays, the
    // examiner is told, and the case open stays open.
    p.ui.QueuePath(other);
    f.Click(f.Createnewcasefile1);
    EXPECT_EQ(p.ui.Boxes.back().Text, "Vantrelle is unable to delete " + other);
    EXPECT_EQ(test::ReadFile(other), "someone's document");
    EXPECT_EQ(f.Case.Path(), caseFile);
    const std::string chosen = dir / "chosen.oxsdb";
    test::MakeCase(chosen);
    p.ui.QueuePath(chosen);
    p.AnswerZone("");
    f.Click(f.Createnewcasefile1);
    EXPECT_EQ(f.Case.Path(), chosen);
    EXPECT_EQ(Scalar(chosen, "select count(*) from vantrelle"), 1);

    // A folder is never deleted, whatever the answer.
    std::filesystem::create_directory(dir.Path() / "folder.oxsdb");
    p.ui.QueuePath(dir / "folder.oxsdb");
    f.Click(f.Createnewcasefile1);
    EXPECT_EQ(p.ui.Boxes.back().Text, "Vantrelle is unable to delete " + dir / "folder.oxsdb");
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "folder.oxsdb"));

    // A name completed with the default extension is asked about first.
    const std::string bare = dir / "bare";
    test::WriteFile(bare + ".oxsdb", "keep me");
    p.ui.QueuePath(bare);
    p.ui.QueueBoxAnswer(IDNO);
    f.Click(f.Createnewcasefile1);
    EXPECT_EQ(p.ui.Boxes.back().Caption, "Confirm Save As");
    EXPECT_EQ(test::ReadFile(bare + ".oxsdb"), "keep me");
}

TEST(CaseLifecycle, OlderCasesAreUpgradedHoweverTheyAreReached) {
    TempDir dir;
    const std::string old = dir / "old.oxsdb";
    {
        db::Connection c;
        c.OpenReadWrite(old);
        for (const CaseTableDef& t : CaseTableDefs())
            if (t.Name != "decodedchatsync") c.Exec(t.Create);
        // The older layout lacks what later releases added.
        c.Exec("alter table Messages drop column convo_id; alter table Messages drop column type;"
               "alter table Contacts drop column isblocked; alter table vantrelle drop column tz;"
               "alter table vantrelle drop column dst;");
        c.Exec("insert into vantrelle (version, created, updated) values ('Vantrelle 1.0', 1, 1)");
    }
    CaseProgram p;
    TForm1& f = *p.form;
    p.AnswerZone("");
    ASSERT_TRUE(f.CreateCaseFile(dir / "replaced.oxsdb"));
    p.AnswerZone("");
    ASSERT_TRUE(f.CreateCaseFile(dir / "replaced.oxsdb"));
    ASSERT_TRUE(f.CaseFileReplaced);

    p.AnswerZone("");  // the upgraded marker has no zone yet
    ASSERT_TRUE(f.OpenCaseFile(old));
    EXPECT_TRUE(TableHasColumn(f.Case.Conn, "Messages", "convo_id"));
    EXPECT_TRUE(TableHasColumn(f.Case.Conn, "Messages", "type"));
    EXPECT_TRUE(TableHasColumn(f.Case.Conn, "Contacts", "isblocked"));
    EXPECT_TRUE(TableHasColumn(f.Case.Conn, "vantrelle", "tz"));
    EXPECT_TRUE(f.Case.Conn.TableExists("decodedchatsync"));
}

TEST(CaseLifecycle, ACaseWithoutMarkerTableOpensInItsOldStyle) {
    TempDir dir;
    const std::string path = dir / "oldstyle.oxsdb";
    {
        db::Connection c;
        c.OpenReadWrite(path);
        for (const CaseTableDef& t : CaseTableDefs())
            if (t.Name != "vantrelle") c.Exec(t.Create);
    }
    CaseProgram p;
    TForm1& f = *p.form;
    Log::Capture log;
    ASSERT_TRUE(f.OpenCaseFile(path));
    EXPECT_TRUE(f.OldStyleCase);
    EXPECT_TRUE(log.Contains("Old style Vantrelle database"));
    EXPECT_TRUE(p.ui.FormsShown.empty());
    EXPECT_FALSE(f.Case.Conn.TableExists("vantrelle")) << "its time columns keep their old meaning";
    EXPECT_EQ(f.CaseBias, -600);
    // Such a case cannot keep a zone: the command reports it and shows no form.
    f.Click(f.SetTimezone1);
    EXPECT_TRUE(p.ui.FormsShown.empty());
    ASSERT_FALSE(p.ui.Boxes.empty());
    EXPECT_NE(p.ui.Boxes.back().Text.find("vantrelle"), std::string::npos);
}

TEST(CaseLifecycle, ACreationThatFailsLeavesNoCaseAndNoFile) {
    TempDir dir;
    test::WriteFile(dir / "plainfile", "x");
    CaseProgram p;
    TForm1& f = *p.form;
    p.AnswerZone("");
    ASSERT_TRUE(f.CreateCaseFile(dir / "current.oxsdb"));
    p.ui.QueuePath(dir / "plainfile/sub/new.oxsdb");  // its folder cannot be made
    f.Click(f.Createnewcasefile1);
    EXPECT_FALSE(p.ui.Boxes.empty()) << "the failure is shown";
    EXPECT_FALSE(f.Case.IsOpen());
    ExpectMenus(f, kNoCase, "failed creation");
    EXPECT_EQ(test::ReadFile(dir / "plainfile"), "x");
}

TEST(CaseLifecycle, GridsAndTheLoaderWorkOnTheOpenCase) {
    TempDir dir;
    CaseProgram p;
    TForm1& f = *p.form;
    p.AnswerZone("");
    ASSERT_TRUE(f.CreateCaseFile(dir / "c.oxsdb"));
    int connects = 0, disconnects = 0;
    f.OnConnectGrids = [&] { ++connects; };
    f.OnDisconnectGrids = [&] { ++disconnects; };
    f.DisconnectGrids();
    EXPECT_FALSE(f.GridsConnected);
    f.PC.ActivePage = &f.MessagesTab;

    for (int i = 0; i < 5; ++i) {
        msgstruct m;
        m.ofs = (int64_t{1} << 35) + i;
        m.author = "a" + std::to_string(i);
        m.time = 1300000000 + i;
        f.PendingMessages.push_back(m);
    }
    EXPECT_EQ(f.LoaderPutData(), 5);
    f.ConnectGrids();
    EXPECT_TRUE(f.GridsConnected);
    EXPECT_EQ(f.PC.ActivePage, &f.AccTab);
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(f.Case.RowCount("Messages"), 5);
    EXPECT_EQ(std::get<int64_t>(f.Case.Conn.Scalar("select max(ofs) from Messages")), (int64_t{1} << 35) + 4);
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

// A case whose table "notes" has a root page of a type no b-tree page has;
// returns that page's number.
int64_t MakeDamagedCase(const std::string& path) {
    test::MakeCase(path);
    int64_t root = 0, pageSize = 0;
    {
        db::Connection c;
        c.OpenReadWrite(path, false);
        c.Exec("create table notes (n text)");
        c.Exec("insert into notes values ('x')");
        root = std::get<int64_t>(c.Scalar("select rootpage from sqlite_master where name = 'notes'"));
        pageSize = std::get<int64_t>(c.Scalar("pragma page_size"));
    }
    // The page type of the table's root becomes one no b-tree page has.
    const int fd = ::open(path.c_str(), O_WRONLY);
    EXPECT_GE(fd, 0);
    const char bad = 0x7f;
    EXPECT_EQ(::pwrite(fd, &bad, 1, (root - 1) * pageSize), 1);
    ::close(fd);
    return root;
}

// A case that PRAGMA quick_check finds damaged still opens, with a warning
// that names the damage.
TEST(CaseLifecycle, ADamagedCaseOpensWithAWarningNamingTheDamage) {
    TempDir dir;
    const std::string path = dir / "damaged.oxsdb";
    const int64_t root = MakeDamagedCase(path);

    CaseProgram p;
    p.AnswerZone("");
    ASSERT_TRUE(p.form->OpenCaseFile(path));
    ASSERT_FALSE(p.ui.Boxes.empty());
    EXPECT_NE(p.ui.Boxes[0].Text.find("is damaged"), std::string::npos) << p.ui.Boxes[0].Text;
    EXPECT_NE(p.ui.Boxes[0].Text.find("Page " + std::to_string(root)), std::string::npos) << p.ui.Boxes[0].Text;

    // A whole case opens without a word.
    const std::string whole = dir / "whole.oxsdb";
    test::MakeCase(whole);
    CaseProgram q;
    q.AnswerZone("");
    ASSERT_TRUE(q.form->OpenCaseFile(whole));
    for (const auto& b : q.ui.Boxes) EXPECT_EQ(b.Text.find("damaged"), std::string::npos) << b.Text;
}

int DamageWarnings(const CaseProgram& p) {
    int n = 0;
    for (const auto& b : p.ui.Boxes) n += b.Text.find("is damaged") != std::string::npos;
    return n;
}

// A command that only reads the case hears of its damage once, when it asks
// after its work; a case the program has just built is not checked; and a
// whole case written to while the check runs beside is not called damaged.
TEST(CaseLifecycle, TheCheckBesideAReadingCommandWarnsOnceAndOnlyOfRealDamage) {
    TempDir dir;
    const std::string path = dir / "damaged.oxsdb";
    const int64_t root = MakeDamagedCase(path);

    CaseProgram p;
    p.AnswerZone("");
    ASSERT_TRUE(p.form->OpenCaseFile(path, TForm1::CaseCheck::Beside));
    p.form->TellCaseDamage();
    p.form->TellCaseDamage();
    EXPECT_EQ(DamageWarnings(p), 1);
    for (const auto& b : p.ui.Boxes)
        if (b.Text.find("is damaged") != std::string::npos)
            EXPECT_NE(b.Text.find("Page " + std::to_string(root)), std::string::npos) << b.Text;
    p.form->ResetCaseWorkspace();  // lets the case go
    EXPECT_EQ(DamageWarnings(p), 1);

    CaseProgram q;
    q.AnswerZone("");
    ASSERT_TRUE(q.form->OpenCaseFile(path, TForm1::CaseCheck::Skip));
    q.form->TellCaseDamage();
    EXPECT_EQ(DamageWarnings(q), 0);

    const std::string whole = dir / "whole.oxsdb";
    test::MakeCase(whole);
    CaseProgram r;
    r.AnswerZone("");
    ASSERT_TRUE(r.form->OpenCaseFile(whole, TForm1::CaseCheck::Beside));
    for (int i = 0; i < 200; ++i)
        r.form->Case.Conn.Exec("insert into Logs (Time, Data) values ('t', hex(randomblob(3000)))");
    r.form->ResetCaseWorkspace();  // closing the case asks too
    EXPECT_EQ(DamageWarnings(r), 0);
}

// A case another holder has locked is neither opened nor replaced, and the
// holder's file stays as it was.
TEST(CaseLifecycle, ACaseInUseElsewhereIsNeitherOpenedNorReplaced) {
    TempDir dir;
    const std::string path = dir / "held.oxsdb";
    test::MakeCase(path);
    const std::string before = test::Md5Of(path);
    std::string error;
    std::unique_ptr<CaseLock> other = CaseLock::Take(path, error);
    ASSERT_TRUE(other) << error;
    CaseProgram p;
    EXPECT_FALSE(p.form->OpenCaseFile(path));
    EXPECT_FALSE(p.form->CreateCaseFile(path, true));
    EXPECT_FALSE(p.form->Case.IsOpen());
    ASSERT_EQ(p.ui.Boxes.size(), 2u);
    for (const auto& b : p.ui.Boxes)
        EXPECT_NE(b.Text.find("the case is in use by another program"), std::string::npos) << b.Text;
    EXPECT_EQ(test::Md5Of(path), before);
    other.reset();
    p.AnswerZone("");
    EXPECT_TRUE(p.form->OpenCaseFile(path));
    EXPECT_TRUE(std::filesystem::exists(CaseLockPath(path)));
}

// Opening a case in the window with a journal beside it that no lock of the
// program recorded: another database's hot journal (SQLite's magic, page
// size 4096) or an examiner's text behind a header of zeros with the case's
// page size. The case is not opened, a message box gives the reason, and the
// case and the file stay byte for byte.
TEST(CaseLifecycle, AJournalNoLockRecordedIsKeptAndTheCaseIsNotOpened) {
    TempDir dir;
    const std::string path = dir / "case.oxsdb";
    test::MakeCase(path);
    // A hot journal of another database: its writer spilled and is still
    // in its transaction while the journal is copied.
    const std::string other = dir / "other.db";
    std::string hot;
    {
        db::Connection c;
        c.OpenReadWrite(other);
        c.Exec("PRAGMA page_size=4096; create table t (x); with recursive n(i) as (select 1 union all select i + 1 "
               "from n where i < 3000) insert into t select printf('row %080d', i) from n");
        c.Exec("PRAGMA cache_size=2; BEGIN; update t set x = 'changed'");
        hot = test::ReadFile(other + "-journal");
        c.Exec("ROLLBACK");
    }
    ASSERT_GT(hot.size(), 4096u);
    ASSERT_EQ(hot.substr(0, 8), std::string("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8));
    std::string zeros(28, '\0');
    zeros[22] = 0x02;  // sector size 512 (bytes 20-23)
    zeros[26] = 0x10;  // page size 4096 (bytes 24-27)
    for (int i = 0; i < 150; ++i) zeros += "the examiner's notes, kept for the court.\n";
    for (const std::string& planted : {hot, zeros}) {
        test::WriteFile(path + "-journal", planted);
        const std::string before = test::Md5Of(path);
        CaseProgram p;
        EXPECT_FALSE(p.form->OpenCaseFile(path));
        EXPECT_FALSE(p.form->Case.IsOpen());
        ASSERT_EQ(p.ui.Boxes.size(), 1u);
        EXPECT_NE(p.ui.Boxes[0].Text.find(path + "-journal exists and is not a working file of this program (no "
                                                 "lock of this program recorded it"),
                  std::string::npos)
            << p.ui.Boxes[0].Text;
        EXPECT_EQ(test::ReadFile(path + "-journal"), planted);
        EXPECT_EQ(test::Md5Of(path), before);
    }
}

// A lock file is text anybody can write: one planted by hand after a foreign
// journal, with the mark, a dead holder and a record naming that journal's
// device and inode, proves nothing, and the journal stays.
TEST(CaseLifecycle, AHandWrittenLockFileDoesNotProveAnOlderJournal) {
    TempDir dir;
    const std::string path = dir / "case.oxsdb";
    test::MakeCase(path);
    std::string planted(28, '\0');
    planted[22] = 0x02;  // sector size 512
    planted[26] = 0x10;  // page size 4096
    for (int i = 0; i < 150; ++i) planted += "the examiner's notes, kept for the court.\n";
    test::WriteFile(path + "-journal", planted);
    // (Later than the file system's clock tick.)
    ::usleep(50000);
    const std::string journal = std::filesystem::canonical(path).string() + "-journal";
    struct stat st {};
    ASSERT_EQ(::lstat(journal.c_str(), &st), 0);
    std::string hex;
    for (unsigned char c : journal) {
        static const char* digits = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    test::WriteFile(std::filesystem::canonical(path).string() + ".lock",
                    "Vantrelle working file\n999999\njournal " + std::to_string(st.st_dev) + " " +
                        std::to_string(st.st_ino) + " " + hex + "\n");
    const std::string before = test::Md5Of(path);
    CaseProgram p;
    EXPECT_FALSE(p.form->OpenCaseFile(path));
    EXPECT_EQ(test::ReadFile(path + "-journal"), planted);
    EXPECT_EQ(test::Md5Of(path), before);
}

}  // namespace
}  // namespace vt
