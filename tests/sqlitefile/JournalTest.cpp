#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "SideFileBuilders.h"
#include "evidence/imagedev.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "sqlitefile/JournalPrompt.h"
#include "sqlitefile/Journalfile.h"
#include "support/TestSupport.h"

using vt::Journal;
using vt::JournalPromptRequest;
using vt::test::JournalBuilder;

namespace {

// Opens bytes as a journal, answering the prompt with answer.
struct OpenJournal {
    vt::test::TempDir dir;
    vt::ScriptedUiHost host;
    vt::ScopedUiHost scope{host};
    vt::Log::Capture log;
    std::unique_ptr<vt::ImageDev> dev;
    std::unique_ptr<Journal> journal;

    std::unique_ptr<vt::ImageDev> database;

    // database: the bytes of main.db beside the journal ("" for none).
    OpenJournal(const std::string& bytes, int pageSize, int answer = JournalPromptRequest::Previous,
                const std::string& databaseBytes = "") {
        const std::string path = dir / "main.db-journal";
        vt::test::WriteFile(path, bytes);
        if (!databaseBytes.empty()) {
            vt::test::WriteFile(dir / "main.db", databaseBytes);
            database = std::make_unique<vt::ImageDev>(dir / "main.db", false, false, 0);
        }
        host.QueueModal("TJournalPromptForm", [answer](vt::ModalForm&) { return answer; });
        dev = std::make_unique<vt::ImageDev>(path, false, false, 0);
        journal = std::make_unique<Journal>(dev.get(), pageSize, database.get());
    }
};

// The lookups as a plain walk of the record list: the leading run of
// records whose nonce matches, first record of the page.
int LinearFindPage(const Journal& j, int32_t page, bool requireNotUsed) {
    if (!j.PreviousState) return -1;
    for (std::size_t i = 0; i < j.Records.size(); ++i) {
        const int seg = j.Records[i].Segment;
        if (!j.Records[i].NonceMatches || (seg > 0 && !j.Segments[seg].MagicValid)) return -1;
        if (j.Playback.Damaged && !j.HeaderCountFalse && j.Records[i].JournalOffset >= j.Playback.DamageOffset)
            return -1;
        if (j.Records[i].PageNo == page)
            return requireNotUsed && j.Records[i].Used ? -1 : static_cast<int>(i);
    }
    return -1;
}
int LinearRecordAt(const Journal& j, int64_t offset, bool used) {
    for (std::size_t i = 0; i < j.Records.size(); ++i)
        if (j.Records[i].JournalOffset + 4 == offset && j.Records[i].Used == used) return static_cast<int>(i);
    return -1;
}

}  // namespace

TEST(Journal, ShortOrEmptyJournalAsksNothingAndListsNothing) {
    for (std::size_t size : {0, 100, 511}) {
        OpenJournal o(std::string(size, '\x11'), 1024);
        EXPECT_TRUE(o.host.FormsShown.empty()) << size;
        EXPECT_TRUE(o.journal->Records.empty()) << size;
        EXPECT_TRUE(o.log.Contains("The journal has no header and is not read: " + std::to_string(size))) << size;
        EXPECT_EQ(o.journal->FindPage(1, true), -1);
        EXPECT_EQ(o.journal->FindRecordAt(516), -1);
    }
}

TEST(Journal, PageSizeTheDatabaseCannotHaveEndsConstruction) {
    JournalBuilder b(1024);
    b.Header(7, 1);
    b.Record(2, 0, 7);
    for (int pageSize : {0, 256, 511}) {
        OpenJournal o(b.Bytes(), pageSize);
        EXPECT_TRUE(o.host.FormsShown.empty());
        EXPECT_TRUE(o.journal->Records.empty());
    }
}

