/*
 * Tests TsqlTable's parsing of CREATE TABLE text and the column model it builds. Tables
 * constructed without connections are only parsed; the tests check name, column names, type codes,
 * affinity list, refusal warnings, log lines, and that malformed text still finishes with Valid
 * false. Tables built on a working database, through an in-memory connection or SchemaFixture,
 * check case-insensitive column lookup and column rules. They also compare rowid-alias detection
 * and added-column defaults with what SQLite itself reports for the same statement.
 */
#include <gtest/gtest.h>

#include "platform/Log.h"
#include "platform/db.h"
#include "recovery/Mytables.h"
#include "SchemaFixture.h"

namespace {

using vt::TsqlTable;
using Strings = std::vector<std::string>;

// Parse-only construction: no working database.
std::unique_ptr<TsqlTable> Parsed(const std::string& sql) {
    // With no connections passed, the constructor only parses, and Valid stays false.
    return std::make_unique<TsqlTable>(sql, nullptr, false, 0, nullptr, nullptr);
}

TEST(TableModel, ParsesNamesColumnsAndTypeCodes) {
    struct Case {
        const char* sql;
        const char* name;
        Strings columns;
        Strings codes;
    };
    // Name is the upper-cased text between TABLE and the column list. Words such as IF NOT EXISTS,
    // or TABLE after TEMP, stay in it. Entries beginning with unique, primary, foreign or
    // constraint are dropped even as name prefixes, so unique_id and the others vanish and only ok
    // remains. A CHECK clause is kept as a column coded NON. An untyped column is coded NON, but
    // becomes NUM when marked PRIMARY KEY.
    const Case cases[] = {
        {"CREATE TABLE Messages (id INTEGER NOT NULL PRIMARY KEY, author TEXT, body_xml TEXT)", "MESSAGES",
         {"id", "author", "body_xml"}, {"INT", "TXT", "TXT"}},
        {"CREATE TABLE `t` (`a` INT, `b c` TEXT)", "T", {"a", "b c"}, {"INT", "TXT"}},
        {"CREATE  TABLE\tt(a\tINT)", "T", {"a"}, {"INT"}},  // blanks and tabs collapse first
        {"CREATE TABLE IF NOT EXISTS t(a INT)", "IF NOT EXISTS T", {"a"}, {"INT"}},
        {"CREATE TEMP TABLE t(a INT)", "TABLE T", {"a"}, {"INT"}},
        {"CREATE TABLE t(unique_id INT, primary_contact TEXT, foreign_key INT, constraint_x INT, ok INT)", "T",
         {"ok"}, {"INT"}},
        {"CREATE TABLE t(d DECIMAL(10,5), v VARCHAR(20), a, x PRIMARY KEY, r DOUBLE, b BLOB)", "T",
         {"d", "v", "a", "x", "r", "b"}, {"NUM", "TXT", "NON", "NUM", "REA", "BLB"}},
        {"CREATE TABLE t(a INT,,b INT)", "T", {"a"}, {"INT"}},
        {"CREATE TABLE t(a INT, PRIMARY KEY (a), UNIQUE(a), CHECK(a>0))", "T", {"a", "CHECK(a>0)"}, {"INT", "NON"}},
        // Comments are gone before parsing, so a comma inside one splits nothing.
        {"CREATE TABLE t(a INT /* x, y */, b TEXT -- c, d\n)", "T", {"a", "b"}, {"INT", "TXT"}},
        {"CREATE TABLE t", "", {}, {}},
        {"CREATE TABLE \"sqlite_stat1\"(tbl,idx,stat)", "", {}, {}},
        {"CREATE TABLE \"sqlite_sequence\"(name,seq)", "SQLITE_SEQUENCE", {"name", "seq"}, {"NON", "NON"}},
        {"CREATE TABLE \"my table\" (\"my col\" TEXT, [x y] INT, 'q''s' BLOB)", "MY TABLE", {"my col", "x y", "q's"},
         {"TXT", "INT", "BLB"}},
        {"CREATE TABLE \"a(b\" (c INT)", "A(B", {"c"}, {"INT"}},
        {"CREATE TABLE 'Anrufe_\xC3\xBC'(a INT)", "ANRUFE_\xC3\xBC", {"a"}, {"INT"}},
        {"CREATE TABLE t(a INT, b TEXT) WITHOUT ROWID", "T", {"a", "b"}, {"INT", "TXT"}},
        // Commas and brackets inside literals and names split nothing.
        {"CREATE TABLE t(a TEXT DEFAULT 'x,y)', b INT)", "T", {"a", "b"}, {"TXT", "INT"}},
        {"CREATE TABLE t(\"a,b\" INT, \"c)\" TEXT)", "T", {"a,b", "c)"}, {"INT", "TXT"}},
        {"CREATE TABLE t(\"name\"TEXT,surname'TEXT')", "T", {"name", "surname"}, {"TXT", "TXT"}},
    };
    // AffinityList must be the type codes joined with ", ", e.g. INT, TXT for two columns.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto t = Parsed(c.sql);
        EXPECT_FALSE(t->Valid);  // parsed only
        EXPECT_EQ(t->Name, c.name);
        EXPECT_EQ(t->ColumnNames, c.columns);
        EXPECT_EQ(t->TypeCodes, c.codes);
        std::string joined;
        for (const auto& k : c.codes) joined += (joined.empty() ? "" : ", ") + k;
        EXPECT_EQ(t->AffinityList, joined);
    }
}

