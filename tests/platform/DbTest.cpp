/*
 * Tests the SQLite wrapper in vt::db. Evidence opens go through a read-only, immutable URI and
 * must leave every byte of the file and any journal unchanged, which the tests prove by comparing
 * md5sum digests taken before and after. Other tests check that values come back with the storage
 * class they were bound with, that the statement cache evicts the least recently used entry, and
 * that transaction steps nest as savepoints under a whole-command hold. Quoting is also tested, so
 * that any name reaches SQLite as exactly one identifier.
 */
#include <gtest/gtest.h>

#include "platform/db.h"
#include "support/TestSupport.h"

#include <filesystem>

namespace {

using vt::db::Connection;
using vt::db::Error;
using vt::db::Type;
using vt::db::Value;

// Keeps the first 32 characters of md5sum's output, which are the hex digest before the file name.
std::string Md5(const std::string& path) {
    auto r = vt::test::Run({"md5sum", path});
    return r.Out.substr(0, 32);
}

TEST(Db, EvidenceUriEscapesEverythingThatIsUriSyntax) {
    // The query always asks for read-only and immutable, and "/" stays literal.
    EXPECT_EQ(vt::db::EvidenceUri("/a/b.db"), "file:/a/b.db?mode=ro&immutable=1");
    // Left bare, "?" or "#" would end the path early and "%" would start an escape, so each
    // becomes its %XX form.
    EXPECT_EQ(vt::db::EvidenceUri("/x y/a?b#c%d.db"), "file:/x%20y/a%3Fb%23c%25d.db?mode=ro&immutable=1");
    // "&" and "=" are escaped as well, and each byte outside ASCII is escaped on its own.
    EXPECT_EQ(vt::db::EvidenceUri("/\xC3\xA4&=.db"), "file:/%C3%A4%26%3D.db?mode=ro&immutable=1");
}

// Files whose names hold URI syntax open as themselves, read-only.
TEST(Db, EvidenceOpensAwkwardPathsReadOnly) {
    vt::test::TempDir dir;
    for (std::string name : {"plain.db", "with blank.db", "q?x=1.db", "hash#frag.db", "pct%41.db", "\xC3\xBC" "ber.db",
                             "amp&mode=rw.db"}) {
        SCOPED_TRACE(name);
        std::string path = dir / name;
        {
            Connection w;
            w.OpenReadWrite(path);
            w.Exec("CREATE TABLE t(a); INSERT INTO t VALUES (42)");
        }
        std::string before = Md5(path);
        Connection c;
        c.OpenEvidence(path);
        EXPECT_TRUE(c.ReadOnly());
        EXPECT_EQ(std::get<int64_t>(c.Scalar("SELECT a FROM t")), 42);
        // The open must refuse writes with vt::db::Error, not merely avoid making them.
        EXPECT_THROW(c.Exec("INSERT INTO t VALUES (1)"), Error);
        c.Close();
        EXPECT_EQ(Md5(path), before);
    }
}

TEST(Db, EvidenceOpenRefusesMissingAndForeignFiles) {
    vt::test::TempDir dir;
    Connection c;
    // A read-only open never creates the file, which the last check confirms.
    EXPECT_THROW(c.OpenEvidence(dir / "missing.db"), Error);
    EXPECT_FALSE(c.IsOpen());
    // 4096 bytes of 'x' are not a SQLite header, and after each failed open IsOpen stays false.
    vt::test::WriteFile(dir / "junk.db", std::string(4096, 'x'));
    EXPECT_THROW(c.OpenEvidence(dir / "junk.db"), Error);
    EXPECT_FALSE(c.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.db"));
}

// A hot rollback journal beside the evidence survives an open and a read
// untouched: a plain open would roll it back and delete it.
TEST(Db, EvidenceOpenLeavesHotJournalAlone) {
    VT_SKIP_IF(!vt::test::HaveTool("python3"), "python3 missing");
    vt::test::TempDir dir;
    // The DELETE journal mode puts the update's old pages in a -journal file, and a one-page cache
    // makes the update spill into the database file mid-transaction. Copying both files then
    // yields an interrupted write that an ordinary open would recover.
    std::string script =
        "import sqlite3, shutil, sys\n"
        "d = sys.argv[1]\n"
        "c = sqlite3.connect(d + '/live.db', isolation_level=None)\n"
        "c.execute('PRAGMA journal_mode=DELETE'); c.execute('PRAGMA cache_size=1')\n"
        "c.execute('CREATE TABLE t(a, b)')\n"
        "c.executemany('INSERT INTO t VALUES (?, ?)', [(i, 'x' * 500) for i in range(200)])\n"
        "c.execute('BEGIN'); c.execute('UPDATE t SET b = ? ', ('y' * 500,))\n"
        "shutil.copy(d + '/live.db', d + '/ev.db'); shutil.copy(d + '/live.db-journal', d + '/ev.db-journal')\n"
        "c.execute('ROLLBACK')\n";
    vt::test::WriteFile(dir / "mk.py", script);
    ASSERT_EQ(vt::test::Run({"python3", dir / "mk.py", dir.Path().string()}).ExitCode, 0);
    std::string db = dir / "ev.db", journal = db + "-journal";
    ASSERT_TRUE(std::filesystem::exists(journal));
    std::string h1 = Md5(db), h2 = Md5(journal);
    {
        Connection c;
        c.OpenEvidence(db);
        auto s = c.Prepare("SELECT count(*) FROM t");
        ASSERT_TRUE(s.Step());
        // The count only shows that the query read the table; the point of the test is the checks
        // after the scope.
        EXPECT_GE(s.Int64(0), 0);
    }
    EXPECT_TRUE(std::filesystem::exists(journal));
    EXPECT_EQ(Md5(db), h1);
    EXPECT_EQ(Md5(journal), h2);
}

TEST(Db, TypedBindsComeBackWithTheirStorageClass) {
    Connection c;
    c.OpenReadWrite(":memory:");
    c.Exec("CREATE TABLE v(x)");
    // The embedded NUL makes this a three-byte text, so it must round-trip by length.
    const std::string nul("a\0b", 3);
    // INT64_MIN is spelled as -max-1 because 9223372036854775808 does not fit in int64_t.
    std::vector<Value> values = {Value(vt::db::Null{}), Value(int64_t(-9223372036854775807LL - 1)), Value(2.5),
                                 Value(std::string("it's \xE2\x82\xAC")), Value(nul),
                                 Value(vt::db::Blob{0, 1, 255}), Value(vt::db::Blob{})};
    auto& ins = c.Cached("INSERT INTO v VALUES (?1)");
    for (const auto& v : values) {
        // Reset before each Bind lets the one cached insert run again after its last step.
        ins.Reset();
        ins.Bind(1, v).Run();
    }
    auto s = c.Prepare("SELECT x, typeof(x) FROM v ORDER BY rowid");
    // The text holding a NUL stays Text, and an empty Blob stays Blob rather than Null.
    std::vector<Type> types = {Type::Null, Type::Integer, Type::Real, Type::Text, Type::Text, Type::Blob, Type::Blob};
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_TRUE(s.Step());
        EXPECT_EQ(s.ColumnType(0), types[i]) << i;
        EXPECT_EQ(s.Get(0), values[i]) << i;
    }
    EXPECT_FALSE(s.Step());
    EXPECT_FALSE(s.Step());  // stays done
    // Column names match regardless of case; an unknown name gives -1.
    EXPECT_EQ(s.ColumnIndex("X"), 0);
    EXPECT_EQ(s.ColumnIndex("nope"), -1);
    // Asking for a column past the result's width throws.
    EXPECT_THROW(s.Int64(5), Error);
}

TEST(Db, StatementErrorsThrowAndLeaveTheConnectionUsable) {
    Connection c;
    EXPECT_THROW(c.Exec("SELECT 1"), Error);  // not open
    c.OpenReadWrite(":memory:");
    EXPECT_THROW(c.Prepare("SELEKT 1"), Error);
    // Empty SQL is an error, not a no-op.
    EXPECT_THROW(c.Prepare(""), Error);
    c.Exec("CREATE TABLE u(a UNIQUE)");
    auto& ins = c.Cached("INSERT INTO u VALUES (?)");
    ins.Bind(1, int64_t(1)).Run();
    auto& again = c.Cached("INSERT INTO u VALUES (?)");
    // The same SQL returns the same cached object.
    EXPECT_EQ(&ins, &again);
    again.Bind(1, int64_t(1));
    // After the UNIQUE failure, the same cached statement still binds and runs: 2 goes in and the
    // count is 2.
    EXPECT_THROW(again.Run(), Error);
    auto& third = c.Cached("INSERT INTO u VALUES (?)");
    third.Bind(1, int64_t(2)).Run();
    EXPECT_EQ(std::get<int64_t>(c.Scalar("SELECT count(*) FROM u")), 2);
}

TEST(Db, CacheKeepsOnlyTheMostRecentStatements) {
    Connection c;
    c.OpenReadWrite(":memory:");
    c.CacheCapacity = 2;
    auto* a = &c.Cached("SELECT 1");
    c.Cached("SELECT 2");
    // With capacity 2, this lookup makes "SELECT 1" the newest, so "SELECT 3" evicts "SELECT 2"
    // instead.
    EXPECT_EQ(&c.Cached("SELECT 1"), a);  // a is now the most recent
    c.Cached("SELECT 3");                  // evicts SELECT 2
    EXPECT_EQ(&c.Cached("SELECT 1"), a);
    auto& s = c.Cached("SELECT ?1 + 1");
    s.Bind(1, int64_t(41));
    // 41 + 1 gives 42, so a cached statement also binds and steps.
    ASSERT_TRUE(s.Step());
    EXPECT_EQ(s.Int64(0), 42);
}

TEST(Db, TransactionsCommitAndRollBack) {
    vt::test::TempDir dir;
    Connection c;
    c.OpenReadWrite(dir / "w.db");
    c.Exec("CREATE TABLE t(a)");
    EXPECT_FALSE(c.InTransaction());
    c.Begin();
    EXPECT_TRUE(c.InTransaction());
    c.Exec("INSERT INTO t VALUES (1)");
    c.Commit();
    EXPECT_FALSE(c.InTransaction());
    {
        vt::db::Transaction t(c);
        c.Exec("INSERT INTO t VALUES (2)");
    }  // rolled back
    {
        vt::db::Transaction t(c);
        c.Exec("INSERT INTO t VALUES (3)");
        t.Commit();
    }
    EXPECT_EQ(std::get<std::string>(c.Scalar("SELECT group_concat(a) FROM t")), "1,3");
}

// A whole transaction holds a command's writes: the steps inside it (Begin,
// Commit, Rollback, db::Transaction) are savepoints, nothing commits on its
// own, and a rollback takes back every step. When SQLite ends the
// transaction itself, nothing more is written and the commit fails.
TEST(Db, AWholeTransactionKeepsAllOrNothing) {
    vt::test::TempDir dir;
    Connection c;
    c.OpenReadWrite(dir / "w.db");
    c.Exec("CREATE TABLE t(a)");
    c.Exec("INSERT INTO t VALUES (0)");
    const auto all = [&] { return std::get<std::string>(c.Scalar("SELECT group_concat(a) FROM t")); };
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        c.HoldWhole();
        EXPECT_TRUE(c.HoldsWhole());
        // InTransaction reports only an open step, never the hold itself.
        EXPECT_FALSE(c.InTransaction());
        c.Exec("INSERT INTO t VALUES (1)");  // no commit of its own
        c.Begin();
        EXPECT_TRUE(c.InTransaction());
        c.Exec("INSERT INTO t VALUES (2)");
        c.Commit();
        EXPECT_FALSE(c.InTransaction());
        c.Begin();
        c.Exec("INSERT INTO t VALUES (3)");
        // Only 3 is taken back, so a kept pass ends as "0,1,2" plus table u, and a rolled-back
        // pass ends as "0" without u.
        c.Rollback();  // this step only
        {
            vt::db::Transaction tx(c);
            c.Exec("CREATE TABLE u(b)");
            tx.Commit();
        }
        EXPECT_THROW(c.Commit(), Error);  // no step open
        if (keep) c.CommitWhole();
        else EXPECT_TRUE(c.RollbackWhole());
        EXPECT_FALSE(c.HoldsWhole());
        EXPECT_EQ(all(), keep ? "0,1,2" : "0");
        EXPECT_EQ(c.TableExists("u"), keep);
    }

