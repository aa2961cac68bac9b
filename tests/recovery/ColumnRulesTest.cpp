#include <gtest/gtest.h>

#include "SchemaFixture.h"
#include "platform/Log.h"
#include "platform/UiHost.h"

namespace {

using vt::test::SchemaFixture;

struct Added {
    int32_t kind;
    int64_t v1, v2;
    std::string text;
};

TEST(ColumnRules, KeywordsBecomeConstraints) {
    struct Case {
        const char* column;
        const char* keyword;
        const char* v1;
        const char* v2;
        std::vector<Added> want;  // what the column "MixedCase" holds afterwards
    };
    const Case cases[] = {
        {"MIXEDCASE", "CONTAINS", "abc", "", {{1, 0, 0, "ABC"}}},
        {"mixedcase", "startswith", "ab", "", {{0, 0, 0, "AB"}}},
        {"MixedCase", "NotNull", "", "", {{2, 0, 0, ""}}},
        {"mixedCASE", "GREATERTHAN", "abc", "", {{4, -2147483647, 0, ""}}},
        {"MIXEDCASE", "GREATERTHAN", "-5", "", {{4, -5, 0, ""}}},
        {"MIXEDCASE", "LESSTHAN", "", "", {{3, 2147483647, 0, ""}}},
        {"MIXEDCASE", "LESSTHAN", "2147483648", "", {{3, 2147483647, 0, ""}}},
        {"MIXEDCASE", "BETWEEN", "10", "5", {{7, 5, 10, ""}}},
        {"MIXEDCASE", "BETWEEN", "x", "7", {{7, 0, 7, ""}}},
        {"MIXEDCASE", "1OR0", "", "", {{9, 0, 0, ""}}},
        {"MIXEDCASE", "1ORNULL", "", "", {{10, 0, 0, ""}}},
        {"MIXEDCASE", "ALLOWNULL", "", "", {{11, 0, 0, ""}}},
        {"MIXEDCASE", "allowtext", "", "", {{13, 0, 0, ""}}},
        {"MIXEDCASE", "ALLOWREAL", "", "", {{12, 0, 0, ""}}},
        {"MIXEDCASE", "ALLOWBLOB", "", "", {{15, 0, 0, ""}}},
        {"MIXEDCASE", "ALLOWINTEGER", "", "", {{14, 0, 0, ""}}},
        {"MIXEDCASE", "EQUALS", "5", "", {}},   // no keyword makes kind 5
        {"MIXEDCASE", "DEFAULT", "", "", {}},   // nor kind 17
        {"NoSuchColumn", "NOTNULL", "", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + c.keyword);
        vt::db::Connection work;
        work.OpenReadWrite(":memory:");
        vt::TsqlTable t("CREATE TABLE r(MixedCase INT)", &work, true, 0, &work, nullptr);
        ASSERT_TRUE(t.Valid);
        vt::Log::Capture cap;
        t.AddColumnRule(c.column, c.keyword, c.v1, c.v2);
        EXPECT_TRUE(cap.Entries().empty());
        const auto& got = t.Columns[0]->Constraints;
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].Kind, c.want[i].kind);
            EXPECT_EQ(got[i].Value1, c.want[i].v1);
            EXPECT_EQ(got[i].Value2, c.want[i].v2);
            EXPECT_EQ(got[i].Text, c.want[i].text);
        }
    }
}

TEST(ColumnRules, RulesAppendAfterTheDefinitionsOwn) {
    vt::db::Connection work;
    work.OpenReadWrite(":memory:");
    vt::TsqlTable t("CREATE TABLE r(p REAL NOT NULL)", &work, true, 0, &work, nullptr);
    t.AddColumnRule("p", "ALLOWTEXT", "", "");
    t.AddColumnRule("p", "ALLOWTEXT", "", "");
    std::vector<int32_t> kinds;
    for (const auto& k : t.Columns[0]->Constraints) kinds.push_back(k.Kind);
    EXPECT_EQ(kinds, (std::vector<int32_t>{14, 2, 13, 13}));
}