TEST(Journal, ValidHeaderGivesNonceAndEveryRecordOfTheTransaction) {
    JournalBuilder b(1024);
    b.Header(0x9ABCDEF0, 3);
    const int64_t first = b.Record(5, 0, 0x9ABCDEF0);
    b.Record(1, 0, 0x9ABCDEF0);
    b.Record(9, 0, 0x9ABCDEF0);
    OpenJournal o(b.Bytes(), 1024);
    Journal& j = *o.journal;
    EXPECT_EQ(o.host.FormsShown, std::vector<std::string>{"TJournalPromptForm"});
    EXPECT_TRUE(j.MagicValid);
    EXPECT_TRUE(j.PreviousState);
    EXPECT_EQ(static_cast<uint32_t>(j.Nonce), 0x9ABCDEF0u);
    ASSERT_EQ(j.Records.size(), 3u);
    EXPECT_EQ(first, 516);
    EXPECT_EQ(j.Records[0].JournalOffset, 512);
    EXPECT_EQ(j.Records[1].JournalOffset, 512 + 1032);
    for (const auto& r : j.Records) {
        EXPECT_TRUE(r.NonceMatches);
        EXPECT_EQ(r.ComputedNonce, j.Nonce);
    }
    EXPECT_EQ(j.FindPage(5, true), 0);
    EXPECT_EQ(j.FindPage(9, true), 2);
    EXPECT_EQ(j.FindPage(2, true), -1);
    // The four lines per record, verbatim.
    EXPECT_TRUE(o.log.Contains("Ofs:512"));
    EXPECT_TRUE(o.log.Contains("PageNo:5"));
    EXPECT_TRUE(o.log.Contains("CNonce:-1698898192  9ABCDEF0"));
    EXPECT_EQ(o.log.Count("CRC:"), 3);
}

