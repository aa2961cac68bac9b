/*
 * Tests how ImageDev reads a plain image file or a numbered split set (name.001, name.002, ...) as
 * one run of evidence bytes. Plain reads are checked for clamping at the end and for the error
 * code each edge leaves. Split sets are checked for offsets across segment files, the bound on
 * open descriptors, reopening closed or replaced segments, and zero-filling bytes a segment lacks
 * or the media cannot deliver, each logged once and counted. FailingMedia overrides ReadAt to
 * inject an interrupted call, failing sectors and short reads.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <unistd.h>

#include "evidence/imagedev.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using vt::ImageDev;

namespace {

std::string Bytes(std::size_t n, uint32_t seed) {
    // A different seed for each piece makes segments differ, so bytes taken from the wrong segment
    // show as a mismatch.
    const auto v = vt::test::RandomBytes(n, seed);
    return std::string(v.begin(), v.end());
}

std::string ReadRange(ImageDev& dev, int64_t offset, int32_t length, int32_t& count) {
    // The buffer is prefilled with 0xEE and cut to the returned count. A zero or negative count
    // gives an empty string. max(length, 1) keeps a buffer for zero-length requests.
    std::string buf(static_cast<std::size_t>(std::max(length, 1)), '\xEE');
    count = dev.ReadAbs(offset, buf.data(), length);
    return buf.substr(0, static_cast<std::size_t>(std::max(count, 0)));
}

int OpenDescriptors() {
    int n = 0;
    // Counts the entries of /proc/self/fd, which holds the iterator's own descriptor too. Callers
    // only compare two such counts, so that extra entry cancels out.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Writes the pieces as name.001, name.002, ... and returns the first path.
std::string WriteSplit(const vt::test::TempDir& dir, const std::string& name,
                       const std::vector<std::string>& pieces) {
    // Piece i becomes segment i + 1, so numbering starts at 1. An empty piece still gets a file
    // under its number.
    for (std::size_t i = 0; i < pieces.size(); ++i)
        vt::test::WriteFile(ImageDev::SegmentPath(dir / name, static_cast<int64_t>(i + 1)), pieces[i]);
    return ImageDev::SegmentPath(dir / name, 1);
}

TEST(ImageDev, PlainFileReadsFollowTheEvidenceEnd) {
    vt::test::TempDir dir;
    const std::string data = Bytes(1000, 1);
    vt::test::WriteFile(dir / "disk.img", data);
    vt::Log::Capture log;
    ImageDev dev(dir / "disk.img", false, false, 0);
    ASSERT_TRUE(dev.Ready);
    EXPECT_TRUE(log.Contains("ImageDev::ImageDev " + (dir / "disk.img") + "     create=false"));
    EXPECT_TRUE(log.Contains("ImageDev filesize=1000"));
    EXPECT_EQ(dev.DeviceSize(), 1000);
    // 1000 bytes over 512-byte sectors count as one sector: the partial second sector is not
    // counted.
    EXPECT_EQ(dev.SectorCount(), 1);
    EXPECT_EQ(dev.StreamSize(), 1000);
    EXPECT_EQ(dev.SectorSize, 512);
    EXPECT_EQ(dev.BytesPerSector, 0);
    EXPECT_EQ(dev.SegmentCount, 1);

    struct Case { int64_t offset; int32_t length; int32_t count; int32_t error; };
    const Case cases[] = {
        {0, 1000, 1000, 0},
        {990, 100, 10, 0},   // runs past the end: the bytes up to it
        {1000, 10, 0, 0},    // at the end: nothing, no error
        {5, 0, 0, 0},
        {1001, 10, 0, 101},  // past the end
        {-1, 10, 0, 101},
    };
    for (const auto& c : cases) {
        // A fresh device for each case keeps an error code left by one case from showing up in the
        // next.
        ImageDev fresh(dir / "disk.img", false, false, 0);
        int32_t n = -1;
        const std::string got = ReadRange(fresh, c.offset, c.length, n);
        EXPECT_EQ(n, c.count) << c.offset << "+" << c.length;
        EXPECT_EQ(fresh.GetError(), c.error) << c.offset << "+" << c.length;
        if (n > 0) {
            EXPECT_EQ(got, data.substr(static_cast<std::size_t>(c.offset), static_cast<std::size_t>(n)));
        }
    }

    char buf[600];
    // After seeking to 600, only 400 bytes remain. The sequential read returns them, stops at
    // 1000, and a further read leaves Position there.
    dev.Seek(600, 0);
    EXPECT_EQ(dev.Read(buf, 600), 400);
    EXPECT_EQ(dev.Position, 1000);
    EXPECT_EQ(dev.Read(buf, 600), 0);
    EXPECT_EQ(dev.Position, 1000);
}

TEST(ImageDev, OpenFailureIsLoggedShownAndLeavesAnEmptySource) {
    vt::test::TempDir dir;
    fs::create_directory(dir.Path() / "case folder");
    // A directory that exists fails the same way as a missing file, and the message names only the
    // last path component.
    const std::pair<std::string, std::string> cases[] = {
        {dir / "missing.img", "Unable to open file : missing.img"},
        {dir / "case folder", "Unable to open file : case folder"},
    };
    for (const auto& [path, text] : cases) {
        // Each case has its own scripted UI host, so exactly one error box is expected per failed
        // open.
        vt::ScriptedUiHost ui;
        vt::ScopedUiHost scope(ui);
        vt::Log::Capture log;
        ImageDev dev(path, false, false, 0);
        EXPECT_FALSE(dev.Ready);
        EXPECT_EQ(log.Count("ImageDev file open failed, error="), 1) << path;
        int errors = 0;
        for (const auto& e : log.Entries()) errors += e.Kind == vt::LogKind::Error;
        EXPECT_EQ(errors, 1);
        ASSERT_EQ(ui.Boxes.size(), 1u);
        EXPECT_EQ(ui.Boxes[0].Text, text);
        EXPECT_EQ(ui.Boxes[0].Caption, "Error");
        EXPECT_EQ(dev.DeviceSize(), 0);
        EXPECT_EQ(dev.StreamSize(), 0);
        char buf[16];
        EXPECT_EQ(dev.ReadAbs(0, buf, 16), 0);
        EXPECT_EQ(dev.Read(buf, 16), 0);
        // On a device that failed to open, OpenSegments adds no segments; SegmentCount stays 0.
        dev.OpenSegments();  // nothing to extend
        EXPECT_EQ(dev.SegmentCount, 0);
    }
}

TEST(ImageDev, PathsWithBlanksAndNonAsciiCharacters) {
    vt::test::TempDir dir;
    const fs::path folder = dir.Path() / "Beweis Ünïcødé 証拠";
    fs::create_directory(folder);
    const std::string data = Bytes(3000, 2);
    const std::string plain = (folder / "bild 1.dd").string();
    vt::test::WriteFile(plain, data);
    ImageDev dev(plain, false, false, 0);
    ASSERT_TRUE(dev.Ready);
    int32_t n = 0;
    EXPECT_EQ(ReadRange(dev, 0, 3000, n), data);

    // A split set under the same non-ASCII folder: segment 2 is found from the first file's name.
    const std::string first = (folder / "teil ä.001").string();
    vt::test::WriteFile(first, data.substr(0, 1000));
    vt::test::WriteFile((folder / "teil ä.002").string(), data.substr(1000));
    ImageDev split(first, false, false, 0);
    split.OpenSegments();
    ASSERT_TRUE(split.Ready);
    EXPECT_EQ(split.DeviceSize(), 3000);
    EXPECT_EQ(ReadRange(split, 0, 3000, n), data);
}

TEST(ImageDev, WritesOnlyThroughTheCreatingMode) {
    vt::test::TempDir dir;
    vt::test::WriteFile(dir / "evidence.img", "untouched");
    ImageDev readOnly(dir / "evidence.img", false, false, 0);
    EXPECT_EQ(readOnly.WriteAbs(0, "XX", 2), 0);
    // A write inside the file is refused with 104, and one past its end with 101. Neither changes
    // the file.
    EXPECT_EQ(readOnly.GetError(), 104);
    EXPECT_EQ(readOnly.WriteAbs(100, "XX", 2), 0);
    EXPECT_EQ(readOnly.GetError(), 101);
    EXPECT_EQ(vt::test::ReadFile(dir / "evidence.img"), "untouched");

    // An image is only ever read: asked to make one, it opens nothing and
    // the file at the name stays as it is.
    vt::test::WriteFile(dir / "new.img", "old contents");
    {
        // The inner scope ends before the file is read back, so the destructor of the refused
        // device is also shown to leave the file alone.
        ImageDev created(dir / "new.img", true, false, 0);
        EXPECT_FALSE(created.Ready);
        EXPECT_EQ(created.WriteAbs(0, "abcdef", 6), 0);
    }
    EXPECT_EQ(vt::test::ReadFile(dir / "new.img"), "old contents");
}

TEST(ImageDev, SplitReadsContinueAcrossSegmentFiles) {
    vt::test::TempDir dir;
    const std::string a = Bytes(100, 3), b = Bytes(50, 4);
    const std::string first = WriteSplit(dir, "x", {a, b});
    ImageDev dev(first, false, false, 0);
    dev.OpenSegments();
    ASSERT_TRUE(dev.Ready);
    EXPECT_TRUE(dev.Segmented);
    ASSERT_EQ(dev.SegmentCount, 2);
    EXPECT_EQ(dev.DeviceSize(), 150);
    EXPECT_EQ(dev.Segments[0].End, 99);
    EXPECT_EQ(dev.Segments[1].Start, 100);
    EXPECT_EQ(dev.Segments[1].End, 150);
    EXPECT_EQ(dev.Segments[1].FileName, dir / "x.002");

    const std::string all = a + b;
    struct Case { int64_t offset; int32_t length; int32_t count; int32_t error; };
    // A read from 90 of 20 bytes spans x.001 and x.002 and still returns all 20. A read at 150,
    // the end, gives 0 with no error, while 151 gives 0 with error 101.
    const Case cases[] = {
        {90, 20, 20, 0},    // crosses into x.002: the caller gets the whole range
        {100, 10, 10, 0},   // x.002 from its first byte
        {140, 20, 10, 0},
        {0, 150, 150, 0},
        {150, 1, 0, 0},
        {151, 1, 0, 101},
    };
    for (const auto& c : cases) {
        int32_t n = -1;
        const std::string got = ReadRange(dev, c.offset, c.length, n);
        EXPECT_EQ(n, c.count) << c.offset << "+" << c.length;
        EXPECT_EQ(dev.GetError(), c.error) << c.offset << "+" << c.length;
        if (n > 0) {
            EXPECT_EQ(got, all.substr(static_cast<std::size_t>(c.offset), static_cast<std::size_t>(n)));
        }
        // LastError stays set on the same device between reads, so it is cleared before the next
        // case.
        dev.LastError = 0;
    }
}

TEST(ImageDev, LongSplitSetsKeepEveryNumberAndBoundTheirOpenFiles) {
    vt::test::TempDir dir;
    const std::string data = Bytes(1005, 5);
    std::vector<std::string> pieces;
    // 1005 one-byte segments make the numbers pass 999 to the four-digit 1000.
    for (char c : data) pieces.emplace_back(1, c);
    pieces[500].clear();  // an empty segment keeps its place: one zero
    const std::string first = WriteSplit(dir, "big", pieces);
    std::string expect = data;
    // The empty segment 501 keeps later offsets in place by reading as one zero byte, later
    // counted in ZeroFilledBytes as 1.
    expect[500] = '\0';

    const int before = OpenDescriptors();
    ImageDev dev(first, false, false, 0);
    dev.OpenSegments();
    ASSERT_TRUE(dev.Ready);
    EXPECT_EQ(dev.SegmentCount, 1005);
    EXPECT_EQ(dev.Segments[999].FileName, dir / "big.1000");
    EXPECT_EQ(dev.Segments[1004].FileName, dir / "big.1005");
    EXPECT_EQ(dev.DeviceSize(), 1005);
    // Even with 1005 segments, open() leaves at most kMaxOpenSegments new descriptors.
    EXPECT_LE(OpenDescriptors() - before, static_cast<int>(ImageDev::kMaxOpenSegments));
    int32_t n = 0;
    // Asking for 2000 bytes returns the 1005 the set holds.
    EXPECT_EQ(ReadRange(dev, 0, 2000, n), expect);  // reopens the files closed meanwhile
    EXPECT_EQ(ReadRange(dev, 998, 3, n), expect.substr(998, 3));
    EXPECT_LE(OpenDescriptors() - before, static_cast<int>(ImageDev::kMaxOpenSegments));
    EXPECT_EQ(dev.ZeroFilledBytes, 1);

    // Starting from a later segment continues its numbering.
    ImageDev tail(dir / "big.998", false, false, 0);
    tail.OpenSegments();
    ASSERT_TRUE(tail.Ready);
    EXPECT_EQ(tail.SegmentCount, 8);
    EXPECT_EQ(ReadRange(tail, 0, 100, n), data.substr(997));
}

TEST(ImageDev, SegmentsThatCannotBeOpenedStopTheSet) {
    vt::test::TempDir dir;
    vt::test::WriteFile(dir / "disk.img", "raw");
    const std::string first = WriteSplit(dir, "x", {"aaaa", "", "cccc"});
    fs::remove(dir / "x.002");
    // x.002 is replaced by a directory: the name exists but cannot be opened as a segment.
    fs::create_directory(dir / "x.002");  // exists but is no file

    // The same failed join is expected both when starting from a plain image name and from the
    // first segment of the split set.
    for (const std::string& path : {dir / "disk.img", first}) {
        ImageDev dev(path, false, false, 0);
        ASSERT_TRUE(dev.Ready);
        vt::Log::Capture log;
        dev.OpenSegments();
        EXPECT_FALSE(dev.Ready) << path;
        // Joining stops at the first segment that cannot be opened, so the set remains the one
        // file it started with.
        EXPECT_EQ(dev.SegmentCount, 1);  // nothing after the gap is joined on
        EXPECT_TRUE(log.Contains("The split image ")) << path;
        char buf[4];
        EXPECT_EQ(dev.ReadAbs(0, buf, 4), 0);
    }
}

TEST(ImageDev, ClosedSegmentThatCannotBeReopenedRaises) {
    vt::test::TempDir dir;
    const std::string first = WriteSplit(dir, "x", {std::string(100, 'a'), std::string(50, 'b')});
    ImageDev dev(first, false, false, 0);
    dev.OpenSegments();
    // After CloseSegments, a read reopens x.001 by its name.
    dev.CloseSegments();
    int32_t n = 0;
    EXPECT_EQ(ReadRange(dev, 0, 10, n), std::string(10, 'a'));  // reopened on demand
    fs::remove(dir / "x.002");
    char buf[20];
    // With x.002 gone, any read that needs it throws, even one starting at 95 in x.001 that only
    // runs into x.002.
    EXPECT_THROW(dev.ReadAbs(100, buf, 10), vt::eFileOpenFailedImage);
    EXPECT_THROW(dev.ReadAbs(95, buf, 10), vt::eFileOpenFailedImage);
}

TEST(ImageDev, ShortSegmentIsZeroFilledSoLaterBytesKeepTheirPlace) {
    vt::test::TempDir dir;
    const std::string a = Bytes(100, 6), b = Bytes(100, 7), c = Bytes(30, 8);
    const std::string first = WriteSplit(dir, "x", {a, b, c});
    ImageDev dev(first, false, false, 0);
    dev.OpenSegments();
    ASSERT_EQ(dev.DeviceSize(), 230);
    // Segment sizes were taken at the open (230 bytes), so truncating the files later does not
    // shrink the device. x.002 cut to 20 bytes leaves offsets 120 to 199 as 80 zeros, while the
    // short last segment x.003 just yields fewer bytes: 100 + 20 + 80 + 10 = 210.
    ASSERT_EQ(::truncate((dir / "x.002").c_str(), 20), 0);
    ASSERT_EQ(::truncate((dir / "x.003").c_str(), 10), 0);

    vt::Log::Capture log;
    int32_t n = 0;
    // The second pass returns the same bytes while the zero count and the log line stay as they
    // were.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(ReadRange(dev, 0, 230, n), a + b.substr(0, 20) + std::string(80, '\0') + c.substr(0, 10));
        EXPECT_EQ(dev.GetError(), 102);
        EXPECT_EQ(dev.ZeroFilledBytes, 80);
        EXPECT_EQ(log.Count("Unreadable bytes of the image are read as zeros: offset 120 len=80"), 1);
    }
}

// Segments before the last whose lengths differ: the length most of them
// share rules (the longest on a tie). A shorter or empty one's missing bytes
// read as zeros, warned about once (with their offsets) at the open and
// counted when read; a longer one's extra bytes are not read, warned about
// at the open; every later segment keeps its offsets. A short last segment
// is the image's end.
TEST(ImageDev, SegmentsOfAnotherLengthKeepTheLaterOffsets) {
    const std::string a = Bytes(100, 10), b = Bytes(100, 11), c = Bytes(100, 12), d = Bytes(40, 13);
    const std::string extra = Bytes(30, 14);
    const std::string z100(100, '\0');
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string expect;
        int64_t zeros;
        int mismatched;
        std::string warning;  // one of them
    } cases[] = {
        {"middle segment cut to 20 bytes", {a, b.substr(0, 20), c, d},
         a + b.substr(0, 20) + std::string(80, '\0') + c + d, 80, 1,
         "x.002 holds 20 bytes, short of the segment length 100; evidence ofs=120 len=80 is read as zeros"},
        {"empty middle segment", {a, "", c, d}, a + z100 + c + d, 100, 1,
         "x.002 holds 0 bytes, short of the segment length 100; evidence ofs=100 len=100 is read as zeros"},
        {"two short segments", {a, b.substr(0, 1), "", c, d},
         a + b.substr(0, 1) + std::string(199, '\0') + c + d, 199, 2,
         "x.003 holds 0 bytes, short of the segment length 100; evidence ofs=200 len=100 is read as zeros"},
        {"first segment cut short", {a.substr(0, 10), b, c, d}, a.substr(0, 10) + std::string(90, '\0') + b + c + d,
         90, 1, "x.001 holds 10 bytes, short of the segment length 100; evidence ofs=10 len=90 is read as zeros"},
        {"empty first segment, a tie", {"", b, d}, z100 + b + d, 100, 1,
         "x.001 holds 0 bytes, short of the segment length 100; evidence ofs=0 len=100 is read as zeros"},
        {"longer middle segment", {a, b + extra, c, d}, a + b + c + d, 0, 1,
         "x.002 holds 130 bytes, longer than the segment length 100; its last 30 bytes are not read (the next "
         "segment begins at evidence ofs=200)"},
        {"longer first segment", {a + extra, b, c, d}, a + b + c + d, 0, 1,
         "x.001 holds 130 bytes, longer than the segment length 100; its last 30 bytes are not read (the next "
         "segment begins at evidence ofs=100)"},
        {"a tie takes the longer length", {a, b + c, d}, a + z100 + b + c + d, 100, 1,
         "x.001 holds 100 bytes, short of the segment length 200; evidence ofs=100 len=100 is read as zeros"},
        {"short last segment", {a, b, d}, a + b + d, 0, 0, ""},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        vt::test::TempDir dir;
        const std::string first = WriteSplit(dir, "x", t.pieces);
        vt::Log::Capture log;
        ImageDev dev(first, false, false, 0);
        dev.OpenSegments();
        ASSERT_TRUE(dev.Ready);
        EXPECT_EQ(dev.DeviceSize(), static_cast<int64_t>(t.expect.size()));
        // MismatchedSegments counts segments before the last whose length differs from the ruling
        // one. A short last segment is not counted.
        EXPECT_EQ(dev.MismatchedSegments, t.mismatched);
        if (!t.warning.empty()) {
            EXPECT_TRUE(log.Contains(t.warning));
        }
        // Exactly one warning is logged per mismatched segment, whether shorter or longer.
        EXPECT_EQ(log.Count("than the segment length") + log.Count("short of the segment length"), t.mismatched);
        int32_t n = 0;
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(ReadRange(dev, 0, 1000, n), t.expect);
            EXPECT_EQ(dev.ZeroFilledBytes, t.zeros);
            // Zero-filled bytes are counted when read, but the per-read "read as zeros" line is
            // not logged for these gaps already warned about at the open.
            EXPECT_EQ(log.Count("of the image are read as zeros"), 0);  // told once, at the open
        }
        // The last segment's bytes, read alone, come from their own offset.
        EXPECT_EQ(ReadRange(dev, static_cast<int64_t>(t.expect.size() - d.size()), 40, n), d);
    }
}

// A segment file closed to keep the open files bounded and opened again by
// its name must be the file first opened: a file put in its place is not
// read as evidence (its range reads as zeros, logged once and counted).
TEST(ImageDev, ReopenedSegmentMustBeTheFileFirstOpened) {
    vt::test::TempDir dir;
    // Six more segments than the open-file bound, so some segments are closed after the open.
    const std::size_t count = ImageDev::kMaxOpenSegments + 6;
    std::vector<std::string> pieces;
    std::string all;
    for (std::size_t i = 0; i < count; ++i) {
        pieces.push_back(Bytes(64, static_cast<uint32_t>(100 + i)));
        all += pieces.back();
    }
    const std::string first = WriteSplit(dir, "x", pieces);
    ImageDev dev(first, false, false, 0);
    dev.OpenSegments();
    ASSERT_TRUE(dev.Ready);
    // A negative Handle marks a segment whose file is closed.
    ASSERT_LT(dev.Segments[2].Handle, 0);  // closed: the set is larger than the open-file bound
    // Another file under segment 3's name, and segment 4's file rewritten in place.
    const std::string planted(64, 'P');
    vt::test::WriteFile(dir / "planted", planted);
    // The replacement under x.003 has the same 64-byte length, so size alone cannot reveal it. Its
    // range, offsets 128 to 191, reads as zeros instead.
    fs::rename(dir / "planted", dir / "x.003");
    vt::Log::Capture log;
    int32_t n = 0;
    std::string expect = all;
    expect.replace(128, 64, std::string(64, '\0'));
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(ReadRange(dev, 0, static_cast<int32_t>(all.size()), n), expect);
        EXPECT_EQ(dev.ZeroFilledBytes, 64);
        EXPECT_EQ(dev.GetError(), 102);
    }
    // Across two passes, the replacement is logged only once.
    EXPECT_EQ(log.Count("x.003 is no longer the file opened as that segment"), 1);
    EXPECT_EQ(log.Count("read as zeros: offset 128 len=64"), 1);
    EXPECT_TRUE(log.Contains("segment file replaced since it was opened"));
}

// Media that fail some sectors, deliver at most 100 bytes per call and are
// interrupted on the first call.
class FailingMedia : public ImageDev {
public:
    using ImageDev::ImageDev;
    // Sectors from BadFrom up to BadTo, offsets 1024 to 1535 at first, fail with EIO.
    int64_t BadFrom = 1024, BadTo = 1536;
    int Calls = 0;
protected:
    ssize_t ReadAt(int fd, void* buffer, std::size_t count, int64_t filePos) override {
        // Only the very first call fails with EINTR, so the read must be retried rather than
        // treated as unreadable.
        if (Calls++ == 0) {
            errno = EINTR;
            return -1;
        }
        // A call that merely overlaps the bad range fails, unless it starts before the range. In
        // that case it delivers up to BadFrom, so the good bytes before the range are still read.
        if (filePos < BadTo && filePos + static_cast<int64_t>(count) > BadFrom) {
            // A read that starts before the bad range delivers up to it.
            if (filePos < BadFrom) return ImageDev::ReadAt(fd, buffer, static_cast<std::size_t>(BadFrom - filePos), filePos);
            errno = EIO;
            return -1;
        }
        // Good reads deliver at most 100 bytes per call, so the device must loop to fill a
        // request.
        return ImageDev::ReadAt(fd, buffer, std::min<std::size_t>(count, 100), filePos);
    }
};

TEST(ImageDev, UnreadableSectorsAreZeroFilledAndTheReadGoesOn) {
    vt::test::TempDir dir;
    const std::string data = Bytes(4096, 9);
    vt::test::WriteFile(dir / "bad.img", data);
    FailingMedia dev(dir / "bad.img", false, false, 0);
    vt::Log::Capture log;
    int32_t n = 0;
    std::string expect = data;
    // The expected image has 512 zeros at 1024, the bad range.
    expect.replace(1024, 512, 512, '\0');
    EXPECT_EQ(ReadRange(dev, 0, 4096, n), expect);
    EXPECT_EQ(n, 4096);
    EXPECT_EQ(dev.GetError(), 102);
    EXPECT_EQ(dev.ZeroFilledBytes, 512);
    // One zero-filled read covers the 512 bytes; the read still returns the full 4096 with error
    // 102.
    EXPECT_EQ(dev.ZeroFilledReads, 1);
    EXPECT_EQ(log.Count("Unreadable bytes of the image are read as zeros: offset 1024 len=512"), 1);

    // A read inside the bad range gives zeros, and a read after it gives the real bytes.
    EXPECT_EQ(ReadRange(dev, 1100, 100, n), std::string(100, '\0'));
    EXPECT_EQ(ReadRange(dev, 2000, 1000, n), data.substr(2000, 1000));

    // A range read again is neither logged nor counted again; when it grows,
    // only the new sectors are.
    EXPECT_EQ(ReadRange(dev, 0, 4096, n), expect);
    EXPECT_EQ(dev.ZeroFilledBytes, 512);
    EXPECT_EQ(log.Count("of the image are read as zeros"), 1);
    // Widening the bad range to 2048 adds only 1536 to 2047. The count grows by 512 to 1024, and
    // one new log line names that range.
    dev.BadTo = 2048;
    expect.replace(1536, 512, 512, '\0');
    EXPECT_EQ(ReadRange(dev, 0, 4096, n), expect);
    EXPECT_EQ(dev.ZeroFilledBytes, 1024);
    EXPECT_EQ(log.Count("of the image are read as zeros"), 2);
    EXPECT_EQ(log.Count("Unreadable bytes of the image are read as zeros: offset 1536 len=512"), 1);
}

TEST(ImageDev, SegmentNaming) {
    struct Case { std::string path; std::optional<int64_t> number; int64_t next; std::string nextPath; };
    // A numeric extension gives the segment number, and the next path is written with at least
    // three digits. In x.0001, next is x.002. A name without a numeric extension has no number: a
    // trailing extension is replaced (x.img to x.001), or .007 is appended when the last dot sits
    // in a directory name. A 20-digit extension that overflows also gives none.
    const Case cases[] = {
        {"x.001", 1, 2, "x.002"},
        {"a/b.c/img.999", 999, 1000, "a/b.c/img.1000"},
        {"img.1000", 1000, 1001, "img.1001"},
        {"x.0001", 1, 2, "x.002"},
        {"dir.d/image", std::nullopt, 7, "dir.d/image.007"},
        {"x.img", std::nullopt, 1, "x.001"},
        {"x.", std::nullopt, 1, "x.001"},
        {"x.0x1", std::nullopt, 1, "x.001"},
        {"x.E01", std::nullopt, 2, "x.002"},
        {"x.99999999999999999999", std::nullopt, 1, "x.001"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ImageDev::SegmentNumber(c.path), c.number) << c.path;
        EXPECT_EQ(ImageDev::SegmentPath(c.path, c.next), c.nextPath) << c.path;
    }
}

}  // namespace
