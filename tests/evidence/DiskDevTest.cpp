#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include "evidence/diskdev.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "support/TestSupport.h"

namespace {

// A device in memory that behaves as an unbuffered block device: reads must
// start and end on sector boundaries into buffers aligned to the sector, listed sectors
// fail with EIO, and the whole device can vanish.
class FakeDisk : public vt::BlockDeviceIo {
public:
    FakeDisk(int64_t size, int32_t sector) : data(vt::test::RandomBytes(static_cast<std::size_t>(size), 11)),
                                             sector_(sector), size_(size) {}

    std::vector<uint8_t> data;
    std::set<int64_t> badSectors;
    std::optional<int64_t> sizeAnswer;  // what the size request answers, when set
    bool partition = false;
    bool gone = false;
    bool misaligned = false;
    std::vector<std::pair<int64_t, int64_t>> reads;

    int64_t ReadAt(int64_t offset, void* buffer, int64_t len) override {
        reads.emplace_back(offset, len);
        if (offset % sector_ || len % sector_ || reinterpret_cast<uintptr_t>(buffer) % sector_) {
            misaligned = true;
            return -EINVAL;
        }
        if (gone) return -ENODEV;
        if (offset >= size_) return 0;
        const int64_t n = std::min(len, size_ - offset);
        for (int64_t s = offset / sector_; s < (offset + n) / sector_; ++s)
            if (badSectors.count(s)) return -EIO;
        std::memcpy(buffer, data.data() + offset, static_cast<std::size_t>(n));
        return n;
    }
    int64_t SizeBytes() override { return sizeAnswer.value_or(size_); }
    int32_t SectorSize() override { return sector_; }
    bool IsPartition() override { return partition; }

private:
    int32_t sector_;
    int64_t size_;
};

// Opens a DiskDev over a fake, keeping a pointer to the fake for checks.
struct Rig {
    Rig(int64_t size, int32_t sector) {
        auto owned = std::make_unique<FakeDisk>(size, sector);
        disk = owned.get();
        pending = std::move(owned);
    }
    std::unique_ptr<vt::DiskDev> Open(const std::string& path = "/dev/sdx") {
        return std::make_unique<vt::DiskDev>(path, [this](const std::string&) {
            vt::DeviceOpenResult r;
            r.Io = std::move(pending);
            return r;
        });
    }
    FakeDisk* disk;
    std::unique_ptr<FakeDisk> pending;
};

class DiskDevSectors : public ::testing::TestWithParam<int32_t> {};

// Reads anywhere, including across and past the end, hand out exactly the
// bytes of the range from whole-sector transfers.
TEST_P(DiskDevSectors, ReadsExactlyTheRangeFromWholeSectors) {
    const int32_t s = GetParam();
    const int64_t size = 256 * 4096;
    Rig rig(size, s);
    auto dev = rig.Open();
    ASSERT_TRUE(dev->Ready);
    EXPECT_EQ(dev->BytesPerSector, s);
    EXPECT_EQ(dev->DeviceSize(), size);
    EXPECT_EQ(dev->SectorCount(), size / s);

    struct Case { int64_t off; int32_t len; int32_t want; int64_t xferOff; int64_t xferLen; };
    const Case cases[] = {
        {1000, 100, 100, 1000 / s * s, (1000 % s + 100 + s - 1) / s * s},
        {0, 512, 512, 0, s},
        {s - 10, 20, 20, 0, 2 * s},         // across a sector boundary
        {8192, 655360, 655360, 8192, 655360},
        {size - 100, 512, 100, size - s, s},
        {size - 1, 1, 1, size - s, s},
        {size, 512, 0, -1, -1},
        {size + 1, 512, 0, -1, -1},
        {-1, 512, 0, -1, -1},
        {0, 0, 0, -1, -1},
    };
    std::vector<uint8_t> buf(700000);
    for (const auto& c : cases) {
        SCOPED_TRACE("ofs=" + std::to_string(c.off) + " len=" + std::to_string(c.len));
        rig.disk->reads.clear();
        std::fill(buf.begin(), buf.end(), 0xEE);
        ASSERT_EQ(dev->ReadAbs(c.off, buf.data(), c.len), c.want);
        if (c.want > 0) {
            EXPECT_EQ(std::memcmp(buf.data(), rig.disk->data.data() + c.off, c.want), 0);
        }
        EXPECT_EQ(buf[static_cast<std::size_t>(c.want)], 0xEE) << "wrote past the count";
        if (c.xferOff < 0) {
            EXPECT_TRUE(rig.disk->reads.empty());
        } else {
            ASSERT_EQ(rig.disk->reads.size(), 1u);
            EXPECT_EQ(rig.disk->reads[0], std::make_pair(c.xferOff, c.xferLen));
        }
    }
    EXPECT_FALSE(rig.disk->misaligned);
    EXPECT_EQ(dev->ReadErrors, 0);
}

// A 640 KiB carving block over unreadable sectors comes back whole, with
// zeros exactly where the device failed; each range is logged and counted
// once, however often it is read.
TEST_P(DiskDevSectors, ZeroFillsUnreadableSectorsAndReturnsTheFullLength) {
    const int32_t s = GetParam();
    Rig rig(4 << 20, s);
    const int64_t base = 16 * 4096;
    const int64_t bad1 = base / s + 3, bad2 = (base + 500000) / s;
    rig.disk->badSectors = {bad1, bad2};
    auto dev = rig.Open();
    vt::Log::Capture log;

    std::vector<uint8_t> buf(655360);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        std::fill(buf.begin(), buf.end(), 0xEE);
        ASSERT_EQ(dev->ReadAbs(base, buf.data(), 655360), 655360);
        for (int64_t i = 0; i < 655360; ++i) {
            const int64_t sec = (base + i) / s;
            const uint8_t want = (sec == bad1 || sec == bad2) ? 0 : rig.disk->data[base + i];
            if (buf[i] != want) {
                FAIL() << "byte " << base + i;
            }
        }
        EXPECT_EQ(dev->ReadErrors, 2);
    }
    EXPECT_EQ(log.Count("Unreadable sectors of the disk are read as zeros"), 2);
    EXPECT_TRUE(log.Contains("offset " + std::to_string(bad1 * s) + " len=" + std::to_string(s)));
    EXPECT_TRUE(log.Contains("offset " + std::to_string(bad2 * s) + " len=" + std::to_string(s)));
    EXPECT_FALSE(rig.disk->misaligned);

