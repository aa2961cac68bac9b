#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "acquisition/SignatureFile.h"
#include "acquisition/Skypecarver.h"
#include "acquisition/SqliteCarving.h"
#include "app/CaseSchema.h"
#include "app/CaseTestSupport.h"
#include "app/EvidenceHelpers.h"
#include "evidence/PhysDevs.h"
#include "platform/Log.h"
#include "platform/db.h"
#include "support/TestSupport.h"
#include "util/Zavivevu.h"

using namespace vt;

namespace {

const char* kCreate = "CREATE TABLE Messages (id INTEGER NOT NULL PRIMARY KEY, author TEXT, timestamp INTEGER, body_xml TEXT)";

std::string SignatureText() {
    return std::string("BEGIN TABLE\n") + kCreate + "\nauthor author\ntimestamp time\nbody_xml MESSAGE\nEND TABLE\n";
}

// A database file of pageSize-byte pages whose Messages table holds one
// row per (time, body), made by SQLite.
std::string MessagesDb(const std::vector<std::pair<int64_t, std::string>>& rows, int pageSize = 4096) {
    test::TempDir dir;
    db::Connection c;
    c.OpenReadWrite(dir / "m.db");
    c.Exec("PRAGMA page_size=" + std::to_string(pageSize) + "; " + kCreate);
    c.Begin();
    for (const auto& [time, body] : rows)
        c.Prepare("INSERT INTO Messages (author, timestamp, body_xml) VALUES ('ann', ?, ?)").Bind(1, time).Bind(2, body).Run();
    c.Commit();
    c.Close();
    return test::ReadFile(dir / "m.db");
}

// The leaf page of a Messages table holding one row per (time, body).
std::string MessagesPage(const std::vector<std::pair<int64_t, std::string>>& rows, int pageSize = 4096) {
    return MessagesDb(rows, pageSize).substr(static_cast<size_t>(pageSize), static_cast<size_t>(pageSize));
}

// Rows numbered from..to-1: time 1000 + i, body "row i" and some padding.
std::vector<std::pair<int64_t, std::string>> NumberedRows(int from, int to) {
    std::vector<std::pair<int64_t, std::string>> rows;
    for (int i = from; i < to; ++i) rows.emplace_back(1000 + i, "row " + std::to_string(i) + std::string(40, '.'));
    return rows;
}

using test::CountIn;
using test::MemDev;

// A case database file with the case tables and a signature file for the
// Messages table; Run(source) is a carving run over them.
class SqliteCarving : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string casePath = dir / "case.oxsdb";
    db::Connection conn;
    void SetUp() override {
        test::WriteFile(dir / "sigs", SignatureText());
        conn.OpenReadWrite(casePath);
        CreateCaseSchema(conn);
    }
    SqliteCarveRun Run(BlockDev& source) {
        SqliteCarveRun run;
        run.Source = &source;
        run.Case = &conn;
        run.SignaturePath = dir / "sigs";
        return run;
    }
};

// The started program with a new case; WriteSignatures puts the signature
// file for the Messages table in the user's data folder.
class CarveCommands : public test::NewCaseTest {  // the Carve menu needs a case
protected:
    void WriteSignatures() {
        std::filesystem::create_directories(std::filesystem::path(p.home.SignatureFile()).parent_path());
        test::WriteFile(p.home.SignatureFile(), SignatureText());
    }
};

}  // namespace

