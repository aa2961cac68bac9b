#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <fstream>
#include <set>

#include "platform/SqliteCheck.h"
#include "platform/SqliteCheckBeside.h"
#include "platform/db.h"
#include "support/TestSupport.h"

namespace {

using vt::db::CheckDatabase;
using vt::db::CheckFindings;
using vt::db::Connection;

// The pages SQLite's own lines name, and only those: rowids, byte counts
// and pointers past "page number" are not pages.
TEST(SqliteCheck, PagesNamedInSqlitesLines) {
    struct Case {
        std::string line;
        std::vector<std::pair<int64_t, int32_t>> pages;
    };
    const std::vector<Case> cases = {
        {"On tree page 196 cell 4: Rowid 0 out of order", {{196, 4}}},
        {"Fragmentation of 816 bytes reported as 0 on page 196", {{196, -1}}},
        {"Tree 5 page 7 cell 2: Rowid 12 out of order", {{7, 2}}},
        {"Tree 5 page 7 right child: Child page depth differs", {{7, -1}}},
        {"Page 12 is never used", {{12, -1}}},
        {"2nd reference to page 40", {{40, -1}}},
        {"Multiple uses for byte 100 of page 9", {{9, -1}}},
        {"On tree page 3 cell 1: invalid page number 99999", {{3, 1}}},
        {"On page 8 at right child: 2 of 3 pages missing from overflow list starting at 77", {{8, -1}}},
        {"row 5 missing from index idx", {}},
        {"homepage 5", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(vt::db::PagesNamedInCheckLine(c.line), c.pages) << c.line;
}

struct DamagedDb {
    vt::test::TempDir dir;
    std::string path = dir / "d.db";
    int64_t leaf = 0;                // a leaf page of t in the middle of its b-tree
    std::set<int64_t> rowidsOnLeaf;  // the rows it holds before the damage
    int64_t overflowPage = 0;        // an overflow page of the row with rowid 2000

    DamagedDb() {
        Connection w;
        w.OpenReadWrite(path);
        w.Exec("PRAGMA page_size=4096; CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT); CREATE TABLE u(x)");
        w.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
               "INSERT INTO t SELECT i, printf('message %d %s', i, substr(hex(randomblob(200)), 1, 300)) FROM n");
        w.Exec("INSERT INTO t VALUES (5000, hex(zeroblob(6000)))");
        w.Exec("INSERT INTO u VALUES (1)");
        vt::db::Statement q = w.Prepare("select pageno from dbstat where name = 't' and pagetype = 'leaf' limit 1 offset 100");
        if (q.Step()) leaf = q.Int64(0);
        vt::db::Statement o = w.Prepare("select pageno from dbstat where name = 't' and pagetype = 'overflow' limit 1");
        if (o.Step()) overflowPage = o.Int64(0);
    }
    void ReadRowsOnLeaf() {
        // The rows of the leaf as its cells hold them: the rowids SQLite
        // reads between the neighbours' keys.
        Connection c;
        c.OpenEvidence(path);
        vt::db::Statement q = c.Prepare("select rowid from t");
        std::vector<int64_t> all;
        while (q.Step()) all.push_back(q.Int64(0));
        vt::db::Statement s = c.Prepare("select path, pageno, pagetype, ncell from dbstat where name = 't'");
        size_t at = 0;
        while (s.Step()) {
            if (s.Text(2) != "leaf") continue;
            const int64_t n = s.Int64(3);
            if (s.Int64(1) == leaf)
                for (int64_t i = 0; i < n; ++i) rowidsOnLeaf.insert(all[at + static_cast<size_t>(i)]);
            at += static_cast<size_t>(n);
        }
    }
    void Zero(int64_t page, int sector) {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp((page - 1) * 4096 + sector * 512);
        const std::string zeros(512, '\0');
        f.write(zeros.data(), 512);
    }
};

TEST(SqliteCheck, SoundDatabasePasses) {
    DamagedDb d;
    Connection c;
    c.OpenEvidence(d.path);
    const CheckFindings f = CheckDatabase(c);
    EXPECT_FALSE(f.Damaged());
    EXPECT_EQ(f.Text(d.path), "");
}

// One sector zeroed inside a leaf page: SQLite still reads every row, and
// its check names the page, the table and the rows the page holds.
TEST(SqliteCheck, ZeroedSectorOfALeafNamesItsPageTableAndRows) {
    DamagedDb d;
    ASSERT_GT(d.leaf, 0);
    d.ReadRowsOnLeaf();
    ASSERT_FALSE(d.rowidsOnLeaf.empty());
    d.Zero(d.leaf, 4);
    Connection c;
    c.OpenEvidence(d.path);
    ASSERT_EQ(std::get<int64_t>(c.Scalar("select count(*) from t")), 3001);
    const CheckFindings f = CheckDatabase(c);
    ASSERT_TRUE(f.Damaged());
    EXPECT_EQ(f.Pages, std::vector<int64_t>{d.leaf});
    EXPECT_EQ(f.Tables, std::vector<std::string>{"t"});
    ASSERT_EQ(f.Rows.size(), 1u);
    EXPECT_EQ(f.Rows[0].Table, "t");
    EXPECT_TRUE(f.RowsKnown);
    // The rows SQLite reads off the page now: those its cells still hold,
    // and the ones the zeros turned into other keys.
    size_t kept = 0;
    for (const auto& [rowid, page] : f.Rows[0].RowidPage) {
        EXPECT_EQ(page, d.leaf);
        kept += d.rowidsOnLeaf.count(rowid);
    }
    EXPECT_EQ(f.Rows[0].RowidPage.size(), d.rowidsOnLeaf.size());
    EXPECT_GT(kept, 0u);
    const std::string text = f.Text(d.path);
    EXPECT_NE(text.find("SQLite's check of " + d.path + " names damage on page(s) " + std::to_string(d.leaf) + " (t): "),
              std::string::npos)
        << text;
}

// The last sector of a leaf zeroed (its cells read as rowid 0): the check
// also names the parent's cell whose key is now above the leaf's least key.
// It compares a key with the least key to its right, so only the leaf's own
// rows are in doubt, not those of the leaf the cell leads to.
TEST(SqliteCheck, AKeyOutOfOrderOnAnInteriorPagePutsTheSubtreeRightOfItInDoubt) {
    DamagedDb d;
    ASSERT_GT(d.leaf, 0);
    d.Zero(d.leaf, 7);
    Connection c;
    c.OpenEvidence(d.path);
    const CheckFindings f = CheckDatabase(c);
    ASSERT_TRUE(f.Damaged());
    bool interior = false;
    for (const std::string& line : f.Problems)
        interior = interior || (line.find("out of order") != std::string::npos &&
                                line.find("page " + std::to_string(d.leaf) + " ") == std::string::npos);
    ASSERT_TRUE(interior) << f.LinesText();
    ASSERT_EQ(f.Rows.size(), 1u);
    ASSERT_FALSE(f.Rows[0].RowidPage.empty());
    for (const auto& [rowid, page] : f.Rows[0].RowidPage) EXPECT_EQ(page, d.leaf) << "rowid " << rowid;
}

// A file longer than its b-trees with a size in its header to match: the
// check lists every unused page and ends its list at its limit, and the text
// says that the pages named are not all there is.
TEST(SqliteCheck, TheCheckEndingAtItsLimitIsSaid) {
    DamagedDb d;
    std::fstream f(d.path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(0, std::ios::end);
    const int64_t pages = static_cast<int64_t>(f.tellg()) / 4096 + 300;
    const unsigned char size[4] = {static_cast<unsigned char>(pages >> 24), static_cast<unsigned char>(pages >> 16),
                                   static_cast<unsigned char>(pages >> 8), static_cast<unsigned char>(pages)};
    f.seekp(28);
    f.write(reinterpret_cast<const char*>(size), 4);
    f.close();
    ASSERT_EQ(::truncate(d.path.c_str(), pages * 4096), 0);
    Connection c;
    c.OpenEvidence(d.path);
    const CheckFindings found = CheckDatabase(c);
    ASSERT_TRUE(found.Damaged());
    EXPECT_EQ(found.Problems.size(), 100u);
    const std::string text = found.Text(d.path);
    EXPECT_NE(text.find("SQLite's check stops at its first 100 findings: more pages may be damaged than are named"),
              std::string::npos)
        << text;
    // Below the limit nothing of the kind is said.
    DamagedDb sound;
    sound.Zero(sound.leaf, 4);
    Connection s;
    s.OpenEvidence(sound.path);
    EXPECT_EQ(CheckDatabase(s).Text(sound.path).find("stops at its first"), std::string::npos);
}

// An overflow chain cut: only the row it belongs to is in doubt.
TEST(SqliteCheck, DamagedOverflowPageNamesItsOneRow) {
    DamagedDb d;
    ASSERT_GT(d.overflowPage, 0);
    d.Zero(d.overflowPage, 0);
    Connection c;
    c.OpenEvidence(d.path);
    const CheckFindings f = CheckDatabase(c);
    ASSERT_TRUE(f.Damaged()) << "SQLite's check does not see a zeroed overflow page";
    ASSERT_EQ(f.Rows.size(), 1u);
    ASSERT_EQ(f.Rows[0].RowidPage.size(), 1u);
    EXPECT_EQ(f.Rows[0].RowidPage[0].first, 5000);
}

// A free-list trunk page whose entries are damaged (a leaf number past the
// file, a leaf entered twice, the next trunk past the file): SQLite's line
// names only the number it read; the trunk page that holds it is named.
TEST(SqliteCheck, DamagedFreeListTrunkIsNamed) {
    struct Case {
        const char* what;
        int at;  // byte of the trunk page written
        uint32_t value;
    };
    const Case cases[] = {{"a leaf past the file", 8, 0x7ffffff0u},
                          {"a leaf entered twice", 8, 0},
                          {"the next trunk past the file", 0, 0x7ffffff0u}};
    for (const Case& k : cases) {
        DamagedDb d;
        int64_t trunk = 0;
        {
            Connection w;
            w.OpenReadWrite(d.path);
            w.Exec("DELETE FROM t WHERE id > 1000");
            trunk = std::get<int64_t>(w.Scalar("PRAGMA freelist_count"));
            ASSERT_GT(trunk, 2);
        }
        std::fstream f(d.path, std::ios::in | std::ios::out | std::ios::binary);
        unsigned char b[4];
        f.seekg(32);
        f.read(reinterpret_cast<char*>(b), 4);
        trunk = (int64_t(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
        uint32_t value = k.value;
        if (value == 0) {  // the second leaf's number again
            f.seekg((trunk - 1) * 4096 + 12);
            f.read(reinterpret_cast<char*>(b), 4);
        } else {
            for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
        }
        f.seekp((trunk - 1) * 4096 + k.at);
        f.write(reinterpret_cast<const char*>(b), 4);
        f.close();
        Connection c;
        c.OpenEvidence(d.path);
        const CheckFindings found = CheckDatabase(c);
        ASSERT_TRUE(found.Damaged()) << k.what;
        const std::string text = found.Text(d.path);
        EXPECT_NE(text.find("held by the free-list trunk page " + std::to_string(trunk)), std::string::npos)
            << k.what << ": " << text;
        EXPECT_NE(std::find(found.Pages.begin(), found.Pages.end(), trunk), found.Pages.end()) << k.what;
    }
}

// A page SQLite cannot parse stops the check; the page is still named.
TEST(SqliteCheck, UnparsablePageStopsTheCheckAndIsNamed) {
    DamagedDb d;
    d.Zero(d.leaf, 0);
    Connection c;
    c.OpenEvidence(d.path);
    const CheckFindings f = CheckDatabase(c);
    ASSERT_TRUE(f.Damaged());
    EXPECT_FALSE(f.Stopped.empty());
    EXPECT_EQ(f.Pages, std::vector<int64_t>{d.leaf});
    EXPECT_EQ(f.Tables, std::vector<std::string>{"t"});
    EXPECT_NE(f.Text(d.path).find("the check stops: "), std::string::npos);
}

// The check run beside the work, on its own connection and thread with the
// read-ahead of the file, finds exactly what the check on the work's own
// connection finds: sound, pages whose rows SQLite still reads, an overflow
// page, a page SQLite cannot parse.
TEST(SqliteCheck, BesideFindsWhatTheCheckFinds) {
    const struct {
        const char* name;
        int sector;      // -1: left sound
        bool overflow;   // the overflow page, not the leaf
    } cases[] = {{"sound", -1, false}, {"leaf sector", 4, false}, {"leaf header", 0, false}, {"overflow", 0, true}};
    for (const auto& c : cases) {
        DamagedDb d;
        if (c.sector >= 0) d.Zero(c.overflow ? d.overflowPage : d.leaf, c.sector);
        Connection own;
        own.OpenEvidence(d.path);
        const CheckFindings want = CheckDatabase(own);
        vt::db::CheckBeside beside;
        EXPECT_FALSE(beside.Started());
        beside.Start(d.path);
        const CheckFindings got = beside.Wait();
        EXPECT_EQ(got.Damaged(), c.sector >= 0) << c.name;
        EXPECT_EQ(got.Problems, want.Problems) << c.name;
        EXPECT_EQ(got.Stopped, want.Stopped) << c.name;
        EXPECT_EQ(got.Pages, want.Pages) << c.name;
        EXPECT_EQ(got.Tables, want.Tables) << c.name;
        EXPECT_EQ(got.RowsKnown, want.RowsKnown) << c.name;
        ASSERT_EQ(got.Rows.size(), want.Rows.size()) << c.name;
        for (size_t i = 0; i < got.Rows.size(); ++i) {
            EXPECT_EQ(got.Rows[i].Table, want.Rows[i].Table) << c.name;
            EXPECT_EQ(got.Rows[i].RowidPage, want.Rows[i].RowidPage) << c.name;
        }
        EXPECT_EQ(got.Text(d.path), want.Text(d.path)) << c.name;
    }
}

// A path that is no regular file is never waited on (a FIFO would hold an
// open for ever): the check says why it could not run, and nothing is left
// running. A check never started has no findings.
TEST(SqliteCheck, BesideRefusesAFifoAndNeverWaits) {
    vt::test::TempDir dir;
    const std::string fifo = dir / "main.db";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    vt::db::CheckBeside beside;
    beside.Start(fifo);
    const CheckFindings f = beside.Wait();
    EXPECT_TRUE(f.Damaged());
    EXPECT_NE(f.Stopped.find("FIFO"), std::string::npos) << f.Stopped;
    vt::db::CheckBeside never;
    EXPECT_FALSE(never.Wait().Damaged());
}

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
// Whether a block of n bytes gets a mapping of its own from the allocator
// (large blocks do until the allocator raises its threshold for them).
bool MappedAlone(size_t n) {
    const size_t before = mallinfo2().hblks;
    char* volatile p = static_cast<char*>(std::malloc(n));
    p[0] = 1;
    const bool mapped = mallinfo2().hblks > before;
    std::free(p);
    return mapped;
}

// The read-ahead's block leaves the allocator's thresholds as they were:
// freeing a block of megabytes through it raises them for the whole
// process, which then keeps megabytes the work frees (the recovery's peak
// grew by 4 MiB with the check beside it).
TEST(SqliteCheck, BesideLeavesTheAllocatorsThresholds) {
    DamagedDb d;
    // Run alone (as ctest runs each test): earlier work in the same
    // process may have raised them already.
    if (!MappedAlone(1 << 20)) GTEST_SKIP() << "the allocator's threshold was raised before this test";
    vt::db::CheckBeside beside;
    beside.Start(d.path);
    EXPECT_FALSE(beside.Wait().Damaged());
    EXPECT_TRUE(MappedAlone(3 << 19));
}
#endif

}  // namespace
