// Reading EWF sets with the chunks inflated ahead on worker threads: sets
// made by ewfacquire (every compression level, chunk sizes 32 KiB to 1 MiB,
// several segments, a damaged chunk, a last segment cut short, a segment
// renamed or replaced after the set was opened) read and verify to the same
// bytes, MD5, damage counts and log lines as on one thread; random reads
// stop the workers; the workers are joined whenever the reader stops.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "evidence/EvfReadAhead.h"
#include "evidence/Evfdev.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using vt::EvfDev;
using vt::test::ReadFile;
using vt::test::WriteFile;

namespace {

std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// 3.5 MiB + 1 KiB: random, text, zeros, random (the last chunk is short for
// every chunk size).
std::string MakeMedia() {
    std::string raw = Bytes(vt::test::RandomBytes(1024 * 1024, 11));
    for (int i = 0; raw.size() < 2 * 1024 * 1024; ++i) raw += "record " + std::to_string(i) + " user=alice body text\n";
    raw.resize(2 * 1024 * 1024);
    raw += std::string(512 * 1024, '\0');
    raw += Bytes(vt::test::RandomBytes(1024 * 1024 + 1024, 12));
    return raw;
}

std::string Md5sum(const std::string& path) {
    std::string hex = vt::test::Run({"md5sum", path}).Out.substr(0, 32);
    for (char& ch : hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return hex;
}

bool Acquire(const std::string& raw, const std::string& target, const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {"ewfacquire", "-u", "-q", "-t", target, "-f", "encase6"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(raw);
    return vt::test::Run(argv).ExitCode == 0;
}

// What one way of reading a set gave.
struct Outcome {
    std::string Bytes;
    int64_t Damaged = 0;
    bool AnyChecksumFailed = false;
    std::vector<std::string> Log;  // the lines the reads logged, in order
    std::string Md5;
    bool VerifyFailed = false;
    int64_t DamagedAfterVerify = 0;
    bool ReadAhead = false;        // the workers served reads
};

// Reads the set front to back in the carver's way (blocks that overlap by a
// page), then verifies it.
Outcome ReadSet(const std::string& set, int32_t workers, bool explicitMode, int32_t block = 655360,
                int32_t overlap = 4096, const std::function<void()>& opened = {}) {
    Outcome o;
    vt::Log::Capture log;
    EvfDev dev(set);
    if (opened) opened();
    dev.ReadWorkers = workers;
    dev.SequentialReads = explicitMode;
    const int64_t size = dev.DeviceSize();
    std::vector<char> buf(static_cast<std::size_t>(block + overlap));
    log.Clear();
    for (int64_t off = 0; off < size; off += block) {
        const int32_t n = dev.ReadAbs(off, buf.data(), block + overlap);
        EXPECT_EQ(n, std::min<int64_t>(block + overlap, size - off)) << off;
        if (n <= 0) break;
        o.Bytes.append(buf.data(), static_cast<std::size_t>(std::min(n, block)));
        o.AnyChecksumFailed = o.AnyChecksumFailed || dev.ChecksumFailed;
        o.ReadAhead = o.ReadAhead || dev.ReadingAhead();
    }
    o.Damaged = dev.DamagedChunks;
    o.Md5 = dev.Verify();
    o.VerifyFailed = dev.ChecksumFailed;
    o.DamagedAfterVerify = dev.DamagedChunks;
    for (const auto& e : log.Entries()) o.Log.push_back(e.Text);
    return o;
}

class EvfReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!vt::test::HaveTool("ewfacquire")) GTEST_SKIP() << "ewfacquire not available";
    }
    vt::ScriptedUiHost ui;
    vt::ScopedUiHost scope{ui};
    vt::test::TempDir dir;
};

// Offset of the first section of the given type in an EWF file, -1 if none.
int64_t FindSection(const std::string& file, const std::string& type) {
    int64_t off = 13;
    for (int guard = 0; guard < 1000 && off + 76 <= static_cast<int64_t>(file.size()); ++guard) {
        std::string t(file.data() + off, strnlen(file.data() + off, 16));
        if (t == type) return off;
        uint64_t next;
        std::memcpy(&next, file.data() + off + 16, 8);
        if (static_cast<int64_t>(next) <= off) return -1;
        off = static_cast<int64_t>(next);
    }
    return -1;
}

// Flips a byte in the middle of the stored data of entry `chunk` of the
// first table of the file.
void DamageChunk(const std::string& path, int chunk) {
    std::string file = ReadFile(path);
    const int64_t table = FindSection(file, "table");
    ASSERT_GT(table, 0);
    uint32_t e, next;
    std::memcpy(&e, &file[table + 100 + chunk * 4], 4);
    std::memcpy(&next, &file[table + 100 + (chunk + 1) * 4], 4);
    uint64_t base;
    std::memcpy(&base, &file[table + 76 + 8], 8);
    const int64_t at = base + (e & 0x7FFFFFFF) + ((next & 0x7FFFFFFF) - (e & 0x7FFFFFFF)) / 2;
    file[at] = static_cast<char>(file[at] ^ 0x5A);
    WriteFile(path, file);
}

}  // namespace

