// EvfDev over EWF sets made by ewfacquire: the segment walk, chunk reads,
// damaged and hostile input, metadata lines and verification.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

#include "evidence/EvfHeaderText.h"
#include "evidence/Evfdev.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "util/Zavivevu.h"
#include "platform/WindowMessages.h"
#include "support/TestSupport.h"
#include "util/MD5.h"
#include "util/Zavivevu.h"

namespace fs = std::filesystem;
using vt::EvfDev;
using vt::test::ReadFile;
using vt::test::WriteFile;

namespace {

constexpr int kChunk = 32768;

struct Sets {
    vt::test::TempDir dir;
    std::string raw;        // single-segment media: random, zeros, random
    std::string single;     // encase6, fast compression, one segment
    std::string singleNone; // the same media stored uncompressed
    std::string multiRaw;   // 3.5 MiB random
    std::string multi;      // first file of a 4-segment set
    int multiCount = 0;
    std::string digest;     // encase6 with a SHA-1 as well (digest section)
    std::string progress;   // 2,500 chunks of 8 KiB
    bool ok = false;
};
Sets* g = nullptr;

bool Acquire(const std::string& raw, const std::string& target, const std::string& format,
             const std::string& compression, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {"ewfacquire", "-u", "-q", "-t", target, "-f", format, "-c", compression};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(raw);
    return vt::test::Run(argv).ExitCode == 0;
}

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::string ReadAll(EvfDev& dev, int32_t block = 655360) {
    std::string out;
    std::vector<char> buf(block);
    for (int64_t off = 0; off < dev.DeviceSize();) {
        int32_t n = dev.ReadAbs(off, buf.data(), block);
        if (n <= 0) break;
        out.append(buf.data(), n);
        off += n;
    }
    return out;
}

// Offset of the first section of the given type in an EWF file, -1 if none.
int64_t FindSection(const std::string& file, const std::string& type) {
    int64_t off = 13;
    for (int guard = 0; guard < 1000 && off + 76 <= static_cast<int64_t>(file.size()); ++guard) {
        std::string t(file.data() + off, strnlen(file.data() + off, 16));
        if (t == type) return off;
        if (t == "done" || t == "next") return -1;
        uint64_t next;
        std::memcpy(&next, file.data() + off + 16, 8);
        if (static_cast<int64_t>(next) <= off) return -1;
        off = static_cast<int64_t>(next);
    }
    return -1;
}

void FixHeaderSum(std::string& file, int64_t off) {
    uint32_t sum = vt::Adler32(reinterpret_cast<const uint8_t*>(file.data() + off), 72, 1);
    std::memcpy(&file[off + 72], &sum, 4);
}

std::string Md5Hex(const std::string& data) {
    vt::MD5_CTX c;
    vt::MD5Init(&c);
    vt::MD5Update(&c, reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()));
    uint8_t d[16];
    vt::MD5Final(d, &c);
    return vt::DigestToHex(d);
}

class EvfDevTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g = new Sets;
        if (!vt::test::HaveTool("ewfacquire")) return;
        // 20 chunks of 32 KiB: random, then text, then zeros, then random;
        // a multiple of 512 bytes.
        std::string raw = Bytes(vt::test::RandomBytes(8 * kChunk, 7));
        for (int i = 0; raw.size() < 12 * kChunk; ++i) raw += "line " + std::to_string(i) + " of the text\n";
        raw.resize(12 * kChunk);
        raw += std::string(2 * kChunk, '\0');
        raw += Bytes(vt::test::RandomBytes(6 * kChunk - 1536, 8));
        g->raw = g->dir / "media.raw";
        WriteFile(g->raw, raw);
        bool ok = Acquire(g->raw, g->dir / "single", "encase6", "fast",
                          {"-C", "Case 17", "-E", "Item 4", "-e", "J. Examiner", "-D", "Laptop disk", "-N", "Seized"});
        g->single = g->dir / "single.E01";
        ok = ok && Acquire(g->raw, g->dir / "plain", "encase6", "none");
        g->singleNone = g->dir / "plain.E01";
        ok = ok && Acquire(g->raw, g->dir / "digest", "encase6", "fast", {"-d", "sha1"});
        g->digest = g->dir / "digest.E01";
        {
            const std::string zeros = g->dir / "zeros.raw";
            WriteFile(zeros, "");
            fs::resize_file(zeros, 2500 * 8192);
            ok = ok && Acquire(zeros, g->dir / "progress", "encase6", "best", {"-b", "16"});
            g->progress = g->dir / "progress.E01";
        }
        g->multiRaw = g->dir / "multi.raw";
        WriteFile(g->multiRaw, Bytes(vt::test::RandomBytes(3 * 1024 * 1024 + 512 * 1024, 9)));
        ok = ok && Acquire(g->multiRaw, g->dir / "multi", "encase6", "none", {"-S", "1048576"});
        g->multi = g->dir / "multi.E01";
        for (int n = 1; fs::exists(g->dir / ("multi." + EvfDev::SegmentExtension(n))); ++n) g->multiCount = n;
        g->ok = ok && g->multiCount >= 3;
    }
    static void TearDownTestSuite() {
        delete g;
        g = nullptr;
    }
    void SetUp() override {
        if (!g->ok) GTEST_SKIP() << "ewfacquire not available";
    }
    vt::ScriptedUiHost ui;
    vt::ScopedUiHost scope{ui};
    vt::Log::Capture log;
};

