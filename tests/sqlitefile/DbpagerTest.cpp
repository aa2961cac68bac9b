#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "SideFileBuilders.h"
#include "evidence/imagedev.h"
#include "platform/Log.h"
#include "platform/db.h"
#include "platform/UiHost.h"
#include "sqlitefile/Dbpager.h"
#include "sqlitefile/JournalPrompt.h"
#include "sqlitefile/Journalfile.h"
#include "sqlitefile/WalPrompt.h"
#include "sqlitefile/Walfile.h"
#include "support/TestSupport.h"

using vt::DBPager;
using vt::test::JournalBuilder;
using vt::test::MakeDb;
using vt::test::PageBytes;
using vt::test::WalBuilder;

namespace {

struct Read {
    int32_t Count = 0;
    int64_t Offset = 0;
    std::string Source;
    int32_t Page = -9, Commit = -9, Salt = -9;
    std::vector<uint8_t> Bytes;
};

// One ReadAbs with the caller's liveness set first, as the engine does.
Read Do(DBPager& p, int64_t offset, int32_t length, int mode, bool byPage, const std::string& live = "False",
        std::size_t capacity = 0) {
    Read r;
    std::vector<uint8_t> buffer(capacity ? capacity : std::max<std::size_t>(p.PageSize, length), 0xEE);
    p.IsLive = live;
    r.Offset = offset;
    r.Count = p.ReadAbs(r.Offset, buffer, length, r.Source, r.Page, r.Commit, r.Salt, mode, byPage);
    r.Bytes.assign(buffer.begin(), buffer.begin() + std::max(0, r.Count));
    return r;
}

std::vector<uint8_t> Page(int pageSize, uint32_t n, int version) {
    const std::string s = PageBytes(pageSize, n, version);
    return {s.begin(), s.end()};
}

struct Fixture {
    vt::test::TempDir dir;
    vt::ScriptedUiHost host;
    vt::ScopedUiHost scope{host};
    vt::Log::Capture log;
    std::string db = dir / "main.db";
};

}  // namespace

TEST(DBPager, HeaderPageSizeIsCheckedAndOneMeans65536) {
    const struct { uint16_t stored; int32_t expected; } cases[] = {
        {512, 512}, {1024, 1024}, {4096, 4096}, {32768, 32768}, {1, 65536},
        {0, 0}, {2, 0}, {256, 0}, {1000, 0}, {3, 0}, {0xFFFF, 0},
    };
    for (const auto& c : cases) {
        Fixture f;
        std::string bytes = MakeDb(512, 2, 0, 3);
        bytes[16] = static_cast<char>(c.stored >> 8);
        bytes[17] = static_cast<char>(c.stored & 0xFF);
        vt::test::WriteFile(f.db, bytes);
        DBPager p(f.db);
        EXPECT_EQ(p.PageSize, c.expected) << c.stored;
        EXPECT_EQ(p.TextEncoding, 3);
        EXPECT_EQ(f.log.Contains("The database header's page size is refused"), c.expected == 0) << c.stored;
        if (c.expected == 0) {
            Read r = Do(p, 0, 512, vt::PagerDbOnly, true);
            EXPECT_EQ(r.Count, 0);
            std::vector<uint8_t> buf(512);
            EXPECT_EQ(p.ReadPage(1, buf, vt::PagerOverlay), 0);
        }
    }
}

// The header is 100 bytes: a file that holds less is refused, even when the
// page size and encoding fields (bytes 16 and 56) are there and valid.
TEST(DBPager, FileTooShortForAHeaderIsRefused) {
    const std::string db = MakeDb(512, 2, 0, 1);
    for (std::size_t size : {std::size_t{0}, std::size_t{59}, std::size_t{99}, std::size_t{100}}) {
        SCOPED_TRACE(size);
        Fixture f;
        vt::test::WriteFile(f.db, db.substr(0, size));
        DBPager p(f.db);
        EXPECT_EQ(p.PageSize, size == 100 ? 512 : 0);
        EXPECT_EQ(f.log.Contains("The file is too short for a database header"), size < 100);
        if (size < 100) EXPECT_EQ(Do(p, 0, 10, vt::PagerOverlay, true).Count, 0);
    }
}