// Rows are committed every 20 blocks, so a run cancelled later keeps them;
// the run still ends with its count and the clean-up.
TEST_F(SqliteCarving, CancelKeepsWhatWasCommitted) {
    std::string image(30 * static_cast<size_t>(kCarveBlockSize), 'x');
    image.replace(0, 4096, MessagesPage({{100, "first block"}}));
    image.replace(28 * static_cast<size_t>(kCarveBlockSize), 4096, MessagesPage({{200, "block 29"}}));
    MemDev dev(image);
    uint8_t cancel = 1;  // left from before: cleared when the scan starts
    int64_t visibleAtBlock22 = -1;
    dev.OnRead = [&](int64_t offset) {
        if (offset == 21 * int64_t{kCarveBlockSize})
            visibleAtBlock22 = CountIn(casePath, "messages");
        if (offset == 24 * int64_t{kCarveBlockSize}) cancel = 1;
    };
    SqliteCarveRun run = Run(dev);
    run.CancelFlag = &cancel;
    std::vector<std::string> status;
    run.Status = [&](const std::string& s) { status.push_back(s); };
    ASSERT_TRUE(CarveSqliteRecords(run));
    EXPECT_TRUE(run.Cancelled);
    EXPECT_EQ(run.Blocks, 24);
    EXPECT_EQ(visibleAtBlock22, 1);  // committed at block 20, seen from another connection
    EXPECT_EQ(run.Carved, 1);
    EXPECT_FALSE(conn.InTransaction());
    EXPECT_EQ(CountIn(casePath, "messages where Message = 'first block' and ofs < 4096"), 1);
    EXPECT_EQ(CountIn(casePath, "messages where Message = 'block 29'"), 0);
    ASSERT_GE(status.size(), 3u);
    EXPECT_EQ(status[0], "Offset = 0   Carved = 0");
    EXPECT_EQ(status[1], "Offset = 655,360   Carved = 1");
    EXPECT_EQ(status[status.size() - 2], "Carving complete, carved = 1");
    EXPECT_EQ(status.back(), "Identifying live files in carved files");
}

// A source that fails half-way (a read throws at the third block): the rows
// of the blocks before stay and are cleaned up, but the run is not reported
// as complete: false, the status and the log say where it stopped.
TEST_F(SqliteCarving, AScanThatStopsEarlyKeepsItsRowsAndFails) {
    std::string image(4 * static_cast<size_t>(kCarveBlockSize), 'x');
    image.replace(0, 4096, MessagesPage({{100, "before the fault"}}));
    image.replace(3 * static_cast<size_t>(kCarveBlockSize), 4096, MessagesPage({{200, "after the fault"}}));
    MemDev dev(image);
    dev.OnRead = [](int64_t offset) {
        if (offset == 2 * int64_t{kCarveBlockSize}) throw std::runtime_error("device gone");
    };
    SqliteCarveRun run = Run(dev);
    std::vector<std::string> status, history;
    run.Status = [&](const std::string& s) { status.push_back(s); };
    run.LogLine = [&](const std::string& s) { history.push_back(s); };
    Log::Capture cap;
    EXPECT_FALSE(CarveSqliteRecords(run));
    EXPECT_TRUE(run.ScanFailed);
    EXPECT_EQ(run.ScanFailedAt, 2 * int64_t{kCarveBlockSize});
    EXPECT_EQ(run.Carved, 1);
    EXPECT_FALSE(conn.InTransaction());
    EXPECT_EQ(CountIn(casePath, "messages where Message = 'before the fault'"), 1);
    EXPECT_EQ(CountIn(casePath, "messages where Message = 'after the fault'"), 0);
    const std::string stopped =
        "Carving stopped early at offset 1,310,720: device gone. The source was not searched past it; "
        "the 1 records carved before it are kept.";
    EXPECT_EQ(CarveStoppedText(run), stopped);
    EXPECT_TRUE(cap.Contains(stopped));
    EXPECT_TRUE(cap.Contains("Error parsing deleted from main.db - outer loop 1,310,720"));
    EXPECT_EQ(history, (std::vector<std::string>{stopped, "Carved 1 records (0 failed)"}));
    ASSERT_GE(status.size(), 2u);
    EXPECT_EQ(status[status.size() - 2], "Carving stopped early, carved = 1");
    EXPECT_EQ(status.back(), "Identifying live files in carved files");  // the clean-up still ran
}

