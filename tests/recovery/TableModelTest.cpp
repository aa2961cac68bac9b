#include <gtest/gtest.h>

#include "platform/Log.h"
#include "platform/db.h"
#include "recovery/Mytables.h"

namespace {

using vt::TsqlTable;
using Strings = std::vector<std::string>;

// Parse-only construction: no working database.
std::unique_ptr<TsqlTable> Parsed(const std::string& sql) {
    return std::make_unique<TsqlTable>(sql, nullptr, false, 0, nullptr, nullptr);
}

TEST(TableModel, ParsesNamesColumnsAndTypeCodes) {
    struct Case {
        const char* sql;
        const char* name;
        Strings columns;
        Strings codes;
    };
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
    const Case cases[] = {
        {"CREATE TABLE sqlite_sequence(name,seq)", "InitialiseTable Reserved Table name,seq)"},
        {"CREATE TABLE sqlite_stat1(tbl,idx,stat)", "InitialiseTable Reserved Table tbl,idx,stat)"},
        {"CREATE VIRTUAL TABLE t USING fts4(x)", "InitialiseTable Virtual Table x)"},
        {"create virtual table t using rtree(id, a, b)", "InitialiseTable Virtual Table id, a, b)"},
        {"CREATE TABLE t(a INT", "TsqlTable::InitialiseTable invalid SQL CREATE TABLE t(a INT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        vt::Log::Capture cap;
        auto t = Parsed(c.sql);
        EXPECT_FALSE(t->Valid);
        auto e = cap.Entries();
        bool found = false;
        for (const auto& x : e) found |= x.Kind == vt::LogKind::Warning && x.Text == c.warning;
        EXPECT_TRUE(found);
    }
}

TEST(TableModel, ConstructionLogLines) {
    vt::Log::Capture cap;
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
    TsqlTable t("CREATE TABLE m(id INT, body_xml TEXT, Mixed TEXT)", &work, true, 0, &work, nullptr);
    ASSERT_TRUE(t.Valid);
    ASSERT_NE(t.FindColumn("BODY_XML"), nullptr);
    EXPECT_EQ(t.FindColumn("body_xml"), t.FindColumn("Body_Xml"));
    EXPECT_EQ(t.FindColumn("nope"), nullptr);
    EXPECT_TRUE(t.ColumnAccepts("nope", ""));
    t.AddColumnRule("mixed", "NOTNULL", "", "");
    EXPECT_FALSE(t.ColumnAccepts("MIXED", ""));
    EXPECT_TRUE(t.ColumnAccepts("MIXED", "x"));
}

}  // namespace
