#include <gtest/gtest.h>

#include "SchemaFixture.h"
#include "platform/Log.h"

namespace {

using vt::test::SchemaFixture;

const std::string kSet = vt::RecoveryColumnSet;

TEST(WorkingTable, ProbesRetypeAndLearnNotNull) {
    SchemaFixture f;
    f.MakeSource(
        "CREATE TABLE Messages (id INTEGER PRIMARY KEY, convo_id INTEGER, author TEXT, body_xml TEXT, "
        "edited INTEGER, score INTEGER, mixed INTEGER, \"order\" INTEGER, `2nd` INT, empty_col TEXT);"
        "INSERT INTO Messages VALUES (1, 10, 'a', 'x', 5, 1, 1.5, 1, 2, NULL);"
        "INSERT INTO Messages VALUES (2, 11, 'b', NULL, 'late', 2.5, 'm', 2, 3, NULL);");
    vt::Log::Capture cap;
    vt::TsqlTable* t = f.Add(
        "CREATE TABLE Messages (id INTEGER PRIMARY KEY, convo_id INTEGER, author TEXT, body_xml TEXT, "
        "edited INTEGER, score INTEGER, mixed INTEGER, \"order\" INTEGER, `2nd` INT, empty_col TEXT)");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->Valid);
    // Working columns have no type: each value keeps the class it is bound
    // with. The NOT NULL learnt from the live rows is the row writer's rule,
    // not the table's: a NULL a record holds is a value.
    EXPECT_EQ(t->CreateSql,
              "CREATE TABLE \"MESSAGES\" (\"ID\", \"CONVO_ID\", \"AUTHOR\", \"BODY_XML\", \"EDITED\", "
              "\"SCORE\", \"MIXED\", \"_ORDER\", \"_2ND\", \"EMPTY_COL\"" +
                  kSet + ")");
    std::vector<bool> learnt;
    for (const auto& c : t->Columns) learnt.push_back(c->LearntNotNull);
    EXPECT_EQ(learnt, (std::vector<bool>{false, true, true, false, true, true, true, true, true, false}));
    EXPECT_EQ(t->ColumnCount, 10);
    EXPECT_EQ(t->AffinityList, "INT, INT, TEXT, TEXT, INT, INT, INT, INT, INT, TEXT");
    // Re-typing changes only the type shown (and logged), never a value.
    auto* edited = t->FindColumn("EDITED");
    EXPECT_EQ(edited->Affinity, vt::AffInt);
    EXPECT_EQ(edited->TypeCode, "INT");
    EXPECT_EQ(edited->AffinityName, "TEXT");
    EXPECT_TRUE(cap.Contains("InitialiseTable - changing column affinity from INT to TEXT EDITED"));
    EXPECT_TRUE(cap.Contains("InitialiseTable - changing column affinity from INT to REAL SCORE"));
    EXPECT_TRUE(cap.Contains("InitialiseTable - changing column affinity from INT to TEXT MIXED"));
    EXPECT_FALSE(cap.Contains("InitialiseTable - changing column affinity from INT to REAL MIXED"));
    // The rowid alias stays nullable: a partial record's rowid is unknown.
    EXPECT_FALSE(cap.Contains("NOT NULL = MESSAGES  ID"));
    EXPECT_TRUE(cap.Contains("NOT NULL = MESSAGES  _ORDER"));
    EXPECT_FALSE(cap.Contains("NOT NULL = MESSAGES  BODY_XML"));
    EXPECT_TRUE(cap.Contains("InitialiseTable CREATE TABLE Messages ("));
    EXPECT_TRUE(cap.Contains("sql2 \"ID\", \"CONVO_ID\", "));
    EXPECT_TRUE(cap.Contains("new = \"ID\", "));