// With step 512 every sector position is examined; after a page that
// matched the next position is 4096 bytes on.
TEST_F(SqliteCarving, StepsAndPagesAcrossABlockBoundary) {
    std::string image(2 * static_cast<size_t>(kCarveBlockSize), 'x');
    const size_t straddle = kCarveBlockSize - 1536;
    image.replace(straddle, 4096, MessagesPage({{1, "across"}}));
    image.replace(8192 + 512, 4096, MessagesPage({{2, "sector aligned"}}));
    for (int32_t step : {512, 4096}) {
        SCOPED_TRACE(step);
        conn.Exec("delete from messages");
        MemDev dev(image);
        SqliteCarveRun run = Run(dev);
        run.Step = step;
        ASSERT_TRUE(CarveSqliteRecords(run));
        db::Statement q = conn.Prepare("select Message, ofs from messages order by ofs");
        std::vector<std::string> got;
        while (q.Step()) got.push_back(q.Text(0));
        const std::vector<std::string> want =
            step == 512 ? std::vector<std::string>{"sector aligned", "across"} : std::vector<std::string>{};
        EXPECT_EQ(got, want);
    }
}

// Databases of every page size, laid at sector positions that are not
// multiples of 4096, carve whole at step 512: every row once, at the offset
// of its cell (the record's bytes are the carved values).
TEST_F(SqliteCarving, EveryPageSizeCarvesAtAnySector) {
    std::string image(3 * 4096 + 512, 'x');
    std::vector<std::pair<int, int>> ranges;  // rows of each database
    int next = 0;
    for (int pageSize : {512, 1024, 8192, 65536}) {
        const int rows = pageSize <= 1024 ? 40 : 12;
        const std::string db = MessagesDb(NumberedRows(next, next + rows), pageSize);
        image += db.substr(static_cast<size_t>(pageSize));  // page 1 (the schema) left out
        image += std::string(1536, 'x');
        ranges.emplace_back(next, next + rows);
        next += rows;
    }
    MemDev dev(image);
    SqliteCarveRun run = Run(dev);
    ASSERT_TRUE(CarveSqliteRecords(run));
    db::Statement q = conn.Prepare("select time, Message, ofs from messages order by time");
    int want = 0;
    while (q.Step()) {
        ASSERT_EQ(q.Int64(0), 1000 + want) << "rows missing or carved twice";
        const std::string body = q.Text(1);
        EXPECT_EQ(body, "row " + std::to_string(want) + std::string(40, '.'));
        // The body's bytes lie in the cell the row's ofs names.
        const size_t ofs = static_cast<size_t>(q.Int64(2));
        EXPECT_NE(image.find(body, ofs), std::string::npos);
        EXPECT_LT(image.find(body, ofs) - ofs, 64u) << "ofs " << ofs;
        ++want;
    }
    EXPECT_EQ(want, next);
    EXPECT_EQ(run.Carved, next);
}

// No signature loads: nothing is read, and the reason is named (a file with
// no block, a link to nothing, a FIFO).
TEST_F(SqliteCarving, NoSignaturesCarvesNothing) {
    struct Case {
        const char* Name;
        std::function<void(const std::string& path)> Plant;
        const char* Reason;
    };
    const Case cases[] = {
        {"no block", [](const std::string& p) { test::WriteFile(p, "# nothing here\n"); }, "holds no table signature"},
        {"dangling link", [this](const std::string& p) { std::filesystem::create_symlink(dir / "nowhere", p); },
         "is a symbolic link to nothing"},
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a FIFO"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(dir / "sigs");
        c.Plant(dir / "sigs");
        MemDev dev(std::string(8192, 0));
        int reads = 0;
        dev.OnRead = [&](int64_t) { ++reads; };
        bool disconnected = false;
        std::string status;
        SqliteCarveRun run = Run(dev);
        run.Status = [&](const std::string& s) { status = s; };
        run.DisconnectGrids = [&] { disconnected = true; };
        Log::Capture cap;
        EXPECT_FALSE(CarveSqliteRecords(run)) << c.Name;
        EXPECT_TRUE(cap.Contains("No sigs defined")) << c.Name;
        EXPECT_EQ(status, "No sigs defined") << c.Name;
        EXPECT_NE(run.SignatureProblem.find(c.Reason), std::string::npos) << c.Name << ": " << run.SignatureProblem;
        EXPECT_TRUE(cap.Contains(c.Reason)) << c.Name;
        EXPECT_EQ(reads, 0) << c.Name;
        EXPECT_FALSE(disconnected) << c.Name;
    }
}