TEST(EvfDevNames, SegmentExtensions) {
    const std::pair<int, const char*> cases[] = {
        {1, "E01"},   {9, "E09"},   {99, "E99"},    {100, "EAA"}, {101, "EAB"}, {125, "EAZ"},
        {126, "EBA"}, {775, "EZZ"}, {776, "FAA"},   {777, "FAB"}, {14971, "ZZZ"}, {0, ""},
        {-1, ""},     {14972, ""},
    };
    for (auto [n, ext] : cases) EXPECT_EQ(EvfDev::SegmentExtension(n), ext) << n;
}

TEST_F(EvfDevTest, SingleSetReadsLikeTheMediaAndVerifies) {
    for (const std::string& path : {g->single, g->singleNone}) {
        EvfDev dev(path);
        EXPECT_TRUE(dev.Ready);
        EXPECT_TRUE(ui.Boxes.empty());
        const std::string raw = ReadFile(g->raw);
        EXPECT_EQ(dev.DeviceSize(), static_cast<int64_t>(raw.size()));
        EXPECT_EQ(dev.SectorCount(), dev.DeviceSize());
        EXPECT_TRUE(ReadAll(dev) == raw);
        EXPECT_TRUE(ReadAll(dev, 65536) == raw);
        EXPECT_EQ(dev.Md5Text, Md5Hex(raw));
        EXPECT_EQ(dev.Verify(), dev.Md5Text);
        EXPECT_EQ(dev.DamagedChunks, 0);
        // Ranges that start inside chunks and cross several.
        std::mt19937 rng(3);
        std::vector<char> buf(200000);
        for (int i = 0; i < 200; ++i) {
            int64_t off = rng() % raw.size();
            int32_t len = 1 + rng() % buf.size();
            int32_t want = static_cast<int32_t>(std::min<int64_t>(len, raw.size() - off));
            ASSERT_EQ(dev.ReadAbs(off, buf.data(), len), want);
            ASSERT_EQ(std::memcmp(buf.data(), raw.data() + off, want), 0) << off << " " << len;
        }
    }
}

TEST_F(EvfDevTest, EndOfImageAndNegativeOffsets) {
    EvfDev dev(g->single);
    char buf[1000];
    const int64_t size = dev.DeviceSize();
    EXPECT_EQ(dev.ReadAbs(size - 100, buf, 1000), 100);
    EXPECT_EQ(dev.ReadAbs(size, buf, 1000), 0);
    EXPECT_FALSE(log.Contains("beyond end"));
    EXPECT_EQ(dev.ReadAbs(-1, buf, 10), 0);
    EXPECT_TRUE(log.Contains("A read before the start of the EWF image was refused"));
    for (int i = 0; i < 103; ++i) EXPECT_EQ(dev.ReadAbs(size + 1, buf, 10), 0);
    EXPECT_EQ(log.Count("A read past the end of the EWF image was refused"), 101);
    EXPECT_EQ(log.Count("no more such messages"), 1);
}