// The header's original page count (bytes 16..19) marks the pages the
// transaction added, in the previous state only, and only when no page the
// journal saved lies past it.
TEST(Journal, OriginalPageCountMarksThePagesTheTransactionAdded) {
    struct Case {
        const char* what;
        uint32_t count;
        int answer;
        bool magic;
        int64_t want;        // OriginalPageCount
        bool pastAt11;       // PastCommittedEnd(11)
        bool warned;
    } cases[] = {
        {"previous state", 10, JournalPromptRequest::Previous, true, 10, true, false},
        {"current state", 10, JournalPromptRequest::Current, true, 10, false, false},
        {"a count below a saved page", 8, JournalPromptRequest::Previous, true, -1, false, true},
        {"a header not yet synced", 10, JournalPromptRequest::Previous, false, -1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JournalBuilder b(1024);
        b.Header(0x9ABCDEF0, c.magic ? 3 : 0, c.magic);
        b.Record(5, 0, 0x9ABCDEF0);
        b.Record(1, 0, 0x9ABCDEF0);
        b.Record(9, 0, 0x9ABCDEF0);
        std::string bytes = b.Bytes();
        for (int i = 0; i < 4; ++i) bytes[16 + i] = static_cast<char>(c.count >> (24 - 8 * i));
        OpenJournal o(bytes, 1024, c.answer);
        const Journal& j = *o.journal;
        EXPECT_EQ(j.OriginalPageCount, c.want);
        EXPECT_EQ(j.PastCommittedEnd(11), c.pastAt11);
        EXPECT_FALSE(j.PastCommittedEnd(10));
        EXPECT_FALSE(j.PastCommittedEnd(9));
        EXPECT_EQ(o.log.Contains("the original page count is not used"), c.warned);
    }
}

TEST(Journal, CurrentStateNeverReplacesAPage) {
    JournalBuilder b(512);
    b.Header(42, 2);
    b.Record(3, 0, 42);
    b.Record(4, 0, 42);
    for (int answer : {JournalPromptRequest::Current, int(vt::mrNone)}) {
        OpenJournal o(b.Bytes(), 512, answer);
        EXPECT_FALSE(o.journal->PreviousState);
        EXPECT_EQ(o.journal->Records.size(), 2u);
        EXPECT_EQ(o.journal->FindPage(3, false), -1);
        EXPECT_EQ(o.journal->FindPage(4, true), -1);
    }
}

TEST(Journal, UnattendedRunShowsTheCurrentState) {
    JournalBuilder b(512);
    b.Header(42, 1);
    b.Record(3, 0, 42);
    vt::test::TempDir dir;
    vt::test::WriteFile(dir / "j", b.Bytes());
    vt::HeadlessUiHost headless;
    vt::ScopedUiHost scope(headless);
    vt::ImageDev dev(dir / "j", false, false, 0);
    Journal j(&dev, 512);
    EXPECT_FALSE(j.PreviousState);
}

TEST(Journal, InvalidatedHeaderTakesTheNonceFromTheFirstRecord) {
    // A committed persistent journal: header zeroed, the last transaction's
    // records, then records left from an older, larger one.
    JournalBuilder b(1024);
    b.Header(0, 0, true, 512, /*zeroed=*/true);
    b.Record(2, 1, 0xFFFFFF85);
    b.Record(1, 1, 0xFFFFFF85);
    b.Record(6, 0, 0x1234);
    b.Record(2, 0, 0x1234);
    OpenJournal o(b.Bytes(), 1024);
    Journal& j = *o.journal;
    EXPECT_FALSE(j.MagicValid);
    EXPECT_EQ(j.Nonce, -123);
    EXPECT_TRUE(o.log.Contains("Calulated journal Nonce:-123  FFFFFF85"));
    ASSERT_EQ(j.Records.size(), 4u);
    EXPECT_TRUE(j.Records[0].NonceMatches && j.Records[1].NonceMatches);
    EXPECT_FALSE(j.Records[2].NonceMatches || j.Records[3].NonceMatches);
    EXPECT_EQ(j.FindPage(2, true), 0);
    EXPECT_EQ(j.FindPage(6, true), -1);   // after the run: an older transaction
}

TEST(Journal, UsedMarksDecideWhichLookupFindsARecord) {
    JournalBuilder b(512);
    b.Header(77, 3);
    const int64_t x = b.Record(8, 0, 77);
    b.Record(8, 1, 77);   // the same page twice in the run
    b.Record(3, 0, 77);
    OpenJournal o(b.Bytes(), 512);
    Journal& j = *o.journal;
    EXPECT_EQ(j.FindPage(8, true), 0);
    EXPECT_EQ(j.FindRecordAt(x), 0);
    EXPECT_EQ(j.FindUsedRecordAt(x), -1);
    EXPECT_EQ(j.FindRecordAt(x - 4), -1);
    EXPECT_EQ(j.FindRecordAt(x + 1), -1);

    std::vector<uint8_t> page(512);
    EXPECT_EQ(j.ReadRecord(0, page), 512);
    EXPECT_EQ(page, std::vector<uint8_t>(512, (8 * 7) & 0xFF));
    EXPECT_EQ(j.FindPage(8, true), -1);   // the first is used: no second copy
    EXPECT_EQ(j.FindPage(8, false), 0);
    EXPECT_EQ(j.FindRecordAt(x), -1);
    EXPECT_EQ(j.FindUsedRecordAt(x), 0);
}

TEST(Journal, ReadRecordStaysInsideTheBuffer) {
    JournalBuilder b(1024);
    b.Header(5, 1);
    b.Record(4, 0, 5);
    OpenJournal o(b.Bytes(), 1024);
    std::vector<uint8_t> small(100, 0xEE);
    EXPECT_EQ(o.journal->ReadRecord(0, small), 100);
    EXPECT_EQ(o.journal->ReadRecord(-1, small), 0);
    EXPECT_EQ(o.journal->ReadRecord(1, small), 0);
}

TEST(Journal, RecordCutShortByTheEndOfTheFileIsNotListed) {
    JournalBuilder b(1024);
    b.Header(9, 2);
    b.Record(2, 0, 9);
    b.Record(3, 0, 9);
    // A tail that holds the cut record's page number is told; two bytes of
    // it are no record (shorter than its page number) and are not.
    const std::pair<std::size_t, bool> cuts[] = {{1, true}, {4, true}, {600, true}, {1030, false}};
    for (const auto& [cut, told] : cuts) {
        std::string bytes = b.Bytes();
        bytes.resize(bytes.size() - cut);
        OpenJournal o(bytes, 1024);
        EXPECT_EQ(o.journal->Records.size(), 1u) << cut;
        EXPECT_EQ(o.log.Contains("The journal ends inside a record; the records before it are read: offset 1544"), told)
            << cut;
    }
}

TEST(Journal, SegmentsAreReadOneAfterTheOther) {
    // A spilled transaction: synced segments with their own nonces, the last
    // one not yet synced; and the same after commit in persistent mode,
    // where the first header is zeroed.
    for (bool committed : {false, true}) {
        JournalBuilder b(1024);
        if (committed) b.Header(0, 0, true, 512, true);
        else b.Header(111, 2);
        b.Record(3, 0, 111);
        b.Record(4, 0, 111);
        b.Header(222, 2);
        b.Record(5, 0, 222);
        b.Record(6, 0, 222);
        b.Header(333, 0, /*magic=*/false);
        b.Record(1, 0, 333);
        OpenJournal o(b.Bytes(), 1024);
        Journal& j = *o.journal;
        ASSERT_EQ(j.Segments.size(), 3u) << committed;
        EXPECT_EQ(j.Segments[1].Offset, 3072);   // 512 + 2 * 1032 rounded up to 512
        ASSERT_EQ(j.Records.size(), 5u);
        for (int page : {3, 4, 5, 6}) EXPECT_GE(j.FindPage(page, true), 0) << page << committed;
        EXPECT_EQ(j.Records[2].ComputedNonce, 222);
        EXPECT_EQ(j.Records[2].JournalOffset, 3072 + 512);
        // The segment never synced is listed for the journal pass, but SQLite
        // would not roll it back: it is not part of the previous state.
        EXPECT_EQ(j.Records[4].ComputedNonce, 333);
        EXPECT_TRUE(j.Records[4].NonceMatches);
        EXPECT_EQ(j.FindPage(1, true), -1);
        EXPECT_EQ(j.FindRecordAt(j.Records[4].JournalOffset + 4), 4);
    }
}

// SQLite takes a header's sector size from 32 bytes up (a file system may
// give small sectors), and so does the reader.
TEST(Journal, HeaderSectorSizePlacesTheFirstRecord) {
    for (uint32_t sector : {4096u, 256u}) {
        JournalBuilder b(1024);
        b.Header(55, 1, true, sector);
        b.Record(7, 0, 55);
        OpenJournal o(b.Bytes(), 1024);
        ASSERT_EQ(o.journal->Records.size(), 1u) << sector;
        EXPECT_EQ(o.journal->Records[0].JournalOffset, sector);
        EXPECT_EQ(o.journal->FindPage(7, true), 0) << sector;
    }
}

TEST(Journal, LookupsEqualAWalkOfTheRecordList) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 20; ++round) {
        JournalBuilder b(512);
        // The header counts the transaction's records, or (every fifth
        // round) none: then SQLite's rollback restores none of them.
        const int current = 1 + rng() % 12;
        b.Header(900 + round, round % 5 == 0 ? 0 : current, round % 2 == 0, 512, round % 3 == 0);
        for (int i = 0; i < current; ++i) b.Record(1 + rng() % 9, 0, 900 + round);
        for (int i = 0, old = rng() % 6; i < old; ++i) b.Record(1 + rng() % 9, 0, 5);
        OpenJournal o(b.Bytes(), 512);
        Journal& j = *o.journal;
        std::vector<uint8_t> page(512);
        for (int step = 0; step < 30; ++step) {
            for (int32_t p = 0; p <= 10; ++p) {
                ASSERT_EQ(j.FindPage(p, true), LinearFindPage(j, p, true));
                ASSERT_EQ(j.FindPage(p, false), LinearFindPage(j, p, false));
            }
            for (const auto& r : j.Records) {
                for (int64_t x : {r.JournalOffset, r.JournalOffset + 4}) {
                    ASSERT_EQ(j.FindRecordAt(x), LinearRecordAt(j, x, false));
                    ASSERT_EQ(j.FindUsedRecordAt(x), LinearRecordAt(j, x, true));
                }
            }
            if (!j.Records.empty()) j.ReadRecord(rng() % j.Records.size(), page);
        }
    }
}