// A body with line feeds is stored by the import without them: its carved
// copy is still its twin, while a carved message of the same second with
// another body stays.
TEST(CarvedRowCleanup, ComparesBodiesAsTheImportStoresThem) {
    db::Connection c;
    c.OpenReadWrite(":memory:");
    CreateCaseSchema(c);
    c.Prepare("insert into messages (time, author, Message, source) values (100, 'ann', ?, 'main.db')")
        .Bind(1, RemoveLineFeeds("first line\r\nsecond\nthird"))
        .Run();
    for (const char* body : {"first line\r\nsecond\nthird", "first line\r\nsecond\nother"})
        c.Prepare("insert into messages (time, author, Message, source) values (100, 'ann', ?, 'deleted/carved')")
            .Bind(1, body)
            .Run();
    TSkypeCarver carver(c);
    EXPECT_EQ(carver.CleanUpDB(), 1);
    EXPECT_EQ(std::get<std::string>(c.Scalar("select Message from messages where source = 'deleted/carved'")),
              "first line\r\nsecond\nother");
}

// The clean-up removes a carved row only when its time key and its
// identifying text equal a row of another source.
TEST(CarvedRowCleanup, RemovesOnlyTwinsOfOtherSources) {
    db::Connection c;
    c.OpenReadWrite(":memory:");
    CreateCaseSchema(c);
    c.Exec(R"(
      insert into messages (tag, time, author, Message, source) values
        (1, 100, 'ann', 'hello', 'main.db'),
        (0, 100, 'ann', 'hello', 'deleted/carved'),         -- twin: goes
        (0, 100, 'ann', 'other words', 'deleted/carved'),   -- same second, other body: stays
        (0, 100, 'bob', 'hello', 'deleted/carved'),         -- other author: stays
        (0, 200, 'ann', 'x', 'deleted/carved'),
        (0, 200, 'ann', 'x', 'deleted/carved'),             -- carved copies of each other: both stay
        (0, null, 'ann', 'hello', 'deleted/carved'),        -- no time key: not tested
        (0, 300, null, null, null),                         -- a NULL source counts as another source
        (0, 300, null, null, 'deleted/carved');             -- NULL-safe twin: goes
      insert into chats (Time, DialogPartner, source) values (5, 'p', 'main.db'), (5, 'p', 'deleted/carved'), (5, 'q', 'deleted/carved');
      insert into contacts (SkypeName, LastOnline, lastused, profiletimestamp, source) values
        ('ann', 10, 20, 30, 'main.db'),
        ('ann', 0, 20, 0, 'deleted/carved'),    -- compared by lastused alone: goes
        ('ann', 0, 0, 0, 'deleted/carved'),     -- no time: every field compared, its zeros differ: stays
        ('ann', 10, 21, 0, 'deleted/carved');   -- lastused differs: stays
      insert into sms (time, TargetNumbers, source) values (0, '+1', 'main.db'), (0, '+1', 'deleted/carved'), (7, '+1', 'main.db'), (7, '+1', 'deleted/carved');
      insert into transfer (StartTime, PartnerSkypeName, filename, source) values (9, 'p', 'a.pdf', 'main.db'), (9, 'p', 'a.pdf', 'deleted/carved'), (9, 'p', 'b.pdf', 'deleted/carved');
      insert into callhistory (Time, Identity, source) values (4, 'p', 'main.db'), (4, 'p', 'deleted/carved'), (4, 'q', 'deleted/carved');
      insert into voicemail (Time, PartnerHandle, Path, source) values (3, 'p', 'it''s.dat', 'main.db'), (3, 'p', 'it''s.dat', 'deleted/carved'), (3, 'p', 'other.dat', 'deleted/carved');
    )");
    TSkypeCarver carver(c);
    Log::Capture cap;
    EXPECT_EQ(carver.CleanUpDB(), 8);
    auto count = [&](const std::string& sql) { return std::get<int64_t>(c.Scalar(sql)); };
    EXPECT_EQ(count("select count(*) from messages where source = 'deleted/carved'"), 5);
    EXPECT_EQ(count("select count(*) from messages where source = 'deleted/carved' and time = 100"), 2);
    EXPECT_EQ(count("select count(*) from messages where source is not 'deleted/carved'"), 2);
    EXPECT_EQ(count("select tag from messages where source = 'main.db'"), 1);
    EXPECT_EQ(count("select count(*) from chats where source = 'deleted/carved'"), 1);
    EXPECT_EQ(count("select count(*) from contacts where source = 'deleted/carved'"), 2);
    EXPECT_EQ(count("select count(*) from sms where source = 'deleted/carved'"), 1);
    EXPECT_EQ(count("select count(*) from transfer where source = 'deleted/carved'"), 1);
    EXPECT_EQ(count("select count(*) from callhistory where source = 'deleted/carved'"), 1);
    EXPECT_EQ(count("select count(*) from voicemail where source = 'deleted/carved'"), 1);
    for (const char* done : {"done indexes", "done messages", "done chats", "done contacts", "done sms",
                             "done transfers", "done call history", "done voicemail", "complete"})
        EXPECT_TRUE(cap.Contains(std::string("TSkypeCarver::CleanUpDB ") + done)) << done;
    // A second run removes nothing more.
    EXPECT_EQ(carver.CleanUpDB(), 0);
}

