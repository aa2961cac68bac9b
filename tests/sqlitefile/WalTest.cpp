/*
 * Drives the log reader through logs built by WalBuilder. Each case writes the bytes to a
 * temporary main.db-wal and opens a Wal while a scripted UI host answers its commit prompt. It
 * then checks the frame list, the checksum and salt flags, the log text and the page lookups.
 * OpenWal holds the per-case setup, Pick scripts a prompt answer, and LinearFind is the plain walk
 * that the indexed lookup must agree with on random logs. The last two tests instead run
 * WalkWalCommits on an ImageDev of the file, checking how far a reader gets and which unread
 * commits count as damage.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>

#include "SideFileBuilders.h"
#include "evidence/imagedev.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "platform/WindowMessages.h"
#include "sqlitefile/WalPrompt.h"
#include "sqlitefile/Walfile.h"
#include "support/TestSupport.h"

using vt::Wal;
using vt::WalPromptRequest;
using vt::test::WalBuilder;

namespace {

// Opens bytes as a log; choose (when given) answers the prompt.
struct OpenWal {
    // Members are built in declaration order: host before the scope that installs it, and the log
    // capture before wal, so the constructor's messages are caught. wal is destroyed first.
    vt::test::TempDir dir;
    vt::ScriptedUiHost host;
    vt::ScopedUiHost scope{host};
    vt::Log::Capture log;
    std::unique_ptr<Wal> wal;
    std::vector<std::string> items;

    explicit OpenWal(const std::string& bytes, std::function<int(WalPromptRequest&)> choose = nullptr) {
        const std::string path = dir / "main.db-wal";
        vt::test::WriteFile(path, bytes);
        // Queued before the Wal is made because the constructor shows the prompt. It keeps the
        // offered items for the test and, with no choose, returns the form's default answer.
        host.QueueModal("TWalPromptForm", [this, choose](vt::ModalForm& f) {
            auto& req = static_cast<WalPromptRequest&>(f);
            items = req.Items;
            return choose ? choose(req) : req.DefaultAnswer();
        });
        wal = std::make_unique<Wal>(path);
    }
};

// at() throws if the prompt offered fewer items. The random test avoids this by picking below the
// item count of a probe open.
std::function<int(WalPromptRequest&)> Pick(int itemIndex) {
    return [itemIndex](WalPromptRequest& r) {
        r.ItemIndex = itemIndex;
        r.Text = r.Items.at(itemIndex);
        return int(vt::mrOk);
    };
}

// The lookup as a walk from the last frame whose salts match down to the first.
int LinearFind(const Wal& w, int32_t page) {
    if (w.ProcessNone) return -1;
    // Never starts past the end of the list, as when LastValidFrame counts a frame whose page was
    // cut short (LastValidFrame 2 with two frames listed).
    int64_t start = std::min<int64_t>(w.LastValidFrame, static_cast<int64_t>(w.Frames.size()) - 1);
    for (int64_t i = start; i >= 0; --i) {
        // Both sides are compared unsigned. A ChosenCommit of -1 therefore passes every frame, and
        // a CommitIndex of -1 passes only when ChosenCommit is -1 too.
        if (static_cast<uint32_t>(w.Frames[i].CommitIndex) <= static_cast<uint32_t>(w.ChosenCommit) &&
            w.Frames[i].PageNo == page)
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

TEST(Wal, UnusableLogsStopWithAWarningAndNoPrompt) {
    WalBuilder one(1024, true, 1, 2);
    one.Frame(1, 0, 1);
    std::string badMagic = one.Bytes();
    // Changes the last magic byte, so neither word-order magic matches.
    badMagic[3] = 0x7F;
    std::string size3000 = one.Bytes();
    vt::test::PutBig32(size3000, 8, 3000);
    // 256 and 131072 are both powers of 2 yet refused as out of range. They lie on either side of
    // the 512 and 1024 sizes the other tests use.
    std::string size256 = one.Bytes();
    vt::test::PutBig32(size256, 8, 256);
    std::string size128k = one.Bytes();
    vt::test::PutBig32(size128k, 8, 131072);
    // The last case is one byte short of a header plus one frame: 32 + 24 + 1024 = 1080, cut to
    // 1079.
    const struct { std::string bytes, warning; } cases[] = {
        {"", "Zero byte wal file"},
        {badMagic, "Invalid magic"},
        {std::string(40, '\0'), "Invalid magic"},
        {size3000, "Page Size not a power of 2"},
        {size256, "Page Size out of range"},
        {size128k, "Page Size out of range"},
        {one.Bytes().substr(0, 1024 + 55), "WAL size too small for 1 page"},
    };
    for (const auto& c : cases) {
        OpenWal o(c.bytes);
        EXPECT_TRUE(o.log.Contains(c.warning)) << c.warning;
        EXPECT_TRUE(o.host.FormsShown.empty()) << c.warning;
        // Each refused log leaves no frames, and both lookups report -1.
        EXPECT_TRUE(o.wal->Frames.empty());
        EXPECT_EQ(o.wal->FindFrameIndex(1), -1);
        EXPECT_EQ(o.wal->FindFrameOffset(1, true), -1);
    }
}

TEST(Wal, SmallestLogListsOneFrame) {
    WalBuilder b(1024, true, 1, 2);
    b.Frame(3, 0, 3);
    // 32-byte header, then one 24-byte frame header and a 1024-byte page.
    ASSERT_EQ(b.Bytes().size(), 1024u + 56);
    OpenWal o(b.Bytes());
    ASSERT_EQ(o.wal->Frames.size(), 1u);
    EXPECT_EQ(o.wal->FindFrameIndex(3), 0);
    EXPECT_EQ(o.wal->Frames[0].FrameOffset, 32);
    EXPECT_TRUE(o.log.Contains("WAL file size =1080"));
    EXPECT_TRUE(o.log.Contains("Page Size =1024"));
    // offset=56 is the page data (32 + 24), while FrameOffset above is the frame header at 32.
    EXPECT_TRUE(o.log.Contains("Page No=3 offset=56 commit=0"));
    EXPECT_TRUE(o.log.Contains("WAL pages=1"));
    // Progress: the maximum first, then one position per frame.
    ASSERT_GE(o.host.Messages.size(), 2u);
    EXPECT_EQ(o.host.Messages[0].Msg, vt::WM_SEARCHPROGRESS);
    EXPECT_EQ(o.host.Messages[0].WParam, 0);
    EXPECT_EQ(o.host.Messages[1].WParam, 1);
}

TEST(Wal, ChecksumsVerifyInEitherWordOrder) {
    for (bool big : {true, false}) {
        WalBuilder b(512, big, 0xAAAA0001, 0x0BBB0002);
        // Frames 2 and 4 are commits (dbSize 128), so frames 0-2 form commit 0 and frames 3-4 form
        // commit 1. After its two fixed choices, the prompt lists each commit as its index and
        // last frame: "0 - 2" and "1 - 4".
        b.Frame(1, 0).Frame(2, 0).Frame(3, 0, 128).Frame(2, 1).Frame(4, 0, 128);
        OpenWal o(b.Bytes());
        const Wal& w = *o.wal;
        EXPECT_EQ(w.BigEndianSums, big);
        ASSERT_EQ(w.Frames.size(), 5u);
        // One sum for the header plus one per frame.
        ASSERT_EQ(w.Sums.size(), 6u);
        for (const auto& s : w.Sums) EXPECT_TRUE(s.Valid) << big;
        EXPECT_EQ(w.FirstNonValidWal, -1);
        EXPECT_EQ(w.LastWalCommitFrame, 4);
        EXPECT_EQ(w.LastValidFrame, 4);
        EXPECT_TRUE(w.Frames[2].IsCommit);
        EXPECT_EQ(w.Frames[3].CommitIndex, 1);
        EXPECT_EQ(w.Frames[0].Salt1, 0xAAAA0001u);
        EXPECT_EQ(o.items, (std::vector<std::string>{"Process latest", "Process none", "0 - 2", "1 - 4"}));
    }
}

TEST(Wal, DamagedFrameIsRecordedButStillServed) {
    WalBuilder b(512, true, 5, 6);
    b.Frame(1, 0).Frame(2, 0, 2).Frame(3, 0, 3);
    std::string bytes = b.Bytes();
    // Offset: 32 for the header, 536 for frame 0 (24 + 512), 24 for frame 1's header, then byte
    // 100 of its page. Frame 1 is also the first commit.
    bytes[32 + 536 + 24 + 100] ^= 1;   // a byte of frame 1's page
    OpenWal o(bytes);
    // As in the salts test below, the value is one above the index of the frame that first fails.
    EXPECT_EQ(o.wal->FirstNonValidWal, 2);
    EXPECT_EQ(o.wal->LastWalCommitFrame, -1);   // the running sum never recovers
    EXPECT_EQ(o.wal->FindFrameIndex(2), 1);
}

TEST(Wal, FramesOfAnEarlierGenerationAreNeverReturned) {
    WalBuilder b(512, false, 10, 20);
    // Frames 2 and 3 carry another generation's salts. Page 3 appears only in frame 2, so it gets
    // no answer, while page 2 falls back to frame 1.
    b.Frame(1, 1).Frame(2, 1, 2).Frame(3, 0, 3, true).Frame(2, 0, 3, true);
    OpenWal o(b.Bytes());
    const Wal& w = *o.wal;
    ASSERT_EQ(w.Frames.size(), 4u);
    EXPECT_EQ(w.LastValidFrame, 1);
    EXPECT_FALSE(w.Frames[2].SaltsMatch);
    EXPECT_EQ(w.FirstNonValidWal, 3);
    EXPECT_EQ(o.wal->FindFrameIndex(3), -1);
    EXPECT_EQ(o.wal->FindFrameIndex(2), 1);
}

TEST(Wal, ChosenCommitLimitsTheFramesLaidOver) {
    WalBuilder b(512, true, 1, 2);
    // commit 0: frames 0-1; commit 1: frames 2-3; frame 4 after the last commit.
    b.Frame(5, 0).Frame(6, 0, 6).Frame(5, 1).Frame(7, 0, 7).Frame(6, 1);
    // Default and Pick(0) lay over every frame, including frame 4 past the last commit. Commit 0
    // stops at frame 1, so page 7, first written in frame 3, is absent. Commit 1 stops at frame 3,
    // so page 6 falls back to frame 1. Cancel keeps the default even though ItemIndex was set.
    const struct { const char* name; std::function<int(WalPromptRequest&)> choose;
                   int page5, page6, page7; bool none; int32_t chosen; } cases[] = {
        {"default", nullptr, 2, 4, 3, false, -1},
        {"latest", Pick(0), 2, 4, 3, false, -1},
        {"none", Pick(1), -1, -1, -1, true, -1},
        {"commit 0", Pick(2), 0, 1, -1, false, 0},
        {"commit 1", Pick(3), 2, 1, 3, false, 1},
        {"cancel", [](WalPromptRequest& r) { r.ItemIndex = 2; r.Text = "0 - 1"; return int(vt::mrCancel); },
         2, 4, 3, false, -1},
    };
    for (const auto& c : cases) {
        OpenWal o(b.Bytes(), c.choose);
        EXPECT_EQ(o.wal->ProcessNone, c.none) << c.name;
        EXPECT_EQ(o.wal->ChosenCommit, c.chosen) << c.name;
        EXPECT_EQ(o.wal->FindFrameIndex(5), c.page5) << c.name;
        EXPECT_EQ(o.wal->FindFrameIndex(6), c.page6) << c.name;
        EXPECT_EQ(o.wal->FindFrameIndex(7), c.page7) << c.name;
    }
}

TEST(Wal, LastFrameCutShortIsNotListed) {
    WalBuilder b(1024, true, 1, 2);
    b.Frame(1, 0).Frame(2, 0, 2).Frame(2, 1, 2);
    std::string bytes = b.Bytes();
    // Cuts 10 bytes from the third frame's page, which starts at 32 + 2 * 1048 + 24 = 2152.
    bytes.resize(bytes.size() - 10);
    OpenWal o(bytes);
    ASSERT_EQ(o.wal->Frames.size(), 2u);
    EXPECT_EQ(o.wal->LastValidFrame, 2);   // its salts matched before the page fell short
    EXPECT_TRUE(o.log.Contains("WAL unable to read a page @ ofs = " + std::to_string(32 + 2 * 1048 + 24)));
    EXPECT_EQ(o.wal->FindFrameIndex(2), 1);
}

TEST(Wal, FindFrameOffsetMarksOnlyWhenAsked) {
    WalBuilder b(512, true, 1, 2);
    b.Frame(1, 0).Frame(2, 0, 2);
    OpenWal o(b.Bytes());
    // The offset is the frame header's (32 + 536), not its page data's. Only the call passing true
    // sets Used.
    EXPECT_EQ(o.wal->FindFrameOffset(2, false), 32 + 536);
    EXPECT_FALSE(o.wal->Frames[1].Used);
    EXPECT_EQ(o.wal->FindFrameOffset(2, true), 32 + 536);
    EXPECT_TRUE(o.wal->Frames[1].Used);
    // 592 is the start of frame 1's page and maps to that frame; 31 lies inside the log header.
    EXPECT_EQ(o.wal->FrameIndexOfOffset(32 + 536 + 24), 1);
    EXPECT_EQ(o.wal->FrameIndexOfOffset(31), -1);
}

TEST(Wal, LookupsEqualAWalkOfTheFrameList) {
    std::mt19937 rng(99);
    for (int round = 0; round < 25; ++round) {
        // Word order alternates by round. About one frame in three is a commit (dbSize 9), and up
        // to three frames of other salts follow.
        WalBuilder b(512, round % 2 == 0, 3, 4);
        const int frames = 1 + rng() % 20;
        for (int i = 0; i < frames; ++i) b.Frame(1 + rng() % 6, i, rng() % 3 == 0 ? 9 : 0);
        for (int i = 0, old = rng() % 4; i < old; ++i) b.Frame(1 + rng() % 6, 0, 0, true);
        // Opened with the default answer only to count the prompt items, so the random pick stays
        // in range.
        OpenWal probe(b.Bytes());
        const int commits = static_cast<int>(probe.items.size());
        OpenWal o(b.Bytes(), Pick(rng() % commits));
        // Pages 0 and 7 are never written, so both lookups must give -1 for them.
        for (int32_t p = 0; p <= 7; ++p) ASSERT_EQ(o.wal->FindFrameIndex(p), LinearFind(*o.wal, p)) << round;
    }
}

// What SQLite reads of a log: frames to the first that fails, of them the
// commits. Later commits of the log's current salts past that frame are
// damage; a torn last commit, or frames of an earlier generation, are not.
TEST(WalCommits, LaterCommitsOfTheCurrentSaltsPastABadFrameAreDamage) {
    // Frame numbers in this test start at 1; otherSaltsAfter gives frames 5-6 other salts.
    const auto log = [](bool otherSaltsAfter) {
        WalBuilder b(1024, false, 7, 9);
        b.Frame(2, 1).Frame(3, 1, 4);          // commit 1: frames 1-2
        b.Frame(2, 2).Frame(4, 2, 4);          // commit 2: frames 3-4
        b.Frame(2, 3, 0, otherSaltsAfter);     // frames 5-6
        b.Frame(3, 3, 4, otherSaltsAfter);
        return b.Bytes();
    };
    const auto flipFrame = [](std::string s, int frame) {
        // Byte 500 of the page of the given frame: 32 for the header, then 1048 bytes per earlier
        // frame and 24 for its own header.
        const std::size_t at = 32 + static_cast<std::size_t>(frame - 1) * (1024 + 24) + 24 + 500;
        s[at] = static_cast<char>(s[at] ^ 1);
        return s;
    };
    struct Case {
        const char* what;
        std::string bytes;
        bool damaged;
        int64_t stop, read, lastCommit, notRead;
    };
    // Whole: commits at frames 2, 4 and 6 are all read. Damage at frame 3 leaves only commit 1,
    // and the two later commits of the same salts are damage. A torn frame 6 is the last commit
    // and is not damage. A flip at frame 4, with frames 5-6 from another generation, leaves one
    // commit unread without damage.
    const Case cases[] = {
        {"whole", log(false), false, 0, 3, 6, 0},
        {"frame 3 damaged, two commits after", flipFrame(log(false), 3), true, 3, 1, 2, 2},
        {"last commit frame torn", flipFrame(log(false), 6), false, 6, 2, 4, 1},
        {"earlier generation after the damage", flipFrame(log(true), 4), false, 4, 1, 2, 1},
    };
    for (const Case& c : cases) {
        vt::test::TempDir dir;
        vt::test::WriteFile(dir / "w", c.bytes);
        vt::ImageDev dev(dir / "w", false, false, 0);
        const vt::WalCommits w = vt::WalkWalCommits(dev);
        EXPECT_TRUE(w.Taken) << c.what;
        EXPECT_EQ(w.Damaged, c.damaged) << c.what;
        EXPECT_EQ(w.StopFrame, c.stop) << c.what;
        EXPECT_EQ(w.CommitsRead, c.read) << c.what;
        EXPECT_EQ(w.LastCommitFrame, c.lastCommit) << c.what;
        EXPECT_EQ(w.CommitsNotRead, c.notRead) << c.what;
    }
}

// A header SQLite does not take in any field, the magic included, with the
// frames of its run after it: damage, its commits not read. The run is told
// by the header's salts, or (those damaged too) by two frames whose salts
// match and whose checksums chain.
TEST(WalCommits, HeaderRefusedInAnyFieldBeforeItsFramesIsDamage) {
    WalBuilder b(1024, false, 7, 9);
    b.Frame(2, 1).Frame(3, 1, 4).Frame(2, 2).Frame(4, 2, 4);
    // Copies the log and overwrites one big-endian word, leaving the header checksum as built.
    const auto put = [&b](std::size_t at, uint32_t v) {
        std::string s = b.Bytes();
        vt::test::PutBig32(s, at, v);
        return s;
    };
    std::string zeroHeader = b.Bytes();
    std::fill(zeroHeader.begin(), zeroHeader.begin() + 32, '\0');
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"magic zeroed", put(0, 0)},
        {"magic changed", put(0, 0x377F0692)},
        {"version", put(4, 3007001)},
        {"whole header zeroed", zeroHeader},
    };
    for (const auto& c : cases) {
        vt::test::TempDir dir;
        vt::test::WriteFile(dir / "w", c.bytes);
        vt::ImageDev dev(dir / "w", false, false, 0);
        const vt::WalCommits w = vt::WalkWalCommits(dev);
        // The two intact commits after each refused header count as not read.
        EXPECT_FALSE(w.Taken) << c.what;
        EXPECT_TRUE(w.HeaderDamaged) << c.what;
        EXPECT_EQ(w.CommitsNotRead, 2) << c.what;
    }
    // A log of zeros is no run.
    vt::test::TempDir dir;
    // A header and two frames' worth of zeros give no salts to match and no chain, so no damage.
    vt::test::WriteFile(dir / "z", std::string(32 + 2 * 1048, '\0'));
    vt::ImageDev zeros(dir / "z", false, false, 0);
    EXPECT_FALSE(vt::WalkWalCommits(zeros).Damaged);
}