    // SQLite ends the transaction (here as after a failed write).
    c.HoldWhole();
    c.Begin();
    c.Exec("INSERT INTO t VALUES (4)");
    // A raw ROLLBACK ends SQLite's transaction beneath the hold, and WholeLost reports it. Value 4
    // goes with it, and Begin, Exec and CommitWhole all throw until the hold is gone.
    c.Exec("ROLLBACK");
    EXPECT_TRUE(c.WholeLost());
    EXPECT_FALSE(c.InTransaction());
    EXPECT_THROW(c.Begin(), Error);
    EXPECT_THROW(c.Exec("INSERT INTO t VALUES (5)"), Error);  // would commit on its own
    EXPECT_THROW(c.CommitWhole(), Error);
    EXPECT_FALSE(c.HoldsWhole());
    EXPECT_EQ(all(), "0,1,2");
    // Once HoldsWhole is false, Exec autocommits again.
    c.Exec("INSERT INTO t VALUES (6)");  // after the hold, as ever
    EXPECT_EQ(all(), "0,1,2,6");
}

// Names that hold quotes, blanks, keywords or SQL reach the database as one
// identifier each, and nothing else runs.
TEST(Db, QuotedIdentifiersCarryAnyName) {
    Connection c;
    c.OpenReadWrite(":memory:");
    for (std::string name : {"plain", "with blank", "a\"b", "\"\"", "order", "x\"); DROP TABLE keep; --",
                             "\xC3\x9C" "bersicht", "3col"}) {
        SCOPED_TRACE(name);
        c.Exec("CREATE TABLE IF NOT EXISTS keep(k)");
        // The same quoted form serves as both the table name and its column name.
        c.Exec("CREATE TABLE " + vt::db::QuoteIdent(name) + " (" + vt::db::QuoteIdent(name) + " INT)");
        EXPECT_TRUE(c.TableExists(name));
        // "keep" still exists, so the DROP inside the name never ran.
        EXPECT_TRUE(c.TableExists("keep"));
        {
            // The raw name is bound as a parameter, and the column name must come back byte for
            // byte.
            auto s = c.Prepare("SELECT name FROM pragma_table_info(?1)");
            s.Bind(1, name);
            ASSERT_TRUE(s.Step());
            EXPECT_EQ(s.Text(0), name);
        }
        c.Exec("DROP TABLE " + vt::db::QuoteIdent(name));
    }
    // A quoted name that names nothing is an error, not a string.
    c.Exec("CREATE TABLE q(a)");
    EXPECT_THROW(c.Prepare("SELECT " + vt::db::QuoteIdent("nope") + " FROM q"), Error);
    // Single quotes are doubled and the text is wrapped in quotes.
    EXPECT_EQ(vt::db::QuoteLiteral("it's"), "'it''s'");
}

}  // namespace