// "SQLite (db's) records from file": the dialog, the remembered folder, the
// log lines in the case, and the display put back after the run.
TEST_F(CarveCommands, FromFileCarvesIntoTheCase) {
    WriteSignatures();
    std::string image(3 * 4096, 'z');
    image += MessagesPage({{1375219631, "carved"}});
    test::WriteFile(dir / "evidence.raw", image);
    const std::string before = test::ReadFile(dir / "evidence.raw");

    p.ui.QueuePath(dir / "evidence.raw");
    f.Click(f.Sqliterecordsfromfile1);
    ASSERT_FALSE(p.ui.Dialogs.empty());
    EXPECT_EQ(p.ui.Dialogs.back().Filter, "All Files|*.*");
    EXPECT_EQ(p.ui.Dialogs.back().FileName, "main.db");
    EXPECT_EQ(f.Registry->ReadString("LastDbSource").value_or(""), dir.Path().string());
    EXPECT_EQ(f.LastCarved, 1);
    EXPECT_EQ(CountIn(casePath, "messages where Message = 'carved' and ofs > 12288"), 1);
    EXPECT_EQ(CountIn(casePath, "Logs where Data = 'Carving from " + dir / "evidence.raw" + "'"), 1);
    EXPECT_EQ(CountIn(casePath, "Logs where Data = 'Carved 1 records (0 failed)'"), 1);
    EXPECT_EQ(f.PB.Height, 0);
    EXPECT_TRUE(f.PC.Enabled);
    EXPECT_TRUE(f.GridsConnected);
    EXPECT_EQ(f.SB.Panels[0].Text, "");
    EXPECT_FALSE(f.Case.Conn.InTransaction());
    EXPECT_EQ(test::ReadFile(dir / "evidence.raw"), before);

    // The next dialog starts in the remembered folder.
    p.ui.QueuePath(std::nullopt);
    f.Click(f.Sqliterecordsfromfile1);
    EXPECT_EQ(p.ui.Dialogs.back().InitialDir, dir.Path().string());
}