TEST(TableModel, RefusedStatementsAreLogged) {
    struct Case {
        const char* sql;
        const char* warning;
    };
    // Reserved names and virtual tables are reported with the text after the first "(". For
    // example, fts4(x) is logged as "x)". An unclosed list is reported with the whole statement.
    const Case cases[] = {
        {"CREATE TABLE sqlite_sequence(name,seq)", "InitialiseTable Reserved Table name,seq)"},
        {"CREATE TABLE sqlite_stat1(tbl,idx,stat)", "InitialiseTable Reserved Table tbl,idx,stat)"},
        {"CREATE VIRTUAL TABLE t USING fts4(x)", "InitialiseTable Virtual Table x)"},
        {"create virtual table t using rtree(id, a, b)", "InitialiseTable Virtual Table id, a, b)"},
        {"CREATE TABLE t(a INT", "A table's CREATE statement cannot be read and the table is passed over: CREATE TABLE t(a INT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        vt::Log::Capture cap;
        auto t = Parsed(c.sql);
        EXPECT_FALSE(t->Valid);
        auto e = cap.Entries();
        bool found = false;
        // The case passes if any captured warning matches the expected text exactly.
        for (const auto& x : e) found |= x.Kind == vt::LogKind::Warning && x.Text == c.warning;
        EXPECT_TRUE(found);
    }
}

TEST(TableModel, ConstructionLogLines) {
    vt::Log::Capture cap;
    // The double blanks collapse before logging, and the 3 passed in appears after "***".
    // StripComments logs the text before and after removing the comment, leaving "a INT )".
    // Preamble is the text before "(". CleanSql keeps the comment and only has its blanks
    // collapsed.
    auto t = std::make_unique<TsqlTable>("CREATE  TABLE Messages (a  INT /* c */)", nullptr, false, 3, nullptr,
                                         nullptr);
    EXPECT_TRUE(cap.Contains("*** 3  CREATE TABLE Messages (a INT /* c */)"));
    EXPECT_TRUE(cap.Contains("TsqlTable::StripComments CREATE TABLE Messages (a INT /* c */)"));
    EXPECT_TRUE(cap.Contains("TsqlTable::StripComments CREATE TABLE Messages (a INT )"));
    EXPECT_TRUE(cap.Contains("Preamble CREATE TABLE Messages "));
    EXPECT_EQ(t->CleanSql, "CREATE TABLE Messages (a INT /* c */)");
}

// Text that never closes a comment, quote or bracket still ends.
TEST(TableModel, UnterminatedTextEnds) {
    // Each text leaves a comment, quote or bracket open, or is empty. Construction must still
    // return, and Valid must be false.
    const char* cases[] = {
        "CREATE TABLE t(a INT /* never closed",
        "CREATE TABLE t(a INT) */ x /*",
        "*/ CREATE TABLE t(a INT) /*",
        "CREATE TABLE t(a 'open, b INT)",
        "CREATE TABLE \"t(a INT, b INT)",
        "CREATE TABLE [t(a INT)",
        "CREATE TABLE t(a INT, b DECIMAL(10,)",
        "CREATE TABLE t((((((",
        "CREATE TABLE t(a INT)))((",
        "CREATE TABLE t(a INT -- no line end",
        "'", "(", ")", "", "CREATE TABLE ",
    };
    for (const char* sql : cases) {
        SCOPED_TRACE(sql);
        auto t = Parsed(sql);
        EXPECT_FALSE(t->Valid);
    }
}

TEST(TableModel, ColumnLookup) {
    // Column objects come with initialisation; build them on an in-memory
    // working database.
    vt::db::Connection work;
    work.OpenReadWrite(":memory:");
    // Passing a working connection and true builds the column objects, so Valid is true.
    TsqlTable t("CREATE TABLE m(id INT, body_xml TEXT, Mixed TEXT)", &work, true, 0, &work, nullptr);
    ASSERT_TRUE(t.Valid);
    ASSERT_NE(t.FindColumn("BODY_XML"), nullptr);
    // Differently cased names must return the same column object.
    EXPECT_EQ(t.FindColumn("body_xml"), t.FindColumn("Body_Xml"));
    EXPECT_EQ(t.FindColumn("nope"), nullptr);
    // A name with no column has no rules, so any value is accepted.
    EXPECT_TRUE(t.ColumnAccepts("nope", ""));
    // The NOTNULL rule is attached through "mixed" and checked through "MIXED". Once added, it
    // rejects the empty value and accepts "x".
    t.AddColumnRule("mixed", "NOTNULL", "", "");
    EXPECT_FALSE(t.ColumnAccepts("MIXED", ""));
    EXPECT_TRUE(t.ColumnAccepts("MIXED", "x"));
}

}  // namespace

