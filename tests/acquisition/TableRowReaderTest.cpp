// The table reader past damage does work in proportion to the damaged
// places, never to the rows before them: a leaf whose last 512 bytes are
// zeroed on into a cell's record header (the cells wholly zeroed read as
// key 0, the cut cell keeps its key and SQLite stops at it) is gone past
// once, at any place of the table, and every row SQLite gives by rowid
// look-up is read once with SQLite's values.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "acquisition/TableRowReader.h"
#include "platform/db.h"
#include "support/TestSupport.h"

namespace vt {
namespace {

constexpr int kPage = 1024;

// A big-endian varint at p: its value and length.
std::pair<uint64_t, int> Varint(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        v = (v << 7) | (p[i] & 0x7f);
        if (!(p[i] & 0x80)) return {v, i + 1};
    }
    return {(v << 8) | p[8], 9};
}

// rows rows in a table of 1,024-byte pages; the leaf at share (0..1) of
// the leaves in key order zeroed from inside the record header of the cell
// the last sector starts in (or the nearest below it) to the page's end.
void MakeDamagedTable(const std::string& path, int rows, double share) {
    {
        db::Connection c;
        c.OpenReadWrite(path);
        c.Exec("pragma page_size = 1024");
        c.Exec("create table t (id integer primary key, a text, b text, n integer)");
        c.Exec("begin");
        db::Statement add = c.Prepare("insert into t (a, b, n) values (?, ?, ?)");
        for (int i = 1; i <= rows; ++i) {
            add.Reset();
            add.Bind(1, std::string(20 + i % 37, 'a' + i % 26));
            add.Bind(2, std::string(5 + i % 11, 'z'));
            add.Bind(3, int64_t{i} * 7);
            add.Run();
        }
        c.Exec("commit");
    }
    std::vector<int64_t> leaves;
    {
        db::Connection c;
        c.OpenReadWrite(path);
        db::Statement q = c.Prepare("select pageno from dbstat where name = 't' and pagetype = 'leaf' order by path");
        while (q.Step()) leaves.push_back(q.Int64(0));
    }
    ASSERT_GT(leaves.size(), 20u);
    const int64_t n = leaves[static_cast<size_t>(share * (leaves.size() - 1))];
    std::string file = test::ReadFile(path);
    auto* page = reinterpret_cast<uint8_t*>(file.data()) + (n - 1) * kPage;
    ASSERT_EQ(page[0], 13);
    const int cells = page[3] << 8 | page[4];
    int cut = -1;
    for (int i = 0; i < cells; ++i) {
        const int q = page[8 + 2 * i] << 8 | page[9 + 2 * i];
        if (q < kPage - 512 && q > cut) cut = q;
    }
    ASSERT_GE(cut, 0);
    const auto [payload, l1] = Varint(page + cut);
    const auto [rowid, l2] = Varint(page + cut + l1);
    const int header = cut + l1 + l2;
    const int from = header + Varint(page + header).second + 1;  // the first serial type kept
    std::fill(page + from, page + kPage, 0);
    test::WriteFile(path, file);
}

using Row = std::tuple<std::string, std::string, int64_t>;

TEST(TableRowReader, ALeafZeroedIntoACellIsGonePastOnceWhereverItLies) {
    for (const double share : {0.1, 0.5, 0.9}) {
        SCOPED_TRACE(share);
        test::TempDir dir;
        const std::string path = dir / "t.db";
        constexpr int kRows = 3000;
        MakeDamagedTable(path, kRows, share);
        db::Connection c;
        c.OpenEvidence(path);

        // What SQLite gives by rowid look-up.
        std::map<int64_t, Row> want;
        db::Statement look = c.Prepare("select a, b, n from t where rowid = ?");
        for (int64_t r = 0; r <= kRows; ++r) {
            look.Reset();
            look.Bind(1, r);
            try {
                if (look.Step()) want[r] = {look.Text(0), look.Text(1), look.Int64(2)};
            } catch (const db::Error&) {
            }
        }
        ASSERT_GT(want.size(), kRows - 40u);
        bool stops = false;
        try {
            db::Statement all = c.Prepare("select * from t");
            while (all.Step()) {
            }
        } catch (const db::Error& e) {
            stops = IsDamageError(e);
        }
        ASSERT_TRUE(stops) << "SQLite reads the damaged table through";

        TableRowReader reader(c, "t", {"a", "b", "n"});
        std::map<int64_t, Row> got;
        int twice = 0;
        while (reader.Next()) {
            const db::Statement& row = reader.Row();
            if (!got.emplace(reader.Rowid(), Row{row.Text(1), row.Text(2), row.Int64(3)}).second) ++twice;
        }
        EXPECT_EQ(twice, 0);
        for (const auto& [r, values] : want) {
            const auto it = got.find(r);
            if (it == got.end()) ADD_FAILURE() << "rowid " << r << " SQLite gives by look-up is not read";
            else EXPECT_EQ(it->second, values) << "rowid " << r;
        }
        // One place gone past in each walk, each with a few dozen probes at
        // most (growing steps and bisection over the keys of one page).
        EXPECT_GE(reader.Restarts(), 1);
        EXPECT_LE(reader.Restarts(), 2);
        EXPECT_LE(reader.Probes(), 100);
    }
}

}  // namespace
}  // namespace vt
