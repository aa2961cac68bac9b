/*
 * Exercises the column model TsqlColumn. Parse turns one column or table-constraint definition
 * into a name, an affinity, a three-letter type code, a primary-key flag, a default and a first
 * list of constraints. The Add* methods append further constraints, which FitsFieldType,
 * AcceptsStorageClass and CheckValue then consult in list order. Col builds and parses a column in
 * one step, so each test starts from the parser's result before adding rules. The last cases cover
 * the log text of each constraint kind, DisplayText's date conversions through a DateMod, and the
 * 32- and 64-bit decimal readers.
 */
#include <gtest/gtest.h>

#include "platform/Log.h"
#include "recovery/Mycolumns.h"
#include "util/Datemod.h"

namespace {

using vt::TsqlColumn;

// Reduces a column's constraints to their kinds in list order, so a case can compare against plain
// numbers such as {14, 2}.
std::vector<int32_t> Kinds(const TsqlColumn& c) {
    std::vector<int32_t> k;
    for (const auto& x : c.Constraints) k.push_back(x.Kind);
    return k;
}

// One expected parse. In the cases below the affinity number pairs with the type code (0 INT, 1
// TXT, 2 BLB, 3 NUM, 4 REA, 5 NON), and kinds are the constraints Parse itself adds.
struct ParseCase {
    const char* def;
    bool isColumn;
    const char* name;
    int32_t affinity;
    const char* typeCode;
    bool pk;
    std::vector<int32_t> kinds;
};

TEST(ColumnModel, ParsesDefinitions) {
    // Names come back uppercased with brackets and quotes removed. select, Order, primary and a
    // name starting with a digit get a leading underscore, while key, checksum, unique_id and
    // constraint_name stay as written. REAL, DATETIME and TIMESTAMP add kind 14, the allow-integer
    // rule, ahead of NOT NULL's kind 2; DOUBLE and FLOAT add nothing.
    const ParseCase cases[] = {
        {"id INTEGER PRIMARY KEY", true, "ID", 0, "INT", true, {}},
        {"\"Order\" TEXT NOT NULL", true, "_ORDER", 1, "TXT", false, {2}},
        {"lonely", true, "LONELY", 5, "NON", false, {}},
        {"c COLLATE NOCASE", true, "C", 5, "NON", false, {}},
        {"u UNIQUE", true, "U", 5, "NON", false, {}},
        {"n NONE", true, "N", 5, "NON", false, {}},
        {"created DATETIME", true, "CREATED", 1, "TXT", false, {14}},
        {"ts TIMESTAMP NOT NULL", true, "TS", 1, "TXT", false, {14, 2}},
        {"price REAL", true, "PRICE", 4, "REA", false, {14}},
        {"ratio DOUBLE", true, "RATIO", 4, "REA", false, {}},
        {"f FLOAT", true, "F", 4, "REA", false, {}},
        {"size DECIMAL(10,2)", true, "SIZE", 3, "NUM", false, {}},
        {"x UNSIGNED BIG INT", true, "X", 3, "NUM", false, {}},
        {"b BLOB", true, "B", 2, "BLB", false, {}},
        {"v VARCHAR(20)", true, "V", 1, "TXT", false, {}},
        {"select INT", true, "_SELECT", 0, "INT", false, {}},
        {"2ndName TEXT", true, "_2NDNAME", 1, "TXT", false, {}},
        {"key INT", true, "KEY", 0, "INT", false, {}},
        {"[bracket] INT", true, "BRACKET", 0, "INT", false, {}},
        {"checksum INT", true, "CHECKSUM", 0, "INT", false, {}},
        {"unique_id INT", true, "UNIQUE_ID", 0, "INT", false, {}},
        {"constraint_name TEXT", true, "CONSTRAINT_NAME", 1, "TXT", false, {}},
        // Quoted names are read whole: blanks, quotes and keywords inside stay.
        {"\"my col\" TEXT", true, "MY COL", 1, "TXT", false, {}},
        {"\"a\"\"b\" INT", true, "A\"B", 0, "INT", false, {}},
        {"[two words] REAL", true, "TWO WORDS", 4, "REA", false, {14}},
        {"\"primary\" INT", true, "_PRIMARY", 0, "INT", false, {}},
        {"\"\xC3\xA4rger\" TEXT", true, "\xC3\xA4RGER", 1, "TXT", false, {}},
        // Keywords inside a quoted default are not seen.
        {"d TEXT DEFAULT ' NOT NULL PRIMARY KEY'", true, "D", 1, "TXT", false, {}},
        // Table constraints.
        {"PRIMARY KEY (a)", false, "", 5, "", false, {}},
        {"PRIMARY KEY(a)", false, "", 5, "", false, {}},
        {"FOREIGN KEY (a) REFERENCES t(b)", false, "", 5, "", false, {}},
        {"CONSTRAINT pk PRIMARY KEY (a)", false, "", 5, "", true, {}},  // discarded line; marks nothing
        {"UNIQUE (a, b)", false, "", 5, "", false, {}},
        {"UNIQUE(a)", false, "", 5, "", false, {}},
        {"CHECK(x>0)", false, "", 5, "", false, {}},
        {"CHECK (x>0)", false, "", 5, "", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.def);
        // The second argument is the DateMod that DisplayText uses; parsing needs none. Parse's
        // return value must agree with IsColumn, so both are checked.
        TsqlColumn col(c.def, nullptr);
        EXPECT_EQ(col.Parse(), c.isColumn);
        EXPECT_EQ(col.IsColumn, c.isColumn);
        EXPECT_EQ(col.Name, c.name);
        EXPECT_EQ(col.Affinity, c.affinity);
        EXPECT_EQ(col.TypeCode, c.typeCode);
        EXPECT_EQ(col.PrimaryKey, c.pk);
        EXPECT_EQ(Kinds(col), c.kinds);
    }
}

TEST(ColumnModel, DefaultsAndKeyColumns) {
    struct Case {
        const char* def;
        bool hasDefault;
        const char* value;
        const char* keyColumns;
    };
    // Beyond that rule: a bare DEFAULT sets no default, and a doubled quote inside the value reads
    // as one quote. A two-column key leaves PrimaryKeyColumns empty, and DESC and the quotes
    // around a key column are dropped.
    const Case cases[] = {
        // The default as written (its case kept), wherever DEFAULT stands;
        // a table's PRIMARY KEY names its column only when it lists one.
        {"status TEXT DEFAULT 'new'", true, "new", ""},
        {"status TEXT NOT NULL DEFAULT 'x'", true, "x", ""},
        {"n INT DEFAULT -1", true, "-1", ""},
        {"s TEXT DEFAULT 'two words'", true, "two words", ""},
        {"s TEXT DEFAULT 'it''s'", true, "it's", ""},
        {"s TEXT DEFAULT", false, "", ""},
        {"PRIMARY KEY (a)", false, "", "A"},
        {"PRIMARY KEY (a, b)", false, "", ""},
        {"PRIMARY KEY(a)", false, "", "A"},
        {"PRIMARY KEY(a DESC)", false, "", "A"},
        {"CONSTRAINT pk PRIMARY KEY (\"a\")", false, "", "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.def);
        TsqlColumn col(c.def, nullptr);
        col.Parse();
        EXPECT_EQ(col.HasDefault, c.hasDefault);
        EXPECT_EQ(col.Default, c.value);
        EXPECT_EQ(col.PrimaryKeyColumns, c.keyColumns);
    }
}

// Builds a column without a DateMod and parses it, so callers start from the constraints the
// definition itself produced.
TsqlColumn Col(const char* def) {
    TsqlColumn c(def, nullptr);
    c.Parse();
    return c;
}

// SQLite reads an integer stored in a column of REAL affinity as a real; the
// affinity comes from the whole type name, by SQLite's order of rules
// ("FLOATING POINT" holds INT: integer affinity, as sqlite3 shows).
TEST(ColumnModel, RealAffinityFromTheWholeTypeName) {
    // The type name stops at the first constraint word, so REAL NOT NULL and FLOAT DEFAULT 1 stay
    // real, while NOT NULL DEFAULT 1.5 has no type at all. INT, CHAR or BLOB in the name wins over
    // REAL, which is why REAL INT, REALCHAR and BLOB REAL are not real.
    const std::pair<const char*, bool> cases[] = {
        {"x REAL", true},          {"x DOUBLE PRECISION", true}, {"x FLOATING POINT", false},
        {"x LONG REAL", true},     {"x REAL NOT NULL", true},    {"x FLOAT DEFAULT 1", true},
        {"x INT", false},          {"x REAL INT", false},        {"x BLOB REAL", false},
        {"x REALCHAR", false},     {"x", false},                 {"x DATETIME", false},
        {"x NUMERIC", false},      {"x TEXT", false},            {"x NOT NULL DEFAULT 1.5", false},
    };
    for (const auto& [def, real] : cases) {
        SCOPED_TRACE(def);
        EXPECT_EQ(Col(def).ReadsAsReal, real);
    }
}

TEST(ColumnModel, FieldTypeFitting) {
    // An untyped column fits every class, and every typed column fits NUL. CON fits the INT,
    // NUMERIC and DOUBLE columns but not TEXT. REAL takes INT, NUMERIC takes INT and REA, and INT
    // takes neither REA nor TXT until a rule allows it.
    TsqlColumn i = Col("a INT"), t = Col("a TEXT"), n = Col("a NUMERIC"), r = Col("a DOUBLE"), none = Col("a");
    for (const char* cls : {"NUL", "INT", "TXT", "BLB", "REA", "CON"}) EXPECT_TRUE(none.FitsFieldType(cls)) << cls;
    for (TsqlColumn* c : {&i, &t, &n, &r}) EXPECT_TRUE(c->FitsFieldType("NUL"));
    EXPECT_TRUE(i.FitsFieldType("CON"));
    EXPECT_TRUE(n.FitsFieldType("CON"));
    EXPECT_TRUE(r.FitsFieldType("CON"));
    EXPECT_FALSE(t.FitsFieldType("CON"));
    EXPECT_TRUE(r.FitsFieldType("INT"));
    EXPECT_TRUE(n.FitsFieldType("INT"));
    EXPECT_TRUE(n.FitsFieldType("REA"));
    EXPECT_FALSE(i.FitsFieldType("REA"));
    EXPECT_FALSE(i.FitsFieldType("TXT"));
    // An allow rule opens only its own class: after AddAllowBlob, TEXT takes BLB but still not
    // INT.
    t.AddAllowBlob();
    EXPECT_TRUE(t.FitsFieldType("BLB"));
    EXPECT_FALSE(t.FitsFieldType("INT"));
    i.AddAllowText();
    EXPECT_TRUE(i.FitsFieldType("TXT"));
}

TEST(ColumnModel, StorageClassAcceptance) {
    // For NUL the constraint list decides, in order: with no rule the value is refused, and of an
    // allow-null and a not-null the earlier one wins.
    TsqlColumn a = Col("a TEXT");
    EXPECT_TRUE(a.AcceptsStorageClass("TXT"));
    EXPECT_FALSE(a.AcceptsStorageClass("NUL"));  // no constraints
    a.AddAllowNull();
    a.AddNotNull();
    EXPECT_TRUE(a.AcceptsStorageClass("NUL"));  // allow-null comes first
    TsqlColumn b = Col("b TEXT NOT NULL");
    b.AddAllowNull();
    EXPECT_FALSE(b.AcceptsStorageClass("NUL"));  // not-null comes first
    TsqlColumn none = Col("c");
    EXPECT_FALSE(none.AcceptsStorageClass("INT"));  // no special case for NON here
    TsqlColumn many = Col("d INT");
    for (int k = 0; k < 11; ++k) many.AddAllowText();
    EXPECT_FALSE(many.AcceptsStorageClass("TXT"));
    EXPECT_TRUE(many.AcceptsStorageClass("INT"));
}

TEST(ColumnModel, ValueChecks) {
    struct Case {
        std::function<void(TsqlColumn&)> add;
        std::vector<std::pair<const char*, bool>> values;
    };
    // Each case adds rules to a fresh TEXT column and checks whole values. StartsWith ignores
    // case, and an empty Contains matches nothing. In range tests non-numeric text reads as 0
    // ("abc" is below 100, "x" is not above 5). AddBetween takes the upper bound first, so
    // AddBetween(10, 1) accepts 1 through 10.
    const Case cases[] = {
        {[](TsqlColumn& c) { c.AddStartsWith("ab"); }, {{"abc", true}, {"ABx", true}, {"xab", false}}},
        {[](TsqlColumn& c) { c.AddContains(""); }, {{"abc", false}, {"", false}}},
        {[](TsqlColumn& c) { c.AddContains("b"); }, {{"abc", true}, {"xyz", false}}},
        {[](TsqlColumn& c) { c.AddNotNull(); }, {{"", false}, {"x", true}}},
        {[](TsqlColumn& c) { c.AddOneOrZero(); }, {{"1", true}, {"0", true}, {"10", false}, {"", false}}},
        {[](TsqlColumn& c) { c.AddOneOrNull(); }, {{"", true}, {"12", true}, {"2", false}}},
        {[](TsqlColumn& c) { c.AddLessThan(100); }, {{"99", true}, {"100", false}, {"abc", true}}},
        {[](TsqlColumn& c) { c.AddGreaterThan(5); }, {{"6", true}, {"5", false}, {"x", false}}},
        {[](TsqlColumn& c) { c.AddBetween(10, 1); }, {{"1", true}, {"10", true}, {"11", false}, {"0", false}}},
        {[](TsqlColumn& c) { c.AddAllowNull(); }, {{"", true}, {"anything", true}}},
        // A later allow-null overrides an earlier verdict for the empty value only.
        {[](TsqlColumn& c) { c.AddNotNull(); c.AddAllowNull(); }, {{"", true}, {"x", true}}},
        {[](TsqlColumn& c) { c.AddOneOrZero(); c.AddAllowNull(); }, {{"", true}, {"7", false}}},
        // Range tests end the check at once, before a later allow-null.
        {[](TsqlColumn& c) { c.AddLessThan(0); c.AddAllowNull(); }, {{"", false}}},
        // Numbers beyond 32 bits count as 0.
        {[](TsqlColumn& c) { c.AddGreaterThan(-1); }, {{"4294967296", true}, {"2147483647", true}}},
    };
    for (const auto& c : cases) {
        TsqlColumn col = Col("v TEXT");
        c.add(col);
        for (const auto& [value, ok] : c.values) EXPECT_EQ(col.CheckValue(value), ok) << value;
    }
}

TEST(ColumnModel, ConstraintLogLines) {
    TsqlColumn c = Col("name TEXT");
    c.AddContains("x");
    c.AddBetween(5, 1);
    c.AddLessThan(-3);
    c.AddGreaterThan(7);
    c.AddStartsWith("ab");
    c.AddNotNull();
    c.AddOneOrZero();
    c.AddOneOrNull();
    c.AddAllowNull();
    c.AddAllowReal();
    c.AddAllowText();
    c.AddAllowInteger();
    c.AddAllowBlob();
    // Constraints log in list order as the uppercased column name plus a phrase. Text rules show
    // their text uppercased, and Between shows low then high. The three pushed kinds show that
    // kind 5 logs Equals with Value1, kind 17 logs Default, and kind 6 logs the name alone.
    c.Constraints.push_back({5, 9, 0, ""});
    c.Constraints.push_back({17, 0, 0, ""});
    c.Constraints.push_back({6, 0, 0, ""});
    vt::Log::Capture cap;
    c.LogConstraints();
    std::vector<std::string> want = {"NAME Contains X", "NAME Between 1 5", "NAME Less than -3",
                                     "NAME greater Than 7", "NAME StartsWith AB", "NAME Not Null", "NAME 1 or 0",
                                     "NAME 1 or Null", "NAME Allow Null", "NAME Allow Real", "NAME Allow Text",
                                     "NAME Allow Integer", "NAME Allow Blob", "NAME Equals 9", "NAME Default",
                                     "NAME "};
    auto got = cap.Entries();
    // The sizes must match first so the loop cannot index past either list.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i].Text, want[i]);
}

TEST(ColumnModel, DisplayConversions) {
    vt::DateMod dm;
    dm.KeepRawText = true;
    TsqlColumn c("t INT", &dm);
    c.Parse();
    EXPECT_EQ(c.DisplayText("1234567890"), "1234567890");  // no conversion
    c.SetConversion(vt::cvFiletime);
    // Each result is compared with the same DateMod's own converter, so the test pins which
    // converter and which number DisplayText passes, not the text format.
    EXPECT_EQ(c.DisplayText("116444736000000000"), dm.FiletimeToText(116444736000000000ULL));
    c.SetConversion(vt::cvMacAbsolute);
    // Only the leading digits count: "5.5E8" reaches the converter as 5, and "junk" reaches it as
    // 0.
    EXPECT_EQ(c.DisplayText("5.5E8"), dm.MacAbsoluteToText(5));
    EXPECT_EQ(c.DisplayText("junk"), dm.MacAbsoluteToText(0));
    c.SetConversion(vt::cvUnix10);
    EXPECT_EQ(c.DisplayText("1234567890"), dm.Unix10ToText("1234567890", false));
    c.SetConversion(vt::cvUnix13);
    EXPECT_EQ(c.DisplayText("1234567890123"), dm.Unix13ToText("1234567890123", false));
}

// Both readers return the given default for anything that is not a whole decimal in range: one
// past the maximum, empty text, a lone sign or trailing characters. The minimum of each type is
// accepted.
TEST(ColumnModel, DecimalConversion) {
    EXPECT_EQ(vt::StrToInt32Def("2147483647", 0), 2147483647);
    EXPECT_EQ(vt::StrToInt32Def("-2147483648", 0), INT32_MIN);
    EXPECT_EQ(vt::StrToInt32Def("2147483648", 7), 7);
    EXPECT_EQ(vt::StrToInt32Def("", 7), 7);
    EXPECT_EQ(vt::StrToInt32Def("-", 7), 7);
    EXPECT_EQ(vt::StrToInt32Def("1x", 7), 7);
    EXPECT_EQ(vt::StrToInt64Def("-9223372036854775808", 0), INT64_MIN);
    EXPECT_EQ(vt::StrToInt64Def("9223372036854775808", 3), 3);
}

}  // namespace