// SQLite's rollback of a hot journal walked as SQLite walks it: the pages it
// restores, and the stops that leave the database half rolled back. A
// spilled transaction of 1024-byte pages: two synced segments (headers at 0
// and 3072, records of pages 3, 4 and 5, 6) and an unsynced tail.
TEST(JournalPlayback, DamageIsWhereTheRollbackStopsShortOfWhatTheHeadersCount) {
    const auto spilled = [](uint32_t firstCount = 2) {
        JournalBuilder b(1024);
        b.Header(111, firstCount);
        b.Record(3, 0, 111);
        b.Record(4, 0, 111);
        b.Header(222, 2);
        b.Record(5, 0, 222);
        b.Record(6, 0, 222);
        b.Record(7, 0, 222);  // never synced: no header counts it
        return b.Bytes();
    };
    const auto flip = [](std::string s, std::size_t at) {
        s[at] = static_cast<char>(s[at] ^ 1);
        return s;
    };
    const auto put = [](std::string s, std::size_t at, uint32_t v) {
        vt::test::PutBig32(s, at, v);
        return s;
    };
    struct Case {
        const char* what;
        std::string bytes;
        bool damaged;
        int64_t at, page, restored;
    };
    const Case cases[] = {
        {"whole, with its unsynced tail", spilled(), false, 0, 0, 4},
        {"tail record cut", spilled().substr(0, 5648 + 100), false, 0, 0, 4},
        {"tail record with a bad checksum", flip(spilled(), 5648 + 1030), false, 0, 0, 4},
        {"checksum byte of a counted record", flip(spilled(), 1544 + 1028 + 3), true, 1544, 4, 1},
        {"page byte of a counted record", flip(spilled(), 3584 + 1024 - 200 + 4), true, 3584, 5, 2},
        {"cut inside a counted record", spilled().substr(0, 3584 + 100), true, 3584, 5, 2},
        {"cut inside a counted record's checksum", spilled().substr(0, 4616 + 1030), true, 4616, 6, 3},
        {"header page size not the database's", put(spilled(), 24, 4096), true, 24, -1, 0},
        {"header sector size out of range", put(spilled(), 20, 16), true, 20, -1, 0},
        {"first segment counting none with records after", spilled(0), true, 8, -1, 0},
        {"a counted record of page 0", put(spilled(), 512, 0), true, 512, 0, 0},
        {"no magic: nothing rolled back", put(spilled(), 0, 0), false, 0, 0, 0},
        // Records of the transaction SQLite's rollback never reaches.
        {"first count lowered, a segment after", spilled(1), true, 8, -1, 1},
        {"second header's first byte zeroed", put(spilled(), 3072, 0x00D505F9), true, 3072, -1, 2},
        {"header sector size placing the records elsewhere", put(spilled(), 20, 1024), true, 20, -1, 0},
        {"a record of the transaction naming a page past the original size", put(spilled(), 1544, 150), true,
         1544, 150, 1},
    };
    for (const Case& c : cases) {
        vt::test::TempDir dir;
        vt::test::WriteFile(dir / "j", c.bytes);
        vt::ImageDev dev(dir / "j", false, false, 0);
        const vt::JournalPlayback p = vt::WalkJournalPlayback(dev, 1024);
        EXPECT_EQ(p.Damaged, c.damaged) << c.what << ": " << p.Damage;
        EXPECT_EQ(p.PagesRestored, c.restored) << c.what;
        if (!c.damaged) continue;
        EXPECT_EQ(p.DamageOffset, c.at) << c.what;
        EXPECT_EQ(p.DamagePage, c.page) << c.what;
        EXPECT_NE(vt::JournalDamageText("J", p).find("the rollback journal J is damaged at byte " +
                                                      std::to_string(c.at)),
                  std::string::npos)
            << c.what;
    }
    // Records behind the header the rollback ends at, whose magic lacks only
    // its first byte, may be an earlier transaction's (SQLite zeroes that byte
    // itself): left to the check of the rollback's result. Any other damage
    // of the header, or records not reached before it, is not.
    const struct {
        const char* what;
        std::string bytes;
        bool doubt;
    } doubts[] = {
        {"second header's first byte zeroed", put(spilled(), 3072, 0x00D505F9), true},
        {"second header's fourth byte changed", put(spilled(), 3072, 0xD9D505F8), false},
        {"second header's first byte zeroed, its first count lowered", put(put(spilled(1), 3072, 0x00D505F9), 8, 1),
         false},
    };
    for (const auto& c : doubts) {
        vt::test::TempDir dir;
        vt::test::WriteFile(dir / "j", c.bytes);
        vt::ImageDev dev(dir / "j", false, false, 0);
        const vt::JournalPlayback p = vt::WalkJournalPlayback(dev, 1024);
        EXPECT_TRUE(p.Damaged) << c.what;
        EXPECT_EQ(p.StaleHeaderDoubt, c.doubt) << c.what << ": " << p.Damage;
        // The records left out save the pages the second segment counts.
        if (c.doubt) EXPECT_EQ(p.PagesNotReached, (std::vector<uint32_t>{5, 6})) << c.what;
    }
}