// The storage classes each column's live rows hold become allow rules, in
// the order integer, blob, real, text, from the one pass over the table.
TEST(ColumnRules, StorageClassRulesFromTheLiveRows) {
    SchemaFixture f;
    f.MakeSource(
        "CREATE TABLE s(i INTEGER, n NUMERIC, nulls TEXT, none, t TEXT, \"order\" BLOB);"
        "INSERT INTO s VALUES (1, 1, NULL, 1, 'a', x'00');"
        "INSERT INTO s VALUES ('x', 'y', NULL, x'01', 2, 'b');"
        "INSERT INTO s VALUES (2.5, 2.5, NULL, 'z', 3.5, 4);");
    auto* t = f.Add("CREATE TABLE s(i INTEGER, n NUMERIC, nulls TEXT, none, t TEXT, \"order\" BLOB)");
    ASSERT_NE(t, nullptr);
    vt::Log::Capture cap;
    std::vector<std::string> shown;
    t->AddStorageClassRules([&](const vt::TsqlColumn& c) { shown.push_back(c.Name); });
    EXPECT_EQ(shown, (std::vector<std::string>{"I", "N", "NULLS", "NONE", "T", "_ORDER"}));
    std::vector<std::string> got;
    for (const auto& e : cap.Entries()) got.push_back(e.Text);
    EXPECT_EQ(got, (std::vector<std::string>{
                       "DoColumnAffinities S",
                       "DoColumnAffinities ALLOWREAL I", "DoColumnAffinities ALLOWTEXT I",
                       "DoColumnAffinities ALLOWINTEGER NONE", "DoColumnAffinities ALLOWBLOB NONE",
                       "DoColumnAffinities ALLOWTEXT NONE",
                       "DoColumnAffinities ALLOWINTEGER _ORDER", "DoColumnAffinities ALLOWTEXT _ORDER",
                   }));
    EXPECT_TRUE(t->FindColumn("N")->Constraints.empty());
    EXPECT_TRUE(t->FindColumn("NULLS")->Constraints.empty());
    EXPECT_TRUE(t->FindColumn("T")->Constraints.empty());  // TEXT affinity stored 2 and 3.5 as text
    // The rules now let deleted records of those classes match the columns.
    EXPECT_TRUE(t->FindColumn("I")->FitsFieldType("TXT"));
    EXPECT_FALSE(t->FindColumn("I")->FitsFieldType("BLB"));
}

// A large table's storage classes are read in rowid ranges at once: every
// row is seen exactly once whatever the split, a class held by one row at
// either end or anywhere between is found, and a table whose rowid cannot
// be split (a column takes its name, rowids across the whole 64-bit range)
// gets the same answer.
TEST(ColumnRules, StorageClassesOfALargeTableSplitIntoRowidRanges) {
    struct Case {
        const char* name;
        const char* create;
        const char* fill;
        int64_t rows;
    };
    const Case cases[] = {
        {"dense", "CREATE TABLE s(a, b, c)",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250000) "
         "INSERT INTO s(rowid, a, b, c) SELECT i, i, NULL, NULL FROM n;"
         "UPDATE s SET b = 'first' WHERE rowid = 1; UPDATE s SET b = 2.5 WHERE rowid = 250000;"
         "UPDATE s SET c = x'01' WHERE rowid = 125001;",
         250000},
        {"rowid column", "CREATE TABLE s(a, b, c, rowid)",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250000) "
         "INSERT INTO s(a, b, c, rowid) SELECT i, NULL, NULL, 'x' FROM n;"
         "UPDATE s SET b = 'first' WHERE a = 1; UPDATE s SET b = 2.5 WHERE a = 250000;"
         "UPDATE s SET c = x'01' WHERE a = 125001;",
         250000},
        {"whole range", "CREATE TABLE s(a, b, c)",
         "INSERT INTO s(rowid, a, b, c) VALUES (-9223372036854775808, 1, 'first', NULL),"
         "(0, 2, NULL, x'01'), (9223372036854775807, 3, 2.5, NULL);",
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SchemaFixture f;
        f.MakeSource(std::string(c.create) + ";" + c.fill);
        auto* t = f.Add(c.create);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->SourceRows, c.rows);
        EXPECT_EQ(t->FindColumn("A")->SeenClasses, vt::scInteger);
        EXPECT_EQ(t->FindColumn("B")->SeenClasses, vt::scText | vt::scReal | vt::scNull);
        EXPECT_EQ(t->FindColumn("C")->SeenClasses, vt::scBlob | vt::scNull);
    }
}

// A display that fails while the ranges are read (its event pump throws)
// must leave the table's construction with the reading threads joined, not
// end the program.
TEST(ColumnRules, AFailingDisplayWhileRangesAreReadEndsOnlyThatProbe) {
    struct FailingPump : vt::ScriptedUiHost {
        int Calls = 0;
        void ProcessPendingEvents() override {
            ++Calls;
            throw std::runtime_error("display gone");
        }
    } host;
    vt::ScopedUiHost scope(host);
    SchemaFixture f;
    f.MakeSource("CREATE TABLE s(a, b);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400000) "
                 "INSERT INTO s(rowid, a, b) SELECT i, i, 'text' FROM n;");
    try {
        f.Add("CREATE TABLE s(a, b)");
    } catch (const std::runtime_error&) {
    }
    EXPECT_GT(host.Calls, 0);  // the failure did happen while the ranges were read
}

}  // namespace