    // Adjacent failures are one range; a read starting inside a bad sector
    // gets zeros for its part of it.
    rig.disk->badSectors.insert({100, 101});
    log.Clear();
    ASSERT_EQ(dev->ReadAbs(100 * s + 7, buf.data(), 3 * s), 3 * s);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + 2 * s - 7, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(std::memcmp(buf.data() + 2 * s - 7, rig.disk->data.data() + 102 * s, s + 7), 0);
    EXPECT_EQ(dev->ReadErrors, 4);
    EXPECT_EQ(log.Count("Unreadable sectors of the disk are read as zeros"), 1);
    EXPECT_TRUE(log.Contains("offset " + std::to_string(100 * s) + " len=" + std::to_string(2 * s)));

    // A run that grows on both sides of a known one: only the new ends.
    rig.disk->badSectors.insert({99, 102});
    log.Clear();
    ASSERT_EQ(dev->ReadAbs(98 * s, buf.data(), 6 * s), 6 * s);
    EXPECT_EQ(dev->ReadErrors, 6);
    EXPECT_EQ(log.Count("Unreadable sectors of the disk are read as zeros"), 2);
    EXPECT_TRUE(log.Contains("offset " + std::to_string(99 * s) + " len=" + std::to_string(s)));
    EXPECT_TRUE(log.Contains("offset " + std::to_string(102 * s) + " len=" + std::to_string(s)));
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, DiskDevSectors, ::testing::Values(512, 4096));

TEST(DiskDev, AVanishedDeviceReadsNothing) {
    Rig rig(1 << 20, 512);
    auto dev = rig.Open();
    rig.disk->gone = true;
    vt::Log::Capture log;
    std::vector<uint8_t> buf(4096);
    EXPECT_EQ(dev->ReadAbs(0, buf.data(), 4096), 0);
    EXPECT_EQ(dev->ReadAbs(4096, buf.data(), 4096), 0);
    EXPECT_EQ(log.Count("The disk cannot be read at offset"), 1);
    EXPECT_EQ(dev->ReadErrors, 0);
}