// A rollback ending at a header that lost only its first byte: the records
// behind it are not the previous state until the reading with that byte put
// back is the one taken; then they are, as far as that rollback reaches, and
// what the run has read stays read.
TEST(Journal, RecordsBehindAHeaderThatLostItsFirstByteAreTakenWhenThatReadingIs) {
    JournalBuilder b(1024);
    b.Header(111, 2);
    b.Record(3, 0, 111);
    b.Record(4, 0, 111);
    b.Header(222, 2);
    b.Record(5, 0, 222);
    b.Record(6, 0, 222);
    std::string s = b.Bytes();
    vt::test::PutBig32(s, 3072, 0x00D505F9);
    OpenJournal o(s, 1024);
    Journal& j = *o.journal;
    ASSERT_TRUE(j.Playback.StaleHeaderDoubt) << j.Playback.Damage;
    EXPECT_TRUE(j.DamageText.empty()) << j.DamageText;
    EXPECT_EQ(j.FindPage(5, false), -1);
    EXPECT_EQ(j.FindPage(6, false), -1);
    std::vector<uint8_t> page(1024);
    ASSERT_GE(j.FindPage(3, true), 0);
    j.ReadRecord(j.FindPage(3, true), page);

    EXPECT_FALSE(j.TakeRecordsBehind(3584));  // not the header the rollback ends at
    EXPECT_EQ(j.FindPage(5, false), -1);
    ASSERT_TRUE(j.TakeRecordsBehind(3072));
    EXPECT_FALSE(j.Playback.Damaged) << j.Playback.Damage;
    EXPECT_EQ(j.Playback.PagesRestored, 4);
    for (const int32_t p : {5, 6}) {
        const int32_t r = j.FindPage(p, false);
        ASSERT_GE(r, 0) << p;
        EXPECT_EQ(j.Records[r].JournalOffset, p == 5 ? 3584 : 3584 + 1032) << p;
        EXPECT_EQ(r, LinearFindPage(j, p, false)) << p;
    }
    EXPECT_EQ(j.FindPage(3, true), -1);  // read before: still used
    EXPECT_GE(j.FindPage(4, true), 0);
    EXPECT_EQ(j.Records.size(), 4u);
}