    // The working table: the columns, the program-added ones, the index and
    // the unique constraint that drops a second copy of a record.
    auto cols = f.WorkColumns("MESSAGES");
    std::vector<std::string> want = {"ID",      "CONVO_ID", "AUTHOR",   "BODY_XML", "EDITED",  "SCORE",
                                     "MIXED",   "_ORDER",   "_2ND",     "EMPTY_COL", "oxcmd5", "oxrecno",
                                     "oxIsLive", "oxSource", "oxPage",  "oxSalt",   "oxCommit", "oxoffset",
                                     "oxlen",   "oxpk"};
    EXPECT_EQ(cols, want);
    EXPECT_TRUE(f.WorkObjects().count("index:oxrecno_index"));
    f.Work.Exec("INSERT OR IGNORE INTO MESSAGES (ID, CONVO_ID, AUTHOR, EDITED, SCORE, MIXED, _ORDER, _2ND, oxcmd5, "
                "oxoffset) VALUES (1, 1, 'a', 1, 1, 1, 1, 1, 'AB', 100)");
    f.Work.Exec("INSERT INTO MESSAGES (ID, CONVO_ID, AUTHOR, EDITED, SCORE, MIXED, _ORDER, _2ND, oxcmd5, "
                "oxoffset) VALUES (2, 2, 'b', 2, 2, 2, 2, 2, 'AB', 100)");
    EXPECT_EQ(std::get<int64_t>(f.Work.Scalar("SELECT count(*) FROM MESSAGES")), 1);
    auto s = f.Work.Prepare("SELECT oxIsLive, oxSource FROM MESSAGES");
    ASSERT_TRUE(s.Step());
    EXPECT_EQ(s.Text(0), "True");
    EXPECT_EQ(s.Text(1), "db");
    // The working table takes a NULL the record holds there.
    f.Work.Exec("INSERT INTO MESSAGES (ID, oxoffset) VALUES (3, 7)");
    EXPECT_EQ(std::get<int64_t>(f.Work.Scalar("SELECT count(*) FROM MESSAGES WHERE CONVO_ID IS NULL")), 1);
}

TEST(WorkingTable, EmptySourceTableGetsNoNotNull) {
    SchemaFixture f;
    f.MakeSource("CREATE TABLE e(a INTEGER NOT NULL, b TEXT)");
    auto* t = f.Add("CREATE TABLE e(a INTEGER NOT NULL, b TEXT)");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->CreateSql, "CREATE TABLE \"E\" (\"A\", \"B\"" + kSet + ")");
    // The declared NOT NULL still becomes a value rule of the column.
    ASSERT_EQ(t->Columns[0]->Constraints.size(), 1u);
    EXPECT_EQ(t->Columns[0]->Constraints[0].Kind, vt::ckNotNull);
}

TEST(WorkingTable, TableConstraintsCarryKeysAndDropOut) {
    struct Case {
        const char* sql;
        std::vector<bool> keys;
        const char* affinityList;
    };
    const Case cases[] = {
        {"CREATE TABLE k(a INT, b TEXT, PRIMARY KEY (a))", {true, false}, "INT, TEXT, "},
        {"CREATE TABLE k(a INT, b TEXT, PRIMARY KEY (a, b))", {false, false}, "INT, TEXT, "},
        {"CREATE TABLE k(a INT, b TEXT, PRIMARY KEY(a))", {true, false}, "INT, TEXT, "},
        {"CREATE TABLE k(a INT, b TEXT, CONSTRAINT pk PRIMARY KEY (a), UNIQUE (b))", {true, false}, "INT, TEXT, , "},
        {"CREATE TABLE k(a INT PRIMARY KEY, b TEXT, FOREIGN KEY (b) REFERENCES x(y), CHECK (a > 0))",
         {true, false}, "INT, TEXT, , "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        SchemaFixture f;
        f.MakeSource(std::string(c.sql) + "; CREATE TABLE x(y TEXT UNIQUE)");
        auto* t = f.Add(c.sql);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->Columns.size(), c.keys.size());
        for (std::size_t i = 0; i < c.keys.size(); ++i) EXPECT_EQ(t->Columns[i]->PrimaryKey, c.keys[i]) << i;
        EXPECT_EQ(t->AffinityList, c.affinityList);
        EXPECT_EQ(f.WorkColumns("K").size(), c.keys.size() + 10);
    }
}

TEST(WorkingTable, SourceWithProgramColumnsGetsNoSecondSet) {
    SchemaFixture f;
    f.MakeSource("CREATE TABLE done(a TEXT, oxcmd5 TEXT, oxrecno INTEGER)");
    auto* t = f.Add("CREATE TABLE done(a TEXT, oxcmd5 TEXT, oxrecno INTEGER)");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->CreateSql, "CREATE TABLE \"DONE\" (\"A\", \"OXCMD5\", \"OXRECNO\")");
}