TEST_F(EvfDevTest, MultiSegmentWalkMessagesAndChoices) {
    const std::string raw = ReadFile(g->multiRaw);
    {
        EvfDev dev(g->multi);
        EXPECT_TRUE(dev.Ready);
        EXPECT_TRUE(ui.Boxes.empty());
        ASSERT_FALSE(ui.Messages.empty());
        EXPECT_EQ(ui.Messages[0].Msg, vt::WM_EVFSEGMENTCOUNT);
        EXPECT_EQ(ui.Messages[0].WParam, g->multiCount);
        std::vector<int64_t> segs;
        for (auto& m : ui.Messages)
            if (m.Msg == vt::WM_EVFSEGMENT) segs.push_back(m.WParam);
        std::vector<int64_t> expect(g->multiCount);
        for (int i = 0; i < g->multiCount; ++i) expect[i] = i;
        EXPECT_EQ(segs, expect);
        EXPECT_TRUE(ReadAll(dev) == raw);
        EXPECT_EQ(dev.Verify(), Md5Hex(raw));
    }
    // Choosing a later segment reads the whole set once, from its first file.
    {
        EvfDev dev(g->dir / "multi.E02");
        EXPECT_EQ(dev.DeviceSize(), static_cast<int64_t>(raw.size()));
        EXPECT_TRUE(ReadAll(dev) == raw);
        EXPECT_TRUE(log.Contains("is segment 2 of its set"));
    }
    // A lower-case set keeps its case for the follow-on names.
    vt::test::TempDir lower;
    for (int n = 1; n <= g->multiCount; ++n) {
        std::string ext = EvfDev::SegmentExtension(n);
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        fs::copy_file(g->dir / ("multi." + EvfDev::SegmentExtension(n)), lower / ("case." + ext));
    }
    EvfDev dev(lower / "case.e01");
    EXPECT_EQ(dev.SegmentFileName(2), lower / "case.e02");
    EXPECT_TRUE(ReadAll(dev) == raw);
}

TEST_F(EvfDevTest, FewOpenFilesServeAManySegmentSet) {
    EvfDev dev(g->multi);
    ASSERT_GE(dev.Files.Count(), 3);
    // Reopening on demand: force a bound of one open file.
    vt::EvfSegmentFiles one(1);
    for (int i = 0; i < dev.Files.Count(); ++i) ASSERT_EQ(one.Add(dev.Files.Name(i)), i);
    EXPECT_EQ(one.OpenCount(), 1);
    char a[16], b[16];
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < one.Count(); ++i) {
            ASSERT_EQ(one.ReadAt(i, a, 16, 0), 16);
            ASSERT_EQ(dev.Files.ReadAt(i, b, 16, 0), 16);
            EXPECT_EQ(std::memcmp(a, b, 16), 0);
            EXPECT_EQ(one.OpenCount(), 1);
        }
}

// A segment file is known by what was first opened under its name: a file
// closed for the bound and opened again must be that file, and a view for
// another thread reads a duplicate of the descriptor the set holds, or the
// same file opened again, whatever has happened to the name since.
TEST(EvfSegmentFiles, ReopenedAndLentFilesAreTheFilesFirstOpened) {
    vt::test::TempDir d;
    WriteFile(d / "a", "AAAAAAAA");
    WriteFile(d / "b", "BBBBBBBB");
    vt::EvfSegmentFiles set(1);  // one open file: a is closed when b opens
    ASSERT_EQ(set.Add(d / "a"), 0);
    ASSERT_EQ(set.Add(d / "b"), 1);
    ASSERT_EQ(set.OpenCount(), 1);
    fs::rename(d / "b", d / "b.moved");
    WriteFile(d / "b", "bbbbbbbb");  // another file under b's name
    vt::EvfSegmentFiles view(set, 2);
    char buf[8];
    ASSERT_EQ(view.ReadAt(1, buf, 8, 0), 8);  // b's descriptor, duplicated
    EXPECT_EQ(std::string(buf, 8), "BBBBBBBB");
    ASSERT_EQ(view.ReadAt(0, buf, 8, 0), 8);  // a opened again: the same file
    EXPECT_EQ(std::string(buf, 8), "AAAAAAAA");

    fs::rename(d / "a", d / "a.moved");
    WriteFile(d / "a", "aaaaaaaa");
    vt::EvfSegmentFiles late(set, 2);
    EXPECT_EQ(late.ReadAt(0, buf, 8, 0), -1);  // another file: not read
    EXPECT_EQ(view.ReadAt(0, buf, 8, 0), 8);   // a view keeps what it opened
    EXPECT_EQ(std::string(buf, 8), "AAAAAAAA");
    ASSERT_EQ(set.ReadAt(1, buf, 8, 0), 8);    // the set still holds b
    EXPECT_EQ(std::string(buf, 8), "BBBBBBBB");
    EXPECT_EQ(set.ReadAt(0, buf, 8, 0), -1);   // a, opened again, is another file
    fs::rename(d / "a.moved", d / "a");
    ASSERT_EQ(set.ReadAt(0, buf, 8, 0), 8);
    EXPECT_EQ(std::string(buf, 8), "AAAAAAAA");
}