TEST_F(EvfReadAheadTest, WorkersReadAndVerifyLikeOneThread) {
    const std::string raw = MakeMedia();
    const std::string rawPath = dir / "media.raw";
    WriteFile(rawPath, raw);
    const std::string rawMd5 = Md5sum(rawPath);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        enum { Whole, BadChunk, CutShort } damage = Whole;
    } cases[] = {
        {"no compression, 32 KiB chunks", {"-c", "none", "-b", "64"}},
        {"empty-block compression", {"-c", "empty-block", "-b", "64"}},
        {"fast compression", {"-c", "fast", "-b", "64"}},
        {"best compression", {"-c", "best", "-b", "64"}},
        {"128 KiB chunks", {"-c", "fast", "-b", "256"}},
        {"1 MiB chunks", {"-c", "best", "-b", "2048"}},
        {"1 MiB segments", {"-c", "fast", "-b", "64", "-S", "1048576"}},
        {"damaged compressed chunk", {"-c", "fast", "-b", "64"}, Case::BadChunk},
        {"damaged stored chunk", {"-c", "none", "-b", "64"}, Case::BadChunk},
        {"last segment cut short", {"-c", "none", "-b", "64", "-S", "1048576"}, Case::CutShort},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir / ("set" + std::to_string(++n));
        ASSERT_TRUE(Acquire(rawPath, target, c.args));
        const std::string set = target + ".E01";
        if (c.damage == Case::BadChunk) DamageChunk(set, 40);  // inside the text
        if (c.damage == Case::CutShort) {
            int last = 1;
            while (fs::exists(target + "." + EvfDev::SegmentExtension(last + 1))) ++last;
            ASSERT_GE(last, 3);
            const std::string path = target + "." + EvfDev::SegmentExtension(last);
            fs::resize_file(path, fs::file_size(path) / 3);
        }

        const Outcome one = ReadSet(set, 0, false);
        ASSERT_FALSE(one.ReadAhead);
        ASSERT_EQ(one.Bytes.size(), raw.size());
        if (c.damage == Case::Whole) {
            EXPECT_TRUE(one.Bytes == raw);
            EXPECT_EQ(one.Md5, rawMd5);
            EXPECT_EQ(one.Damaged, 0);
        } else {
            EXPECT_GT(one.Damaged, 0);
            EXPECT_TRUE(one.VerifyFailed);
        }
        const struct {
            const char* name;
            int32_t workers;
            bool explicitMode;
            int32_t block;
            int32_t overlap;
        } ways[] = {
            {"3 workers, read-ahead asked for", 3, true, 655360, 4096},
            {"1 worker, found sequential", 1, false, 655360, 4096},
            {"7 workers, 64 KiB blocks found sequential", 7, false, 65536, 512},
        };
        for (const auto& w : ways) {
            SCOPED_TRACE(w.name);
            const Outcome many = ReadSet(set, w.workers, w.explicitMode, w.block, w.overlap);
            EXPECT_TRUE(many.ReadAhead);
            EXPECT_TRUE(many.Bytes == one.Bytes);
            EXPECT_EQ(many.Damaged, one.Damaged);
            EXPECT_EQ(many.AnyChecksumFailed, one.AnyChecksumFailed);
            EXPECT_EQ(many.Md5, one.Md5);
            EXPECT_EQ(many.VerifyFailed, one.VerifyFailed);
            EXPECT_EQ(many.DamagedAfterVerify, one.DamagedAfterVerify);
            if (w.block == 655360) {
                EXPECT_EQ(many.Log, one.Log);
            }
        }
    }
}