TEST(WorkingTable, WithoutCreateOnlyTheColumnPartIsBuilt) {
    SchemaFixture f;
    f.MakeSource("CREATE TABLE n(a INT)");
    f.MakeModel();
    vt::TsqlTable t("CREATE TABLE n(a INT)", &f.Work, false, 0, &f.Work, &f.Source, true, 0, true);
    EXPECT_EQ(t.CreateSql, "\"A\"" + kSet);
    EXPECT_FALSE(f.WorkObjects().count("table:N"));
    EXPECT_FALSE(t.Valid);  // the index has no table to go on
}

TEST(WorkingTable, OnlyTheFirstTableGetsTheRecordNumberIndex) {
    SchemaFixture f;
    f.MakeSource("CREATE TABLE a(x INT); CREATE TABLE b(y INT)");
    f.AddAllSourceTables();
    ASSERT_EQ(f.Model->Tables.size(), 2u);
    auto tbl = f.Work.Scalar("SELECT tbl_name FROM sqlite_master WHERE name = 'oxrecno_index'");
    EXPECT_EQ(std::get<std::string>(tbl), "A");
}

// Names from the source reach the working database as single identifiers:
// quotes, blanks, keywords and non-ASCII letters intact, and nothing a name
// or a default holds ever runs.
TEST(WorkingTable, NamesAndDefaultsCannotSmuggleSql) {
    SchemaFixture f;
    f.MakeSource(
        "CREATE TABLE \"x\"\"); DROP TABLE keep; --\" (a INT DEFAULT '1); DROP TABLE keep; --', \"b\"\"c\" TEXT, "
        "\"my col\" TEXT, [select] INT, \"\xC3\xBC" "ber\" TEXT);"
        "CREATE TABLE \"Nachrichten \xC3\xBC\"(\"Zeit\" INTEGER)");
    f.MakeModel();
    f.Work.Exec("CREATE TABLE keep(k)");
    f.AddAllSourceTables();
    ASSERT_EQ(f.Model->Tables.size(), 2u);
    auto objects = f.WorkObjects();
    EXPECT_EQ(objects, (std::set<std::string>{"table:keep", "table:X\"); DROP TABLE KEEP; --",
                                              "table:NACHRICHTEN \xC3\xBC", "index:oxrecno_index",
                                              "index:sqlite_autoindex_X\"); DROP TABLE KEEP; --_1",
                                              "index:sqlite_autoindex_NACHRICHTEN \xC3\xBC_1"}));
    auto cols = f.WorkColumns("X\"); DROP TABLE KEEP; --");
    ASSERT_GE(cols.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(cols.begin(), cols.begin() + 5),
              (std::vector<std::string>{"A", "B\"C", "MY COL", "_SELECT", "\xC3\xBC" "BER"}));
    auto* t = f.Model->Tables[0];
    EXPECT_TRUE(t->Columns[0]->HasDefault);
    EXPECT_EQ(t->Columns[0]->Default, "1); DROP TABLE keep; --");

    // Crafted schema texts that no SQLite wrote: whatever follows the column
    // list is never run.
    const char* crafted[] = {
        "CREATE TABLE t1(a INT); DROP TABLE keep; --",
        "CREATE TABLE t2(a INT) ; CREATE TABLE evil(x)",
        "CREATE TABLE t3(a INT, b TEXT DEFAULT (');DROP TABLE keep;'))",
        "CREATE TABLE \"t4\"\"; DROP TABLE keep; --\"(a)",
    };
    for (const char* sql : crafted) {
        SCOPED_TRACE(sql);
        f.Add(sql);
        auto o = f.WorkObjects();
        EXPECT_TRUE(o.count("table:keep"));
        EXPECT_FALSE(o.count("table:evil"));
    }
}

TEST(WorkingTable, RefusedCreateLeavesTheTableInvalid) {
    SchemaFixture f;
    f.MakeSource("CREATE TABLE d(a INT)");
    f.MakeModel();
    f.Work.Exec("CREATE TABLE D(other)");  // the working table's name is taken
    vt::Log::Capture cap;
    EXPECT_EQ(f.Add("CREATE TABLE d(a INT)"), nullptr);
    EXPECT_TRUE(cap.Contains("A table cannot be set up for the recovery"));
    EXPECT_TRUE(f.Model->Tables.empty());
    EXPECT_EQ(f.WorkColumns("D"), std::vector<std::string>{"other"});
}