TEST(DiskDev, OpensAndMeasuresDisksAndPartitions) {
    for (bool partition : {false, true}) {
        Rig rig(64 * 4096, 4096);
        rig.disk->partition = partition;
        vt::Log::Capture log;
        auto dev = rig.Open("/dev/sdq");
        EXPECT_TRUE(dev->Ready);
        EXPECT_EQ(dev->ErrorCode, 0);
        EXPECT_EQ(dev->Path, "/dev/sdq");
        EXPECT_EQ(dev->DevicePath, "/dev/sdq");
        EXPECT_EQ(dev->StreamSize(), 64 * 4096);
        const auto e = log.Entries();
        ASSERT_EQ(e.size(), 3u);
        EXPECT_EQ(e[0].Text, "DiskDev::DiskDev /dev/sdq");
        EXPECT_EQ(e[1].Text, "DiskDev::DiskDev got handle");
        EXPECT_EQ(e[2].Text, partition ? "DiskDev::DiskDev logical device" : "DiskDev::DiskDev Physical device");
        uint8_t b[512] = {};
        EXPECT_EQ(dev->WriteAbs(0, b, 512), 0);
    }
}

// A device that cannot be opened or measured is an empty source the user is
// told about, never a silent one.
TEST(DiskDev, OpenAndSizeFailuresAreShownToTheUser) {
    struct Case { const char* what; int openError; int64_t size; const char* logged; };
    const Case cases[] = {
        {"open refused", EACCES, 0, "DiskDev::DiskDev    error was: " },
        {"size unreadable", 0, -EIO, "DiskDev::DiskDev size unknown"},
        {"size zero", 0, 0, "DiskDev::DiskDev size unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vt::ScriptedUiHost ui;
        vt::ScopedUiHost scope(ui);
        vt::Log::Capture log;
        std::unique_ptr<vt::DiskDev> dev;
        if (c.openError) {
            dev = std::make_unique<vt::DiskDev>("/dev/sdq", [&](const std::string&) {
                vt::DeviceOpenResult r;
                r.Error = c.openError;
                return r;
            });
            EXPECT_EQ(dev->ErrorCode, 100);
            EXPECT_TRUE(log.Contains("DiskDev::DiskDev    INVALID_HANDLE_VALUE when opening disk"));
            EXPECT_TRUE(log.Contains(std::string(c.logged) + vt::SystemErrorText(c.openError)));
        } else {
            Rig rig(4096, 512);
            rig.disk->sizeAnswer = c.size;
            dev = rig.Open("/dev/sdq");
            EXPECT_TRUE(log.Contains(c.logged));
        }
        EXPECT_FALSE(dev->Ready);
        EXPECT_EQ(dev->DeviceSize(), 0);
        // One failure, one message: the box; the log's lines are detail, not
        // warnings or errors that a tool would show once more.
        for (const auto& e : log.Entries())
            EXPECT_TRUE(e.Kind == vt::LogKind::Message || e.Kind == vt::LogKind::Value) << e.Text;
        ASSERT_EQ(ui.Boxes.size(), 1u);
        EXPECT_EQ(ui.Boxes[0].Caption, "Error");
        EXPECT_NE(ui.Boxes[0].Text.find("/dev/sdq"), std::string::npos);
        uint8_t b[512];
        EXPECT_EQ(dev->ReadAbs(0, b, 512), 0);
    }
}

TEST(DiskDev, StreamReadAdvancesByTheCountRead) {
    Rig rig(8192, 512);
    auto dev = rig.Open();
    uint8_t b[1000];
    dev->Seek(8000, 0);
    EXPECT_EQ(dev->Read(b, 1000), 192);
    EXPECT_EQ(dev->Position, 8192);
    EXPECT_EQ(dev->Read(b, 1000), 0);
    EXPECT_EQ(dev->Position, 8192);
}

// The real back end, on a plain file standing in for a disk.
TEST(DiskDev, ReadsAFileThroughTheSystemBackEnd) {
    vt::test::TempDir dir;
    const auto bytes = vt::test::RandomBytes(1 << 20, 3);
    vt::test::WriteFile(dir / "disk.raw", std::string(bytes.begin(), bytes.end()));
    vt::DiskDev dev(dir / "disk.raw");
    ASSERT_TRUE(dev.Ready);
    EXPECT_EQ(dev.DeviceSize(), 1 << 20);
    std::vector<uint8_t> buf(655360);
    for (int64_t off : {int64_t{0}, int64_t{12345}, int64_t{(1 << 20) - 655360}}) {
        ASSERT_EQ(dev.ReadAbs(off, buf.data(), 655360), 655360);
        EXPECT_EQ(std::memcmp(buf.data(), bytes.data() + off, buf.size()), 0);
    }
    EXPECT_EQ(dev.ReadAbs((1 << 20) - 3, buf.data(), 655360), 3);
}

}  // namespace