// The menu's run over a source that fails half-way: the examiner gets the
// error box naming where it stopped, the case keeps the rows and its
// history says so, and the form is put back as after a complete run.
TEST_F(CarveCommands, AScanThatStopsEarlyIsShownAsAnError) {
    WriteSignatures();
    std::string image(2 * static_cast<size_t>(kCarveBlockSize), 'x');
    image.replace(4096, 4096, MessagesPage({{1375219631, "kept"}}));
    auto dev = std::make_unique<MemDev>(image);
    dev->OnRead = [](int64_t offset) {
        if (offset == kCarveBlockSize) throw std::runtime_error("read error");
    };
    f.SourceDevice = std::move(dev);
    EXPECT_FALSE(f.SearchForSqlite(4096));
    const std::string stopped =
        "Carving stopped early at offset 655,360: read error. The source was not searched past it; "
        "the 1 records carved before it are kept.";
    EXPECT_EQ(f.LastCarveError, stopped);
    ASSERT_EQ(p.ui.Boxes.size(), 1u);
    EXPECT_EQ(p.ui.Boxes.back().Text, stopped);
    EXPECT_EQ(p.ui.Boxes.back().Caption, "Error");
    EXPECT_EQ(CountIn(casePath, "messages where Message = 'kept'"), 1);
    EXPECT_EQ(CountIn(casePath, "Logs where Data = '" + stopped + "'"), 1);
    EXPECT_TRUE(f.GridsConnected);
    EXPECT_TRUE(f.PC.Enabled);
    EXPECT_EQ(f.PB.Height, 0);

    // The next run over a sound source goes through and clears the error.
    f.SourceDevice = std::make_unique<MemDev>(image);
    EXPECT_TRUE(f.SearchForSqlite(4096));
    EXPECT_EQ(f.LastCarveError, "");
    EXPECT_EQ(p.ui.Boxes.size(), 1u);
}

