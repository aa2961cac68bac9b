/*
 * Tests the database model TDb: which connection it writes to, how it sets the page size, and how
 * it turns CREATE TABLE statements into working tables, then orders and digests them. It also
 * covers how writes are wrapped in transactions, how failures are counted until the model stops,
 * and how tables are registered in a case catalogue. Many cases build the model through
 * SchemaFixture, whose MakeSource and Add calls pair a source database with a model; others
 * construct TDb directly.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "SchemaFixture.h"
#include "platform/Log.h"

namespace {

using vt::TDb;
using vt::test::SchemaFixture;
using vt::test::TempDir;
namespace fs = std::filesystem;

// The third constructor argument becomes DbNo and the fourth is a connection to borrow. With no
// destination, only the exact app name Vantrelle writes through that connection, and any other
// name opens an in-memory database. DbPath is set only when a destination is given, and the model
// comes up with a transaction already open.
TEST(DatabaseModel, ChoosesTheOutputDatabase) {
    TempDir dir;
    vt::db::Connection borrowed;
    borrowed.OpenReadWrite(dir / "borrowed.db");
    struct Case {
        std::string app, dest;
        std::string wantPath;  // "" = the borrowed connection
    };
    const Case cases[] = {
        {"Vantrelle", "", ""},
        {"Other", "", ":memory:"},
        {"vantrelle", "", ":memory:"},  // exact, case-sensitive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app + " " + c.dest);
        vt::Log::Capture cap;
        TDb m(c.app, 0, 7, &borrowed, "/evidence/x/main.db", c.dest, "libsqlite3.so", 4096, false);
        EXPECT_TRUE(m.Active);
        EXPECT_EQ(m.SourceName, "main.db");
        EXPECT_EQ(m.DbNo, 7);
        if (c.wantPath.empty()) {
            EXPECT_EQ(m.Connection, &borrowed);
        } else {
            EXPECT_NE(m.Connection, &borrowed);
            EXPECT_EQ(m.Connection->Path(), c.wantPath);
        }
        EXPECT_EQ(m.DbPath, c.dest.empty() ? "" : c.wantPath);
        EXPECT_TRUE(m.Connection->InTransaction());
        EXPECT_TRUE(cap.Contains("appname " + c.app + "   Source name /evidence/x/main.db   Dest folder " + c.dest));
        EXPECT_TRUE(cap.Contains("TDb setting page size to 4096"));
        EXPECT_TRUE(cap.Contains("TDb page size = 4096"));
        EXPECT_TRUE(cap.Contains("DB created"));
        if (!c.dest.empty()) EXPECT_TRUE(cap.Contains("Connecting to DB " + c.wantPath));
    }
    // With no connection and an empty source path, the source name falls back to dummy.
    TDb dummy("Other", 0, 0, nullptr, "", "", "", 1024, false);
    EXPECT_EQ(dummy.SourceName, "dummy");
    // The model makes no folder or database of its own.
    TDb elsewhere("Vantrelle", 0, 0, &borrowed, "/evidence/x/main.db", dir / "out/deeper", "", 4096, true);
    EXPECT_FALSE(elsewhere.Active);
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

TEST(DatabaseModel, NeverWritesIntoTheSource) {
    TempDir dir;
    {
        vt::db::Connection w;
        w.OpenReadWrite(dir / "main.db");
        w.Exec("CREATE TABLE t(a)");
    }
    std::string before = vt::test::ReadFile(dir / "main.db");
    vt::Log::Capture cap;
    // The destination is the folder that holds main.db itself. The model must come up inactive,
    // log why, and leave the source's bytes as they were.
    TDb m("Vantrelle", 0, 0, nullptr, dir / "main.db", dir.Path().string(), "", 4096, true);
    EXPECT_FALSE(m.Active);
    EXPECT_TRUE(cap.Contains("The working database cannot be opened"));
    EXPECT_EQ(vt::test::ReadFile(dir / "main.db"), before);
}

TEST(DatabaseModel, PageSizeOutsideTheFormatIsRefusedButTheModelWorks) {
    // None of these is a power of two from 512 to 65536, so each is logged as refused while the
    // model still runs. 65536, the largest valid size, is applied.
    for (int32_t size : {0, 1, 1000, 131072}) {
        vt::Log::Capture cap;
        TDb m("Other", 0, 0, nullptr, "a.db", "", "", size, false);
        EXPECT_TRUE(m.Active) << size;
        EXPECT_TRUE(cap.Contains("TDb unable to set page size " + std::to_string(size))) << size;
    }
    TDb big("Other", 0, 0, nullptr, "a.db", "", "", 65536, false);
    EXPECT_EQ(std::get<int64_t>(big.Connection->Scalar("PRAGMA page_size")), 65536);
}

TEST(DatabaseModel, AddTableStripsOuterQuotesAndDropsInvalidTables) {
    SchemaFixture f;
    f.MakeSource("CREATE TABLE q(a INT); CREATE TABLE r(b INT)");
    // Surrounding single quotes are removed before parsing. sqlite_ tables, virtual tables and a
    // statement without a name give nullptr and are not kept, so three tables end up in Tables,
    // each pointing back at that list.
    EXPECT_NE(f.Add("'CREATE TABLE q(a INT)'"), nullptr);
    // Ending in a quote without starting with one: only the last character goes.
    EXPECT_NE(f.Add("CREATE TABLE r(b INT)'"), nullptr);
    EXPECT_EQ(f.Add("CREATE TABLE sqlite_stat1(tbl,idx,stat)"), nullptr);
    EXPECT_EQ(f.Add("CREATE VIRTUAL TABLE v USING fts4(x)"), nullptr);
    EXPECT_EQ(f.Add("CREATE TABLE (a INT)"), nullptr);  // no name at all
    // The empty text, quoted, is a name like any other.
    vt::TsqlTable* empty = f.Add("CREATE TABLE \"\"(a INT)");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->Name, "");
    ASSERT_EQ(f.Model->Tables.size(), 3u);
    EXPECT_EQ(f.Model->Tables[1]->Name, "R");
    EXPECT_EQ(f.Model->Tables[0]->TableList, &f.Model->Tables);
}

TEST(DatabaseModel, OrderAndDigest) {
    SchemaFixture f;
    auto cols = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += (i ? ", c" : "c") + std::to_string(i) + " INT";
        return s;
    };
    std::string script;
    for (auto [name, n] : std::vector<std::pair<std::string, int>>{{"c", 7}, {"a", 12}, {"b", 7}, {"d", 3}})
        script += "CREATE TABLE " + name + "(" + cols(n) + ");";
    f.MakeSource(script);
    f.AddAllSourceTables();
    f.Model->SchemaMD5();
    f.Model->SortTables();
    std::vector<std::string> order;
    for (auto* t : f.Model->Tables) order.push_back(t->Name);
    // Order goes by name alone; the tables were created in a mixed order with differing column
    // counts.
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C", "D"}));

    SchemaFixture g;
    g.MakeSource("CREATE TABLE Messages(a INT); CREATE TABLE Calls(b INT)");
    g.AddAllSourceTables();
    vt::Log::Capture cap;
    // SchemaMD5 returns the digest, stores it in SchemaDigest and logs it; the fixed value pins
    // the exact input hashed.
    EXPECT_EQ(g.Model->SchemaMD5(), "B530F43627F541C39D0CEF0DC3156312");
    EXPECT_EQ(g.Model->SchemaDigest, "B530F43627F541C39D0CEF0DC3156312");
    EXPECT_TRUE(cap.Contains("DB table MD5 B530F43627F541C39D0CEF0DC3156312"));

    // Non-ASCII names hash by their UTF-16 code units.
    SchemaFixture h;
    // The literal is split after the hex escape so that b is not read as part of it.
    h.MakeSource("CREATE TABLE \"\xC3\x84" "b\"(a INT)");
    h.AddAllSourceTables();
    EXPECT_EQ(h.Model->SchemaMD5(), "5414B28EF88EE3EC094DA47799576DDC");
}

TEST(DatabaseModel, Transactions) {
    vt::Log::Capture cap;
    TDb m("Other", 0, 0, nullptr, "a.db", "", "", 4096, false);
    // A 1 ms pause keeps the several Commit calls below quick.
    m.CommitPause = std::chrono::milliseconds(1);
    EXPECT_TRUE(m.Connection->InTransaction());
    m.StartTransaction();  // already open: stays open
    EXPECT_TRUE(m.Connection->InTransaction());
    EXPECT_TRUE(m.DoQuery("CREATE TABLE t(a)"));
    m.Commit();
    EXPECT_FALSE(m.Connection->InTransaction());
    m.Commit();  // nothing open: one pause, no warning
    EXPECT_FALSE(cap.Contains("Unable to commit"));
    m.StartTransaction();
    // The bound parameter carries the quote through as it is, as the read-back shows.
    EXPECT_TRUE(m.DoQuery("INSERT INTO t VALUES (?1)", {vt::db::Value(std::string("it's"))}));
    m.Commit();
    EXPECT_EQ(std::get<std::string>(m.Connection->Scalar("SELECT a FROM t")), "it's");
    m.Connection->Close();
    m.StartTransaction();  // closed: gives up without a word
    EXPECT_FALSE(cap.Contains("Unable to start transaction"));
}

TEST(DatabaseModel, FailureCounters) {
    TDb m("Other", 0, 0, nullptr, "main.db", "", "", 4096, false);
    vt::Log::Capture cap;
    // All 31 failures are counted, but only the first 29 are logged with their statement and the
    // in-memory database name. Failed queries alone leave the model active.
    for (int i = 1; i <= 31; ++i) EXPECT_FALSE(m.DoQuery("INSERT INTO missing VALUES (" + std::to_string(i) + ")"));
    EXPECT_EQ(m.QueryFailures, 31);
    EXPECT_TRUE(cap.Contains("A query of the recovery failed: INSERT INTO missing VALUES (29)"));
    EXPECT_FALSE(cap.Contains("A query of the recovery failed: INSERT INTO missing VALUES (30)"));
    EXPECT_EQ(cap.Count("DB=:memory:"), 29);
    EXPECT_TRUE(m.Active);

    // The thirtieth IncErrorCount deactivates the model. The stop message is logged at that call
    // and again on the next, and an inactive model runs no statement at all.
    for (int i = 0; i < 29; ++i) m.IncErrorCount();
    EXPECT_TRUE(m.Active);
    m.IncErrorCount();
    EXPECT_FALSE(m.Active);
    m.IncErrorCount();
    EXPECT_EQ(cap.Count("Too many errors; the recovery stops: main.db"), 2);
    EXPECT_FALSE(m.DoQuery("CREATE TABLE never(a)"));
    EXPECT_FALSE(m.Connection->TableExists("never"));
}

TEST(DatabaseModel, FindTableMatchesWholeNamesOnly) {
    SchemaFixture f;
    f.MakeSource("CREATE TABLE Messages(a INT); CREATE TABLE _Messages(a INT, b INT); CREATE TABLE MessagesX(a INT);"
                 "CREATE TABLE XMessagesX(a INT)");
    f.AddAllSourceTables();
    ASSERT_EQ(f.Model->Tables.size(), 4u);
    // Lookup ignores case but needs the whole name: neither a prefix nor a fragment of a longer
    // name matches.
    ASSERT_NE(f.Model->FindTable("messages"), nullptr);
    EXPECT_EQ(f.Model->FindTable("messages")->Name, "MESSAGES");
    EXPECT_EQ(f.Model->FindTable("_MESSAGES")->Name, "_MESSAGES");
    EXPECT_EQ(f.Model->FindTable("Message"), nullptr);
    EXPECT_EQ(f.Model->FindTable("essagesX"), nullptr);
}

TEST(DatabaseModel, LogsCountsAndConstraints) {
    SchemaFixture f;
    f.MakeSource("CREATE TABLE t(a INT NOT NULL, b DATETIME)");
    f.AddAllSourceTables();
    vt::Log::Capture cap;
    f.Model->LogConstraints();
    f.Model->LogTableCounts();
    // LogConstraints writes the database line, then a line per table, then each column's
    // constraints, where the DATETIME column carries the allow-integer rule Parse gave it.
    // LogTableCounts writes the source name, the table with a type per column, then 0.
    std::vector<std::string> want = {"DB source.db", "Table T", "A Not Null", "B Allow Integer",
                                     "source.db",    "T,  INT, TEXT", "0"};
    std::vector<std::string> got;
    for (const auto& e : cap.Entries()) got.push_back(e.Text);
    EXPECT_EQ(got, want);
    EXPECT_NO_THROW(f.Model->RefreshTables());
    EXPECT_NO_THROW(f.Model->SetTablesUniDirectional(false));
    EXPECT_NO_THROW(f.Model->ReconnectTables());
}

// A model in plain mode registers its tables in the case catalogue, with the
// statement stored as it was given.
TEST(DatabaseModel, PlainModeRegistersTablesInTheCatalogue) {
    TempDir dir;
    vt::db::Connection cat;
    cat.OpenReadWrite(dir / "case.db");
    // The catalogue table the model inserts into, with the columns the query below reads.
    cat.Exec("CREATE TABLE tables (tableno int, tablename text, dbno int, origsql text, count int, ptr int)");
    TDb m("Vantrelle", 0, 4, &cat, "x.db", "", "", 4096, false);
    const std::string sql = "CREATE TABLE \"it's\"(a TEXT DEFAULT 'o''k')";
    // With the flag true, AddTable writes a catalogue row holding the given table number, the
    // uppercased name, the model's DbNo, the statement verbatim and a count of 0.
    ASSERT_NE(m.AddTable(sql, true, 2), nullptr);
    m.Commit();
    auto s = cat.Prepare("SELECT tableno, tablename, dbno, origsql, count FROM tables");
    ASSERT_TRUE(s.Step());
    EXPECT_EQ(s.Int64(0), 2);
    EXPECT_EQ(s.Text(1), "IT'S");
    EXPECT_EQ(s.Int64(2), 4);
    EXPECT_EQ(s.Text(3), sql);
    EXPECT_EQ(s.Int64(4), 0);
    cat.Exec("UPDATE tables SET count = 1234");
    TDb again("Vantrelle", 0, 4, &cat, "x.db", "", "", 4096, false);
    // With the flag false, the table takes RowCount from the count already in the catalogue, here
    // the 1234 set just above.
    auto* t = again.AddTable(sql, false, 2);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->RowCount, 1234);
}

}  // namespace