// A segment file replaced after the set was opened (its name now leads to
// another file) is not read: its chunks read as zeros, counted, and logged
// once as one range naming the file and why, not once per chunk.
TEST_F(EvfDevTest, UnreadableSegmentIsLoggedOncePerRangeWithFileAndReason) {
    vt::test::TempDir d;
    for (int n = 1; n <= g->multiCount; ++n) {
        const std::string name = "multi." + EvfDev::SegmentExtension(n);
        fs::copy_file(g->dir / name, d / name);
    }
    const std::string raw = ReadFile(g->multiRaw);
    EvfDev dev(d / "multi.E01");
    ASSERT_TRUE(dev.Ready);
    uint64_t first = UINT64_MAX, end = 0;
    for (const vt::EvfTable& t : dev.Tables) {
        if (t.Handle != 1) continue;
        first = std::min(first, t.FirstChunk);
        end = std::max(end, t.FirstChunk + t.EntryCount);
    }
    ASSERT_LT(first + 1, end);
    dev.Files.CloseAll();  // every file is opened again by name when read
    const std::string second = d / ("multi." + EvfDev::SegmentExtension(2));
    fs::rename(second, d / "moved");
    fs::copy_file(d / "moved", second);
    log.Clear();
    std::string want = raw;
    std::fill(want.begin() + static_cast<int64_t>(first) * kChunk,
              want.begin() + std::min<int64_t>(static_cast<int64_t>(end) * kChunk, raw.size()), '\0');
    for (const int32_t step : {4096, 65536}) {
        SCOPED_TRACE(step);
        EXPECT_TRUE(ReadAll(dev, step) == want);
    }
    EXPECT_EQ(dev.DamagedChunks, static_cast<int64_t>(end - first));
    EXPECT_EQ(log.Count("zero-filled"), 1);
    EXPECT_TRUE(log.Contains("The EWF set's chunks " + vt::IntToStrThousands(static_cast<int64_t>(first)) + " to " +
                             vt::IntToStrThousands(static_cast<int64_t>(end - 1)) + " at media offset " +
                             vt::IntToStrThousands(static_cast<int64_t>(first) * kChunk)));
    EXPECT_TRUE(log.Contains(second + ": it is no longer the file first opened under that name"));
}

TEST_F(EvfDevTest, MissingFollowOnSegmentKeepsEarlierChunks) {
    vt::test::TempDir d;
    fs::copy_file(g->multi, d / "cut.E01");
    EvfDev dev(d / "cut.E01");
    EXPECT_FALSE(dev.Ready);
    EXPECT_TRUE(log.Contains("Unable to obtain file handle"));
    ASSERT_EQ(ui.Boxes.size(), 1u);
    EXPECT_EQ(ui.Boxes[0].Text, "Unable to open source file:" + (d / "cut.E02"));
    EXPECT_EQ(ui.Boxes[0].Caption, "EVF driver error");
    ASSERT_GT(dev.DeviceSize(), 0);
    const std::string raw = ReadFile(g->multiRaw);
    EXPECT_LT(dev.DeviceSize(), static_cast<int64_t>(raw.size()));
    EXPECT_TRUE(ReadAll(dev) == raw.substr(0, dev.DeviceSize()));
}