// The automatic run after an import carves the evidence file and the page
// images of its journal where they lie, and only when the option is
// checked. The journal is SQLite's own: a transaction that deleted every
// message (secure delete: the file keeps none of them) spilled its cache,
// so the journal holds several segments.
TEST_F(CarveCommands, AutoCarveTakesTheFileAndTheJournalsPages) {
    WriteSignatures();
    const auto rows = NumberedRows(0, 120);
    test::WriteFile(dir / "main.db", MessagesDb(rows, 1024));
    std::string journal;
    {
        db::Connection c;
        c.OpenReadWrite(dir / "main.db");
        c.Exec("PRAGMA journal_mode=DELETE; PRAGMA secure_delete=ON; PRAGMA cache_size=2");
        c.Begin();
        c.Exec("INSERT INTO Messages (author, timestamp, body_xml) VALUES ('ann', 5, 'in the file')");
        c.Exec("DELETE FROM Messages WHERE timestamp >= 1000");
        journal = test::ReadFile(dir / "main.db-journal");
        c.Commit();
    }
    test::WriteFile(dir / "main.db-journal", journal);
    const std::string magic("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
    ASSERT_NE(journal.find(magic, 512), std::string::npos) << "the transaction did not spill";

    f.autocarve.Checked = false;
    f.AutoCarve(dir / "main.db");
    EXPECT_EQ(CountIn(casePath, "messages"), 0);
    f.autocarve.Checked = true;
    ASSERT_TRUE(f.AutoCarve(dir / "main.db"));
    EXPECT_EQ(CountIn(casePath, "messages where Message = 'in the file'"), 1);
    EXPECT_EQ(CountIn(casePath, "messages where time >= 1000"), 120);
    EXPECT_EQ(CountIn(casePath, "(select distinct time from messages where time >= 1000)"), 120);
    EXPECT_EQ(CountIn(casePath, "Logs where Data like 'Carving from %main.db-journal'"), 1);
}

// A transaction that spilled its cache and is not finished leaves its last
// segment's header unvalidated (magic and count zero), its records behind
// it. The journal is SQLite's own, read while the transaction is open: every
// page image listed is the page as it was before the transaction, and every
// page the updates changed has its image listed, the last segment's too.
TEST(JournalPageImages, EverySegmentOfAnUnfinishedTransaction) {
    test::TempDir dir;
    const std::string before = MessagesDb(NumberedRows(0, 120), 1024);
    test::WriteFile(dir / "main.db", before);
    std::string journal;
    {
        db::Connection c;
        c.OpenReadWrite(dir / "main.db");
        c.Exec("PRAGMA journal_mode=DELETE; PRAGMA cache_size=10");
        c.Begin();
        for (int k = 0; k < 40; ++k)
            c.Prepare("UPDATE Messages SET body_xml = 'changed' WHERE timestamp = ?").Bind(1, 1000 + 3 * k).Run();
        journal = test::ReadFile(dir / "main.db-journal");
        c.Commit();
    }
    const std::string after = test::ReadFile(dir / "main.db");
    // The last segment header (512-byte sectors, 1024-byte pages) is the
    // unvalidated one, and records follow it.
    const std::string magic("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8), zero(12, '\0');
    const std::string sizes("\0\0\x02\0\0\0\x04\0", 8);
    size_t last = 0;
    for (size_t at = 512; at + 28 <= journal.size(); at += 512)
        if ((journal.compare(at, 8, magic) == 0 || journal.compare(at, 12, zero) == 0) &&
            journal.compare(at + 20, 8, sizes) == 0)
            last = at;
    ASSERT_GT(last, 0u) << "the transaction did not spill";
    ASSERT_EQ(journal.compare(last, 12, zero), 0);
    ASSERT_GE(journal.size(), last + 512 + 1032) << "no record behind the unvalidated header";

    MemDev dev(journal);
    int32_t pageSize = 0;
    const std::vector<int64_t> images = JournalPageImageOffsets(dev, 1024, pageSize);
    EXPECT_EQ(pageSize, 1024);
    std::set<uint32_t> listed;
    for (int64_t at : images) {
        const auto* p = reinterpret_cast<const uint8_t*>(journal.data() + at - 4);
        const uint32_t page = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
        ASSERT_TRUE(page >= 1 && page * 1024 <= before.size()) << "no page number before offset " << at;
        EXPECT_EQ(journal.substr(static_cast<size_t>(at), 1024), before.substr((page - 1) * 1024, 1024)) << at;
        listed.insert(page);
    }
    EXPECT_EQ(listed.size(), images.size());
    // Page 1 is journaled by the commit itself (its change counter).
    for (uint32_t page = 2; page * 1024 <= before.size(); ++page)
        if (before.compare((page - 1) * 1024, 1024, after, (page - 1) * 1024, 1024) != 0)
            EXPECT_TRUE(listed.count(page)) << "page " << page << " changed, its image is not listed";
}

// "Import table defs from new .db": blocks for the new tables, once, with
// the evidence untouched; a fresh installation gets the default file first.
TEST_F(CarveCommands, ImportTableDefinitions) {
    {
        db::Connection c;
        c.OpenReadWrite(dir / "main.db");
        c.Exec("CREATE TABLE Messages (id INTEGER, body_xml TEXT, extra_new_column INTEGER);"
               "CREATE TABLE Unrelated (a INT); INSERT INTO Unrelated VALUES (1);");
    }
    const std::string before = test::ReadFile(dir / "main.db");
    Log::Capture cap;
    p.ui.QueuePath(dir / "main.db");
    f.Click(f.Importtabledefsfromnewdb1);
    ASSERT_FALSE(p.ui.Dialogs.empty());
    EXPECT_EQ(p.ui.Dialogs.back().Title, "Select main.db file");
    EXPECT_EQ(p.ui.Dialogs.back().Filter, "main.db|main.db|All Files|*.*");
    EXPECT_TRUE(cap.Contains("Imported 1 new table signatures"));
    EXPECT_TRUE(cap.Contains("Updating " + p.home.SignatureFile()));
    std::vector<SigArray> sigs;
    EXPECT_EQ(LoadSignatures(sigs, p.home.SignatureFile()), 8);
    EXPECT_EQ(sigs.back().CreateSql, "CREATE TABLE MESSAGES (ID INTEGER, BODY_XML TEXT, EXTRA_NEW_COLUMN INTEGER)");
    p.ui.QueuePath(dir / "main.db");
    f.Click(f.Importtabledefsfromnewdb1);
    EXPECT_TRUE(cap.Contains("Imported 0 new table signatures"));
    EXPECT_EQ(test::ReadFile(dir / "main.db"), before);
    EXPECT_FALSE(std::filesystem::exists(dir / "main.db-journal"));

    // A file that is not a database: a message, nothing appended.
    test::WriteFile(dir / "junk", "not a database at all, just text");
    p.ui.QueuePath(dir / "junk");
    f.Click(f.Importtabledefsfromnewdb1);
    ASSERT_FALSE(p.ui.Boxes.empty());
    EXPECT_EQ(p.ui.Boxes.back().Caption, "Error");
}

// The EVF command asks for .e01 files; the disk command carves every ticked
// device of the picker, one run each, with the 512-byte step.
TEST_F(CarveCommands, EvfDialogAndTickedDevices) {
    WriteSignatures();

    p.ui.QueuePath(std::nullopt);
    f.Click(f.SQLitedbsfromEVFfile1);
    ASSERT_FALSE(p.ui.Dialogs.empty());
    EXPECT_EQ(p.ui.Dialogs.back().Filter, "Encase/expert witness files Files|*.e01");
    EXPECT_EQ(f.LastCarved, 0);

    // Two "devices" (regular files open as disks); the pages sit at 512-byte
    // positions only the disk command's step reaches.
    test::WriteFile(dir / "sdx", std::string(512, 0) + MessagesPage({{1, "on sdx"}}));
    test::WriteFile(dir / "sdy", std::string(1024, 0) + MessagesPage({{2, "on sdy"}}));
    const std::string sdx = dir / "sdx", sdy = dir / "sdy";
    p.ui.QueueModal("TPDDlg", [&](ModalForm& m) {
        auto& picker = dynamic_cast<PhysDevs&>(m);
        picker.MemData.clear();
        for (const std::string& path : {sdx, std::string("/dev/not-ticked"), sdy}) {
            PhysDevRow row;
            row.Name = std::filesystem::path(path).filename();
            row.Path = path;
            row.Selected = path != "/dev/not-ticked";
            picker.MemData.push_back(row);
        }
        return static_cast<int>(mrOk);
    });
    f.Click(f.SQLitedbsrecordsfromDisk1);
    EXPECT_EQ(CountIn(casePath, "messages where Message in ('on sdx', 'on sdy')"), 2);
    EXPECT_EQ(CountIn(casePath, "Logs where Data like 'Carving from %'"), 2);
    EXPECT_EQ(CountIn(casePath, "Logs where Data = 'Carved 1 records (0 failed)'"), 2);

    // A cancelled picker carves nothing.
    p.ui.QueueModal("TPDDlg", [](ModalForm&) { return static_cast<int>(mrCancel); });
    f.Click(f.SQLitedbsrecordsfromDisk1);
    EXPECT_EQ(CountIn(casePath, "Logs where Data like 'Carving from %'"), 2);
}
