// Cells SQLite freed inside live pages, rebuilt by exact fit: databases made
// by SQLite itself (secure_delete off), the rows deleted in a chosen order,
// recovered by the engine; the non-live rows must be exactly the deleted
// ones as they can be known (the rowid alias NULL where the cell's start was
// lost, a field whose serial type was lost and whose size does not tell it NULL).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db.h"
#include "recovery/FreedCellRebuild.h"
#include "recovery/Mydb.h"
#include "recovery/Mysearcher.h"
#include "recovery/Mytables.h"
#include "support/MemDev.h"
#include "support/TestSupport.h"

using namespace vt;

namespace {

std::string Rows(int from, int to, int step, const std::string& name, int64_t nameRepeat) {
    std::string sql;
    for (int i = from; i <= to; i += step) {
        std::string n = name + std::to_string(i);
        if (nameRepeat > 1) n = std::string(static_cast<size_t>(nameRepeat), 'x') + n;
        sql += "INSERT INTO t VALUES (" + std::to_string(i) + ", '" + n + "', " + std::to_string(i * 3) + ");";
    }
    return sql;
}

// The non-live rows of t after recovering a database that SQLite built with
// the statements, one "a|b|c" line per row (NULL for NULL), sorted.
std::vector<std::string> Recover(const std::string& create, const std::string& fill, const std::string& deletes,
                                 int32_t pageSize = 1024, bool utf16 = false,
                                 const std::function<void(std::string&)>& patch = {}, bool liveRows = false,
                                 const std::vector<std::string>& others = {},
                                 const std::vector<std::string>& known = {}) {
    test::TempDir dir;
    const std::string path = dir / "src.db";
    {
        db::Connection c;
        c.OpenReadWrite(path);
        c.Exec("PRAGMA page_size=" + std::to_string(pageSize));
        if (utf16) c.Exec("PRAGMA encoding='UTF-16le'");
        c.Exec("PRAGMA secure_delete=OFF");
        c.Exec(create);
        for (const std::string& o : others) c.Exec(o);
        for (const std::string& k : known) c.Exec(k);
        c.Exec("BEGIN;" + fill + ";COMMIT;");
        c.Exec(deletes);
    }
    db::Connection source, work;
    source.OpenReadWrite(":memory:");
    work.OpenReadWrite(":memory:");
    source.Exec(create);
    for (const std::string& k : known) source.Exec(k);
    // The live rows, when given, teach the model each column's storage classes.
    if (liveRows) source.Exec("BEGIN;" + fill + ";COMMIT;");
    TDb model("Vantrelle", 0, 0, &work, "src.db", "", "", pageSize, false);
    model.RecoveryTables = true;
    model.AddSchemaTable(&source, create, 0, false, 0);
    for (size_t k = 0; k < known.size(); ++k)
        model.AddSchemaTable(&source, known[k], static_cast<int32_t>(k + 1), false, 0);
    model.SortTables();
    if (work.InTransaction()) work.Commit();
    std::string bytes = test::ReadFile(path);
    if (patch) patch(bytes);
    test::MemDev dev(std::move(bytes));
    Searcher s(nullptr, 65536, nullptr);
    s.Dbs.push_back(&model);
    s.RecoveryMode = s.RequireUtf8 = s.ScanFreeSpace = s.TryPartialRecords = true;
    s.Workers = 1;
    s.Utf16Text = utf16;
    s.DbDev = s.SourceDev = &dev;
    s.Summary.PageSize = s.UsableSize = pageSize;
    work.Begin();
    s.OpenDb("", "", &dev);
    // Pages no table of the model lists (the others', the freelist) are
    // searched as the recovery searches them.
    if (!others.empty()) s.SearchDeletedPages(&dev, pageSize, 0);
    if (work.InTransaction()) work.Commit();
    s.DbDev = s.SourceDev = nullptr;
    std::vector<std::string> out;
    const TsqlTable* t = nullptr;
    for (const TsqlTable* m : model.Tables)
        if (m->Name == "t" || m->Name == "T") t = m;
    if (!t) return {"no table t"};
    const int columns = static_cast<int>(t->Columns.size());
    db::Statement q = work.Prepare("SELECT * FROM t WHERE oxIsLive <> 'True'");
    while (q.Step()) {
        std::string row;
        for (int i = 0; i < columns; ++i) row += (i ? "|" : "") + (q.IsNull(i) ? std::string("NULL") : q.Text(i));
        out.push_back(row);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(FreedCellRebuild, EveryLayoutOfTheLostStartIsRebuiltExactly) {
    const std::string ipk = "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, n INT)";
    const std::string plain = "CREATE TABLE t (a INT, b TEXT)";
    const std::string x150(150, 'x');
    std::string fiveInts;
    for (int i = 120; i <= 140; ++i)
        fiveInts += "INSERT INTO t(rowid, a, b, c, d, e) VALUES (" + std::to_string(i) + ", " + std::to_string(i) +
                    ", 0, 0, NULL, -17737);";
    // Rows of t(id INTEGER PRIMARY KEY, n INT, body TEXT) whose bodies of
    // 2138 bytes spill over two overflow pages each (103 payload bytes stay
    // on the page), between short rows.
    const std::string spill = "CREATE TABLE t (id INTEGER PRIMARY KEY, n INT, body TEXT)";
    auto longBody = [](int i) { return std::string(2132, static_cast<char>('a' + i)) + "-end " + std::to_string(i); };
    std::string spillRows;
    for (int i = 1; i <= 7; ++i)
        spillRows += "INSERT INTO t VALUES (" + std::to_string(i) + ", " + std::to_string(i * 3) + ", '" +
                     (i % 2 ? "short " + std::to_string(i) : longBody(i)) + "');";
    // The overflow chain of the freed cell of row 4 broken: its first
    // overflow page (all 'e' behind its next-page number) names a page
    // beyond the file as the next.
    auto breakChain = [](std::string& f) {
        for (size_t page = 1024; page + 1024 <= f.size(); page += 1024)
            if (f.compare(page + 4, 1020, std::string(1020, 'e')) == 0) {
                f[page] = '\x7f';
                return;
            }
        FAIL() << "no overflow page of row 4";
    };
    struct Case {
        const char* what;
        std::string create, fill, deletes;
        std::vector<std::string> rows;
        std::function<void(std::string&)> patch = {};
    };
    const Case cases[] = {
        {"payload 1 byte, rowid 1 byte: header length and the key's serial type lost", ipk, Rows(1, 9, 1, "Name ", 0),
         "DELETE FROM t WHERE id=5", {"NULL|Name 5|15"}},
        {"payload 1, rowid 1: a value's lost serial type told by its size", plain,
         "INSERT INTO t VALUES (1000, 'v1'), (2000, 'v2'), (3000, 'v3'), (4000, 'v4'), (5000, 'v5'), (6000, 'v6')",
         "DELETE FROM t WHERE rowid=4", {"4000|v4"}},
        {"payload 1, rowid 1: a lost serial type of no content bytes stays unknown", plain,
         "INSERT INTO t VALUES (1000, 'v1'), (2000, 'v2'), (3000, 'v3'), (0, 'zero'), (5000, 'v5'), (6000, 'v6')",
         "DELETE FROM t WHERE rowid=4", {"NULL|zero"}},
        {"payload 1, rowid 2: header length lost", ipk, Rows(200, 209, 1, "Name ", 0), "DELETE FROM t WHERE id=205",
         {"NULL|Name 205|615"}},
        {"payload 1, rowid 3: the record header whole", ipk, Rows(20000, 20009, 1, "N", 0),
         "DELETE FROM t WHERE id=20005", {"NULL|N20005|60015"}},
        {"payload 2, rowid 1: header length lost", ipk, Rows(1, 5, 1, "", 150), "DELETE FROM t WHERE id=3",
         {"NULL|" + x150 + "3|9"}},
        {"payload 2, rowid 2: the record header whole", ipk, Rows(300, 304, 1, "", 150), "DELETE FROM t WHERE id=302",
         {"NULL|" + x150 + "302|906"}},
        {"payload 1, rowid 2 on a page of keys of one and two bytes: the key as long as those beside it",
         "CREATE TABLE t (a INT, b INT, c INT, d INT, e INT)", fiveInts, "DELETE FROM t WHERE rowid=134",
         {"134|0|0|NULL|-17737"}},
        {"merged neighbours: the later cell freed first keeps its own block header", ipk, Rows(1, 9, 1, "Name ", 0),
         "DELETE FROM t WHERE id=5; DELETE FROM t WHERE id=6", {"NULL|Name 5|15", "NULL|Name 6|18"}},
        {"merged neighbours: the earlier cell freed first, the later one stands whole", ipk,
         Rows(1, 9, 1, "Name ", 0), "DELETE FROM t WHERE id=6; DELETE FROM t WHERE id=5",
         {"5|Name 5|15", "NULL|Name 6|18"}},
        {"three neighbours merged: the middle one, freed last, stands whole between two rebuilt", ipk,
         Rows(1, 9, 1, "Name ", 0), "DELETE FROM t WHERE id=4; DELETE FROM t WHERE id=6; DELETE FROM t WHERE id=5",
         {"NULL|Name 4|12", "5|Name 5|15", "NULL|Name 6|18"}},
        {"payload 2, rowid 1, spilled to overflow pages: the cell ends after the first overflow page number, the "
         "rest read from the chain; a chain whose first page became the freelist's trunk gives no body",
         spill, spillRows, "DELETE FROM t WHERE id=6; DELETE FROM t WHERE id=4",
         {"NULL|12|" + longBody(4), "NULL|18|NULL"}},
        {"the same with the chain broken: the fields it cannot give are NULL", spill, spillRows,
         "DELETE FROM t WHERE id=6; DELETE FROM t WHERE id=4", {"NULL|12|NULL", "NULL|18|NULL"}, breakChain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> want = c.rows;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(Recover(c.create, c.fill, c.deletes, 1024, false, c.patch), want);
    }
}

TEST(FreedCellRebuild, Utf16TextAndPageSizes) {
    const std::string ipk = "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, n INT)";
    for (int32_t ps : {1024, 4096}) {
        SCOPED_TRACE(ps);
        EXPECT_EQ(Recover(ipk, Rows(1, 9, 1, "Jörg ", 0), "DELETE FROM t WHERE id=5", ps, true),
                  std::vector<std::string>{"NULL|Jörg 5|15"});
        // A text whose first character is no ASCII one, rebuilt and whole.
        EXPECT_EQ(Recover(ipk, Rows(1, 9, 1, "Émile ", 0), "DELETE FROM t WHERE id=6; DELETE FROM t WHERE id=5", ps,
                          true),
                  (std::vector<std::string>{"5|Émile 5|15", "NULL|Émile 6|18"}));
    }
}

TEST(FreedCellRebuild, Utf16TextOfAWholeCellHasNoControlCodeUnit) {
    // Row 6 freed first, then row 5: the cell of 5 stands whole in the
    // merged block. A later write over the last code unit of its text
    // leaves "Jörg " and a control code unit, which is no text a program
    // wrote (a NUL is: SQLite keeps it like any other character).
    const std::string ipk = "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, n INT)";
    auto overwrite = [](std::string& file) {
        const std::string utf16 = std::string("J\0", 2) + std::string("\xf6\0", 2) + std::string("r\0g\0 \0", 6) +
                                  std::string("5\0", 2);
        const size_t at = file.find(utf16);
        ASSERT_NE(at, std::string::npos);
        file[at + 10] = '\x01';
    };
    EXPECT_EQ(Recover(ipk, Rows(1, 9, 1, "Jörg ", 0), "DELETE FROM t WHERE id=6; DELETE FROM t WHERE id=5", 1024, true),
              (std::vector<std::string>{"5|Jörg 5|15", "NULL|Jörg 6|18"}));
    EXPECT_EQ(Recover(ipk, Rows(1, 9, 1, "Jörg ", 0), "DELETE FROM t WHERE id=6; DELETE FROM t WHERE id=5", 1024, true,
                      overwrite),
              (std::vector<std::string>{"NULL|Jörg 6|18"}));
    // Nor a private-use code unit, nor two Latin letters read a byte off
    // ("r\0g\0" read from its zero bytes: U+7200 U+6700).
    // Nor letters of three writing systems besides Latin (Devanagari, CJK,
    // Syriac: U+0939 U+3921 U+0707).
    for (const std::string& units : {std::string("\x00\xE0", 2), std::string("\x00r\x00g", 4),
                                     std::string("\x39\x09\x21\x39\x07\x07", 6)}) {
        auto put = [&units](std::string& file) {
            const std::string utf16 = std::string("J\0", 2) + std::string("\xf6\0", 2) + std::string("r\0g\0 \0", 6) +
                                      std::string("5\0", 2);
            const size_t at = file.find(utf16);
            ASSERT_NE(at, std::string::npos);
            file.replace(at + 4, units.size(), units);
        };
        EXPECT_EQ(Recover(ipk, Rows(1, 9, 1, "Jörg ", 0), "DELETE FROM t WHERE id=6; DELETE FROM t WHERE id=5", 1024,
                          true, put),
                  (std::vector<std::string>{"NULL|Jörg 6|18"}));
    }
}

TEST(FreedCellRebuild, FitsEndWhereTheFreedCellEnds) {
    // A cell of t(a INT, b TEXT), rowid 3 and payload of one byte each: its
    // first four bytes (payload length, rowid, header length, a's serial
    // type) are a block header now. Every fit the bytes allow is listed;
    // only one ends where the cell ended.
    std::vector<uint8_t> page(64, 0);
    const uint8_t cell[] = {0x00, 0x00, 0x00, 0x0A, 0x13, 0x0F, 0xA0, 'a', 'b', 'c'};  // a = 4000 ('\x0F\xA0')
    std::memcpy(&page[20], cell, sizeof cell);
    std::vector<FreedCellFit> fits;
    FitFreedCell(page.data(), 20, 30, 2, 1000, [](int32_t, int64_t, const uint8_t*, int32_t) { return true; }, fits);
    // The true layout is among the fits that end where the cell ended
    // (the column checks, which pass everything here, and the rowid length
    // of the page's cells tell it from the others).
    bool found = false;
    for (const FreedCellFit& f : fits) {
        if (f.End != 30 || f.PayloadBytes != 1 || f.RowidBytes != 1 || f.Fields.size() != 2) continue;
        if (f.Fields[0].Serial == 2 && f.Fields[0].Offset == 25 && f.Fields[1].Serial == 0x13 && f.Fields[1].Offset == 27)
            found = true;
    }
    EXPECT_TRUE(found);
    // No fit runs past the limit, whatever the bytes.
    for (const FreedCellFit& f : fits) EXPECT_LE(f.End, 30);
}

namespace {

int32_t Get16At(const std::string& f, size_t at) {
    return (static_cast<uint8_t>(f[at]) << 8) | static_cast<uint8_t>(f[at + 1]);
}

void PutBytes(std::string& f, size_t at, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) f[at + i] = static_cast<char>(bytes[i]);
}

bool Holds(const std::vector<std::string>& rows, const std::string& row) {
    return std::find(rows.begin(), rows.end(), row) != rows.end();
}

}  // namespace

TEST(FreedCellRebuild, BytesThatLaterCellsTookAreNoRecordsOwn) {
    // Each case: bytes of a page SQLite built (some put there by hand), the
    // rows they would give if they were a record's own, and whether they are.
    const std::string pair = "CREATE TABLE t (a INT, b TEXT)";
    auto fill = [](int from, int to) {
        std::string sql;
        for (int i = from; i <= to; ++i)
            sql += "INSERT INTO t(rowid, a, b) VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ", 'row" +
                   std::to_string(i) + "');";
        return sql;
    };
    const std::string textFirst = "CREATE TABLE t (b TEXT, a INT)";
    std::string many;
    for (int i = 1; i <= 200; ++i) many += "INSERT INTO t VALUES ('row number " + std::to_string(i) + "', " + std::to_string(i) + ");";
    // A leaf cell of t(b TEXT, a INT) (rowid 7, 'hello' and a six-byte integer) ending at
    // the content start of t's interior root page (page 2), the last five
    // bytes given.
    auto leafUnderInteriorCells = [](std::vector<uint8_t> tail) {
        return [tail](std::string& f) {
            const size_t page = 1024;
            ASSERT_EQ(static_cast<uint8_t>(f[page]), 5);
            const int32_t content = Get16At(f, page + 5);
            std::vector<uint8_t> cell{0x0E, 0x07, 0x03, 0x17, 0x05, 'h', 'e', 'l', 'l', 'o', 0x01};  // 7 pages
            cell.insert(cell.end(), tail.begin(), tail.end());
            PutBytes(f, page + static_cast<size_t>(content) - cell.size(), cell);
        };
    };
    // Two whole cells of t in the unallocated area of the leaf page 2, the
    // first (rowid 520: 4922, 'Li264') with bytes that from its third on read
    // as a block header (next 2051, size 535) behind which a cell of t with
    // a lost start fits. (Its own first bytes name a block longer than the
    // unallocated area.)
    auto headerInsideWholeCell = [](std::string& f) {
        const size_t page = 4096;
        ASSERT_EQ(static_cast<uint8_t>(f[page]), 13);
        const size_t at = page + 8 + 2 * static_cast<size_t>(Get16At(f, page + 3)) + 40;
        PutBytes(f, at, {0x0A, 0x82, 0x08, 0x03, 0x02, 0x17, 0x13, 0x3A, 'L', 'i', '2', '6', '4',
                         0x0A, 0x82, 0x09, 0x03, 0x02, 0x17, 0x12, 0x35, 'L', 'i', '2', '6', '5'});
    };
    // Bytes behind a block header that names the chain's first block and
    // reaches to the content start, no record of t (5000 and a text with a
    // control character); two bytes on, the header's size and the serial
    // types read as another header behind which a cell of t (a three-byte
    // integer, 'llo') fits. A whole cell follows.
    auto overlappingHeaders = [](std::string& f) {
        const size_t page = 4096;
        ASSERT_EQ(static_cast<uint8_t>(f[page]), 13);
        const int32_t first = Get16At(f, page + 1), content = Get16At(f, page + 5);
        ASSERT_GT(first, 0);
        const int32_t at = 8 + 2 * Get16At(f, page + 3) + 40;
        const int32_t size = content - at;
        ASSERT_GT(size, at + 6 + 0x0217);
        PutBytes(f, page + static_cast<size_t>(at),
                 {static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(first), static_cast<uint8_t>(size >> 8),
                  static_cast<uint8_t>(size), 0x02, 0x17, 0x13, 0x88, 0x01, 'e', 'l', 'l', 'o',
                  0x0A, 0x82, 0x09, 0x03, 0x02, 0x17, 0x12, 0x35, 'L', 'i', '2', '6', '5'});
    };
    // A whole cell of t(b TEXT, c INT, d INT, a INT) (rowid 520: 'Li264', 7,
    // 8, 0) whose last two bytes begin an old block header (next 0, size 16)
    // behind which a freed cell's record stands ('hello', 42, 43, 44).
    const std::string four = "CREATE TABLE t (b TEXT, c INT, d INT, a INT)";
    std::string fourRows;
    for (int i = 200; i <= 210; ++i)
        fourRows += "INSERT INTO t(rowid, b, c, d, a) VALUES (" + std::to_string(i) + ", 'row', 1, 2, 3);";
    auto cellUnderOldBlockHeader = [](std::string& f) {
        const size_t page = 1024;
        ASSERT_EQ(static_cast<uint8_t>(f[page]), 13);
        const size_t at = page + 8 + 2 * static_cast<size_t>(Get16At(f, page + 3)) + 40;
        PutBytes(f, at, {0x0E, 0x82, 0x08, 0x05, 0x17, 0x01, 0x01, 0x02, 'L', 'i', '2', '6', '4', 0x07, 0x08,
                         0x00, 0x00, 0x00, 0x10, 0x17, 0x01, 0x01, 0x01, 'h', 'e', 'l', 'l', 'o', 42, 43, 44});
    };
    // The same whole cell with a six-byte last field, the last four of them
    // an old block header (next 0, size 16) behind which a freed cell's
    // record fits exactly ('hello', 42, 43, 44).
    auto headerInsideLastField = [](std::string& f) {
        const size_t page = 1024;
        ASSERT_EQ(static_cast<uint8_t>(f[page]), 13);
        const size_t at = page + 8 + 2 * static_cast<size_t>(Get16At(f, page + 3)) + 40;
        PutBytes(f, at, {0x12, 0x82, 0x08, 0x05, 0x17, 0x01, 0x01, 0x05, 'L', 'i', '2', '6', '4', 0x07, 0x08, 0x00,
                         0x01, 0x00, 0x00, 0x00, 0x10, 0x17, 0x01, 0x01, 0x01, 'h', 'e', 'l', 'l', 'o', 42, 43, 44});
    };
    // The same whole cell, rowid 520 ('Li264', 7, 8, a), whose last field an
    // old block header took: its next block is the chain's first, its block
    // runs to the content start. The record holds 'Li264', 7 and 8; a is lost.
    auto fieldUnderProvenHeader = [](std::string& f) {
        const size_t page = 1024;
        ASSERT_EQ(static_cast<uint8_t>(f[page]), 13);
        const int32_t first = Get16At(f, page + 1), content = Get16At(f, page + 5);
        ASSERT_GT(first, 0);
        const int32_t at = 8 + 2 * Get16At(f, page + 3) + 40;
        const int32_t size = content - (at + 15);
        PutBytes(f, page + static_cast<size_t>(at),
                 {0x0E, 0x82, 0x08, 0x05, 0x17, 0x01, 0x01, 0x02, 'L', 'i', '2', '6', '4', 0x07, 0x08,
                  static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(first), static_cast<uint8_t>(size >> 8),
                  static_cast<uint8_t>(size)});
    };
    // x's rows, its index built as they come. (An index on p followed by
    // the bytes of a cell of t, payload 9, rowid 7: 42, 43, 44, 45, holds
    // those bytes on its pages only.)
    const std::string four4 = "CREATE TABLE t (a INT, b INT, c INT, d INT)";
    std::string indexedRows;
    for (int i = 1; i <= 300; ++i) indexedRows += "INSERT INTO x VALUES ('key " + std::to_string(i) + "');";
    // As many as one index page holds: no split leaves cells behind.
    std::string fewRows;
    for (int i = 1; i <= 20; ++i) fewRows += "INSERT INTO x VALUES ('key " + std::to_string(i) + "');";
    // In the unallocated area of the first index leaf page: an index cell of
    // four integers (42, 43, 44, 45) behind a byte that gives its length.
    auto staleIndexCell = [](std::string& f) {
        for (size_t page = 1024; page + 1024 <= f.size(); page += 1024) {
            if (static_cast<uint8_t>(f[page]) != 10) continue;
            const size_t at = page + 8 + 2 * static_cast<size_t>(Get16At(f, page + 3)) + 20;
            ASSERT_LT(at + 11, page + static_cast<size_t>(Get16At(f, page + 5)));
            PutBytes(f, at, {0x09, 0x09, 0x05, 0x01, 0x01, 0x01, 0x01, 42, 43, 44, 45});
            return;
        }
        FAIL() << "no index leaf page";
    };
    // Rows of a table dropped later: its leaf pages go to the freelist whole.
    auto oldRows = [](const std::string& values) {
        std::string sql;
        for (int i = 0; i < 300; ++i) sql += "INSERT INTO old VALUES (" + values + ");";
        return sql;
    };
    // A never-written t beside m, whose only leaf has a few cells: behind
    // its live pointer array, stale pointers that read as an old block
    // header (next 0x0af8, size 0x0200) with a record of t (NULL, 95)
    // behind it and another header (next 0x0af8, size 0x0100) where it ends.
    const std::string stale = "CREATE TABLE t (id INTEGER PRIMARY KEY, f INTEGER)";
    std::string staleRows;
    for (int i = 1; i <= 6; ++i)
        staleRows += "INSERT INTO m VALUES (" + std::to_string(i) + ", '" + std::string(60, 'a' + i) + "', " +
                     std::to_string(i) + ");";
    auto stalePointers = [](std::string& f) {
        // m's root is page 3 (t's is page 2).
        const size_t page = 2 * 4096;
        ASSERT_EQ(static_cast<uint8_t>(f[page]), 13);
        const size_t at = page + 8 + 2 * static_cast<size_t>(Get16At(f, page + 3));
        PutBytes(f, at, {0x0A, 0xF8, 0x02, 0x00, 0x01, 0x5F, 0x0A, 0xF8, 0x01, 0x00});
    };
    // Rows of o(id INTEGER PRIMARY KEY, v REAL) whose v SQLite stores as a
    // small integer, as many as split o's root: the root, now an interior
    // page, keeps the leaf cells it held in its free space.
    const std::string owner = "CREATE TABLE o (id INTEGER PRIMARY KEY, v REAL)";
    std::string ownerRows;
    for (int i = 1; i <= 150; ++i) ownerRows += "INSERT INTO o VALUES (" + std::to_string(i) + ", 15.0);";
    struct Case {
        const char* what;
        std::string create, fill, deletes;
        std::function<void(std::string&)> patch;
        int32_t pageSize;
        std::vector<std::pair<std::string, bool>> rows;  // row, written
        bool liveRows = false;                             // the model learns the columns' classes
        std::vector<std::string> others = {};              // tables and indexes beside t that the model does not know
        bool nothing = false;                              // t never held a row: no row at all
        std::vector<std::string> known = {};               // tables beside t that the model knows
    };
    const Case cases[] = {
        {"a leaf cell on an interior page whose tail is a stale interior cell running to the content start",
         textFirst, many,
         "", leafUnderInteriorCells({0x00, 0x00, 0x00, 0x02, 0x05}), 1024, {{"hello|1099511628293", false}}},
        {"the same cell, its tail naming no page of the file, is its own", textFirst, many, "",
         leafUnderInteriorCells({0x00, 0x00, 0x00, 0x09, 0x05}), 1024, {{"hello|1099511630085", true}}},
        {"a rebuild over a cell SQLite put at the end of the freed block (that cell freed in turn)", pair,
         fill(200, 204) + "INSERT INTO t(rowid, a, b) VALUES (205, 1099511627776, 'Chidi273');" + fill(206, 209),
         "DELETE FROM t WHERE rowid=205; INSERT INTO t(rowid, a, b) VALUES (300, 0, 'Chidi300');"
         "DELETE FROM t WHERE rowid=300",
         {}, 1024, {{"12653712050205|Chidi300", false}, {"0|Chidi300", true}}},
        {"a whole cell whose end an old block header took", four, fourRows, "", cellUnderOldBlockHeader, 1024,
         {{"Li264|7|8|0", false}, {"hello|42|43|44", true}}},
        {"a whole cell whose last field holds an old block header with a record behind it", four, fourRows, "",
         headerInsideLastField, 1024, {{"Li264|7|8|NULL", true}, {"hello|42|43|44", true}, {"Li264|7|8|4294967312", false}}},
        {"a whole cell whose last field a block header naming the chain took", four, fourRows,
         "DELETE FROM t WHERE rowid=205", fieldUnderProvenHeader, 1024, {{"Li264|7|8|NULL", true}}},
        {"a rebuild over a later cell of NULLs only", pair,
         fill(200, 204) + "INSERT INTO t(rowid, a, b) VALUES (205, 1234605616436508552, '');" + fill(206, 209),
         "DELETE FROM t WHERE rowid=205; INSERT INTO t(rowid, a, b) VALUES (300, NULL, NULL);"
         "DELETE FROM t WHERE rowid=300",
         {}, 1024, {{"1234553105471963136|", false}}},
        {"a block header inside a cell that stands whole", pair, fill(100, 300), "", headerInsideWholeCell, 4096,
         {{"3820649|264", false}, {"4922|Li264", true}}, true},
        {"a block header overlapping one whose next block is the chain's", pair, fill(100, 140),
         "DELETE FROM t WHERE rowid=110", overlappingHeaders, 4096, {{"-7863963|llo", false}}, true},
        {"an index page's own cells: a table cell inside an indexed text is no row", four4, fewRows, "", {}, 1024,
         {{"42|43|44|45", false}}, false,
         {"CREATE TABLE x (p TEXT)", "CREATE INDEX x_p ON x (p || char(9, 7, 5, 1, 1, 1, 1, 42, 43, 44, 45))"}, true},
        {"an index cell an index page keeps behind its pointers (a split moved it) is no row", four4, indexedRows, "",
         staleIndexCell, 1024, {{"42|43|44|45", false}}, false, {"CREATE TABLE x (p TEXT)", "CREATE INDEX x_p ON x (p)"},
         true},
        {"a dropped table's rows are no rows of t when a field sits in t's INTEGER PRIMARY KEY",
         "CREATE TABLE t (id INTEGER PRIMARY KEY, f INTEGER)", oldRows("5, 6"), "DROP TABLE old", {}, 1024, {}, false,
         {"CREATE TABLE old (a INT, b INT)"}, true},
        {"nor when t's NOT NULL column holds NULL", "CREATE TABLE t (a INT NOT NULL, f INTEGER)", oldRows("NULL, 6"),
         "DROP TABLE old", {}, 1024, {}, false, {"CREATE TABLE old (a INT, b INT)"}, true},
        {"nor when the record has more fields than t has columns", "CREATE TABLE t (a INT, f INTEGER)",
         oldRows("7, 8") + "ALTER TABLE old ADD COLUMN c INT;" + oldRows("17, 18, 19"), "DROP TABLE old", {}, 1024,
         {{"7|8", true}, {"17|18", false}}, false, {"CREATE TABLE old (a INT, b INT)"}},
        {"stale cell pointers behind the live array read as an old block header", stale, staleRows, "",
         stalePointers, 4096, {{"NULL|95", false}}, false, {"CREATE TABLE m (id INTEGER PRIMARY KEY, body TEXT, n INT)"},
         true},
        {"a record in the free space of a live table's page that the table takes is that table's only", stale,
         ownerRows, "", {}, 1024, {{"130|15", false}}, false, {}, true, {owner}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> got =
            Recover(c.create, c.fill, c.deletes, c.pageSize, false, c.patch, c.liveRows, c.others, c.known);
        std::string all;
        for (const std::string& r : got) all += r + "\n";
        SCOPED_TRACE(all);
        for (const auto& [row, written] : c.rows) EXPECT_EQ(Holds(got, row), written) << row;
        if (c.nothing) {
            EXPECT_TRUE(got.empty());
        }
    }
}
