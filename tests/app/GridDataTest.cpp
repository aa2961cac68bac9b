/*
 * Tests GridData, the grid's view of one table of a case connection: Open reads the row set once,
 * Value fetches cells by display row and field index, page by page, and SetFilter, SetSort and
 * Refresh choose, order and re-read the rows. Rows builds an in-memory table with gaps in its
 * rowids and keeps the rowids that survive in live, which each test uses as the expected order.
 * Every test opens a GridData before asking for rows, and Close empties it again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/GridData.h"
#include "platform/db.h"

using vt::GridData;
namespace db = vt::db;

namespace {

// A table of n rows (v = rowid, name = "n<rowid>" in mixed case, grp = rowid
// mod 3) with every seventh row deleted, so rowids have gaps.
struct Rows {
    db::Connection conn;
    // Surviving rowids in ascending order, which is the order of an unsorted, unfiltered grid.
    std::vector<int64_t> live;
    explicit Rows(int n, const std::string& table = "t") {
        conn.OpenReadWrite(":memory:");
        conn.Exec("create table " + db::QuoteIdent(table) + " (v integer, name text, grp int, tag integer)");
        // Rowid is bound explicitly, so rowid, v and the loop index are equal for every row.
        db::Statement st = conn.Prepare("insert into " + db::QuoteIdent(table) + " (rowid, v, name, grp) values (?, ?, ?, ?)");
        for (int i = 1; i <= n; ++i) {
            st.Reset();
            // Odd rows get "N", even rows "n" (rowid 3 gives "N3", rowid 4 gives "n4"), so the
            // tests can check that matching and sorting ignore case.
            st.Bind(1, i).Bind(2, i).Bind(3, (i % 2 ? "N" : "n") + std::to_string(i)).Bind(4, i % 3);
            st.Run();
        }
        // With n = 1000 this removes 142 rows (7, 14, ..., 994), which leaves 858 in live.
        conn.Exec("delete from " + db::QuoteIdent(table) + " where rowid % 7 = 0");
        for (int i = 1; i <= n; ++i)
            if (i % 7 != 0) live.push_back(i);
    }
};

// Column 0 must be a field holding v, which equals the rowid, so this lists the rowids of the
// shown rows in display order.
std::vector<int64_t> AllRowids(GridData& d) {
    std::vector<int64_t> out;
    for (int64_t r = 0; r < d.RowCount(); ++r) out.push_back(std::get<int64_t>(d.Value(r, 0)));
    return out;
}

}  // namespace

TEST(GridData, EveryRowOnceInRowidOrderAcrossPagesAndJumps) {
    Rows t(1000);
    // "V" and "Name" differ in case from the table's columns and "missing" matches none, so field
    // 1 has no column behind it.
    GridData d(t.conn, "t", {"V", "missing", "Name"});
    EXPECT_EQ(d.RowCount(), 0) << "nothing before Open";
    d.Open();
    ASSERT_EQ(d.RowCount(), static_cast<int64_t>(t.live.size()));
    EXPECT_EQ(d.RecordCount(), d.RowCount());
    EXPECT_EQ(d.RowSetReads(), 1) << "the row set is read once and is the count";

    // A jump to the last row reads one page, not the pages before it.
    const int64_t last = d.RowCount() - 1;
    EXPECT_EQ(std::get<int64_t>(d.Value(last, 0)), t.live.back());
    EXPECT_EQ(d.PagesRead(), 1);
    EXPECT_EQ(d.RowId(last), t.live.back());
    EXPECT_EQ(d.RowOf(t.live.back()), last);
    EXPECT_EQ(d.RowOf(7), -1) << "a deleted row is not shown";

    EXPECT_EQ(AllRowids(d), t.live);
    // Display row 2 is rowid 3, which is odd, so its name is "N3".
    EXPECT_EQ(std::get<std::string>(d.Value(2, 2)), "N3");
    EXPECT_FALSE(d.HasField(1));
    EXPECT_TRUE(std::holds_alternative<db::Null>(d.Value(0, 1))) << "a field the table lacks reads as Null";
    EXPECT_TRUE(std::holds_alternative<db::Null>(d.Value(-1, 0)));
    EXPECT_TRUE(std::holds_alternative<db::Null>(d.Value(d.RowCount(), 0)));
    EXPECT_EQ(d.RowSetReads(), 1);

    d.Close();
    EXPECT_EQ(d.RowCount(), 0);
    EXPECT_FALSE(d.HasRows());
}

TEST(GridData, FilterAndSortChooseAndOrderTheRows) {
    Rows t(40);
    GridData d(t.conn, "t", {"v", "name", "grp"});
    d.Open();

    // Filter: grp = '1' (text against an integer column), ignoring case on text.
    d.SetFilter({{"grp", std::string("1"), "1"}});
    std::vector<int64_t> want;
    for (int64_t id : t.live)
        if (id % 3 == 1) want.push_back(id);
    EXPECT_EQ(AllRowids(d), want);
    EXPECT_EQ(d.RecordCount(), static_cast<int64_t>(t.live.size())) << "the data set's count ignores the filter";
    d.SetFilter({{"name", std::string("n5"), "n5"}});
    EXPECT_EQ(AllRowids(d), std::vector<int64_t>{5}) << "N5 matches n5";
    EXPECT_TRUE(d.HasRows());
    d.SetFilter({{"name", std::string("nothing"), "nothing"}});
    EXPECT_FALSE(d.HasRows());
    EXPECT_EQ(d.RowCount(), 0);

    // Sort: grp descending, then rowid; text sorted without regard to case.
    d.SetFilter({});
    // true sorts descending; rows with equal grp keep ascending rowid, which the loop below checks
    // pair by pair.
    d.SetSort({{"grp", true}});
    const std::vector<int64_t> rows = AllRowids(d);
    ASSERT_EQ(rows.size(), t.live.size());
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const int64_t a = rows[i - 1] % 3, b = rows[i] % 3;
        EXPECT_TRUE(a > b || (a == b && rows[i - 1] < rows[i])) << rows[i - 1] << " before " << rows[i];
    }
    db::Connection& c = t.conn;
    c.Exec("create table s (name text)");
    c.Exec("insert into s values ('bob'), ('Alice'), ('carl'), ('ALAN')");
    GridData s(c, "s", {"name"});
    s.Open();
    s.SetSort({{"name", false}});
    std::vector<std::string> names;
    for (int64_t r = 0; r < s.RowCount(); ++r) names.push_back(std::get<std::string>(s.Value(r, 0)));
    // Compared without regard to case, "alan" comes before "alice" because 'a' < 'i' at the third
    // letter.
    EXPECT_EQ(names, (std::vector<std::string>{"ALAN", "Alice", "bob", "carl"}));
}

TEST(GridData, RefreshReadsChangedValuesAndRowsAgain) {
    Rows t(600);
    GridData d(t.conn, "t", {"v", "tag"});
    d.Open();
    EXPECT_TRUE(std::holds_alternative<db::Null>(d.Value(300, 1)));
    t.conn.Exec("update t set tag = 1 where rowid = " + std::to_string(d.RowId(300)));
    d.Refresh();
    EXPECT_EQ(std::get<int64_t>(d.Value(300, 1)), 1);
    EXPECT_EQ(d.RowSetReads(), 1) << "in rowid order an update keeps the row set";

    // Sorted by tag, the tagged row moves to the top after the refresh.
    d.SetSort({{"tag", true}});
    const int64_t tagged = d.RowId(0);
    // Rowid 1 now has the same tag as the first tagged row, and the rowid tie-break puts it first.
    t.conn.Exec("update t set tag = 1 where rowid = 1");
    d.Refresh();
    EXPECT_EQ(d.RowId(0), 1);
    EXPECT_EQ(d.RowId(1), tagged);

    t.conn.Exec("insert into t (rowid, v) values (5000, 5000)");
    d.SetSort({});
    // Refresh(true) reads the row set again, so the new row appears; with no sort it comes last
    // because 5000 is the highest rowid.
    d.Refresh(true);
    EXPECT_EQ(d.RowId(d.RowCount() - 1), 5000);
    EXPECT_EQ(d.RecordCount(), static_cast<int64_t>(t.live.size()) + 1);
}

TEST(GridData, NamesFromTheCaseAreQuoted) {
    // Of 10 rows only rowid 7 is deleted, which leaves 9.
    Rows t(10, "we\"ird t'able");
    t.conn.Exec("alter table \"we\"\"ird t'able\" add column \"a'b\"\"c\" text");
    t.conn.Exec("update \"we\"\"ird t'able\" set \"a'b\"\"c\" = 'x' || rowid");
    // The table and column names contain both quote characters, and the field is named in a
    // different case from its declaration.
    GridData d(t.conn, "we\"ird t'able", {"A'B\"C"});
    d.Open();
    EXPECT_EQ(d.RowCount(), 9);
    EXPECT_EQ(std::get<std::string>(d.Value(0, 0)), "x1");
    d.SetFilter({{"a'b\"c", std::string("X2"), "X2"}});
    EXPECT_EQ(d.RowCount(), 1);

    GridData missing(t.conn, "no such table", {"a"});
    EXPECT_THROW(missing.Open(), db::Error);
}

TEST(GridData, ValueTextAsTheGridWritesValues) {
    struct Case {
        db::Value v;
        std::string text;
    } cases[] = {
        {db::Null{}, ""},
        {int64_t{-1234567}, "-1234567"},
        {1300000000.0, "1300000000"},
        {0.1, "0.1"},
        {2.5e-7, "2.5e-07"},
        {std::string("a\r\nb"), "a\r\nb"},
        {db::Blob{1, 2, 3}, "(Blob)"},
    };
    // A whole-valued double prints with no fraction, a small one in exponent form, text keeps its
    // line breaks, and a blob of any content prints as "(Blob)".
    for (const Case& c : cases) EXPECT_EQ(GridData::ValueText(c.v), c.text);
}