// A record of the transaction naming a page past the header's page count is
// damage. When the committed page 1 (here the database's: the journal saved
// none) gives a size that holds every saved page, it is the count that is
// false: the records stay the previous state. Otherwise nothing from the
// damage on is taken.
TEST(Journal, APagePastTheCountIsTheCountsFaultOnlyWhenPageOneSaysSo) {
    const auto journal = [](uint32_t count, uint32_t secondPage) {
        JournalBuilder b(1024);
        b.Header(111, 3);
        b.Record(3, 0, 111);
        b.Record(secondPage, 0, 111);
        b.Record(5, 0, 111);
        vt::test::PutBig32(b.Bytes(), 16, count);
        return b.Bytes();
    };
    const auto pageOne = [](uint32_t size, uint32_t validFor = 7) {
        std::string h(1024, '\0');
        vt::test::PutBig32(h, 24, 7);  // change counter
        vt::test::PutBig32(h, 28, size);
        vt::test::PutBig32(h, 92, validFor);
        return h;
    };
    const struct {
        const char* what;
        std::string bytes, database;
        bool countFalse;
    } cases[] = {
        {"a count of 1, page 1 gives 100 pages", journal(1, 4), pageOne(100), true},
        {"a count of 1, no database known", journal(1, 4), "", false},
        {"a count of 1, page 1's size out of date", journal(1, 4), pageOne(100, 6), false},
        {"a count of 1, page 1 gives 4 pages: page 5 lies past it too", journal(1, 4), pageOne(4), false},
        {"one record naming page 150, page 1 agrees with the count", journal(100, 150), pageOne(100), false},
    };
    for (const auto& c : cases) {
        OpenJournal o(c.bytes, 1024, JournalPromptRequest::Previous, c.database);
        const Journal& j = *o.journal;
        EXPECT_TRUE(j.Playback.Damaged) << c.what;
        EXPECT_EQ(j.HeaderCountFalse, c.countFalse) << c.what;
        EXPECT_EQ(j.FindPage(5, false) >= 0, c.countFalse) << c.what;
        EXPECT_EQ(o.log.Contains("the page count in its header is false"), c.countFalse) << c.what;
    }
}

