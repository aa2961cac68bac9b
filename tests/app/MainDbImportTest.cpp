// The import driver as the main form runs it: "Open Skype D&B" driven
// headless with scripted dialogs, the remembered folder, the carving pass
// after the import, a source that is not a database, and evidence with a
// hot journal that must stay untouched.
#include <gtest/gtest.h>

#include "app/CaseTestSupport.h"
#include "app/EvidenceHelpers.h"
#include "support/TestSupport.h"

using namespace vt;

using test::Count;
using test::Md5Of;

namespace {

// A generated main.db of 120 messages.
void MakeMainDb(const std::string& path, std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"--messages", "120"});
    test::MakeMainDb(path, extra);
}

}  // namespace

TEST(MainDbImport, OpenSkypeDbImportsAnOlderLayoutAndResetsTheForm) {
    test::TempDir dir;
    const std::string src = dir / "older.db";
    MakeMainDb(src, {"--layout", "older"});
    test::CaseProgram p;
    p.AnswerZone("");
    ASSERT_TRUE(p.form->CreateCaseFile(dir / "case.oxsdb"));
    TForm1& f = *p.form;
    f.OpenSkypeDB1.Visible = true;  // hidden in the menu; Click runs only what is shown
    p.ui.QueuePath(src);
    f.Click(f.OpenSkypeDB1);
    EXPECT_EQ(p.ui.Dialogs.back().Filter, "Skype DB files|main.db|All Files|*.*");
    EXPECT_EQ(Count(f.Case.Conn, "Messages"), 120);
    EXPECT_EQ(Count(f.Case.Conn, "Contacts"), 4);
    EXPECT_TRUE(p.ui.Boxes.empty()) << p.ui.Boxes.front().Text;
    EXPECT_EQ(f.Registry->ReadString("LastDbSource").value_or(""), dir.Path().string());
    for (TMenuItem* m : {&f.OpenSkypeDB1, &f.OpenSkypeDBBs1, &f.OpenSkypemainDB1, &f.OpenDBfromIxxxbackup1})
        EXPECT_FALSE(m->Enabled) << m->Name;
    EXPECT_TRUE(f.GridsConnected);
    EXPECT_TRUE(f.PC.Enabled);
    EXPECT_FALSE(f.HasOxColumns);
    EXPECT_FALSE(f.Case.Conn.InTransaction());
    EXPECT_EQ(f.SB.Panels[0].Text, "");
    EXPECT_EQ(f.ColourCount, 5);
    const int64_t logged = std::get<int64_t>(
        f.Case.Conn.Scalar("select count(*) from Logs where Data in ('Processing " + src + "', 'Completed Processing " +
                           src + "', 'Processing Contacts  ', 'Building participant list', 'completed voicemail  ')"));
    EXPECT_EQ(logged, 5);
}

TEST(MainDbImport, RemembersTheFolderOfTheSource) {
    const std::pair<const char*, const char*> cases[] = {
        {"/cases/x/main.db", "/cases/x"}, {"/main.db", "/"}, {"main.db", ""}, {"rel/main.db", "rel"}};
    for (const auto& [path, folder] : cases) EXPECT_EQ(TForm1::SourceFolderOf(path), folder) << path;
}

TEST(MainDbImport, CarvesTheEvidenceAfterTheImportIsCommitted) {
    test::TempDir dir;
    const std::string src = dir / "main.db";
    MakeMainDb(src);
    test::CaseProgram p;
    p.AnswerZone("");
    ASSERT_TRUE(p.form->CreateCaseFile(dir / "case.oxsdb"));
    TForm1& f = *p.form;
    f.autocarve.Checked = true;
    EXPECT_TRUE(f.DoTheDB(src));
    // The carving pass ran over the evidence after the import's rows were in.
    const auto order = [&](const std::string& data) {
        return std::get<int64_t>(f.Case.Conn.Scalar("select coalesce(min(recid), -1) from Logs where Data = ?", {data}));
    };
    const int64_t carving = order("Carving from " + src), imported = order("completed voicemail  ");
    EXPECT_GT(carving, imported);
    EXPECT_GT(imported, 0);
    EXPECT_EQ(Count(f.Case.Conn, "Messages where source is null"), 120);
    EXPECT_TRUE(f.GridsConnected);
    EXPECT_FALSE(f.Case.Conn.InTransaction());
}

TEST(MainDbImport, ASourceThatIsNotADatabaseChangesNothingAndIsReported) {
    test::TempDir dir;
    const std::string src = dir / "main.db";
    test::WriteFile(src, std::string(8192, 'x'));
    test::CaseProgram p;
    p.AnswerZone("");
    ASSERT_TRUE(p.form->CreateCaseFile(dir / "case.oxsdb"));
    TForm1& f = *p.form;
    f.OpenSkypeDB1.Visible = true;
    p.ui.QueuePath(src);
    f.Click(f.OpenSkypeDB1);
    ASSERT_EQ(p.ui.Boxes.size(), 1u);
    EXPECT_NE(p.ui.Boxes[0].Text.find("did not complete"), std::string::npos);
    EXPECT_EQ(p.ui.Boxes[0].Caption, "Error");
    for (const char* t : {"Contacts", "Accounts", "Messages", "Chats", "parts"}) EXPECT_EQ(Count(f.Case.Conn, t), 0);
    EXPECT_TRUE(f.GridsConnected);
    EXPECT_EQ(test::ReadFile(src), std::string(8192, 'x'));
}