TEST(DBPager, ReadsWithoutSideFile) {
    Fixture f;
    vt::test::WriteFile(f.db, MakeDb(1024, 4, 0));
    DBPager p(f.db);
    EXPECT_TRUE(p.IsLive.empty());
    // An offset inside page 1 reports page 1; mode 0 reads what was asked.
    Read r = Do(p, 100, 20, vt::PagerDbOnly, false);
    EXPECT_EQ(r.Count, 20);
    EXPECT_EQ(r.Page, 1);
    EXPECT_EQ(r.Source, "DB");
    r = Do(p, 3 * 1024, 1024, vt::PagerDbOnly, true);
    EXPECT_EQ(r.Page, 4);
    EXPECT_EQ(r.Bytes, Page(1024, 4, 0));
    // Mode 2 without a side file reads a whole page whatever was asked, and
    // leaves liveness, commit and salt alone.
    r = Do(p, 1024, 10, vt::PagerOverlay, true, "True");
    EXPECT_EQ(r.Count, 1024);
    EXPECT_EQ(r.Page, 2);
    EXPECT_EQ(p.IsLive, "True");
    EXPECT_EQ(r.Commit, -9);
    EXPECT_EQ(r.Salt, -9);
    // ReadPage, and the end of the file.
    std::vector<uint8_t> buf(1024);
    EXPECT_EQ(p.ReadPage(3, buf, vt::PagerDbOnly), 1024);
    EXPECT_EQ(buf, Page(1024, 3, 0));
    EXPECT_EQ(p.ReadPage(5, buf, vt::PagerOverlay), 0);
    EXPECT_EQ(p.ReadPage(0, buf, vt::PagerDbOnly), 0);
}

TEST(DBPager, BuffersAreNeverOverrun) {
    Fixture f;
    vt::test::WriteFile(f.db, MakeDb(4096, 3, 0));
    JournalBuilder j(4096);
    j.Header(8, 1);
    j.Record(2, 1, 8);
    vt::test::WriteFile(f.db + "-journal", j.Bytes());
    f.host.QueueModal("TJournalPromptForm", [](vt::ModalForm&) { return vt::JournalPromptRequest::Previous; });
    DBPager p(f.db);
    p.AttachSideFile(DBPager::kSideJournal, f.db + "-journal");
    // Heap buffers of exactly the capacity: any write past them is caught.
    for (int mode : {0, 1, 2}) {
        for (bool byPage : {true, false}) {
            Read r = Do(p, 4096, 4096, mode, byPage, "False", 64);
            EXPECT_LE(r.Count, 64);
        }
    }
    std::vector<uint8_t> small(100);
    EXPECT_EQ(p.ReadPage(1, small, vt::PagerOverlay), 100);
}