// Every table SQLite accepts gets a working table that takes rows under the
// names the row writer uses (each column's Name, then the program-added
// columns), whatever its column names look like.
TEST(WorkingTable, EveryColumnNameTakesRows) {
    struct Case {
        const char* create;
        std::vector<std::string> names;  // the columns' Name, in order
    };
    const Case cases[] = {
        // Blanks and single quotes inside double-quoted names stay.
        {"CREATE TABLE w(\" a\" TEXT, \"'b'\" INT)", {" A", "'B'"}},
        // Names that collide once made safe, or with the program-added columns.
        {"CREATE TABLE w(\"order\" INT, _order INT, \"_ORDER_2\" TEXT)", {"_ORDER", "_ORDER_2", "_ORDER_2_3"}},
        {"CREATE TABLE w(oxoffset INT, oxPK TEXT, b INT)", {"OXOFFSET_1", "OXPK_2", "B"}},
        // A name that merely holds the text of a program-added column.
        {"CREATE TABLE w(note_oxcmd5 TEXT)", {"NOTE_OXCMD5"}},
        {"CREATE TABLE w(oxcmd5 TEXT, a INT)", {"OXCMD5_1", "A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.create);
        SchemaFixture f;
        f.MakeSource(c.create);
        vt::TsqlTable* t = f.Add(c.create);
        ASSERT_NE(t, nullptr);
        std::vector<std::string> names;
        std::string cols, marks;
        for (const auto& col : t->Columns) {
            names.push_back(col->Name);
            cols += vt::db::QuoteIdent(col->Name) + ", ";
            marks += "1, ";
        }
        EXPECT_EQ(names, c.names);
        f.Work.Exec("INSERT INTO " + t->QuotedName() + " (" + cols + "oxrecno, oxcmd5, oxIsLive, oxSource, oxPage, " +
                    "oxSalt, oxCommit, oxoffset, oxlen) VALUES (" + marks + "0, 'AB', 'False', 'DB', 2, 0, 0, 100, 9)");
        EXPECT_EQ(std::get<int64_t>(f.Work.Scalar("SELECT count(*) FROM " + t->QuotedName())), 1);
    }
}

// A table whose statement names a column the source table lacks: the single
// probe pass fails, each column is probed on its own, and the failing one is
// logged as such.
TEST(WorkingTable, ProbeFallsBackColumnByColumn) {
    SchemaFixture f;
    f.MakeSource("CREATE TABLE p(a INTEGER, b INTEGER); INSERT INTO p VALUES ('t', 1)");
    vt::Log::Capture cap;
    auto* t = f.Add("CREATE TABLE p(a INTEGER, ghost INTEGER, b INTEGER)");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(cap.Contains("CheckForAffinity SELECT typeof(\"GHOST\")"));
    EXPECT_TRUE(cap.Contains("Checking for NULLs"));
    EXPECT_EQ(t->CreateSql, "CREATE TABLE \"P\" (\"A\", \"GHOST\", \"B\"" + kSet + ")");
    EXPECT_TRUE(t->FindColumn("A")->LearntNotNull);
    EXPECT_FALSE(t->FindColumn("GHOST")->LearntNotNull);
    EXPECT_TRUE(t->FindColumn("B")->LearntNotNull);
    EXPECT_EQ(t->FindColumn("A")->AffinityName, "TEXT");
    EXPECT_EQ(t->FindColumn("B")->AffinityName, "INT");
    EXPECT_TRUE(t->CheckForAffinity("TEXT", "a"));
    EXPECT_FALSE(t->CheckForAffinity("real", "a"));
}

TEST(WorkingTable, ViewAndSummaryTables) {
    vt::db::Connection work;
    work.OpenReadWrite(":memory:");
    vt::TsqlTable plain("CREATE TABLE v(a INT)", &work, true, 0, &work, nullptr);
    ASSERT_TRUE(plain.Valid);
    EXPECT_EQ(plain.CreateSql, std::string("CREATE TABLE \"V\" (\"A\"") + vt::ViewColumnSet + ")");
    vt::TsqlTable summary("CREATE TABLE v(a INT)", &work, true, 0, &work, nullptr, true);
    EXPECT_TRUE(summary.Valid);
    EXPECT_EQ(summary.CreateSql, "CREATE TABLE \"V\" (\"A\")");  // nothing added, nothing created
    EXPECT_FALSE(summary.CheckForAffinity("text", "A"));
    EXPECT_NO_THROW(summary.SetUniDirectional(false));
}

}  // namespace