TEST_F(EvfDevTest, FirstFileMissing) {
    EvfDev dev(g->dir / "nothing.E01");
    EXPECT_FALSE(dev.Ready);
    EXPECT_EQ(dev.DeviceSize(), 0);
    ASSERT_EQ(ui.Boxes.size(), 1u);
    EXPECT_EQ(ui.Boxes[0].Text, "Source file not found:" + (g->dir / "nothing.E01"));
    char c;
    EXPECT_EQ(dev.ReadAbs(0, &c, 1), 0);
}

TEST_F(EvfDevTest, CorruptCompressedChunkIsZeroFilledAlone) {
    std::string file = ReadFile(g->single);
    const int64_t table = FindSection(file, "table");
    ASSERT_GT(table, 0);
    uint32_t e3, e4;
    std::memcpy(&e3, &file[table + 100 + 9 * 4], 4);
    std::memcpy(&e4, &file[table + 100 + 10 * 4], 4);
    ASSERT_TRUE(e3 & 0x80000000u) << "chunk 9 holds text and is stored compressed";
    uint64_t base;
    std::memcpy(&base, &file[table + 76 + 8], 8);
    const int64_t at = base + (e3 & 0x7FFFFFFF) + ((e4 & 0x7FFFFFFF) - (e3 & 0x7FFFFFFF)) / 2;
    for (int i = 0; i < 16; ++i) file[at + i] = static_cast<char>(file[at + i] ^ 0x5A);
    vt::test::TempDir d;
    WriteFile(d / "bad.E01", file);

    EvfDev dev(d / "bad.E01");
    std::string raw = ReadFile(g->raw);
    std::string got = ReadAll(dev);
    ASSERT_EQ(got.size(), raw.size());
    std::fill(raw.begin() + 9 * kChunk, raw.begin() + 10 * kChunk, '\0');
    EXPECT_TRUE(got == raw);
    EXPECT_EQ(dev.DamagedChunks, 1);
    EXPECT_TRUE(log.Contains("Exception decompressing block at "));
    EXPECT_TRUE(log.Contains("chunk 9 at media offset 294,912"));
    // Verification goes on past the chunk and no longer matches the stored digest.
    std::string v = dev.Verify();
    EXPECT_EQ(v.size(), 32u);
    EXPECT_NE(v, dev.Md5Text);
    EXPECT_TRUE(dev.ChecksumFailed);
}

// A last segment cut short keeps the medium at its volume section's size:
// what the set still holds reads as it was, the lost tail as zeros, logged
// and counted once, and verification fails.
TEST_F(EvfDevTest, TruncatedLastSegment) {
    const std::string whole = ReadFile(g->dir / ("multi." + EvfDev::SegmentExtension(g->multiCount)));
    const std::string raw = ReadFile(g->multiRaw);
    for (std::size_t cut : {std::size_t(5), std::size_t(13), std::size_t(100), whole.size() / 2, whole.size() - 200,
                            whole.size() - 1}) {
        SCOPED_TRACE(cut);
        vt::test::TempDir d;
        for (int n = 1; n < g->multiCount; ++n)
            fs::copy_file(g->dir / ("multi." + EvfDev::SegmentExtension(n)), d / ("t." + EvfDev::SegmentExtension(n)));
        WriteFile(d / ("t." + EvfDev::SegmentExtension(g->multiCount)), whole.substr(0, cut));
        ui.Boxes.clear();
        log.Clear();
        EvfDev dev(d / "t.E01");
        EXPECT_TRUE(dev.Ready);
        ASSERT_EQ(dev.DeviceSize(), static_cast<int64_t>(raw.size()));
        const int64_t kept = dev.MissingFrom < 0 ? dev.DeviceSize() : dev.MissingFrom;
        std::string want = raw.substr(0, kept) + std::string(raw.size() - kept, '\0');
        EXPECT_TRUE(ReadAll(dev) == want);
        EXPECT_TRUE(ReadAll(dev, 65536) == want);
        if (cut > whole.size() / 4) continue;  // the chunk tables survive: nothing is lost
        // The lost chunks are counted when the set is opened, not again per read.
        EXPECT_LT(kept, static_cast<int64_t>(raw.size()));
        EXPECT_EQ(dev.DamagedChunks, (static_cast<int64_t>(raw.size()) - kept + dev.ChunkSize - 1) / dev.ChunkSize);
        EXPECT_EQ(log.Count("set ends at media offset"), 1);
        // The walk's own notice ("Unexpected end of file - Short Image...", or
        // "Unexpected error reading EVF file" when even the segment's
        // signature is gone).
        EXPECT_EQ(ui.Boxes.size(), 1u);
        // The digest covers what the set holds; the missing tail fails it.
        const std::string v = dev.Verify();
        EXPECT_EQ(v, Md5Hex(raw.substr(0, kept)));
        EXPECT_TRUE(dev.ChecksumFailed);
    }
}