TEST(DBPager, JournalPreviousStateAndTheJournalPass) {
    Fixture f;
    vt::test::WriteFile(f.db, MakeDb(1024, 5, 1));   // current: version 1
    JournalBuilder j(1024);
    j.Header(0x01020304, 2);
    const int64_t rec3 = j.Record(3, 0, 0x01020304);   // version 0: before the transaction
    const int64_t rec5 = j.Record(5, 0, 0x01020304);
    vt::test::WriteFile(f.db + "-journal", j.Bytes());
    f.host.QueueModal("TJournalPromptForm", [](vt::ModalForm&) { return vt::JournalPromptRequest::Previous; });
    DBPager p(f.db);
    p.AttachSideFile(DBPager::kSideJournal, f.db + "-journal");
    ASSERT_TRUE(p.HasJournal);
    EXPECT_EQ(f.host.FormsShown, std::vector<std::string>{"TJournalPromptForm"});

    // By page: the saved copy once, live; then the database page.
    Read r = Do(p, 2 * 1024, 1024, vt::PagerOverlay, true, "False");
    EXPECT_EQ(r.Source, "Journal-3");
    EXPECT_EQ(p.IsLive, "True");
    EXPECT_EQ(r.Page, 3);
    EXPECT_EQ(r.Salt, 0x01020304);
    EXPECT_EQ(r.Commit, -9);
    EXPECT_EQ(r.Offset, rec3);
    EXPECT_EQ(r.Bytes, Page(1024, 3, 0));
    r = Do(p, 2 * 1024, 1024, vt::PagerOverlay, true, "False");
    EXPECT_EQ(r.Source, "DB");
    EXPECT_EQ(p.IsLive, "False");   // no record supplied it: the caller's text stays
    EXPECT_EQ(r.Bytes, Page(1024, 3, 1));
    // A page the journal did not save: exactly the length asked, at the offset.
    r = Do(p, 1024, 300, vt::PagerOverlay, true, "True");
    EXPECT_EQ(r.Source, "DB");
    EXPECT_EQ(r.Count, 300);
    EXPECT_EQ(p.IsLive, "True");

    // By offset (the journal pass): the used record gives the current page,
    // the unused one itself; anything else -1 with the buffer untouched.
    r = Do(p, rec3, 1024, vt::PagerOverlay, false, "True");
    EXPECT_EQ(r.Source, "DB");
    EXPECT_EQ(p.IsLive, "False");
    EXPECT_EQ(r.Page, 3);
    EXPECT_EQ(r.Offset, 2 * 1024);
    EXPECT_EQ(r.Bytes, Page(1024, 3, 1));
    r = Do(p, rec5, 1024, vt::PagerOverlay, false, "True");
    EXPECT_EQ(r.Source, "Journal-5");
    EXPECT_EQ(p.IsLive, "False");
    EXPECT_EQ(r.Page, 5);
    EXPECT_EQ(r.Bytes, Page(1024, 5, 0));
    r = Do(p, rec5, 1024, vt::PagerOverlay, false, "True");   // now used: the current page
    EXPECT_EQ(r.Bytes, Page(1024, 5, 1));
    for (int64_t bad : {rec3 - 4, rec3 + 1, int64_t(0), int64_t(1) << 40}) {
        std::vector<uint8_t> buffer(1024, 0xEE);
        std::string source = "x";
        int32_t page = 0, commit = 0, salt = 0;
        int64_t off = bad;
        p.IsLive = "True";
        EXPECT_EQ(p.ReadAbs(off, buffer, 1024, source, page, commit, salt, vt::PagerOverlay, false), -1);
        EXPECT_EQ(source, "DB");
        EXPECT_EQ(p.IsLive, "False");
        EXPECT_EQ(buffer, std::vector<uint8_t>(1024, 0xEE));
    }
}

TEST(DBPager, JournalCurrentStateLeavesLivenessToTheCaller) {
    Fixture f;
    vt::test::WriteFile(f.db, MakeDb(512, 3, 1));
    JournalBuilder j(512);
    j.Header(4, 1);
    j.Record(2, 0, 4);
    vt::test::WriteFile(f.db + "-journal", j.Bytes());
    f.host.QueueModal("TJournalPromptForm", [](vt::ModalForm&) { return vt::JournalPromptRequest::Current; });
    DBPager p(f.db);
    p.AttachSideFile(DBPager::kSideJournal, f.db + "-journal");
    for (const char* live : {"True", "False"}) {
        Read r = Do(p, 512, 512, vt::PagerOverlay, true, live);
        EXPECT_EQ(r.Source, "DB");
        EXPECT_EQ(p.IsLive, live);
        EXPECT_EQ(r.Bytes, Page(512, 2, 1));
    }
    // The journal pass still returns the record, not live.
    Read r = Do(p, 512 + 4, 512, vt::PagerOverlay, false, "True");
    EXPECT_EQ(r.Source, "Journal-2");
    EXPECT_EQ(p.IsLive, "False");
}

