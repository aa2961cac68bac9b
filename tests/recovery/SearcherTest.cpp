#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "evidence/blockdev.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "platform/WindowMessages.h"
#include "platform/db.h"
#include "recovery/LiveTableMap.h"
#include "recovery/Mydb.h"
#include "recovery/Mysearcher.h"
#include "recovery/Mytables.h"
#include "recovery/RecordMatcher.h"
#include "util/MD5.h"
#include "util/Zavivevu.h"
#include "support/MemDev.h"

using namespace vt;

namespace {

// A schema model over an in-memory working database, with its source.
struct Model {
    db::Connection source, work;
    std::unique_ptr<TDb> Db;
    explicit Model(const std::vector<std::string>& creates) {
        source.OpenReadWrite(":memory:");
        work.OpenReadWrite(":memory:");
        for (const auto& c : creates) source.Exec(c);
        Db = std::make_unique<TDb>("Vantrelle", 0, 0, &work, "src.db", "", "", 4096, false);
        Db->RecoveryTables = true;
        int n = 0;
        for (const auto& c : creates) Db->AddSchemaTable(&source, c, n++, false, 0);
        Db->SortTables();
    }
};

std::string Utf16(const std::string& ascii) {
    std::string s;
    for (char c : ascii) s += std::string{c, '\0'};
    return s;
}

}  // namespace

TEST(Searcher, ConstructionAndCandidatePages) {
    Log::Capture cap;
    Searcher s(nullptr, 65536, nullptr);
    EXPECT_EQ(s.BlobClip, 67108864);
    EXPECT_EQ(s.BlobReject, 671088640);
    EXPECT_EQ(s.TextLimit, 10240);
    EXPECT_TRUE(cap.Contains("Capacity=1000000"));
    s.AddCandidatePage(0);
    s.AddCandidatePage(4096);
    EXPECT_EQ(s.CandidatePages, (std::vector<int64_t>{100, 4096}));
    EXPECT_EQ(s.CandidateCount, 2);
}

