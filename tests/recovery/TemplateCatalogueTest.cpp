// The template catalogue: "Add database to templates" (TsqlTable::DoDb)
// driven headless with scripted answers, its path safety and its rollbacks,
// and the three small template dialogs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Log.h"
#include "platform/UiHost.h"
#include "platform/db.h"
#include "recovery/Mytables.h"
#include "recovery/TemplateCatalogue.h"
#include "recovery/TemplateDialogs.h"
#include "support/TestSupport.h"
#include "util/MD5.h"
#include "util/Zavivevu.h"

namespace fs = std::filesystem;
using vt::db::Connection;

namespace {

int64_t Count(Connection& c, const std::string& sql, const std::vector<vt::db::Value>& params = {}) {
    return std::get<int64_t>(c.Scalar(sql, params));
}
std::string Text(Connection& c, const std::string& sql, const std::vector<vt::db::Value>& params = {}) {
    vt::db::Value v = c.Scalar(sql, params);
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    return "<null>";
}

// A case folder with a carved database in "Carved Databases", the case
// catalogue listing it, an empty template store, and a table of the carved
// database whose grid command is run.
struct CarvedCase {
    vt::test::TempDir Dir;
    fs::path Root = Dir.Path() / "case";
    std::string CarvedPath = (Root / "Carved Databases" / "x1.db").string();
    Connection Carved, Catalogue, Templates;
    std::unique_ptr<vt::TsqlTable> Table;
    vt::TApplicationTabs Tabs;
    vt::ScriptedUiHost Host;
    vt::ScopedUiHost Scope{Host};

    static constexpr const char* kChatSql =
        "CREATE TABLE Chats (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, topic VARCHAR(40), ts INT)";

    CarvedCase() {
        fs::create_directories(Root / "Carved Databases");
        {
            Connection w;
            w.OpenReadWrite(CarvedPath);
            // As a carved database holds it: the source table with the
            // program's columns added, AUTOINCREMENT's sqlite_sequence.
            w.Exec("PRAGMA page_size=1024;"
                   "CREATE TABLE CHATS (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, topic VARCHAR(40), "
                   "ts INT, oxcmd5 text, oxrecno integer, oxsel int, oxIsLive text default 'True', oxpk integer);"
                   "CREATE TABLE \"Odd \"\"name\" (a BLOB, \"b'c\" REAL);"
                   "INSERT INTO CHATS (name) VALUES ('x');");
        }
        Catalogue.OpenReadWrite((Root / "case.oxsdb").string());
        vt::CreateCaseCatalogue(Catalogue);
        Catalogue.Exec("insert into dbs (dbno, appno, dbname, ptr, hidden) values (5, 0, 'x1.db', 0, 0);"
                       "insert into dbs (dbno, appno, dbname, ptr, hidden) values (6, 0, 'x2.db', 0, 0);");
        Catalogue.Prepare("insert into tables (tableno, tablename, dbno, origsql) values (1, 'CHATS', 5, ?)")
            .Bind(1, kChatSql)
            .Run();
        Templates.OpenReadWrite((Dir.Path() / "Templates.db").string());
        vt::CreateTemplateTables(Templates);
        Carved.OpenReadWrite(CarvedPath, false);
        Table = std::make_unique<vt::TsqlTable>("CREATE TABLE CHATS (id INT)", nullptr, false, 0, nullptr, nullptr);
        Table->Connection = &Carved;
        Table->ResultsSet = &Catalogue;
        Table->TemplateSet = &Templates;
        Table->Tab = &Tabs;
    }