// Files that hold no readable media are refused, not opened as an empty
// medium whose MD5 "verifies".
TEST_F(EvfDevTest, NotEwfOrCutBeforeItsMediaIsRefused) {
    const std::string e01 = ReadFile(g->single);
    const std::string junk = Bytes(vt::test::RandomBytes(40000, 5));
    struct Case {
        const char* name;
        std::string bytes;
        const char* box;
    } cases[] = {
        {"empty", "", "Not an EVF evidence file:"},
        {"random bytes", junk, "Not an EVF evidence file:"},
        {"signature only", e01.substr(0, 13), "No media found in the EVF file"},
        {"cut to 4 KiB", e01.substr(0, 4096), "No media found in the EVF file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::test::TempDir d;
        WriteFile(d / "x.E01", c.bytes);
        ui.Boxes.clear();
        EvfDev dev(d / "x.E01");
        EXPECT_FALSE(dev.Ready);
        EXPECT_EQ(dev.DeviceSize(), 0);
        ASSERT_EQ(ui.Boxes.size(), 1u);
        EXPECT_EQ(ui.Boxes[0].Text.rfind(c.box, 0), 0u) << ui.Boxes[0].Text;
        EXPECT_EQ(dev.Verify(), "");
    }
}

// Every chunk's checksum is compared as it is read, whether the read takes
// the whole chunk or part of it: a chunk whose data or stored checksum was
// changed reads as zeros, is logged and counted once, and marks the read.
TEST_F(EvfDevTest, ChunkFailingItsChecksumIsZeroFilledOnEveryRead) {
    const std::string raw = ReadFile(g->raw);
    struct Case {
        const char* name;
        const std::string* set;
        int chunk;
        bool atEnd;  // change the stored checksum (the chunk's last byte) rather than its data
    } cases[] = {
        {"stored chunk, data", &g->singleNone, 3, false},
        {"stored chunk, checksum", &g->singleNone, 3, true},
        {"random chunk of a compressed set, data", &g->single, 2, false},
        {"compressed chunk, checksum", &g->single, 9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = ReadFile(*c.set);
        const int64_t table = FindSection(file, "table");
        ASSERT_GT(table, 0);
        uint32_t e, next;
        std::memcpy(&e, &file[table + 100 + c.chunk * 4], 4);
        std::memcpy(&next, &file[table + 100 + (c.chunk + 1) * 4], 4);
        uint64_t base;
        std::memcpy(&base, &file[table + 76 + 8], 8);
        const int64_t at = base + (c.atEnd ? (next & 0x7FFFFFFF) - 1 : (e & 0x7FFFFFFF) + 1000);
        file[at] = static_cast<char>(file[at] ^ 0x01);
        vt::test::TempDir d;
        WriteFile(d / "bad.E01", file);

        log.Clear();
        EvfDev dev(d / "bad.E01");
        std::string want = raw;
        std::fill(want.begin() + c.chunk * kChunk, want.begin() + (c.chunk + 1) * kChunk, '\0');
        EXPECT_TRUE(ReadAll(dev) == want);
        EXPECT_TRUE(dev.ChecksumFailed);
        EXPECT_TRUE(ReadAll(dev, 65536) == want);
        std::vector<char> buf(100);
        ASSERT_EQ(dev.ReadAbs(c.chunk * kChunk + 5000, buf.data(), 100), 100);
        EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(100, '\0'));
        EXPECT_TRUE(dev.ChecksumFailed);
        ASSERT_EQ(dev.ReadAbs((c.chunk + 2) * kChunk + 5000, buf.data(), 100), 100);
        EXPECT_FALSE(dev.ChecksumFailed) << "describes the last read only";
        EXPECT_EQ(dev.DamagedChunks, 1);
        EXPECT_EQ(log.Count("zero-filled"), 1);
        EXPECT_TRUE(log.Contains("Section fails CRC - "));
        EXPECT_TRUE(log.Contains("chunk " + std::to_string(c.chunk) + " at media offset"));
        // Verification goes past it and fails, also where the data itself
        // still hashes to the stored MD5.
        const std::string v = dev.Verify();
        EXPECT_EQ(v.size(), 32u);
        if (!c.atEnd) {
            EXPECT_NE(v, dev.Md5Text);
        }
        EXPECT_TRUE(dev.ChecksumFailed);
    }
}

// Mutations of one section of a single-segment set, each re-checksummed so
// the walk meets the changed value itself.
TEST_F(EvfDevTest, HostileSectionValues) {
    const std::string pristine = ReadFile(g->single);
    struct Case {
        const char* name;
        const char* section;
        int64_t at;        // offset inside the section
        std::string bytes; // written there
        const char* logged;
        bool readable;     // the media still reads in full
    };
    auto le32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto le64 = [](uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
    const Case cases[] = {
        {"next offset back", "volume", 16, le64(13), "does not move forward", false},
        {"next offset self", "header", 16, le64(0), "does not move forward", false},
        {"bytes per sector", "volume", 76 + 12, le32(100), "invalid chunk size", false},
        {"sectors per chunk", "volume", 76 + 8, le32(3), "invalid chunk size", false},
        {"huge chunk", "volume", 76 + 8, le32(1u << 20), "invalid chunk size", false},
        // The table's header then fails its checksum: its mirror places the chunks.
        {"entry count", "table", 76, le32(0x40000000), "read through its mirror", true},
        {"unknown type", "table2", 0, std::string("zzunknown\0\0\0\0\0\0\0", 16), "DONE found at", true},
    };
    const std::string raw = ReadFile(g->raw);
    for (const Case& c : cases) {
        std::string file = pristine;
        int64_t off = FindSection(file, c.section);
        ASSERT_GT(off, 0) << c.name;
        file.replace(off + c.at, c.bytes.size(), c.bytes);
        FixHeaderSum(file, off);
        vt::test::TempDir d;
        WriteFile(d / "h.E01", file);
        log.Clear();
        EvfDev dev(d / "h.E01");
        EXPECT_TRUE(log.Contains(c.logged)) << c.name;
        if (c.readable) {
            EXPECT_TRUE(ReadAll(dev) == raw) << c.name;
        } else {
            EXPECT_LT(dev.DeviceSize(), static_cast<int64_t>(raw.size())) << c.name;
            ReadAll(dev);
        }
    }
    {
        // A 64-bit sector count beyond 2^32 sectors: the size is what the tables describe.
        std::string file = pristine;
        int64_t off = FindSection(file, "volume");
        file.replace(off + 76 + 16, 8, le64(uint64_t(1) << 33));
        FixHeaderSum(file, off);
        vt::test::TempDir d;
        WriteFile(d / "s.E01", file);
        EvfDev dev(d / "s.E01");
        EXPECT_EQ(dev.DeviceSize(), 20 * kChunk);
        EXPECT_TRUE(ReadAll(dev).substr(0, raw.size()) == raw);
    }
    // A broken section checksum ends the walk; with no volume section read
    // the set holds no media and is refused.
    std::string file = pristine;
    int64_t off = FindSection(file, "volume");
    file[off + 40] ^= 1;
    vt::test::TempDir d;
    WriteFile(d / "c.E01", file);
    ui.Boxes.clear();
    EvfDev dev(d / "c.E01");
    EXPECT_TRUE(log.Contains("Section header fails CRC"));
    EXPECT_EQ(dev.DeviceSize(), 0);
    EXPECT_FALSE(dev.Ready);
    ASSERT_EQ(ui.Boxes.size(), 1u);
    EXPECT_EQ(ui.Boxes[0].Text.rfind("No media found in the EVF file", 0), 0u);
}

TEST_F(EvfDevTest, InfoLinesFromTheHeader) {
    EvfDev dev(g->single);
    std::vector<std::string> lines = {"before"};
    dev.InfoLines(lines);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "before");
    EXPECT_EQ(lines[1], "Unique Description : Laptop disk");
    EXPECT_EQ(lines[2], "Case Number : Case 17");
    EXPECT_EQ(lines[3], "Evidence Number : Item 4");
    EXPECT_EQ(lines[4], "Examiner Name : J. Examiner");
    EXPECT_EQ(lines[5], "Notes : Seized");
    EXPECT_EQ(lines.back(), "MD5 = " + dev.Md5Text);
    EXPECT_TRUE(dev.HeaderParsed);
}

TEST_F(EvfDevTest, DigestSectionAndVerifyProgress) {
    {
        EvfDev dev(g->digest);
        const std::string raw = ReadFile(g->raw);
        std::string sha1 = vt::test::Shell("sha1sum '" + g->raw + "'").Out.substr(0, 40);
        std::transform(sha1.begin(), sha1.end(), sha1.begin(), ::toupper);
        ASSERT_GE(dev.Info.size(), 2u);
        EXPECT_EQ(dev.Info[dev.Info.size() - 2], "MD5 = " + Md5Hex(raw));
        EXPECT_EQ(dev.Info.back(), "SHA1 = " + sha1);
        EXPECT_EQ(dev.Sha1Text, sha1);
        EXPECT_TRUE(ui.Boxes.empty());
    }
    {
        // Only a hash section: no SHA-1.
        EvfDev dev(g->single);
        EXPECT_TRUE(dev.Sha1Text.empty());
        EXPECT_EQ(dev.Md5Text, Md5Hex(ReadFile(g->raw)));
    }
    EvfDev dev(g->progress);
    ui.Messages.clear();
    EXPECT_EQ(dev.Verify(), Md5Hex(std::string(2500 * 8192, '\0')));
    std::vector<std::pair<int64_t, int64_t>> progress;
    for (auto& m : ui.Messages)
        if (m.Msg == vt::WM_EVFVERIFYPROGRESS) progress.push_back({m.WParam, m.LParam});
    std::vector<std::pair<int64_t, int64_t>> want = {{1000 * 8192, 0}, {2000 * 8192, 0}};
    EXPECT_EQ(progress, want);
}

TEST(EvfHeaderText, Lines) {
    // The identifiers and values of the documented example: five lines.
    std::string text = "1\nmain\na\tc\tn\te\tt\tav\tov\tm\tu\tp\tdc\nDesc\tCase\t\tExam\t\t\t\t1234567890\t1234567890\t\t\n\n";
    auto lines = vt::EvfHeaderInfoLines(vt::ParseEvfHeaderText(text));
    std::vector<std::string> want = {"Unique Description : Desc", "Case Number : Case", "Examiner Name : Exam",
                                     "Acquired date : 13/02/2009 23:31:30", "System date : 13/02/2009 23:31:30"};
    EXPECT_EQ(lines, want);
    // The 8-bit header: CR LF line ends, dates as "yyyy m d h m s", last field kept.
    text = "1\r\nmain\r\nc\tm\tr\r\nC1\t2026 12 12 19 5 29\tf\r\n\r\n";
    want = {"Case Number : C1", "Acquired date : 12/12/2026 19:05:29", "Compression : f"};
    EXPECT_EQ(vt::EvfHeaderInfoLines(vt::ParseEvfHeaderText(text)), want);
    // UTF-16LE after its byte-order mark, non-ASCII kept.
    std::u16string u = u"3\nmain\nc\te\nK\u00e4se\t\u00c9mile\n";
    std::string bytes = "\xFF\xFE";
    for (char16_t ch : u) {
        bytes += static_cast<char>(ch & 0xFF);
        bytes += static_cast<char>(ch >> 8);
    }
    EXPECT_EQ(vt::DecodeEvfHeaderText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
              "3\nmain\nc\te\nK\xC3\xA4se\t\xC3\x89mile\n");
    EXPECT_TRUE(vt::ParseEvfHeaderText("only\ntwo lines").empty());
}

}  // namespace