// The workers read the segment files the set opened: a segment renamed, or
// renamed and replaced by another file under its name, after the set was
// opened reads on every road as on one thread, to the media's bytes and MD5.
TEST_F(EvfReadAheadTest, WorkersReadTheFilesTheSetOpened) {
    const std::string raw = MakeMedia();
    WriteFile(dir / "media.raw", raw);
    const std::string rawMd5 = Md5sum(dir / "media.raw");
    ASSERT_TRUE(Acquire(dir / "media.raw", dir / "s", {"-c", "none", "-b", "64", "-S", "1048576"}));
    ASSERT_TRUE(fs::exists(dir / "s.E03"));
    int n = 0;
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "renamed and replaced" : "renamed");
        // Each read gets a fresh copy of the set, changed once it is open.
        auto read = [&](int32_t workers, bool explicitMode) {
            const fs::path copy = dir / ("copy" + std::to_string(++n));
            fs::create_directory(copy);
            for (int i = 1; fs::exists(dir / ("s." + EvfDev::SegmentExtension(i))); ++i)
                fs::copy_file(dir / ("s." + EvfDev::SegmentExtension(i)), copy / ("s." + EvfDev::SegmentExtension(i)));
            return ReadSet(copy / "s.E01", workers, explicitMode, 655360, 4096, [&] {
                fs::rename(copy / "s.E02", copy / "moved.E02");
                if (replace) fs::copy_file(copy / "s.E03", copy / "s.E02");
            });
        };
        const Outcome one = read(0, false);
        ASSERT_FALSE(one.ReadAhead);
        EXPECT_TRUE(one.Bytes == raw);
        EXPECT_EQ(one.Md5, rawMd5);
        EXPECT_EQ(one.Damaged, 0);
        for (const auto& [workers, explicitMode] : {std::pair{3, true}, std::pair{7, false}}) {
            SCOPED_TRACE(workers);
            const Outcome many = read(workers, explicitMode);
            EXPECT_TRUE(many.ReadAhead);
            EXPECT_TRUE(many.Bytes == raw);
            EXPECT_EQ(many.Md5, rawMd5);
            EXPECT_EQ(many.Damaged, 0);
            EXPECT_EQ(many.DamagedAfterVerify, 0);
            EXPECT_FALSE(many.VerifyFailed);
            EXPECT_EQ(many.Log, one.Log);
        }
    }
}

// Reads that do not go forward (a page here, a record there) stop the
// workers and read on this thread; a reader that stops half way, or a
// verification on a set being read, joins them.
TEST_F(EvfReadAheadTest, RandomReadsStopTheWorkersAndEveryWayOutJoinsThem) {
    const std::string raw = MakeMedia();
    WriteFile(dir / "media.raw", raw);
    ASSERT_TRUE(Acquire(dir / "media.raw", dir / "s", {"-c", "fast", "-b", "64"}));
    const std::string set = dir / "s.E01";
    std::vector<char> buf(655360 + 4096);
    {
        EvfDev dev(set);
        dev.ReadWorkers = 4;
        for (int i = 0; i < 3; ++i) ASSERT_EQ(dev.ReadAbs(i * 65536, buf.data(), 65536), 65536);
        EXPECT_TRUE(dev.ReadingAhead());
        ASSERT_EQ(dev.ReadAbs(3 * 1024 * 1024, buf.data(), 4096), 4096);
        EXPECT_FALSE(dev.ReadingAhead());
        EXPECT_TRUE(std::string(buf.data(), 4096) == raw.substr(3 * 1024 * 1024, 4096));
        ASSERT_EQ(dev.ReadAbs(100, buf.data(), 4096), 4096);
        EXPECT_FALSE(dev.ReadingAhead());
        EXPECT_TRUE(std::string(buf.data(), 4096) == raw.substr(100, 4096));
        // Small forward reads (pages) never start the workers.
        for (int i = 0; i < 64; ++i) ASSERT_EQ(dev.ReadAbs(i * 4096, buf.data(), 4096), 4096);
        EXPECT_FALSE(dev.ReadingAhead());
    }
    {
        // Destroyed with the ring full and the workers waiting.
        EvfDev dev(set);
        dev.ReadWorkers = 7;
        dev.SequentialReads = true;
        ASSERT_EQ(dev.ReadAbs(0, buf.data(), 65536), 65536);
        EXPECT_TRUE(dev.ReadingAhead());
    }
    {
        EvfDev dev(set);
        dev.ReadWorkers = 2;
        dev.SequentialReads = true;
        ASSERT_EQ(dev.ReadAbs(0, buf.data(), 655360), 655360);
        EXPECT_EQ(dev.Verify(), Md5sum(dir / "media.raw"));
        EXPECT_FALSE(dev.ReadingAhead());
        ASSERT_EQ(dev.ReadAbs(655360, buf.data(), 655360), 655360);
        EXPECT_TRUE(dev.ReadingAhead());
        EXPECT_TRUE(std::string(buf.data(), 655360) == raw.substr(655360, 655360));
    }
}

// The ring and the workers' buffers stay within the bound for every chunk
// size; a chunk too large for two slots and one worker gets none.
TEST(EvfReadAheadPlan, MemoryStaysBounded) {
    for (int32_t chunk = 512; chunk <= 64 * 1024 * 1024; chunk *= 2) {
        SCOPED_TRACE(chunk);
        const vt::EvfReadAheadPlan p = vt::PlanEvfReadAhead(7, chunk);
        if (p.Workers == 0) {
            EXPECT_GT(chunk, 16 * 1024 * 1024);
            continue;
        }
        EXPECT_LE(static_cast<int64_t>(p.Slots) * chunk + p.Workers * vt::EvfChunkCodec::MaxStoredSize(chunk),
                  vt::kEvfReadAheadBytes);
        EXPECT_GE(p.Slots, 4 * p.Workers);
        if (chunk <= 1024 * 1024) {
            EXPECT_EQ(p.Workers, 7);
        }
    }
    EXPECT_EQ(vt::PlanEvfReadAhead(0, 32768).Workers, 0);
}