// The rowid alias as SQLite rules it, each form checked against SQLite: a
// NULL inserted into the key reads back as the rowid only in an alias.
TEST(TableModel, RowidAliasAsSqliteRulesIt) {
    using vt::test::SchemaFixture;
    namespace db = vt::db;
    // The expected answer comes from SQLite itself, not a fixed table. A NULL is inserted into k,
    // and k counts as an alias only if it reads back as an integer equal to rowid.
    const char* const forms[] = {
        "k INTEGER PRIMARY KEY, v",          "k integer primary key asc, v",     "k INTEGER PRIMARY KEY DESC, v",
        "k INT PRIMARY KEY, v",              "k INTEGER, v, PRIMARY KEY(k)",     "k INTEGER, v, PRIMARY KEY(k DESC)",
        "k INTEGER, v, PRIMARY KEY (k ASC)", "k INTEGER NOT NULL PRIMARY KEY, v", "k INTEGER CONSTRAINT c PRIMARY KEY, v",
        "k INTEGER, v, CONSTRAINT c PRIMARY KEY(k)", "k INTEGER(8) PRIMARY KEY, v", "k UNSIGNED INTEGER PRIMARY KEY, v",
        "k BIGINT PRIMARY KEY, v",           "\"k\" INTEGER PRIMARY KEY, v",     "k INTEGER, v, PRIMARY KEY(k, v)",
        "k INTEGER, v, PRIMARY KEY(\"k\")",  "k INTEGER PRIMARY KEY AUTOINCREMENT, v",
        "k INTEGER, v, PRIMARY KEY(k COLLATE nocase)", "k INTEGER UNIQUE PRIMARY KEY, v",
        "k INTEGER PRIMARY KEY, v) WITHOUT ROWID, (x",
    };
    for (const char* form : forms) {
        std::string create = std::string("CREATE TABLE t (") + form + ")";
        // The last form closes the list early to sneak in WITHOUT ROWID. It is replaced by a fixed
        // WITHOUT ROWID statement, where a NULL key cannot be stored, so 5 is inserted and the
        // alias expectation stays false.
        const bool withoutRowid = create.find("WITHOUT") != std::string::npos;
        if (withoutRowid) create = "CREATE TABLE t (k INTEGER PRIMARY KEY, v) WITHOUT ROWID";
        SchemaFixture f;
        f.MakeSource(create + "; INSERT INTO t (k, v) VALUES (" + (withoutRowid ? "5" : "NULL") + ", 'a');");
        bool alias = false;
        if (!withoutRowid) {
            auto s = f.Source.Prepare("SELECT typeof(k) = 'integer' AND k = rowid FROM t");
            ASSERT_TRUE(s.Step());
            alias = s.Int64(0) == 1;
        }
        TsqlTable* t = f.Add(create);
        ASSERT_NE(t, nullptr) << create;
        ASSERT_TRUE(t->Valid) << create;
        // Column 0 is k and column 1 is v. v must never be taken for an alias.
        EXPECT_EQ(t->Columns[0]->IsRowidAlias(), alias) << create;
        EXPECT_FALSE(t->Columns[1]->IsRowidAlias()) << create;
    }
}

