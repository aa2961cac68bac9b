#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acquisition/Skypecarver.h"
#include "platform/Log.h"
#include "platform/db.h"
#include "support/TestSupport.h"

using namespace vt;

namespace {

// The case's messages table, enough of it for the carver.
const char* kCaseMessages =
    "create table messages (recid integer primary key autoincrement, id int, tag integer, author text, "
    "authordisplayname text, DialogPartner text, Message text, File text, time integer, ofs BIGINT, "
    "acolour int, dcolour int, convo_id int, type text, name text, source text)";

// A serial-type header: the header-length varint, then the types (each < 128
// or given as raw varint bytes).
std::vector<uint8_t> Varint(uint64_t v) {
    std::vector<uint8_t> out;
    if (v > 0x00FFFFFFFFFFFFFFull) {  // nine bytes
        out.resize(9);
        out[8] = static_cast<uint8_t>(v);
        v >>= 8;
        for (int i = 7; i >= 0; --i) {
            out[i] = static_cast<uint8_t>((v & 0x7F) | 0x80);
            v >>= 7;
        }
        return out;
    }
    std::vector<uint8_t> rev;
    rev.push_back(static_cast<uint8_t>(v & 0x7F));
    v >>= 7;
    while (v) {
        rev.push_back(static_cast<uint8_t>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    return {rev.rbegin(), rev.rend()};
}

std::vector<uint8_t> Header(const std::vector<uint64_t>& types) {
    std::vector<uint8_t> body;
    for (uint64_t t : types) {
        auto v = Varint(t);
        body.insert(body.end(), v.begin(), v.end());
    }
    std::vector<uint8_t> h = Varint(body.size() + 1);
    h.insert(h.end(), body.begin(), body.end());
    return h;
}

// A leaf table page of length bytes holding the given cells (each cell:
// payload-length varint, rowid varint, record), packed at the end.
std::vector<uint8_t> LeafPage(const std::vector<std::vector<uint8_t>>& cells, int32_t length = 4096) {
    std::vector<uint8_t> page(static_cast<size_t>(length), 0);
    page[0] = 13;
    page[3] = 0;
    page[4] = static_cast<uint8_t>(cells.size());
    size_t end = page.size();
    for (size_t i = 0; i < cells.size(); ++i) {
        end -= cells[i].size();
        std::memcpy(page.data() + end, cells[i].data(), cells[i].size());
        page[8 + 2 * i] = static_cast<uint8_t>(end >> 8);
        page[9 + 2 * i] = static_cast<uint8_t>(end);
    }
    page[5] = static_cast<uint8_t>(end >> 8);
    page[6] = static_cast<uint8_t>(end);
    return page;
}

std::vector<uint8_t> Cell(const std::vector<uint64_t>& types, const std::vector<uint8_t>& values, uint64_t rowid = 1) {
    std::vector<uint8_t> rec = Header(types);
    rec.insert(rec.end(), values.begin(), values.end());
    std::vector<uint8_t> cell = Varint(rec.size());
    auto r = Varint(rowid);
    cell.insert(cell.end(), r.begin(), r.end());
    cell.insert(cell.end(), rec.begin(), rec.end());
    return cell;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

struct CarverFixture {
    db::Connection conn;
    TSkypeCarver carver{conn};
    explicit CarverFixture(const std::string& create, const std::vector<std::string>& mapping) {
        conn.OpenReadWrite(":memory:");
        conn.Exec(kCaseMessages);
        carver.AddSignature(create);
        for (const auto& m : mapping) carver.MapColumn(m);
    }
    int64_t Rows() { return std::get<int64_t>(conn.Scalar("select count(*) from messages")); }
};

}  // namespace

TEST(Skypecarver, SerialTypeTokens) {
    const std::pair<int64_t, const char*> table[] = {
        {0, "NUL"},  {1, "INT8"},   {2, "INT16"},   {3, "INT24"},   {4, "INT32"}, {5, "INT48"}, {6, "INT64"},
        {7, "float64"}, {8, "INTCON0"}, {9, "INTCON1"}, {12, "BLB0"}, {13, "TXT0"}, {14, "BLB1"}, {37, "TXT12"},
        {10, ""}, {11, ""}, {-1, ""},
    };
    for (auto [st, token] : table) EXPECT_EQ(TSkypeCarver::SerialTypeToken(st), token) << st;
}

// Record headers as the carver reads them, bounded by the page end.
TEST(Skypecarver, RecordTypeStrings) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t limit;  // readable bytes (0: all)
        const char* want;
    } cases[] = {
        {"three columns", Header({1, 37, 0}), 0, "3,INT8,TXT12,NUL"},
        {"two-byte varint", Header({13 + 2 * 500, 7, 8, 9}), 0, "4,TXT500,float64,INTCON0,INTCON1"},
        {"reserved type 10", Header({1, 10, 1}), 0, ""},
        {"reserved type 11", Header({11}), 0, ""},
        {"negative type", Header({1, 0x8000000000000001ull}), 0, ""},
        {"runs past the page", Header({1, 1, 1, 1}), 3, ""},
        {"header length 1 reads one type", {1, 6}, 0, "1,INT64"},
        {"header length 0", {0, 6}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly the readable bytes, so a read past them is caught.
        std::vector<uint8_t> buf(c.bytes.begin(), c.bytes.begin() + static_cast<long>(c.limit ? c.limit : c.bytes.size()));
        EXPECT_EQ(TSkypeCarver::RecordTypeString(TSkypeCarver::ReadRecordType(buf.data(), buf.data() + buf.size())),
                  c.want);
    }
}

TEST(Skypecarver, MatchLimitIsTheSinglePrecisionNinetyPercent) {
    const std::pair<int32_t, int32_t> table[] = {{1, 0}, {2, 1}, {9, 8}, {10, 8}, {11, 9}, {20, 17}, {36, 32}, {97, 87}};
    for (auto [c, lim] : table) EXPECT_EQ(TSkypeCarver::MatchLimit(c), lim) << c;
}

// The 0.9 rule: column count between the limit and the signature's count,
// compared columns fit by class or NULL; the first fitting signature wins;
// a signature without a case table never does.
TEST(Skypecarver, MatchingRule) {
    db::Connection conn;
    TSkypeCarver carver(conn);
    carver.AddSignature("CREATE TABLE Calls (a INTEGER, b TEXT)");  // no case table
    carver.AddSignature("CREATE TABLE Messages (c1 INTEGER, c2 INTEGER, c3 INTEGER, c4 INTEGER, c5 INTEGER, "
                        "c6 INTEGER, c7 INTEGER, c8 INTEGER, c9 INTEGER, c10 REAL)");
    carver.AddSignature("CREATE TABLE Chats (a INTEGER, b TEXT)");
    carver.AddSignature("CREATE TABLE Contacts (a INTEGER, b TEXT)");
    const std::string ints7 = "INT8,INT16,INT24,INT32,INT48,INT64,INTCON1";
    struct Case {
        const char* typeString;
        int32_t want;
    } cases[] = {
        {"", -1},
        {"2,INT8,TXT3", 2},   // Calls fits but has no case table; Chats is first after it
        {"1,INT8", 2},        // 1 of 2 columns is enough, only column 1 compared
        {"1,TXT3", -1},
        {"2,NUL,NUL", 2},
        {"2,float64,TXT1", -1},  // a real fits no class
    };
    EXPECT_EQ(carver.MatchSignature("10," + ints7 + ",INT8,INT8,INT8"), 1);
    EXPECT_EQ(carver.MatchSignature("8," + ints7 + ",INT8"), 1);
    EXPECT_EQ(carver.MatchSignature("9," + ints7 + ",INT8,float64"), 1);  // uncompared column 9
    EXPECT_EQ(carver.MatchSignature("7," + ints7), -1);                   // too few columns
    EXPECT_EQ(carver.MatchSignature("11," + ints7 + ",INT8,INT8,INT8,INT8"), -1);
    EXPECT_EQ(carver.MatchSignature("10,INT8,INT8,INT8,INT8,INT8,INT8,float64,INT8,INT8,INT8"), -1);
    EXPECT_EQ(carver.MatchSignature("10,NUL,NUL,NUL,NUL,NUL,NUL,NUL,NUL,NUL,NUL"), 1);
    EXPECT_EQ(carver.MatchSignature("10,TXT1,INT8,INT8,INT8,INT8,INT8,INT8,INT8,INT8,INT8"), -1);
    for (const Case& c : cases) EXPECT_EQ(carver.MatchSignature(std::string(c.typeString)), c.want) << c.typeString;
}

TEST(Skypecarver, PageHeaderChecks) {
    struct Case {
        const char* name;
        uint16_t freeblock, cells, content;
        int32_t want;
    } cases[] = {
        {"plausible", 0, 3, 4000, 3},       {"freeblock 7", 7, 3, 4000, 0},   {"freeblock 8", 8, 3, 4000, 3},
        {"freeblock past page", 4097, 3, 4000, 0}, {"no cells", 0, 0, 4000, 0},  {"cells 1024", 0, 1024, 4096, 1024},
        {"cells 1025", 0, 1025, 4096, 0},   {"content 0", 0, 3, 0, 0},        {"content below pointers", 0, 3, 13, 0},
        {"content at pointers", 0, 3, 14, 3},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> page(4096, 0);
        page[0] = 13;
        page[1] = c.freeblock >> 8, page[2] = c.freeblock & 0xFF;
        page[3] = c.cells >> 8, page[4] = c.cells & 0xFF;
        page[5] = c.content >> 8, page[6] = c.content & 0xFF;
        EXPECT_EQ(TSkypeCarver::CheckPageHeader(page.data(), 4096), c.want) << c.name;
    }
}

// A real page written by SQLite: every row comes back with the offset of its
// cell, texts whole (quotes kept, ill-formed UTF-8 replaced, cut at a zero
// byte), a row with fewer than two values counts as matched but is not stored.
TEST(Skypecarver, CarvesARealPageAtItsOffset) {
    test::TempDir dir;
    const std::string create =
        "CREATE TABLE Messages (id INTEGER NOT NULL PRIMARY KEY, author TEXT, timestamp INTEGER, body_xml TEXT, "
        "guid BLOB, r REAL)";
    {
        db::Connection src;
        src.OpenReadWrite(dir / "main.db");
        src.Exec("PRAGMA page_size=4096; " + create);
        src.Exec("INSERT INTO Messages VALUES (1, 'ann', 1375219631, 'it''s \"fine\"', X'0102', 1.5);"
                 "INSERT INTO Messages VALUES (2, 'bob', -5, CAST(X'41FF42C3' AS TEXT), NULL, NULL);"
                 "INSERT INTO Messages VALUES (3, 'cy', 7, CAST(X'4100420043' AS TEXT), NULL, NULL);"
                 "INSERT INTO Messages VALUES (4, NULL, 8, NULL, NULL, NULL);"
                 "INSERT INTO Messages VALUES (5, 'dee', 1, '', NULL, NULL);");  // INTCON1, empty text
    }
    const std::string file = test::ReadFile(dir / "main.db");
    ASSERT_GE(file.size(), 8192u);
    const std::vector<uint8_t> page(file.begin() + 4096, file.begin() + 8192);

    CarverFixture f(create, {"author author", "timestamp time", "body_xml MESSAGE"});
    const int64_t base = (int64_t{5} << 30) + 512;  // past 4 GiB
    EXPECT_EQ(f.carver.CarvePage(page.data(), 4096, base), 5);
    EXPECT_EQ(f.carver.Carved, 4);
    db::Statement q = f.conn.Prepare("select ofs, author, time, Message, tag, acolour, dcolour, source from messages order by time desc");
    std::vector<std::string> rows;
    while (q.Step())
        rows.push_back(std::to_string(q.Int64(0) - base) + "|" + q.Text(1) + "|" + q.Text(2) + "|" + q.Text(3) + "|" +
                       q.Text(4) + q.Text(5) + q.Text(6) + "|" + q.Text(7));
    ASSERT_EQ(rows.size(), 4u);
    // The cell offsets are where SQLite put the cells.
    for (const std::string& r : rows) {
        const int32_t cell = std::stoi(r.substr(0, r.find('|')));
        EXPECT_GT(cell, 8);
        EXPECT_LT(cell, 4096);
    }
    EXPECT_EQ(rows[0].substr(rows[0].find('|')), "|ann|1375219631|it's \"fine\"|000|deleted/carved");
    EXPECT_EQ(rows[1].substr(rows[1].find('|')), "|cy|7|A|000|deleted/carved");
    EXPECT_EQ(rows[2].substr(rows[2].find('|')), "|dee|1||000|deleted/carved");
    EXPECT_EQ(rows[3].substr(rows[3].find('|')), "|bob|-5|A\xEF\xBF\xBD" "B\xEF\xBF\xBD|000|deleted/carved");
    EXPECT_EQ(std::get<int64_t>(f.conn.Scalar("select count(*) from messages where Message = ''")), 1);
}

// A text longer than the page moves the position past it: the columns after
// it lie beyond the page and stay empty instead of being read from the
// bytes that follow the header.
TEST(Skypecarver, OversizedTextIsSteppedOver) {
    CarverFixture f("CREATE TABLE Messages (a TEXT, b INTEGER, c TEXT)",
                    {"a MESSAGE", "b time", "c author"});
    std::vector<uint8_t> values = {42};
    auto tail = Bytes("xyz");
    values.insert(values.end(), tail.begin(), tail.end());
    const auto page = LeafPage({Cell({13 + 2 * 5000, 1, 13 + 2 * 3}, values)});
    EXPECT_EQ(f.carver.CarvePage(page.data(), 4096, 0), 1);  // matched
    EXPECT_EQ(f.carver.Carved, 0);
    EXPECT_EQ(f.Rows(), 0);
}

// Hostile pages: every read stays inside the page (the buffers are exactly
// the page, so a read past it is caught), a bad cell does not stop the others.
TEST(Skypecarver, HostileCellsStayInsideThePage) {
    CarverFixture f("CREATE TABLE Messages (a TEXT, b INTEGER)", {"a MESSAGE", "b time"});
    const auto good = Cell({13 + 2 * 2, 1}, {'h', 'i', 9});
    auto page = LeafPage({good, good});
    page[4] = 3;  // a third pointer ...
    page[12] = 0x10, page[13] = 0x00;  // ... at the page length
    EXPECT_EQ(f.carver.CarvePage(page.data(), 4096, 0), 2);

    // A cell whose varints and header run into the end of the page.
    std::vector<uint8_t> edge(64, 0xFF);
    edge[0] = 13;
    edge[3] = 0, edge[4] = 2;
    edge[5] = 0, edge[6] = 60;
    edge[8] = 0, edge[9] = 60;   // nine-byte varints that never end
    edge[10] = 0, edge[11] = 62;
    EXPECT_EQ(f.carver.CarvePage(edge.data(), 64, 0), 0);

    // An interior page is walked with the leaf layout and only n pointers.
    auto interior = LeafPage({good});
    interior[0] = 5;
    EXPECT_EQ(f.carver.CarvePage(interior.data(), 4096, 0), 1);

    // Text that ends beyond the page gives no value.
    auto cut = LeafPage({Cell({13 + 2 * 10, 1}, {'a', 'b'})}, 64);
    EXPECT_EQ(f.carver.CarvePage(cut.data(), 64, 0), 1);
    EXPECT_EQ(f.Rows(), 3);  // two from the first page, one from the interior page
}

// An insert the case refuses is logged and counted as failed, not as carved.
TEST(Skypecarver, RefusedInsertCountsAsFailed) {
    const auto page = LeafPage({Cell({13 + 2 * 2, 1}, {'h', 'i', 9})});
    {
        // The case refuses the row for its own values: passed over, counted.
        CarverFixture f("CREATE TABLE Messages (a TEXT, b INTEGER)", {"a MESSAGE", "b time"});
        f.conn.Exec("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN new.MESSAGE = 'hi' "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        Log::Capture cap;
        EXPECT_EQ(f.carver.CarvePage(page.data(), 4096, 1234567), 1);
        EXPECT_EQ(f.carver.Carved, 0);
        EXPECT_EQ(f.carver.Failed, 1);
        EXPECT_TRUE(cap.Contains("A carved record could not be written to the case and is passed over; offset 1,"));
    }
    {
        // A failure that is not the row's (here a column the case lacks)
        // would meet every record: the carve ends, nothing is passed over.
        CarverFixture f("CREATE TABLE Messages (a TEXT, b INTEGER)", {"a NOSUCHCOLUMN", "b time"});
        Log::Capture cap;
        EXPECT_THROW(f.carver.CarvePage(page.data(), 4096, 1234567), db::CaseWriteError);
        EXPECT_EQ(f.carver.Carved, 0);
        EXPECT_EQ(f.carver.Failed, 0);
        EXPECT_FALSE(cap.Contains("is passed over"));
    }
}