TEST(Searcher, PageHeaderTests) {
    struct Case { const char* what; int L; int count; int freeblock; int content; int frag; int blocks; int blockSize;
                  int expect; };
    // blocks: a chain of freeblocks 8 bytes apart from offset 2000.
    const Case cases[] = {
        {"512 cells", 4096, 512, 0, 1100, 0, 0, 0, 512},
        {"513 cells", 4096, 513, 0, 1100, 0, 0, 0, 0},
        {"60 fragmented", 4096, 1, 0, 100, 60, 0, 0, 1},
        {"61 fragmented", 4096, 1, 0, 100, 61, 0, 0, 0},
        {"50 freeblocks", 4096, 1, 2000, 100, 0, 50, 4, 1},
        {"51 freeblocks", 4096, 1, 2000, 100, 0, 51, 4, 0},
        {"freeblock size 3", 4096, 1, 2000, 100, 0, 1, 3, 0},
        {"freeblock at 4", 4096, 1, 4, 100, 0, 0, 0, 0},
        {"content start in pointers", 4096, 10, 0, 20, 0, 0, 0, 0},
        {"loose 1", 0, 1, 0, 0, 0, 0, 0, 1},
        {"loose 8192", 0, 8192, 0, 0, 0, 0, 0, 8192},
        {"loose 0", 0, 0, 0, 0, 0, 0, 0, 0},
        {"loose 8193", 0, 8193, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> p(65536, 0);
        p[0] = 13;
        p[1] = uint8_t(c.freeblock >> 8); p[2] = uint8_t(c.freeblock);
        p[3] = uint8_t(c.count >> 8); p[4] = uint8_t(c.count);
        p[5] = uint8_t(c.content >> 8); p[6] = uint8_t(c.content);
        p[7] = uint8_t(c.frag);
        for (int j = 0; j < c.count && c.L; ++j) { p[8 + 2 * j] = uint8_t(3000 >> 8); p[9 + 2 * j] = uint8_t(3000 & 0xFF); }
        for (int b = 0; b < c.blocks; ++b) {
            const int at = 2000 + 8 * b, next = b + 1 < c.blocks ? at + 8 : 0;
            p[at] = uint8_t(next >> 8); p[at + 1] = uint8_t(next); p[at + 3] = uint8_t(c.blockSize);
        }
        EXPECT_EQ(Searcher::CheckPageHeader(p.data(), c.L), c.expect) << c.what;
    }
    // A freeblock chain that runs backwards fails.
    std::vector<uint8_t> p(4096, 0);
    p[0] = 13; p[1] = 0; p[2] = 200; p[4] = 1; p[5] = 0; p[6] = 100; p[8] = 0x0B; p[9] = 0xB8;
    p[200] = 0; p[201] = 100; p[203] = 8; p[103] = 8;
    EXPECT_EQ(Searcher::CheckPageHeader(p.data(), 4096), 0);
}

TEST(Searcher, FieldDecoding) {
    Searcher s(nullptr, 65536, nullptr);
    s.PageLimit = 16;
    s.DbPageSize = 4096;
    struct Case { std::vector<uint8_t> bytes; SerialTypeToken token; int kind; int64_t integer; std::string text; int64_t advance; };
    const Case cases[] = {
        {{0xFF, 0xFF, 0xFE}, {TypeClass::INT, 3, 3}, 1, -2, "", 3},
        {{0x80}, {TypeClass::INT, 1, 1}, 1, -128, "", 1},
        {{}, {TypeClass::CON, 9, 0}, 1, 1, "", 0},
        {{}, {TypeClass::NUL, 0, 0}, 0, 0, "", 0},
        {{0x3F, 0xF8, 0, 0, 0, 0, 0, 0}, {TypeClass::REA, 7, 8}, 7, 0, "1.5", 8},
        {{0x40, 0x59, 0, 0, 0, 0, 0, 0}, {TypeClass::REA, 7, 8}, 7, 0, "100", 8},
        {{'0'}, {TypeClass::TXT, 13, 1}, 13, 0, "0", 1},
        {{'a', 0, 'b'}, {TypeClass::TXT, 13, 3}, 13, 0, std::string("a\0b", 3), 3},  // the NUL kept
        {{0, 'b'}, {TypeClass::TXT, 13, 2}, 13, 0, std::string("\0b", 2), 2},
        {{0x48, 0xE9, 0x6C}, {TypeClass::TXT, 13, 3}, 13, 0, "H\xEF\xBF\xBDl", 3},  // U+FFFD
        {{1, 2, 3, 4}, {TypeClass::BLB, 12, 4}, 12, 0, "", 4},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buf(c.bytes);
        buf.resize(32, 0);
        int64_t pos = 0;
        FieldValue v;
        EXPECT_EQ(s.DoTok(buf.data(), 32, c.token, pos, 4096, v), c.kind) << c.token.Text();
        EXPECT_EQ(v.Integer, c.integer) << c.token.Text();
        EXPECT_EQ(v.Text, c.text) << c.token.Text();
        EXPECT_EQ(pos, c.advance) << c.token.Text();
    }
    std::vector<uint8_t> buf(32, 'x');
    FieldValue v;
    int64_t pos = 10;
    // A field ending exactly at the page limit is read; one byte further is not.
    EXPECT_EQ(s.DoTok(buf.data(), 32, {TypeClass::TXT, 13, 6}, pos, 4096, v), 13);
    pos = 11;
    EXPECT_EQ(s.DoTok(buf.data(), 32, {TypeClass::TXT, 13, 6}, pos, 4096, v), -1);
    EXPECT_EQ(pos, 11);
    // A blob longer than the largest field accepted.
    pos = 0;
    EXPECT_EQ(s.DoTok(buf.data(), 32, {TypeClass::BLB, 12, 4}, pos, 3, v), -2);
    EXPECT_EQ(v.Length, 4);
    // Free-space text must be UTF-8.
    const uint8_t latin[] = {0x48, 0xE9, 0x6C, 0};
    s.FreeSpaceMode = s.RequireUtf8 = true;
    pos = 0;
    EXPECT_EQ(s.DoTok(latin, 4, {TypeClass::TXT, 13, 3}, pos, 4096, v), -3);
    EXPECT_EQ(pos, 0);
    s.FreeSpaceMode = false;
    s.Utf16Text = true;
    const uint8_t hi[] = {0x48, 0, 0x69, 0};
    pos = 0;
    EXPECT_EQ(s.DoTok(hi, 4, {TypeClass::TXT, 13, 4}, pos, 4096, v), 13);
    EXPECT_EQ(v.Text, "Hi");
}

TEST(Searcher, MatchingAndNames) {
    Model m({"CREATE TABLE Five (a INTEGER, b TEXT, c TEXT, d INTEGER, e BLOB)",
             "CREATE TABLE Messages (id INTEGER PRIMARY KEY, body TEXT, n INTEGER)",
             "CREATE TABLE XMessagesX (id INTEGER PRIMARY KEY, body TEXT, flag REAL)"});
    // A record as SQLite writes one for either table: NULL in place of the
    // INTEGER PRIMARY KEY.
    RecordHeader h;
    h.FieldCount = 3;
    h.Tokens = {{TypeClass::NUL, 0, 0}, {TypeClass::TXT, 13, 12}, {TypeClass::NUL, 0, 0}};
    int32_t match = 0, start = 0;
    TsqlTable* first = MatchRecordToTable(*m.Db, h, match, start);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(match, 3);
    EXPECT_EQ(start, 2);
    TsqlTable* second = MatchRecordToTable(*m.Db, h, match, start);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(MatchRecordToTable(*m.Db, h, match, start), nullptr);
    EXPECT_EQ(start, -1);
    RecordHeader rejected;
    start = 0;
    EXPECT_EQ(MatchRecordToTable(*m.Db, rejected, match, start), nullptr);
    EXPECT_EQ(start, -1);
    // A value in the INTEGER PRIMARY KEY field, or more fields than
    // columns: no record SQLite writes for these tables.
    RecordHeader keyed = h;
    keyed.Tokens[0] = {TypeClass::INT, 1, 1};
    start = 0;
    EXPECT_EQ(MatchRecordToTable(*m.Db, keyed, match, start), nullptr);
    RecordHeader wide = h;
    wide.FieldCount = 4;
    wide.Tokens.push_back({TypeClass::INT, 1, 1});
    start = 0;
    EXPECT_EQ(MatchRecordToTable(*m.Db, wide, match, start), nullptr);
    // Names match exactly, whatever their case, never by prefix.
    EXPECT_NE(FindTableByName(*m.Db, "messages"), nullptr);
    EXPECT_EQ(FindTableByName(*m.Db, "Messages"), FindTableByName(*m.Db, "MESSAGES"));
    EXPECT_EQ(FindTableByName(*m.Db, "Message"), nullptr);
    EXPECT_EQ(FindTableByName(*m.Db, "MessagesX"), nullptr);
}

TEST(Searcher, RowWriterBindsValuesAndAddsWhereTheyWereFound) {
    Model m({"CREATE TABLE T (id INTEGER PRIMARY KEY, body TEXT, n INTEGER)"});
    Searcher s(nullptr, 65536, nullptr);
    s.AddDb(m.Db.get(), true);
    s.RecoveryMode = s.ShowProgress = true;
    s.DbPageSize = s.UsableSize = 4096;
    s.PageLimit = 4096;
    s.RowsAdded = 42;
    s.CurrentOffset = 8192;
    s.PageNumber = 3;
    // Record: NULL, "it's", -5 at cell offset 3000, rowid 17.
    std::vector<uint8_t> page(4096, 0);
    const uint8_t cell[] = {0x0A, 17, 0x04, 0x00, 0x15, 0x01, 'i', 't', '\'', 's', 0xFB};
    std::memcpy(&page[3000], cell, sizeof cell);
    s.PageBytes = 4096;
    ASSERT_EQ(ParseCell(page.data(), 4096, 3000, s.Limits(), s.Cell), 5);
    TsqlTable* t = m.Db->Tables.front();
    m.Db->StartTransaction();
    EXPECT_EQ(s.Populate(page.data(), 3000, 10, 4, 3002, t, m.Db.get(), 17, "False", "DB", 12), 3);
    EXPECT_EQ(s.RowsAdded, 43);
    m.Db->Commit();
    db::Statement q = m.work.Prepare("SELECT ID, BODY, N, oxrecno, oxcmd5, oxIsLive, oxSource, oxPage, oxoffset, oxlen FROM T");
    ASSERT_TRUE(q.Step());
    EXPECT_EQ(q.Int64(0), 17);
    EXPECT_EQ(q.Text(1), "it's");
    EXPECT_EQ(q.Int64(2), -5);
    EXPECT_EQ(q.Int64(3), 42);
    MD5_CTX c;
    MD5Init(&c);
    const std::string fed = Utf16("17") + "it's" + Utf16("-5");
    MD5Update(&c, reinterpret_cast<const uint8_t*>(fed.data()), uint32_t(fed.size()));
    uint8_t d[16];
    MD5Final(d, &c);
    EXPECT_EQ(q.Text(4), DigestToHex(d));
    EXPECT_EQ(q.Text(5), "False");
    EXPECT_EQ(q.Text(6), "DB (Not Live)");
    EXPECT_EQ(q.Int64(7), 3);
    EXPECT_EQ(q.Int64(8), 11192);
    EXPECT_EQ(q.Int64(9), 14);
    // The same record at the same offset is stored once.
    m.Db->StartTransaction();
    s.Populate(page.data(), 3000, 10, 4, 3002, t, m.Db.get(), 17, "False", "DB", 12);
    m.Db->Commit();
    EXPECT_EQ(s.RowsAdded, 44);
    EXPECT_EQ(std::get<int64_t>(m.work.Scalar("SELECT count(*) FROM T")), 1);
    // A text in an INTEGER column drops the record.
    const uint8_t bad[] = {0x0A, 18, 0x04, 0x00, 0x15, 0x15, 'i', 't', '\'', 's', 'x'};
    std::memcpy(&page[3000], bad, sizeof bad);
    ParseCell(page.data(), 4096, 3000, s.Limits(), s.Cell);
    EXPECT_EQ(s.Populate(page.data(), 3000, 10, 4, 3002, t, m.Db.get(), 18, "False", "DB", 12), 0);
}

TEST(Searcher, EmptySearchLogsOnceAndSendsNothing) {
    ScriptedUiHost host;
    ScopedUiHost scope(host);
    Log::Capture cap;
    Searcher s(nullptr, 65536, nullptr);
    cap.Clear();
    s.PostSearch(nullptr, 4096, 0);
    EXPECT_EQ(cap.Entries().size(), 1u);
    EXPECT_TRUE(cap.Contains("Searcher::PostSearch DbType = 0 Checking records = 0"));
    EXPECT_TRUE(host.Messages.empty());
}

TEST(Searcher, BtreeWalkEndsOnHostilePointers) {
    // Page 2 interior -> children 3, 2 (cycle), 0, 99 (beyond the file), right-most 4.
    const int ps = 512;
    std::vector<std::vector<uint8_t>> pages(6, std::vector<uint8_t>(ps, 0));
    auto& p2 = pages[2];
    p2[0] = 5;
    p2[4] = 4;
    const int kids[] = {3, 2, 0, 99};
    for (int i = 0; i < 4; ++i) {
        const int cell = 400 + 8 * i;
        p2[12 + 2 * i] = uint8_t(cell >> 8);
        p2[13 + 2 * i] = uint8_t(cell);
        p2[cell + 3] = uint8_t(kids[i]);
    }
    p2[11] = 4;
    pages[3][0] = 13;
    pages[4][0] = 5;  // interior whose right-most child is 2 again
    pages[4][11] = 2;
    auto reader = [&](int32_t n, std::vector<uint8_t>& b) -> int32_t {
        if (n < 1 || n >= int(pages.size())) return 0;
        b = pages[n];
        return ps;
    };
    TableDefinition d;
    WalkBtree(2, ps, 5, reader, d);
    EXPECT_EQ(d.AllPages, (std::vector<int32_t>{2, 3, 4}));
    EXPECT_EQ(d.InteriorPages, (std::vector<int32_t>{2, 4}));
    // The pointers that lead out of the file are named; the cycle is not damage.
    EXPECT_EQ(d.BadPages, (std::vector<int32_t>{0, 99}));
    TableDefinition zero;
    WalkBtree(0, ps, 5, reader, zero);
    EXPECT_TRUE(zero.AllPages.empty());
    EXPECT_TRUE(zero.BadPages.empty());
    // A zeroed child page is reached but is no b-tree page: named, not descended into.
    pages[3].assign(ps, 0);
    TableDefinition zeroed;
    WalkBtree(2, ps, 5, reader, zeroed);
    EXPECT_EQ(zeroed.BadPages, (std::vector<int32_t>{3, 0, 99}));
}

TEST(Searcher, BtreeWalkTakesAnyPayloadLengthOfASpilledCell) {
    // A leaf cell whose payload length is the largest a varint gives: its
    // overflow chain's page count is worked out without overflowing.
    const int ps = 512;
    std::vector<uint8_t> leaf(ps, 0);
    leaf[0] = 13;
    leaf[4] = 1;  // one cell
    const int cell = 200;
    leaf[8] = uint8_t(cell >> 8);
    leaf[9] = uint8_t(cell);
    const uint8_t payload[] = {0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(&leaf[cell], payload, sizeof payload);
    leaf[cell + 9] = 1;  // rowid
    const int64_t local = LocalPayloadSize(ps, INT64_MAX);
    leaf[static_cast<size_t>(cell + 10 + local + 3)] = 7;  // first overflow page
    auto reader = [&](int32_t n, std::vector<uint8_t>& b) -> int32_t {
        if (n != 2) return 0;
        b = leaf;
        return ps;
    };
    TableDefinition d;
    WalkBtree(2, ps, 5, reader, d, ps);
    ASSERT_EQ(d.OverflowChains.size(), 1u);
    EXPECT_EQ(d.OverflowChains[0].first, 7u);
    EXPECT_EQ(d.OverflowChains[0].second, (INT64_MAX - local - 1) / (ps - 4) + 1);
}

namespace {

// A deleted record whose cell start SQLite overwrote with a freeblock header
// (next block 0, block size), alone on an otherwise empty leaf page.
struct FreedCell {
    std::vector<uint8_t> page = std::vector<uint8_t>(4096, 0);
    int32_t start = 0;
    int32_t length = 0;
    FreedCell(int32_t at, int64_t rowid, const std::string& b, const std::string& c) : start(at) {
        auto varint = [](int64_t v) {
            uint8_t out[9];
            EncodeVarint(v, out);
            return std::vector<uint8_t>(out, out + v);
        };
        std::vector<uint8_t> header = {0, 1};
        for (const std::string* t : {&b, &c}) {
            auto st = varint(13 + 2 * static_cast<int64_t>(t->size()));
            header.insert(header.end(), st.begin(), st.end());
        }
        header.push_back(1);
        std::vector<uint8_t> record = {uint8_t(header.size() + 1)};
        record.insert(record.end(), header.begin(), header.end());
        record.push_back(7);
        record.insert(record.end(), b.begin(), b.end());
        record.insert(record.end(), c.begin(), c.end());
        record.push_back(0xFE);  // d = -2
        std::vector<uint8_t> cell;
        for (int64_t v : {static_cast<int64_t>(record.size()), rowid}) {
            auto bytes = varint(v);
            cell.insert(cell.end(), bytes.begin(), bytes.end());
        }
        cell.insert(cell.end(), record.begin(), record.end());
        length = static_cast<int32_t>(cell.size());
        std::memcpy(&page[at], cell.data(), cell.size());
        page[0] = 13;
        page[1] = uint8_t(at >> 8);
        page[2] = uint8_t(at);
        page[5] = uint8_t(at >> 8);
        page[6] = uint8_t(at);
        // The freeblock header SQLite writes over the cell's first four bytes.
        page[at] = page[at + 1] = 0;
        page[at + 2] = uint8_t(length >> 8);
        page[at + 3] = uint8_t(length);
    }
};

}  // namespace

TEST(Searcher, PartialRecordsAreRebuiltFromTheirSurvivingSerialTypes) {
    // Short cell: payload and rowid of one byte each, so the header length
    // and the first serial type lie under the freeblock header (MissingKey).
    // Long cell: the record header survives whole behind two-byte varints.
    struct Case { const char* what; int64_t rowid; std::string b; };
    const Case cases[] = {{"first serial type overwritten", 5, "hello"},
                          {"record header intact", 300, std::string(150, 'x')}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool partial : {true, false}) {
            Model m({"CREATE TABLE T (id INTEGER PRIMARY KEY, a INTEGER, b TEXT, c TEXT, d INTEGER)"});
            Searcher s(nullptr, 65536, nullptr);
            s.AddDb(m.Db.get(), true);
            s.RecoveryMode = s.ShowProgress = s.RequireUtf8 = true;
            s.TryPartialRecords = partial;
            s.DbPageSize = s.UsableSize = 4096;
            s.CurrentOffset = 8192;
            s.PageNumber = 3;
            FreedCell f(3000, c.rowid, c.b, "it's");
            std::memcpy(s.PageBuffer.data(), f.page.data(), 4096);
            s.PageBytes = 4096;
            s.ByteMap = std::make_unique<Bitmapper>(4096);
            s.ByteMap->MarkRange(0, 8);
            m.Db->StartTransaction();
            s.FreeSpaceScan("DB", 4096);
            m.Db->Commit();
            // Every page byte is as it was.
            EXPECT_EQ(std::memcmp(s.PageBuffer.data(), f.page.data(), 4096), 0);
            db::Statement q = m.work.Prepare("SELECT id, a, b, c, d, oxSource, oxIsLive, oxoffset, oxlen FROM T");
            if (!partial) {
                EXPECT_FALSE(q.Step()) << "the partial path is off";
                continue;
            }
            ASSERT_TRUE(q.Step());
            EXPECT_TRUE(q.IsNull(0)) << "the overwritten rowid stays unknown";
            EXPECT_EQ(q.Int64(1), 7);
            EXPECT_EQ(q.Text(2), c.b);
            EXPECT_EQ(q.Text(3), "it's");
            EXPECT_EQ(q.Int64(4), -2);
            EXPECT_EQ(q.Text(5), "DB-Partial (Not Live)");
            EXPECT_EQ(q.Text(6), "False");
            // The rebuilt varints put the cell back where it began.
            EXPECT_EQ(q.Int64(7), 8192 + 3000);
            EXPECT_FALSE(q.Step()) << "one record, written once";
        }
    }
}

TEST(Searcher, PartialRecordNeedsTheFreeblockHeader) {
    // The same serial types without a freeblock header in front of them (a
    // size that does not take in the record) are no partial record.
    Model m({"CREATE TABLE T (id INTEGER PRIMARY KEY, a INTEGER, b TEXT, c TEXT, d INTEGER)"});
    Searcher s(nullptr, 65536, nullptr);
    s.AddDb(m.Db.get(), true);
    s.RecoveryMode = s.RequireUtf8 = s.TryPartialRecords = true;
    s.DbPageSize = s.UsableSize = 4096;
    FreedCell f(3000, 5, "hello", "it's");
    f.page[3000 + 2] = 0;
    f.page[3000 + 3] = 4;
    std::memcpy(s.PageBuffer.data(), f.page.data(), 4096);
    s.PageBytes = 4096;
    s.ByteMap = std::make_unique<Bitmapper>(4096);
    s.ByteMap->MarkRange(0, 8);
    m.Db->StartTransaction();
    s.FreeSpaceScan("DB", 4096);
    m.Db->Commit();
    EXPECT_EQ(std::get<int64_t>(m.work.Scalar("SELECT count(*) FROM T")), 0);
}

// Where every live row fills a column (the NOT NULL learnt from them), a
// NULL the record holds is a value and the row is written; a NULL that
// stands for a field lost refuses the row, counted once however many
// places hold the same record.
TEST(Searcher, RowWriterRefusesOnlyANullThatStandsForAFieldLost) {
    Model m({"CREATE TABLE T (id INTEGER PRIMARY KEY, body TEXT, n INTEGER)"});
    Searcher s(nullptr, 65536, nullptr);
    s.AddDb(m.Db.get(), true);
    s.RecoveryMode = true;
    s.DbPageSize = s.UsableSize = 4096;
    s.PageLimit = s.PageBytes = 4096;
    TsqlTable* t = m.Db->Tables.front();
    t->Columns[1]->LearntNotNull = true;
    std::vector<uint8_t> page(4096, 0);
    // Rowid 17: NULL (the key), NULL body, n = 7; at 3000 and at 3100.
    const uint8_t cell[] = {0x05, 17, 0x04, 0x00, 0x00, 0x01, 0x07};
    auto put = [&](int32_t at, uint8_t n) {
        std::memcpy(&page[static_cast<size_t>(at)], cell, sizeof cell);
        page[static_cast<size_t>(at) + 6] = n;
        ASSERT_GE(ParseCell(page.data(), 4096, at, s.Limits(), s.Cell), 0);
    };
    auto populate = [&](int32_t at) { return s.Populate(page.data(), at, 5, 4, at + 2, t, m.Db.get(), 17, "False", "DB", 7); };
    auto rows = [&](const std::string& where) {
        return std::get<int64_t>(m.work.Scalar("SELECT count(*) FROM T WHERE " + where));
    };
    m.Db->StartTransaction();
    // A whole record: its NULL is its own.
    put(3000, 7);
    EXPECT_EQ(populate(3000), 3);
    EXPECT_EQ(rows("ID = 17 AND BODY IS NULL AND N = 7"), 1);
    // Rebuilt records whose NULLs stand for fields lost: refused, one row
    // however many places hold it.
    s.PartialRecord = true;
    for (int32_t at : {3000, 3100}) {
        put(at, 8);
        populate(at);
    }
    put(3200, 9);
    populate(3200);
    EXPECT_EQ(rows("N IN (8, 9)"), 0);
    EXPECT_EQ(s.RowsRefused, 2);
    EXPECT_EQ(s.RefusedByTable[t->Name], 2);
    // A rebuilt record whose surviving header gives the NULL holds it.
    s.RebuiltNullsHeld = {0, 1, 0};
    put(3300, 10);
    populate(3300);
    s.RebuiltNullsHeld.clear();
    s.PartialRecord = false;
    m.Db->Commit();
    EXPECT_EQ(rows("ID IS NULL AND BODY IS NULL AND N = 10"), 1);
    EXPECT_EQ(s.RowsRefused, 2);
}

TEST(Searcher, RowWriterWritesDefaultsOfAnAllNullRecord) {
    // Two NULL fields for a table whose later columns have defaults: the row
    // carries the defaults.
    Model m({"CREATE TABLE T (a TEXT, b INTEGER, c INTEGER DEFAULT 5, d TEXT DEFAULT 'x')"});
    Searcher s(nullptr, 65536, nullptr);
    s.AddDb(m.Db.get(), true);
    s.RecoveryMode = true;
    s.DbPageSize = s.UsableSize = 4096;
    s.PageLimit = s.PageBytes = 4096;
    std::vector<uint8_t> page(4096, 0);
    const uint8_t cell[] = {0x03, 0x01, 0x03, 0x00, 0x00};
    std::memcpy(&page[100], cell, sizeof cell);
    ASSERT_EQ(ParseCell(page.data(), 4096, 100, s.Limits(), s.Cell), 0);
    m.Db->StartTransaction();
    EXPECT_EQ(s.Populate(page.data(), 100, 3, 3, 102, m.Db->Tables.front(), m.Db.get(), 1, "False", "DB", 5), 2);
    m.Db->Commit();
    db::Statement q = m.work.Prepare("SELECT a, b, c, d FROM T");
    ASSERT_TRUE(q.Step());
    EXPECT_TRUE(q.IsNull(0));
    EXPECT_EQ(q.Int64(2), 5);
    EXPECT_EQ(q.Text(3), "x");
}

TEST(Searcher, SearchDriverSkipsAnUnreadableSourceAndEndsWithOneMessage) {
    Model m({"CREATE TABLE T (a TEXT, b INTEGER)"});
    ScriptedUiHost host;
    ScopedUiHost scope(host);
    Log::Capture cap;
    Searcher s(nullptr, 65536, nullptr);
    s.AddDb(m.Db.get(), false);
    // A source of no bytes: nothing is listed, nothing searched.
    vt::test::MemDev empty("");
    s.SearchDeletedPages(&empty, 4096, 0);
    EXPECT_FALSE(cap.Contains("Possible pages found"));
    EXPECT_FALSE(cap.Contains("Searcher::PostSearch"));
    // Two pages: the last progress message is kind 1 with 0.
    vt::test::MemDev two(std::string(8192, '\0'));
    s.SearchDeletedPages(&two, 4096, 0);
    EXPECT_TRUE(cap.Contains("Searcher::PostSearch DbType = 0 Checking records = 2"));
    ASSERT_FALSE(host.Messages.empty());
    EXPECT_EQ(host.Messages.back().WParam, 1u);
    EXPECT_EQ(host.Messages.back().LParam, 0);
}

// The free-space scan keeps, per byte, the longest run in which nothing was
// found there: a run to the end of a 65536-byte page is kept as such (a
// page of that size otherwise asks about every byte again in every run),
// and an entry answers for its own page only.
TEST(KeptRunEndTest, KeepsEveryRunEndOfAPageOnItsPageOnly) {
    for (int32_t end : {1, 5, 512, 65535, 65536}) {
        for (uint32_t page : {1u, 2u, 0xFFFFu}) {
            const uint32_t entry = vt::KeptRunEndEntry(page, end);
            EXPECT_EQ(vt::KeptRunEnd(entry, page), end) << "page " << page;
            EXPECT_EQ(vt::KeptRunEnd(entry, page == 1u ? 2u : 1u), 0) << "page " << page;
            EXPECT_EQ(vt::KeptRunEnd(0u, page), 0) << "a fresh entry keeps nothing";
        }
    }
}