TEST(DBPager, WalOverlayLabelsAndPairsFramesWithTheDatabase) {
    Fixture f;
    vt::test::WriteFile(f.db, MakeDb(512, 3, 0));
    WalBuilder w(512, true, 0x80000001, 77);
    w.Frame(2, 1).Frame(3, 1, 3).Frame(2, 2, 3);
    vt::test::WriteFile(f.db + "-wal", w.Bytes());
    DBPager p(f.db);
    p.AttachSideFile(DBPager::kSideWal, f.db + "-wal");   // unanswered: the form's default
    ASSERT_TRUE(p.HasWal);
    EXPECT_EQ(f.host.FormsShown, std::vector<std::string>{"TWalPromptForm"});

    Read r = Do(p, 512, 512, vt::PagerOverlay, true, "True");
    EXPECT_EQ(r.Source, "WAL-2-commit");
    EXPECT_EQ(r.Commit, 1);
    EXPECT_EQ(r.Salt, static_cast<int32_t>(0x80000001));
    EXPECT_EQ(r.Page, 2);
    EXPECT_EQ(r.Offset, 32 + 2 * 536 + 24);
    EXPECT_EQ(r.Bytes, Page(512, 2, 2));
    EXPECT_EQ(p.IsLive, "True");
    // Reading it again by page returns the same frame.
    EXPECT_EQ(Do(p, 512, 512, vt::PagerOverlay, true).Source, "WAL-2-commit");
    // No frame: the database, exactly the length asked.
    r = Do(p, 0, 100, vt::PagerOverlay, true);
    EXPECT_EQ(r.Source, "DB");
    EXPECT_EQ(r.Count, 100);
    EXPECT_EQ(r.Commit, 0);
    EXPECT_EQ(r.Salt, 0);
    // ReadPage lays the log over without marking.
    std::vector<uint8_t> buf(512);
    EXPECT_EQ(p.ReadPage(3, buf, vt::PagerOverlay), 512);
    EXPECT_EQ(buf, Page(512, 3, 1));
    EXPECT_FALSE(p.WalReader->Frames[1].Used);

    // By offset: an unused frame is itself, a used one gives the database page.
    r = Do(p, 32 + 24, 512, vt::PagerOverlay, false);
    EXPECT_EQ(r.Source, "WAL-0");
    EXPECT_EQ(r.Page, 2);
    EXPECT_EQ(r.Bytes, Page(512, 2, 1));
    r = Do(p, 32 + 2 * 536 + 24, 512, vt::PagerOverlay, false);
    EXPECT_EQ(r.Source, "DB");
    EXPECT_EQ(r.Page, 2);
    EXPECT_EQ(r.Offset, 512);
    EXPECT_EQ(r.Bytes, Page(512, 2, 0));
    EXPECT_TRUE(f.log.Contains("DBPager::ReadAbs  in DB ofs=" + std::to_string(32 + 2 * 536 + 48)));
    // Outside the frame list: -1, like the journal.
    for (int64_t bad : {int64_t(0), int64_t(31), int64_t(32 + 3 * 536), int64_t(1) << 40})
        EXPECT_EQ(Do(p, bad, 512, vt::PagerOverlay, false).Count, -1) << bad;
}