// A database of another program reads to the end and fails: its history
// says why, and claims no completion.
TEST(MainDbImport, AFailedImportClaimsNoCompletion) {
    test::TempDir dir;
    const std::string src = dir / "main.db";
    ASSERT_EQ(test::Run({"sqlite3", src, "create table notes(t text); insert into notes values ('x');"}).ExitCode, 0);
    test::CaseProgram p;
    p.AnswerZone("");
    ASSERT_TRUE(p.form->CreateCaseFile(dir / "case.oxsdb"));
    TForm1& f = *p.form;
    f.OpenSkypeDB1.Visible = true;
    p.ui.QueuePath(src);
    f.Click(f.OpenSkypeDB1);
    const auto count = [&f](const std::string& like) {
        return std::get<int64_t>(f.Case.Conn.Scalar("select count(*) from Logs where Data like '" + like + "'"));
    };
    EXPECT_EQ(count("no Skype table in " + src + "%"), 1);
    EXPECT_EQ(count("Completed Processing%"), 0);
}

TEST(MainDbImport, EvidenceWithAHotJournalIsNeitherWrittenNorRolledBack) {
    test::TempDir dir;
    const std::string src = dir / "main.db";
    MakeMainDb(src, {"--hot-journal"});
    ASSERT_TRUE(std::filesystem::exists(src + "-journal"));
    const std::string before = Md5Of(src), journalBefore = Md5Of(src + "-journal");
    test::CaseProgram p;
    p.AnswerZone("");
    ASSERT_TRUE(p.form->CreateCaseFile(dir / "case.oxsdb"));
    ASSERT_TRUE(p.form->DoTheDB(src));
    EXPECT_EQ(Md5Of(src), before);
    ASSERT_TRUE(std::filesystem::exists(src + "-journal"));
    EXPECT_EQ(Md5Of(src + "-journal"), journalBefore);
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_TRUE(e.path().filename() == "main.db" || e.path().filename() == "main.db-journal" ||
                    e.path().filename().string().rfind("case.oxsdb", 0) == 0)
            << e.path();
}

// Records committed to a write-ahead log beside the source are not yet in the
// file itself: the import reads them (through a copy in the case's folder),
// and neither the evidence nor its folder changes.
TEST(MainDbImport, RecordsInAWriteAheadLogBesideTheSourceAreImported) {
    namespace fs = std::filesystem;
    test::TempDir dir;
    fs::create_directories(dir / "ev");
    const std::string src = dir / "ev/main.db";
    test::MakeMainDbWithWriteAheadLog(dir / "made.db", src, {"--messages", "120"});
    const std::string before = Md5Of(src), walBefore = Md5Of(src + "-wal");
    test::CaseProgram p;
    p.AnswerZone("");
    ASSERT_TRUE(p.form->CreateCaseFile(dir / "case/case.oxsdb"));
    ASSERT_TRUE(p.form->DoTheDB(src));
    db::Connection& c = p.form->Case.Conn;
    EXPECT_EQ(std::get<int64_t>(c.Scalar("select count(*) from Messages where author = 'wal.author' and "
                                         "Message = 'only in the log'")),
              1);
    EXPECT_EQ(Count(c, "Messages"), 121);
    EXPECT_EQ(Md5Of(src), before);
    EXPECT_EQ(Md5Of(src + "-wal"), walBefore);
    std::vector<std::string> beside, inCase;
    for (const auto& e : fs::directory_iterator(dir / "ev")) beside.push_back(e.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"main.db", "main.db-wal"}));
    // The copy is gone once the import is done.
    for (const auto& e : fs::directory_iterator(dir / "case"))
        EXPECT_EQ(e.path().filename().string().rfind("case.oxsdb", 0), 0u) << e.path();
}

// Texts of the source that are not well-formed UTF-8 reach the case with
// U+FFFD in place of each bad byte (as the recovery road stores them);
// well-formed texts are kept byte for byte, NUL characters included.
TEST(MainDbImport, IllFormedTextBecomesTheReplacementCharacterNulIsKept) {
    test::TempDir dir;
    const std::string src = dir / "main.db";
    MakeMainDb(src);
    {
        db::Connection w;
        w.OpenReadWrite(src, false);
        w.Exec("update Messages set body_xml = cast(x'61ff6200630a64' as text), author = cast(x'c3' as text) "
               "where id = (select min(id) from Messages)");
        w.Exec("update Contacts set skypename = cast(x'6e00ed' as text) where id = (select min(id) from Contacts)");
        w.Exec("update Messages set body_xml = 'caf' || char(233) || ' 😀' where id = (select max(id) from Messages)");
    }
    const std::string before = Md5Of(src);
    test::CaseProgram p;
    p.AnswerZone("");
    ASSERT_TRUE(p.form->CreateCaseFile(dir / "case.oxsdb"));
    ASSERT_TRUE(p.form->DoTheDB(src));
    db::Connection& c = p.form->Case.Conn;
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(std::get<std::string>(c.Scalar("select Message from Messages order by id limit 1")),
              "a" + r + "b" + std::string(1, '\0') + "cd");
    EXPECT_EQ(std::get<std::string>(c.Scalar("select author from Messages order by id limit 1")), r);
    EXPECT_EQ(std::get<std::string>(c.Scalar("select SkypeName from Contacts order by id limit 1")),
              "n" + std::string(1, '\0') + r);
    EXPECT_EQ(std::get<std::string>(c.Scalar("select Message from Messages order by id desc limit 1")),
              "caf\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(Md5Of(src), before);
}
