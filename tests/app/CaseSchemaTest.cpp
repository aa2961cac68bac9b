// The case database's layout as the sqlite3 CLI sees it, the upgrade of an
// older case, and the check that keeps non-case files untouched.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>

#include "app/CaseFile.h"
#include "app/CaseSchema.h"
#include "app/CaseTestSupport.h"
#include "platform/Log.h"
#include "support/TestSupport.h"

namespace vt {
namespace {

using test::TempDir;

// Every table of a new case with its columns as "name type", in order; the
// key column carries "pk". No column has a default or NOT NULL.
const std::map<std::string, std::string> kExpected = {
    {"vantrelle", "version text, created integer, updated integer, tz text, dst int"},
    {"parts", "id integer pk, convo_id int, participants text, pcount int"},
    {"Accounts",
     "recid integer pk, id int, SkypeName text, FullName text, Languages text, Country text, Mood_text text, "
     "Birthday text, timezone text, displayname text, LastOnline integer, lastused integer, avatar integer, "
     "profiletimestamp integer, province text, city text, phonehome text, phoneoffice text, phonemobile text, "
     "homepage text, about text, image blob, hasimage integer, assignedphone1 text, assignedphone1label text, "
     "assignedphone2 text, assignedphone2label text, assignedphone3 text, assignedphone3label text, email text, "
     "website text, colour integer, ofs bigint, source text"},
    {"Contacts",
     "recid integer pk, id int, tag integer, hasimage integer, image blob, SkypeName text, FullName text, "
     "Languages text, Country text, Mood_text text, Birthday text, timezone text, displayname text, "
     "LastOnline integer, lastused integer, avatar integer, profiletimestamp integer, province text, city text, "
     "phonehome text, phoneoffice text, phonemobile text, homepage text, about text, assignedphone1 text, "
     "assignedphone1label text, assignedphone2 text, assignedphone2label text, assignedphone3 text, "
     "assignedphone3label text, email text, website text, isblocked int, colour integer, ofs bigint, source text"},
    {"Messages",
     "recid integer pk, id int, tag integer, author text, authordisplayname text, DialogPartner text, "
     "Message text, File text, time integer, ofs bigint, acolour int, dcolour int, convo_id int, type text, "
     "name text, source text"},
    {"Sms",
     "recid integer pk, id int, tag integer, TargetNumbers text, ReplyToNumber text, Message text, Status text, "
     "Price text, Currency text, time integer, ofs bigint, source text"},
    {"Transfer",
     "recid integer pk, id int, tag integer, StartTime integer, FinishTime integer, Direction text, "
     "PartnerSkypeName text, PartnerDisplayName text, status text, filename text, filepath text, "
     "filesize integer, BytesTransferred integer, convo_id int, dcolour int, ofs bigint, source text"},
    {"CallHistory",
     "recid integer pk, id int, tag integer, Time integer, Identity text, DisplayName text, Type text, "
     "status text, Duration text, durationsecs int, isconference int, convo_id int, dcolour int, ofs bigint, "
     "source text"},
    {"Chats",
     "recid integer pk, id int, tag integer, Time integer, ActivityTimeStamp integer, LastChange integer, "
     "DialogPartner text, FriendlyName text, Posters text, Participants text, ActiveMembers text, convo_id int, "
     "dcolour int, ofs bigint, source text"},
    {"voicemail",
     "recid integer pk, id int, tag integer, Time integer, PartnerDispname text, PartnerHandle text, Path text, "
     "duration int, size int, dcolour int, ofs bigint, source text"},
    {"decodedchatsync",
     "recid integer pk, id integer, tag integer, filename text, filedate int, username text, LanIP text, "
     "WanIP text, ofs bigint, acolour int, dcolour int, source text"},
    {"Logs", "recid integer pk, Time datetime, Data text(128)"},
};

// "name type[ pk]" (type in lower case) for every column of a table, as the CLI reports them.
std::string ColumnsByCli(const std::string& db, const std::string& table) {
    auto r = test::Run({"sqlite3", "-batch", "-separator", "|", db, "PRAGMA table_info(" + table + ")"});
    // A failed run is only recorded here. The parse below still runs on whatever output came back,
    // so the caller's comparison also fails with a short or empty column list.
    EXPECT_EQ(r.ExitCode, 0);
    std::istringstream in(r.Out);
    std::string line, out;
    while (std::getline(in, line)) {
        // cid|name|type|notnull|dflt_value|pk
        std::vector<std::string> f;
        std::string cell;
        std::istringstream ls(line);
        while (std::getline(ls, cell, '|')) f.push_back(cell);
        while (f.size() < 6) f.push_back("");
        // A notnull cell other than "0" means the column was declared NOT NULL. kExpected's layout
        // has none, so the table.column pair is named in the failure.
        EXPECT_EQ(f[3], "0") << table << "." << f[1] << " NOT NULL";
        // The CLI prints a NULL default as an empty cell. Any text here is a declared default.
        EXPECT_EQ(f[4], "") << table << "." << f[1] << " default";
        // Declared types compare without regard to case (the CLI writes the
        // common ones in upper case).
        for (char& ch : f[2]) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // The separator goes only between columns, so a one-column table yields "name type" with
        // no leading comma, matching kExpected.
        if (!out.empty()) out += ", ";
        // The pk cell holds the column's position in the primary key, so "1" marks the sole key
        // column. For example, "0|recid|INTEGER|0||1" becomes "recid integer pk".
        out += f[1] + " " + f[2] + (f[5] == "1" ? " pk" : "");
    }
    return out;
}

// The SQL text may hold several statements, as kOldLayout does. The raw output comes back with "|"
// between cells and "\n" after each row. The sqlite3 CLI creates the database file if it does not
// yet exist, which the upgrade and probe tests rely on.
std::string Cli(const std::string& db, const std::string& sql) {
    auto r = test::Run({"sqlite3", "-batch", "-separator", "|", db, sql});
    EXPECT_EQ(r.ExitCode, 0) << sql;
    return r.Out;
}

TEST(CaseSchema, NewCaseReadBackByCliHasEveryTableColumnAndTheMarkerRow) {
    VT_SKIP_IF(!test::HaveTool("sqlite3"), "sqlite3 CLI not installed");
    TempDir dir;
    const std::string path = dir / "case.oxsdb";
    // The case is made by the program itself, not by this file's SQL, so the CLI reads back
    // exactly what the application writes.
    test::MakeCase(path);

    // Names starting with sqlite_ are SQLite's own tables. Sorting with collate nocase puts
    // "decodedchatsync" between "Contacts" and "Logs" and "parts" after "Messages", whatever their
    // capitals.
    std::string tables = Cli(path, "select name from sqlite_master where type='table' and name not like "
                                   "'sqlite_%' order by name collate nocase");
    EXPECT_EQ(tables,
              "Accounts\nCallHistory\nChats\nContacts\ndecodedchatsync\nLogs\nMessages\nparts\nSms\nTransfer\n"
              "vantrelle\nvoicemail\n");
    // An INTEGER PRIMARY KEY column is the rowid and needs no index. Any count above 0 therefore
    // means an explicit index or an automatic one from a UNIQUE or non-integer key.
    EXPECT_EQ(Cli(path, "select count(*) from sqlite_master where type='index'"), "0\n");
    // Each table in kExpected is checked on its own. Streaming the table name makes the failing
    // table visible.
    for (const auto& [table, cols] : kExpected) EXPECT_EQ(ColumnsByCli(path, table), cols) << table;

    // One marker row: the banner, created == updated (or a second apart),
    // no time zone chosen yet.
    EXPECT_EQ(Cli(path, "select count(*), version, typeof(tz), typeof(dst), abs(updated - created) <= 1, "
                        "created > 1000000000 from vantrelle"),
              "1|" + test::kBanner + "|null|null|1|1\n");
}

TEST(CaseSchema, PhoneNumbersAndNamesKeepTheirForm) {
    VT_SKIP_IF(!test::HaveTool("sqlite3"), "sqlite3 CLI not installed");
    TempDir dir;
    const std::string path = dir / "case.oxsdb";
    test::MakeCase(path);
    // Only the output side matters here. Columns not named stay NULL, which the no-NOT-NULL layout
    // allows.
    Cli(path, "insert into Contacts (phonehome, phonemobile, city, assignedphone1) "
              "values ('0123', '+3412345', '1000', '00441234')");
    // The columns are declared text, so values that look numeric keep their form. For example,
    // '0123' stays "0123" rather than becoming 123, and typeof reports text.
    EXPECT_EQ(Cli(path, "select phonehome, phonemobile, city, assignedphone1, typeof(phonehome) from Contacts"),
              "0123|+3412345|1000|00441234|text\n");
}

// An older layout: no tz/dst in the marker table, no decodedchatsync, and
// none of the columns later releases added.
const char* kOldLayout =
    "create table vantrelle (version text, created integer, updated integer);"
    "insert into vantrelle values ('Vantrelle 1.0', 1300000000, 1300000000);"
    "create table parts (id integer primary key, convo_id int, participants text, pcount int);"
    "create table Accounts (recid integer primary key, SkypeName text, FullName text, colour integer, ofs int);"
    "create table Contacts (recid integer primary key, tag integer, SkypeName text, phonehome string);"
    "create table Messages (recid integer primary key autoincrement, tag integer, author text, time integer);"
    "create table Sms (recid integer primary key, tag integer, Message text);"
    "create table Transfer (recid integer primary key, tag integer, filename text);"
    "create table CallHistory (recid integer primary key, tag integer, Time integer);"
    "create table Chats (recid integer primary key, tag integer, Time integer);"
    "create table voicemail (recid integer primary key, tag integer, Time integer);"
    "create table Logs (recid integer primary key, Time datetime, Data text(128));"
    "insert into Messages (tag, author, time) values (0, 'alice', 1300000001);";

TEST(CaseSchema, UpgradeAddsExactlyTheMissingColumnsOnce) {
    VT_SKIP_IF(!test::HaveTool("sqlite3"), "sqlite3 CLI not installed");
    TempDir dir;
    const std::string path = dir / "old.oxsdb";
    // The CLI creates old.oxsdb and lays down the older tables, the marker row and one message.
    Cli(path, kOldLayout);
    // The layouts before the upgrade are saved so that every table can later be checked for
    // keeping its old columns in front, unchanged.
    std::map<std::string, std::string> before;
    for (const char* t : {"vantrelle", "Accounts", "Contacts", "Messages", "Sms", "Transfer", "CallHistory",
                          "Chats", "voicemail", "parts", "Logs"})
        before[t] = ColumnsByCli(path, t);

    {
        db::Connection c;
        c.OpenReadWrite(path, false);
        // The 13 is the sum of the suffixes listed below. That is 2 for vantrelle, 3 for Messages,
        // 2 for Contacts, and 1 each for Chats, Accounts, CallHistory, Sms, Transfer and
        // voicemail.
        EXPECT_EQ(UpgradeCaseSchema(c), 13);  // chats.id is asked for twice
        // Capture starts only after the first upgrade. So the check covers the second call, which
        // finds every column present and must issue no ALTER TABLE.
        Log::Capture cap;
        EXPECT_EQ(UpgradeCaseSchema(c), 0);
        EXPECT_FALSE(cap.Contains("AlterTable"));
    }
    // New columns are appended after the old ones in this order, with the upgrade's own declared
    // types. These can differ from a new case, e.g. "tz text(32)" and Messages "id integer" where
    // kExpected has "tz text" and "id int".
    const std::map<std::string, std::string> added = {
        {"vantrelle", ", tz text(32), dst int"},
        {"Messages", ", convo_id int, type text(32), id integer"},
        {"Chats", ", id int"},
        {"Contacts", ", isblocked int, id integer"},
        {"Accounts", ", id integer"},
        {"CallHistory", ", id integer"},
        {"Sms", ", id integer"},
        {"Transfer", ", id integer"},
        {"voicemail", ", id integer"},
    };
    // Tables missing from the added map, such as parts and Logs, must read back exactly as before.
    for (const auto& [t, cols] : before) {
        auto it = added.find(t);
        EXPECT_EQ(ColumnsByCli(path, t), cols + (it == added.end() ? "" : it->second)) << t;
    }
    // decodedchatsync did not exist in the old layout and is created whole, with the same columns
    // as a new case.
    EXPECT_EQ(ColumnsByCli(path, "decodedchatsync"), kExpected.at("decodedchatsync"));
    // Both tables hold one row, so the cross join yields one line. It shows the old marker kept
    // its version with tz still NULL and the message row survived.
    EXPECT_EQ(Cli(path, "select version, tz is null, author from vantrelle, Messages"), "Vantrelle 1.0|1|alice\n");
}

TEST(CaseSchema, UpgradeOfAFileWithoutAMarkerTableLogsAndGoesOn) {
    db::Connection c;
    c.OpenReadWrite(":memory:");
    c.Exec("create table Messages (recid integer primary key, tag integer)");
    Log::Capture cap;
    // The marker table is absent, so altering it fails. The failure shows up in the log under
    // AlterTable, yet the call still counts the Messages columns it added.
    EXPECT_EQ(UpgradeCaseSchema(c), 3);  // convo_id, type, id of Messages
    EXPECT_TRUE(cap.Contains("AlterTable"));
    EXPECT_TRUE(c.TableExists("decodedchatsync"));
    // The upgrade creates decodedchatsync but does not create a missing marker table.
    EXPECT_FALSE(c.TableExists("vantrelle"));
}

TEST(CaseSchema, MarkerStoresAndReturnsTheCaseTimeZone) {
    db::Connection c;
    c.OpenReadWrite(":memory:");
    CreateCaseSchema(c);
    // CreateCaseSchema makes the tables only. Until InsertMarkerRow runs, there is no row to read,
    // so the optional is empty.
    EXPECT_FALSE(ReadCaseMarker(c).has_value());  // no row yet
    // The quotes in the banner must round-trip intact, as the next check shows.
    InsertMarkerRow(c, "Banner 'quoted'");
    auto m = ReadCaseMarker(c);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Version, "Banner 'quoted'");
    // A fresh row has NULL tz and dst, which ReadCaseMarker returns as an empty string and 0.
    EXPECT_EQ(m->Tz, "");
    EXPECT_EQ(m->Dst, 0);
    // This updates the one existing row, storing true as 1.
    StoreCaseTimeZone(c, "Europe/Berlin", true);
    m = ReadCaseMarker(c);
    EXPECT_EQ(m->Tz, "Europe/Berlin");
    EXPECT_EQ(m->Dst, 1);
}

TEST(CaseFileProbe, OnlyCaseDatabasesAreOpenedAndNothingElseIsTouched) {
    VT_SKIP_IF(!test::HaveTool("sqlite3"), "sqlite3 CLI not installed");
    TempDir dir;
    test::MakeCase(dir / "case.oxsdb");
    // Five non-case paths surround the real case. They are plain text, a zero-byte file with the
    // case extension, a database with an unrelated Accounts table, a folder with a case name, and
    // a path that does not exist.
    test::WriteFile(dir / "notes.txt", "not a database at all, just some words of text\n");
    // SQLite treats a zero-length file as an empty database. That is why it is expected as NotCase
    // rather than NotDatabase.
    test::WriteFile(dir / "empty.oxsdb", "");
    Cli(dir / "other.db", "create table Accounts (x); insert into Accounts values (1);");
    std::filesystem::create_directory(dir.Path() / "folder.oxsdb");

    struct Case {
        std::string Name;
        CaseFileKind Kind;
    } cases[] = {
        {"case.oxsdb", CaseFileKind::Case},         {"missing.oxsdb", CaseFileKind::Missing},
        {"notes.txt", CaseFileKind::NotDatabase},   {"empty.oxsdb", CaseFileKind::NotCase},
        {"other.db", CaseFileKind::NotCase},        {"folder.oxsdb", CaseFileKind::NotDatabase},
    };
    for (const Case& c : cases) {
        const std::string path = dir / c.Name;
        // Bytes are captured before probing, and only for regular files, so later checks can prove
        // the file was left as it was.
        const bool existed = std::filesystem::exists(path);
        const std::string bytes = existed && std::filesystem::is_regular_file(path) ? test::ReadFile(path) : "";
        EXPECT_EQ(ProbeCaseFile(path).Kind, c.Kind) << c.Name;
        CaseFile cf;
        if (c.Kind == CaseFileKind::Case) {
            EXPECT_NO_THROW(cf.OpenExisting(path));
            EXPECT_TRUE(cf.IsOpen());
            continue;
        }
        // Every kind other than Case must throw db::Error, including Missing, so opening an
        // existing case never creates a new file.
        EXPECT_THROW(cf.OpenExisting(path), db::Error) << c.Name;
        EXPECT_FALSE(cf.IsOpen());
        EXPECT_EQ(std::filesystem::exists(path), existed) << c.Name;
        // For example, empty.oxsdb must still be zero bytes after the failed open.
        if (existed && std::filesystem::is_regular_file(path)) EXPECT_EQ(test::ReadFile(path), bytes) << c.Name;
        // A leftover rollback journal would show that a write had begun on the file.
        EXPECT_FALSE(std::filesystem::exists(path + "-journal")) << c.Name;
    }
}

}  // namespace
}  // namespace vt