TEST(DBPager, OffsetsBeyondFourGigabytes) {
    Fixture f;
    const int ps = 65536;
    const int64_t page = 70000;   // begins past 4 GiB
    {
        std::string head = MakeDb(ps, 1, 0);
        vt::test::WriteFile(f.db, head);
        const int fd = ::open(f.db.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::string marker = PageBytes(ps, 3, 9);
        ASSERT_EQ(::pwrite(fd, marker.data(), marker.size(), (page - 1) * ps), ps);
        ::close(fd);
    }
    JournalBuilder j(ps);
    j.Header(6, 1);
    j.Record(static_cast<uint32_t>(page), 4, 6);
    vt::test::PutBig32(j.Bytes(), 16, static_cast<uint32_t>(page));  // the database held the page before
    vt::test::WriteFile(f.db + "-journal", j.Bytes());
    f.host.QueueModal("TJournalPromptForm", [](vt::ModalForm&) { return vt::JournalPromptRequest::Previous; });
    DBPager p(f.db);
    ASSERT_EQ(p.PageSize, ps);
    std::vector<uint8_t> buf(ps);
    ASSERT_EQ(p.ReadPage(page, buf, vt::PagerDbOnly), ps);
    EXPECT_EQ(buf, Page(ps, 3, 9));
    Read r = Do(p, (page - 1) * ps + 10, 16, vt::PagerDbOnly, false);
    EXPECT_EQ(r.Page, page);
    p.AttachSideFile(DBPager::kSideJournal, f.db + "-journal");
    r = Do(p, (page - 1) * ps, ps, vt::PagerOverlay, true);
    EXPECT_EQ(r.Source, "Journal-" + std::to_string(page));
    r = Do(p, 512 + 4, ps, vt::PagerOverlay, false);   // the journal pass: the current page
    EXPECT_EQ(r.Offset, (page - 1) * ps);
    EXPECT_EQ(r.Bytes, Page(ps, 3, 9));
}

// A header whose page size does not fit the file: the size at which the
// schema b-tree parses is used and the mismatch is said; a right header is
// taken as it is, and a file cut short keeps its size with a warning.
TEST(DbpagerPageSize, SchemaTreeSettlesTheSize) {
    for (const int32_t real : {1024, 4096, 8192, 65536}) {
        vt::test::TempDir dir;
        const std::string path = dir / "main.db";
        {
            vt::db::Connection c;
            c.OpenReadWrite(path, true);
            c.Exec("PRAGMA page_size=" + std::to_string(real));
            for (int t = 0; t < 40; ++t)
                c.Exec("CREATE TABLE t" + std::to_string(t) + " (id INTEGER PRIMARY KEY, body TEXT, n INTEGER)");
            c.Exec("INSERT INTO t3 (body, n) VALUES ('" + std::string(3000, 'x') + "', 1)");
        }
        auto setHeader = [&](int32_t size) {
            const uint8_t bytes[2] = {static_cast<uint8_t>(size == 65536 ? 0 : size >> 8),
                                      static_cast<uint8_t>(size == 65536 ? 1 : size & 0xFF)};
            const int fd = ::open(path.c_str(), O_WRONLY);
            ASSERT_EQ(::pwrite(fd, bytes, 2, 16), 2);
            ::close(fd);
        };
        for (const int32_t claimed : {real, real == 65536 ? 4096 : 65536, real == 1024 ? 2048 : 1024}) {
            SCOPED_TRACE(std::to_string(real) + " claimed " + std::to_string(claimed));
            setHeader(claimed);
            vt::ScriptedUiHost host;
            vt::ScopedUiHost scope(host);
            vt::Log::Capture log;
            DBPager p(path);
            EXPECT_EQ(p.PageSize, real);
            EXPECT_EQ(p.HeaderPageSize, claimed);
            EXPECT_FALSE(p.SchemaUnreadable);
            EXPECT_EQ(p.PageSizeProblem.empty(), claimed == real) << p.PageSizeProblem;
            EXPECT_EQ(log.Count("does not parse at the header's page size"), claimed == real ? 0 : 1);
        }
        setHeader(real);
        // Cut short by half a page: the size stays, the file is said not to fit it.
        ASSERT_EQ(::truncate(path.c_str(), std::filesystem::file_size(path) - real / 2), 0);
        vt::ScriptedUiHost host;
        vt::ScopedUiHost scope(host);
        DBPager cut(path);
        EXPECT_EQ(cut.PageSize, real);
        EXPECT_NE(cut.PageSizeProblem.find("not a whole number"), std::string::npos) << cut.PageSizeProblem;
    }
}