// A column added later gives the rows written before it the default as
// SQLite reads it: the literal with the column's affinity applied, the
// text's case kept.
TEST(TableModel, AddedColumnDefaultsAsSqliteReadsThem) {
    using vt::test::SchemaFixture;
    using vt::TsqlColumn;
    namespace db = vt::db;
    // Each column is added by ALTER TABLE after row 'r' already exists. That row therefore reads
    // the column's default as SQLite stores it.
    const char* const columns[] = {
        "a INTEGER DEFAULT 7",        "a TEXT DEFAULT 'Hello, World'", "a TEXT DEFAULT 5",
        "a INTEGER DEFAULT '12'",     "a REAL DEFAULT 2",              "a INTEGER DEFAULT 1.0",
        "a DEFAULT 'x''y'",           "a NUMERIC DEFAULT '3.5'",       "a TEXT NOT NULL DEFAULT 'Mixed Case'",
        "a BLOB DEFAULT x'00FF'",     "a INTEGER DEFAULT -5",          "a INTEGER DEFAULT (-5)",
        "a TEXT DEFAULT NULL",        "a INTEGER",                     "a VARCHAR(20) DEFAULT 'q'",
        "a DATETIME DEFAULT 0",       "a INTEGER DEFAULT TRUE",
    };
    for (const char* column : columns) {
        SchemaFixture f;
        f.MakeSource(std::string("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t (v) VALUES ('r');") +
                     "ALTER TABLE t ADD COLUMN " + column + ";");
        // Joining with sqlite_master on name 't' yields one row. It gives the type and quoted
        // value of a in the existing row, plus the stored CREATE text, which now includes the
        // added column.
        auto s = f.Source.Prepare("SELECT typeof(a), quote(a), sql FROM t, sqlite_master WHERE name = 't'");
        ASSERT_TRUE(s.Step());
        const std::string type = s.Text(0), quoted = s.Text(1), sql = s.Text(2);
        TsqlTable* t = f.Add(sql);
        ASSERT_NE(t, nullptr);
        // Expects three columns: id, v, and the added column a.
        ASSERT_EQ(t->Columns.size(), 3u);
        const TsqlColumn& c = *t->Columns[2];
        // The model's value, quoted by SQLite as it would store it.
        db::Connection m;
        m.OpenReadWrite(":memory:");
        auto q = m.Prepare("SELECT typeof(?1), quote(?1)");
        // Each handled DefaultKind binds its own default field, and any other kind binds NULL. The
        // model's default must then get the same typeof and quote from SQLite as the stored row
        // does.
        switch (c.DefaultKind) {
            case 1: q.Bind(1, c.DefaultInteger); break;
            case 7: q.Bind(1, c.DefaultReal); break;
            case 12: q.BindBlob(1, c.DefaultBytes.data(), c.DefaultBytes.size()); break;
            case 13: q.Bind(1, c.DefaultBytes); break;
            default: q.BindNull(1); break;
        }
        ASSERT_TRUE(q.Step());
        EXPECT_EQ(q.Text(0), type) << column;
        EXPECT_EQ(q.Text(1), quoted) << column;
    }
}