    void Answer(const std::string& app, const std::string& file, bool carve = true, bool hide = false) {
        Host.QueueModal("TNewAppAndDb", [=](vt::ModalForm& f) {
            auto& d = dynamic_cast<vt::TNewAppAndDb&>(f);
            d.Appname = app;
            d.Filename = file;
            d.Carve = carve;
            d.Hide = hide;
            d.AppnameKeyUp();
            return d.OkBtnEnabled ? vt::mrOk : vt::mrCancel;
        });
    }
};

TEST(TemplateImport, RecordsTheDatabaseAndMovesItIntoItsApplicationFolder) {
    CarvedCase c;
    c.Templates.Exec("insert into apps (appid, name, tag) values (7, 'OTHER', 0)");
    c.Answer("chat", "chat.db", /*carve=*/false, /*hide=*/true);
    vt::Log::Capture cap;
    vt::TemplateImportOutcome out = c.Table->DoDb();

    ASSERT_TRUE(out.Record.Ok) << out.Record.Error;
    ASSERT_TRUE(out.Move.Moved) << out.Move.Error;
    EXPECT_TRUE(c.Host.Boxes.empty());
    // The file: out of "Carved Databases" into <case>/chat/chat.db, and the
    // table's connection follows it.
    const fs::path moved = c.Root / "chat" / "chat.db";
    EXPECT_TRUE(fs::exists(moved));
    EXPECT_FALSE(fs::exists(c.CarvedPath));
    EXPECT_EQ(c.Carved.Path(), moved.string());
    EXPECT_EQ(Count(c.Carved, "select count(*) from CHATS"), 1);

    // Template store: application upper-cased with the next id, the database
    // with the page size read from the file and the examiner's choices.
    EXPECT_EQ(Count(c.Templates, "select appid from apps where name = 'CHAT'"), 8);
    EXPECT_EQ(Text(c.Templates, "select name || '|' || pagesize || '|' || carve || '|' || hide || '|' || appid "
                                "from databases"),
              "chat.db|1024|0|1|8");
    // Tables: sqlite_sequence left out; the statement of CHATS comes from the
    // case catalogue, the other table's from the file itself.
    EXPECT_EQ(Count(c.Templates, "select count(*) from tables"), 2);
    EXPECT_EQ(Text(c.Templates, "select sql from tables where name = 'CHATS'"), CarvedCase::kChatSql);
    EXPECT_EQ(Count(c.Templates, "select count(*) from tables where name like 'SQLITE%'"), 0);
    EXPECT_EQ(Text(c.Templates, "select group_concat(name || ':' || type, ',') from "
                                "(select c.name, c.type from columns c join tables t using (tableid) "
                                "where t.name = 'CHATS' order by colid)"),
              "ID:INT,NAME:TXT,TOPIC:TXT,TS:INT");
    // The other table's statement came from the carved file: no program
    // column is recorded from it, and odd names arrive intact.
    EXPECT_EQ(Text(c.Templates, "select group_concat(c.name, ',') from columns c join tables t using (tableid) "
                                "where t.name = 'ODD \"NAME'"),
              "A,B'C");
    EXPECT_EQ(Count(c.Templates, "select count(*) from columns where name like 'OX%'"), 0);
    EXPECT_EQ(Count(c.Templates, "select count(distinct colid) from columns"),
              Count(c.Templates, "select count(*) from columns"));

    // Case catalogue: a new application CHAT with its folder; the database's
    // row moved to it under its new name; the other carved row untouched.
    EXPECT_EQ(Text(c.Catalogue, "select apppath from apps where app = 'CHAT'"), (c.Root / "chat").string());
    EXPECT_EQ(Text(c.Catalogue, "select a.app || '|' || d.dbname from dbs d join apps a using (appno) "
                                "where d.dbno = 5"),
              "CHAT|chat.db");
    EXPECT_EQ(Text(c.Catalogue, "select appno from dbs where dbno = 6"), "0");
    ASSERT_NE(c.Tabs.FindApplication("chat"), nullptr);
    ASSERT_EQ(c.Tabs.FindApplication("chat")->Pages.size(), 1u);
    EXPECT_EQ(c.Tabs.FindApplication("chat")->Pages[0].Caption, "chat.db");
    EXPECT_EQ(c.Tabs.FindApplication("chat")->Pages[0].DbNo, 5);
    EXPECT_TRUE(cap.Contains("carved dbs appno0"));
    EXPECT_TRUE(cap.Contains("old dbno5"));
    EXPECT_TRUE(cap.Contains("page size = 1024"));
}

TEST(TemplateImport, ASecondImportReusesTheApplicationAndAddsNoDuplicateTables) {
    CarvedCase c;
    c.Answer("Chat", "chat.db");
    ASSERT_TRUE(c.Table->DoDb().Move.Moved);
    const int64_t tables = Count(c.Templates, "select count(*) from tables");
    const int64_t columns = Count(c.Templates, "select count(*) from columns");

    // The same file again (from its new place, so nothing is moved) under
    // the application spelt another way: one application, one database,
    // nothing added twice.
    c.Answer("CHAT", "CHAT.DB");
    vt::TemplateImportOutcome again = c.Table->DoDb();
    ASSERT_TRUE(again.Record.Ok);
    EXPECT_TRUE(again.Record.DatabaseExisted);
    EXPECT_EQ(again.Record.AppId, 0);
    EXPECT_EQ(Count(c.Templates, "select count(*) from apps"), 1);
    EXPECT_EQ(Count(c.Templates, "select count(*) from databases"), 1);
    EXPECT_EQ(Count(c.Templates, "select count(*) from tables"), tables);
    EXPECT_EQ(Count(c.Templates, "select count(*) from columns"), columns);
    // Not in "Carved Databases" any more: the examiner is told, the file and
    // its connection stay.
    EXPECT_FALSE(again.Move.Moved);
    ASSERT_EQ(c.Host.Boxes.size(), 1u);
    EXPECT_EQ(c.Host.Boxes[0].Caption, "Warning !");
    EXPECT_EQ(c.Host.Boxes[0].Text.rfind("Unable to move database", 0), 0u);
    EXPECT_TRUE(c.Carved.IsOpen());
}

// A database SQLite still reads but whose own check fails (its table's
// page counts fragments it does not have): recorded, and the examiner is
// told the damage with the page.
TEST(TemplateImport, ADatabaseFailingSqlitesCheckIsToldWithItsPage) {
    CarvedCase c;
    c.Carved.Close();
    {
        std::fstream f(c.CarvedPath, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(1024 + 7);  // page 2 (CHATS): its count of fragmented bytes
        f.put('\x05');
    }
    c.Carved.OpenReadWrite(c.CarvedPath, false);
    c.Answer("chat", "chat.db");
    vt::TemplateImportOutcome out = c.Table->DoDb();
    ASSERT_TRUE(out.Record.Ok) << out.Record.Error;
    EXPECT_NE(out.Record.Damage.find("SQLite's check of " + c.CarvedPath + " names damage on page(s) 2 (CHATS)"),
              std::string::npos)
        << out.Record.Damage;
    ASSERT_FALSE(c.Host.Boxes.empty());
    EXPECT_EQ(c.Host.Boxes[0].Caption, "Warning !");
    EXPECT_NE(c.Host.Boxes[0].Text.find(out.Record.Damage), std::string::npos);
    EXPECT_TRUE(out.Move.Moved);
}

TEST(TemplateImport, AResultsDatabaseThatIsNoCatalogueIsLeftAlone) {
    CarvedCase c;
    // A working database whose source had its own "apps" table.
    Connection work;
    work.OpenReadWrite(c.Dir / "work.db");
    work.Exec("create table APPS (id integer, label text); insert into APPS values (1, 'x')");
    c.Table->ResultsSet = &work;
    c.Answer("chat", "chat.db");
    vt::Log::Capture cap;
    vt::TemplateImportOutcome out = c.Table->DoDb();
    EXPECT_TRUE(out.Record.Ok);
    // Without a catalogue that lists it, nothing says the program carved
    // the file: it stays where it is.
    EXPECT_FALSE(out.Move.Moved);
    EXPECT_TRUE(fs::exists(c.CarvedPath));
    EXPECT_TRUE(cap.Contains("The case catalogue cannot be used"));
    EXPECT_EQ(Text(work, "select group_concat(id || ':' || label) from APPS"), "1:x");
    EXPECT_FALSE(work.TableExists("dbs"));
}

TEST(TemplateImport, CancelOrEmptyAnswersChangeNothing) {
    CarvedCase c;
    c.Host.QueueModal("TNewAppAndDb", [](vt::ModalForm&) { return vt::mrCancel; });
    EXPECT_FALSE(c.Table->DoDb().Confirmed);
    c.Answer("", "x.db");  // OK stays disabled
    EXPECT_FALSE(c.Table->DoDb().Confirmed);
    EXPECT_EQ(Count(c.Templates, "select count(*) from apps"), 0);
    EXPECT_TRUE(fs::exists(c.CarvedPath));
}

// Names typed by the examiner never take the file out of the case folder.
TEST(TemplateImport, NamesAreReducedToSafeNamesInsideTheCaseFolder) {
    const std::string old = "/cases/c1/Carved Databases/x1.db";
    struct Row {
        const char* app;
        const char* file;
        const char* expected;  // "" = refused
    } rows[] = {
        {"chat", "chat.db", "/cases/c1/chat/chat.db"},
        {"../../etc", "passwd", "/cases/c1/.._.._etc/passwd"},
        {"chat", "../../../x.db", "/cases/c1/chat/.._.._.._x.db"},
        {"a\\b\x01" "c", " spaced.db ", "/cases/c1/a_b_c/spaced.db"},
        {"..", "x.db", ""},
        {"chat", ".", ""},
        {"   ", "x.db", ""},
        {"/", "x.db", "/cases/c1/_/x.db"},
    };
    for (const Row& r : rows) {
        std::string reason;
        EXPECT_EQ(vt::ApplicationDatabasePath(old, r.app, r.file, &reason), r.expected) << r.app << " " << r.file;
        EXPECT_EQ(reason.empty(), *r.expected != '\0') << r.app;
    }
    std::string reason;
    EXPECT_EQ(vt::ApplicationDatabasePath("/evidence/main.db", "skype", "main.db", &reason), "");
    EXPECT_NE(reason.find("Carved Databases"), std::string::npos);
    EXPECT_EQ(vt::SafeFileName(std::string(300, 'a')).size(), 200u);
}

TEST(TemplateImport, AHostileApplicationNameStaysInsideTheCase) {
    CarvedCase c;
    c.Answer("../../outside", "../x.db");
    vt::TemplateImportOutcome out = c.Table->DoDb();
    ASSERT_TRUE(out.Move.Moved) << out.Move.Error;
    const fs::path moved(out.Move.NewPath);
    EXPECT_EQ(moved.parent_path().parent_path(), c.Root);
    EXPECT_TRUE(fs::exists(moved));
    EXPECT_FALSE(fs::exists(c.Dir.Path() / "outside"));
    EXPECT_FALSE(fs::exists(c.Dir.Path() / "x.db"));
}

TEST(TemplateImport, AnApplicationFolderThatLinksOutOfTheCaseIsNotUsed) {
    CarvedCase c;
    fs::create_directories(c.Dir.Path() / "elsewhere");
    fs::create_directory_symlink(c.Dir.Path() / "elsewhere", c.Root / "chat");
    c.Answer("chat", "chat.db");
    vt::TemplateImportOutcome out = c.Table->DoDb();
    EXPECT_FALSE(out.Move.Moved);
    EXPECT_TRUE(fs::exists(c.CarvedPath));
    EXPECT_TRUE(fs::is_empty(c.Dir.Path() / "elsewhere"));
    EXPECT_EQ(c.Carved.Path(), c.CarvedPath);
}

TEST(TemplateImport, AFailedStageRollsTheStoreBackAndSaysSo) {
    CarvedCase c;
    // A store whose columns table cannot take the rows: the tables stage
    // fails after the application and the database were written.
    c.Templates.Exec("drop table columns; create table columns (tableid integer)");
    c.Answer("chat", "chat.db");
    vt::TemplateImportOutcome out = c.Table->DoDb();
    EXPECT_FALSE(out.Record.Ok);
    EXPECT_EQ(out.Record.FailedStage, "tables and columns");
    EXPECT_EQ(Count(c.Templates, "select count(*) from apps"), 0);
    EXPECT_EQ(Count(c.Templates, "select count(*) from databases"), 0);
    EXPECT_EQ(Count(c.Templates, "select count(*) from tables"), 0);
    ASSERT_EQ(c.Host.Boxes.size(), 1u);
    EXPECT_EQ(c.Host.Boxes[0].Caption, "Error");
    EXPECT_NE(c.Host.Boxes[0].Text.find("tables and columns"), std::string::npos);
    EXPECT_NE(c.Host.Boxes[0].Text.find("Nothing was added"), std::string::npos);
    // Nothing moved, the table still reads its database.
    EXPECT_TRUE(fs::exists(c.CarvedPath));
    EXPECT_TRUE(c.Carved.IsOpen());
    EXPECT_EQ(c.Carved.Path(), c.CarvedPath);
}

TEST(TemplateImport, AMoveThatFailsLeavesTheFileAndTheCatalogueAsTheyWere) {
    {
        // The target exists already: it is never replaced.
        CarvedCase c;
        fs::create_directories(c.Root / "chat");
        vt::test::WriteFile((c.Root / "chat" / "chat.db").string(), "examiner's own file");
        c.Answer("chat", "chat.db");
        vt::TemplateImportOutcome out = c.Table->DoDb();
        EXPECT_TRUE(out.Record.Ok);
        EXPECT_FALSE(out.Move.Moved);
        EXPECT_EQ(vt::test::ReadFile((c.Root / "chat" / "chat.db").string()), "examiner's own file");
        EXPECT_TRUE(fs::exists(c.CarvedPath));
        EXPECT_EQ(c.Carved.Path(), c.CarvedPath);
        EXPECT_TRUE(c.Carved.IsOpen());
        ASSERT_EQ(c.Host.Boxes.size(), 1u);
        EXPECT_EQ(c.Host.Boxes[0].Text.rfind("Unable to move database", 0), 0u);
        EXPECT_EQ(Count(c.Catalogue, "select count(*) from apps where app = 'CHAT'"), 0);
    }
    {
        // The catalogue refuses the update after the file moved: the file
        // goes back and the catalogue keeps its rows.
        CarvedCase c;
        c.Catalogue.Exec("create trigger no_update before update on dbs begin select raise(abort, 'locked'); end");
        c.Answer("chat", "chat.db");
        vt::TemplateImportOutcome out = c.Table->DoDb();
        EXPECT_FALSE(out.Move.Moved);
        EXPECT_NE(out.Move.Error.find("locked"), std::string::npos);
        EXPECT_TRUE(fs::exists(c.CarvedPath));
        EXPECT_FALSE(fs::exists(c.Root / "chat" / "chat.db"));
        EXPECT_EQ(Count(c.Catalogue, "select count(*) from apps where app = 'CHAT'"), 0);
        EXPECT_EQ(c.Carved.Path(), c.CarvedPath);
        EXPECT_EQ(Count(c.Carved, "select count(*) from CHATS"), 1);
    }
}

std::string FileMd5(const std::string& path) {
    const std::string bytes = vt::test::ReadFile(path);
    vt::MD5_CTX ctx;
    vt::MD5Init(&ctx);
    vt::MD5Update(&ctx, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    uint8_t digest[16];
    vt::MD5Final(digest, &ctx);
    return vt::DigestToHex(digest);
}

// The real Skype database: evidence, so it is read immutable, every one of
// its tables reaches the store, and it is never moved or written.
TEST(TemplateImport, TheSharedSkypeDatabaseFillsTheStoreAndStaysWhereItIs) {
    const std::string shared = vt::test::SharedFixtures();
    VT_SKIP_IF(shared.empty(), "shared fixtures not present");
    const std::string fixture = shared + "/skype/plaso_skype_main.db";
    VT_SKIP_IF(!fs::exists(fixture), "no Skype fixture");
    const std::string before = FileMd5(fixture);
    const auto listing = [&] {
        std::string names;
        for (const auto& e : fs::directory_iterator(fs::path(fixture).parent_path())) names += e.path().string() + ";";
        return names;
    };
    const std::string filesBefore = listing();

    vt::test::TempDir dir;
    Connection evidence, templates;
    evidence.OpenEvidence(fixture);
    templates.OpenReadWrite(dir / "Templates.db");
    vt::CreateTemplateTables(templates);
    vt::TsqlTable table("CREATE TABLE Messages (id INT)", nullptr, false, 0, nullptr, nullptr);
    table.Connection = &evidence;
    table.TemplateSet = &templates;
    vt::ScriptedUiHost host;
    vt::ScopedUiHost scope(host);
    host.QueueModal("TNewAppAndDb", [](vt::ModalForm& f) {
        auto& d = dynamic_cast<vt::TNewAppAndDb&>(f);
        d.Appname = "Skype";
        d.Filename = "main.db";
        return vt::mrOk;
    });
    vt::TemplateImportOutcome out = table.DoDb();
    ASSERT_TRUE(out.Record.Ok) << out.Record.Error;
    EXPECT_FALSE(out.Move.Moved);

    Connection truth;
    truth.OpenEvidence(fixture);
    const int64_t sourceTables =
        Count(truth, "select count(*) from sqlite_master where type = 'table' and name not like 'sqlite\\_%' escape '\\'");
    EXPECT_EQ(Count(templates, "select count(*) from apps where name = 'SKYPE'"), 1);
    EXPECT_EQ(Text(templates, "select pagesize from databases where name = 'main.db'"), "4096");
    EXPECT_EQ(Count(templates, "select count(*) from tables"), sourceTables);
    EXPECT_GT(Count(templates, "select count(*) from columns"), 100);
    // Every column of Messages, in order and with its type code.
    EXPECT_EQ(Count(templates, "select count(*) from columns c join tables t using (tableid) where t.name = 'MESSAGES'"),
              Count(truth, "select count(*) from pragma_table_info('Messages')"));
    EXPECT_EQ(Text(templates, "select c.type from columns c join tables t using (tableid) "
                              "where t.name = 'MESSAGES' and c.name = 'BODY_XML'"),
              "TXT");
    EXPECT_EQ(FileMd5(fixture), before);
    EXPECT_EQ(listing(), filesBefore);
    EXPECT_TRUE(evidence.IsOpen());
}

// ------------------------------------------------------------ the dialogs

struct Store {
    vt::test::TempDir Dir;
    Connection Templates;
    vt::ScriptedUiHost Host;
    vt::ScopedUiHost Scope{Host};
    Store() {
        Templates.OpenReadWrite(Dir / "t.db");
        vt::CreateTemplateTables(Templates);
    }
};

TEST(TemplateDialogs, ImportAsTemplateListsTheApplicationsAndEnablesOkOnlyWithBothNames) {
    Store s;
    s.Templates.Exec("insert into apps (appid, name) values (3, 'SKYPE'); insert into apps (appid, name) values (1, 'CHAT')");
    vt::TNewAppAndDb d;
    d.TemplateSet = &s.Templates;
    d.AppnameItems = {"stale"};
    d.FormShow();
    EXPECT_EQ(d.AppnameItems, (std::vector<std::string>{"SKYPE", "CHAT"}));
    struct Row {
        const char* app;
        const char* file;
        bool ok;
    } rows[] = {{"", "", false}, {"a", "", false}, {"", "b", false}, {"a", "b", true}, {" ", " ", true}};
    for (const Row& r : rows) {
        d.Appname = r.app;
        d.Filename = r.file;
        d.FilenameKeyUp();
        EXPECT_EQ(d.OkBtnEnabled, r.ok) << "'" << r.app << "' '" << r.file << "'";
    }
    EXPECT_EQ(d.DefaultAnswer(), vt::mrCancel);
}

TEST(TemplateDialogs, NewApplicationNumbersFromZeroAndRefusesAKnownName) {
    Store s;
    vt::TNewApp d;
    d.TemplateSet = &s.Templates;
    d.Edit1 = "  Skype ";
    EXPECT_EQ(d.cxButton1Click(), vt::mrOk);
    d.Edit1 = "Chat";
    EXPECT_EQ(d.cxButton1Click(), vt::mrOk);
    EXPECT_EQ(Text(s.Templates, "select group_concat(appid || ':' || name || ':' || tag, ',') from apps"),
              "0:SKYPE:0,1:CHAT:0");
    d.Edit1 = "skype";
    EXPECT_EQ(d.cxButton1Click(), vt::mrCancel);
    ASSERT_EQ(s.Host.Boxes.size(), 1u);
    EXPECT_EQ(s.Host.Boxes[0].Text, "Application exists - choose another name");
    EXPECT_EQ(Count(s.Templates, "select count(*) from apps"), 2);
    // A quote in a name is a name like any other.
    d.Edit1 = "O'Brien's";
    EXPECT_EQ(d.cxButton1Click(), vt::mrOk);
    EXPECT_EQ(Count(s.Templates, "select count(*) from apps where name = ?", {std::string("O'BRIEN'S")}), 1);
}

TEST(TemplateDialogs, NewColumnNeedsATypeAndANameNewToItsTable) {
    Store s;
    vt::TNewColumn d;
    d.TemplateSet = &s.Templates;
    d.TableId = 4;
    d.AppId = 2;
    d.Edit1 = "author";
    d.ColType = " ";
    EXPECT_EQ(d.cxButton1Click(), vt::mrNone);
    EXPECT_EQ(s.Host.Boxes.back().Text, "You must specify a column type");
    EXPECT_EQ(Count(s.Templates, "select count(*) from columns"), 0);
    d.ColType = "Text";
    EXPECT_EQ(d.cxButton1Click(), vt::mrOk);
    EXPECT_EQ(Text(s.Templates, "select tableid || ':' || name || ':' || type || ':' || appid || ':' || colid "
                                "from columns"),
              "4:author:Text:2:0");
    d.Edit1 = "AUTHOR";
    EXPECT_EQ(d.cxButton1Click(), vt::mrNone);
    EXPECT_EQ(s.Host.Boxes.back().Text, "Column already exists in this table - choose another name");
    d.TableId = 5;  // the same name in another table is fine
    EXPECT_EQ(d.cxButton1Click(), vt::mrOk);
    EXPECT_EQ(Count(s.Templates, "select max(colid) from columns"), 1);
}

TEST(TemplateDialogs, NewDatabaseStoresItsPageSizeAndEditsIt) {
    Store s;
    vt::TNewDB d;
    d.EditMode = true;
    d.FormCreate();
    EXPECT_FALSE(d.EditMode);
    d.TemplateSet = &s.Templates;
    d.AppId = 1;
    d.Edit1 = "main.db";
    d.PageSize = "abc";
    EXPECT_EQ(d.cxButton1Click(), vt::mrOk);
    d.Edit1 = "keys.db";
    d.PageSize = "4096";
    EXPECT_EQ(d.cxButton1Click(), vt::mrOk);
    EXPECT_EQ(Text(s.Templates, "select group_concat(dbid || ':' || name || ':' || pagesize || ':' || appid, ',') "
                                "from databases"),
              "0:main.db:65536:1,1:keys.db:4096:1");
    d.Edit1 = "MAIN.DB";
    EXPECT_EQ(d.cxButton1Click(), vt::mrCancel);
    EXPECT_EQ(s.Host.Boxes.back().Text, "database already exists in this application - choose another name");
    d.AppId = 2;  // another application may have its own main.db
    EXPECT_EQ(d.cxButton1Click(), vt::mrOk);
    // Edit mode changes the page size of the chosen database only.
    d.EditMode = true;
    d.DbId = 1;
    d.PageSize = "8192";
    EXPECT_EQ(d.cxButton1Click(), vt::mrOk);
    EXPECT_EQ(Text(s.Templates, "select group_concat(pagesize, ',') from databases"), "65536,8192,4096");
}

}  // namespace