// A count of 0xffffffff (a journal written without syncs) covers every whole
// record to the end; a record of a page past the original page count is
// skipped unchecked, as SQLite skips it.
TEST(JournalPlayback, NoSyncCountAndPagesPastTheOriginalSize) {
    JournalBuilder b(1024);
    b.Header(9, 0xFFFFFFFFu);
    b.Record(2, 0, 9);
    b.Record(150, 0, 9);
    b.Record(3, 0, 9);
    std::string s = b.Bytes();
    s[512 + 1032 + 1031] = static_cast<char>(s[512 + 1032 + 1031] ^ 1);  // page 150's checksum
    s += std::string(100, 'x');                                          // a partial record
    vt::test::TempDir dir;
    vt::test::WriteFile(dir / "j", s);
    vt::ImageDev dev(dir / "j", false, false, 0);
    const vt::JournalPlayback p = vt::WalkJournalPlayback(dev, 1024);
    EXPECT_FALSE(p.Damaged) << p.Damage;
    EXPECT_EQ(p.PagesRestored, 2);
    EXPECT_EQ(p.OriginalPageCount, 100);

    // In a later segment the count runs from that segment's records on.
    JournalBuilder two(1024);
    two.Header(9, 2);
    two.Record(2, 0, 9);
    two.Record(3, 0, 9);
    two.Header(9, 0xFFFFFFFFu);
    two.Record(4, 0, 9);
    two.Record(5, 0, 9);
    vt::test::WriteFile(dir / "two", two.Bytes());
    vt::ImageDev twoDev(dir / "two", false, false, 0);
    const vt::JournalPlayback q = vt::WalkJournalPlayback(twoDev, 1024);
    EXPECT_FALSE(q.Damaged) << q.Damage;
    EXPECT_EQ(q.PagesRestored, 4);
}

// Written without syncs (a count of 0xffffffff): SQLite's stop at a record
// of an earlier transaction is the end, but a stop with records of its own
// transaction after it is damage.
TEST(JournalPlayback, NoSyncStopBeforeItsOwnRecordsIsDamage) {
    const auto journal = [](bool flipSecond, uint32_t laterNonce) {
        JournalBuilder b(1024);
        b.Header(9, 0xFFFFFFFFu);
        b.Record(2, 0, 9);
        b.Record(3, 0, 9);
        b.Record(4, 0, laterNonce);
        b.Record(5, 0, laterNonce);
        std::string s = b.Bytes();
        if (flipSecond) s[512 + 1032 + 1031] = static_cast<char>(s[512 + 1032 + 1031] ^ 1);
        return s;
    };
    const struct {
        const char* what;
        std::string bytes;
        bool damaged;
        int64_t restored, at;
    } cases[] = {
        {"stale records of an earlier transaction after its own", journal(false, 77), false, 2, 0},
        {"a damaged record, then its own", journal(true, 9), true, 1, 512 + 2 * 1032},
        {"a damaged record, then an earlier transaction's", journal(true, 77), false, 1, 0},
    };
    for (const auto& c : cases) {
        vt::test::TempDir dir;
        vt::test::WriteFile(dir / "j", c.bytes);
        vt::ImageDev dev(dir / "j", false, false, 0);
        const vt::JournalPlayback p = vt::WalkJournalPlayback(dev, 1024);
        EXPECT_EQ(p.Damaged, c.damaged) << c.what << ": " << p.Damage;
        EXPECT_EQ(p.PagesRestored, c.restored) << c.what;
        if (c.damaged) EXPECT_EQ(p.DamageOffset, c.at) << c.what;
    }
}

// A header page size of 0 is read at the database's page size, as SQLite's
// pager reads it.
TEST(JournalPlayback, HeaderPageSizeZeroIsTheDatabases) {
    JournalBuilder b(1024);
    b.Header(5, 2);
    b.Record(2, 0, 5);
    b.Record(3, 0, 5);
    std::string s = b.Bytes();
    vt::test::PutBig32(s, 24, 0);
    vt::test::TempDir dir;
    vt::test::WriteFile(dir / "j", s);
    vt::ImageDev dev(dir / "j", false, false, 0);
    const vt::JournalPlayback p = vt::WalkJournalPlayback(dev, 1024);
    EXPECT_FALSE(p.Damaged) << p.Damage;
    EXPECT_EQ(p.PageSize, 1024);
    EXPECT_EQ(p.PagesRestored, 2);
}

// The recovery's previous state takes no record from the damage on, and the
// damage is said.
TEST(Journal, DamagedJournalPlacesNothingPastTheDamage) {
    JournalBuilder b(1024);
    b.Header(111, 3);
    b.Record(3, 0, 111);
    b.Record(4, 0, 111);
    b.Record(5, 0, 111);
    std::string s = b.Bytes();
    s[1544 + 1030] = static_cast<char>(s[1544 + 1030] ^ 1);  // page 4's checksum
    OpenJournal o(s, 1024);
    Journal& j = *o.journal;
    EXPECT_GE(j.FindPage(3, false), 0);
    EXPECT_EQ(j.FindPage(4, false), -1);
    EXPECT_EQ(j.FindPage(5, false), -1);  // its checksum holds, but SQLite never reaches it
    EXPECT_NE(j.DamageText.find("is damaged at byte 1544 (page 4)"), std::string::npos) << j.DamageText;
    EXPECT_TRUE(o.log.Contains("is damaged at byte 1544 (page 4)"));

    // A first segment counting no record: SQLite restores none of them.
    JournalBuilder none(1024);
    none.Header(111, 0);
    none.Record(3, 0, 111);
    OpenJournal z(none.Bytes(), 1024);
    EXPECT_EQ(z.journal->FindPage(3, false), -1);
    EXPECT_NE(z.journal->DamageText.find("is damaged at byte 8 (its header)"), std::string::npos)
        << z.journal->DamageText;

    // A header SQLite takes for hot without the magic: it rolls none back.
    JournalBuilder torn(1024);
    torn.Header(111, 1);
    torn.Record(3, 0, 111);
    std::string t = torn.Bytes();
    t[0] = 0x01;
    OpenJournal m(t, 1024);
    EXPECT_EQ(m.journal->FindPage(3, false), -1);
    EXPECT_NE(m.journal->DamageText.find("is damaged at byte 0 (its header)"), std::string::npos)
        << m.journal->DamageText;
}

namespace {

// A journal file whose reads of the system are counted.
class CountedReads : public vt::ImageDev {
public:
    using ImageDev::ImageDev;
    int Reads = 0;

protected:
    ssize_t ReadAt(int fd, void* buffer, std::size_t count, int64_t filePos) override {
        ++Reads;
        return ImageDev::ReadAt(fd, buffer, count, filePos);
    }
};

}  // namespace

// The journal's list of records and its walks as SQLite's rollback (the
// records it reaches, those it never reaches) read record after record: a
// read of the file per block, not per record or header; what they find is
// the same as a walk of the file read record by record.
TEST(Journal, WalksReadTheFileByBlocksNotByRecord) {
    JournalBuilder b(1024);
    constexpr uint32_t kSegments = 100, kPerSegment = 3;
    uint32_t page = 1;
    std::vector<std::size_t> headers;
    for (uint32_t s = 0; s < kSegments; ++s) {
        b.Header(1000 + s, kPerSegment);
        for (uint32_t r = 0; r < kPerSegment; ++r) {
            const int64_t data = b.Record(page++, 0, 1000 + s);
            if (r == 0) headers.push_back(static_cast<std::size_t>(data - 4 - 512));
        }
    }
    // The original page count in every header holds every page saved.
    for (const std::size_t h : headers) vt::test::PutBig32(b.Bytes(), h + 16, page);
    vt::test::TempDir dir;
    vt::test::WriteFile(dir / "main.db-journal", b.Bytes());
    vt::ScriptedUiHost host;
    vt::ScopedUiHost scope{host};
    host.QueueModal("TJournalPromptForm", [](vt::ModalForm&) { return JournalPromptRequest::Previous; });
    CountedReads dev(dir / "main.db-journal", false, false, 0);
    Journal j(&dev, 1024);
    EXPECT_EQ(j.Records.size(), kSegments * kPerSegment);
    EXPECT_EQ(j.Segments.size(), kSegments);
    EXPECT_FALSE(j.Playback.Damaged) << j.Playback.Damage;
    EXPECT_EQ(j.Playback.PagesRestored, kSegments * kPerSegment);
    EXPECT_EQ(j.Playback.RecordsNotReached, 0);
    // About 360 KiB: a few blocks for each of the list and the two walks.
    EXPECT_LT(dev.Reads, 40) << b.Bytes().size() << " bytes";
}
