/*
 * Tests the block-device listing against fake sysfs and /dev trees, the parsers for sysfs size and
 * uevent files, natural name order, and read-only I/O with a plain file in place of a device. The
 * listing is expected to skip unsized, hidden and unreadable entries and to refuse device names
 * that leave the device folder. One listing runs on a thread so that a blocked read shows up as a
 * timeout.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "platform/devices.h"
#include "platform/DevicesFakeTree.h"
#include "support/TestSupport.h"

namespace {

using vt::DeviceKind;

TEST(Devices, ListsSizedVisibleDevicesDisksFirstInNaturalOrder) {
    vt::test::FakeBlockTree tree;
    // loop0 (size 0), nvme0c0n1 (hidden) and sdc (malformed size) are dropped, while sdd stays
    // even though it has no device node.
    const auto list = vt::ListBlockDevices(tree.Options());
    struct Want { const char* name; DeviceKind kind; int64_t bytes; };
    // Disks come before partitions, each group in natural order, and sizes are sectors times 512:
    // sda is 976,562,500 × 512 = 500,000,000,000 bytes.
    const Want want[] = {
        {"nvme0n1", DeviceKind::Disk, 4000797360LL * 512},
        {"sda", DeviceKind::Disk, 500000000000LL},
        {"sdb", DeviceKind::Disk, 1953525168LL * 512},
        {"sdd", DeviceKind::Disk, 2048LL * 512},
        {"nvme0n1p2", DeviceKind::Partition, 1048576LL * 512},
        {"nvme0n1p10", DeviceKind::Partition, 2048LL * 512},
        {"sdb1", DeviceKind::Partition, 104857600LL},
        {"sdb2", DeviceKind::Partition, 1953318912LL * 512},
    };
    ASSERT_EQ(list.size(), std::size(want));
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(list[i].Name, want[i].name);
        EXPECT_EQ(list[i].Kind, want[i].kind);
        EXPECT_EQ(list[i].SizeBytes, want[i].bytes);
        // Each path is the device folder joined with the name.
        EXPECT_EQ(list[i].Path, tree.Dev(want[i].name));
    }
}

TEST(Devices, ListingUsesDevnameAndRefusesNamesLeavingTheDeviceFolder) {
    vt::test::TempDir dir;
    namespace fs = std::filesystem;
    auto entry = [&](const std::string& name, const std::string& uevent) {
        fs::create_directories(dir.Path() / "sys" / name);
        vt::test::WriteFile(dir / ("sys/" + name + "/uevent"), uevent);
        vt::test::WriteFile(dir / ("sys/" + name + "/size"), "8\n");
    };
    entry("dm-0", "DEVNAME=dm-0\nDEVTYPE=disk\n");
    entry("evil", "DEVNAME=../etc/passwd\nDEVTYPE=disk\n");
    entry("abs", "DEVNAME=/etc/passwd\nDEVTYPE=disk\n");
    entry("mapped", "DEVNAME=mapper/vg-root\nDEVTYPE=disk\n");
    entry("bare", "");  // no uevent keys: the entry's own name, a disk
    // "/dev" is only joined into paths here; the listing does not need the nodes to exist.
    const auto list = vt::ListBlockDevices({dir / "sys", "/dev"});
    std::vector<std::string> paths;
    for (const auto& d : list) paths.push_back(d.Path);
    // Names reaching outside the folder by ".." or an absolute path are dropped, while a subfolder
    // name such as mapper/vg-root is kept.
    EXPECT_EQ(paths, (std::vector<std::string>{"/dev/bare", "/dev/dm-0", "/dev/mapper/vg-root"}));
}

// A folder given as the device tree may hold anything: an attribute that is
// a FIFO (or a folder) is passed over as unreadable, never waited on.
TEST(Devices, ListingPassesOverAttributesThatAreNoFiles) {
    vt::test::TempDir dir;
    namespace fs = std::filesystem;
    const std::vector<std::string> odd = {"size", "hidden", "uevent"};
    for (const std::string& name : {"sda", "sdb", "sdc", "sdd"}) {
        fs::create_directories(dir.Path() / "sys" / name);
        vt::test::WriteFile(dir / ("sys/" + name + "/uevent"), "DEVNAME=" + name + "\nDEVTYPE=disk\n");
        vt::test::WriteFile(dir / ("sys/" + name + "/size"), "8\n");
        vt::test::WriteFile(dir / ("sys/" + name + "/hidden"), "0\n");
    }
    std::vector<std::string> fifos;
    for (std::size_t i = 0; i < odd.size(); ++i) {
        // sda gets a FIFO as size, sdb as hidden and sdc as uevent; sdd's size becomes a folder
        // next.
        const std::string p = dir / ("sys/sd" + std::string(1, static_cast<char>('a' + i)) + "/" + odd[i]);
        fs::remove(p);
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << std::strerror(errno);
        fifos.push_back(p);
    }
    fs::remove(dir / "sys/sdd/size");
    fs::create_directories(dir / "sys/sdd/size");
    std::promise<std::vector<std::string>> listed;
    std::future<std::vector<std::string>> names = listed.get_future();
    // On its own thread, a listing stuck on a FIFO fails the wait below instead of hanging the
    // run.
    std::thread lister([&] {
        std::vector<std::string> out;
        for (const auto& d : vt::ListBlockDevices({dir / "sys", "/dev"})) out.push_back(d.Name);
        listed.set_value(out);
    });
    const bool ended = names.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the listing waits on a FIFO";
    // A non-blocking write open followed by a close releases a reader blocked in open, so join can
    // finish even after a failure.
    while (!ended && names.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        for (const std::string& f : fifos)  // a writer that comes and goes lets a waiting reader on
            if (int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    lister.join();
    // sda has no size and sdd a folder there: not listed; sdb's visibility and
    // sdc's device name are read as absent.
    EXPECT_EQ(names.get(), (std::vector<std::string>{"sdb", "sdc"}));
}

TEST(Devices, MissingSysfsRootListsNothing) {
    EXPECT_TRUE(vt::ListBlockDevices({"/nonexistent/sys/class/block", "/dev"}).empty());
}

TEST(Devices, ParsesSysfsSize) {
    // The file holds 512-byte sectors: 2048 × 512 = 1,048,576. 18014398509481983 is 2^54 − 1,
    // giving 2^63 − 512; one more would give 2^63, which overflows int64_t. Blanks around the
    // number are allowed, but sign, hex and trailing junk are not.
    const std::pair<const char*, std::optional<int64_t>> cases[] = {
        {"0\n", 0},
        {"2048\n", 1048576},
        {"  7 \n", 7 * 512},
        {"18014398509481983\n", 18014398509481983LL * 512},  // largest that fits
        {"18014398509481984\n", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"12x4", std::nullopt},
        {"-5", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(vt::ParseSysfsSize(text), want);
    }
}

TEST(Devices, ParsesUevent) {
    // The CR is stripped, "noise" and the empty key "=x" are dropped, the value is split at the
    // first "=" only, and the last line needs no newline, which leaves 4 keys.
    const auto kv = vt::ParseUevent("MAJOR=259\r\nDEVNAME=nvme0n1p2\nnoise\n=x\nPARTNAME=EFI=boot\nDEVTYPE=partition");
    EXPECT_EQ(kv.at("DEVNAME"), "nvme0n1p2");
    EXPECT_EQ(kv.at("MAJOR"), "259");
    EXPECT_EQ(kv.at("DEVTYPE"), "partition");
    EXPECT_EQ(kv.at("PARTNAME"), "EFI=boot");
    EXPECT_EQ(kv.size(), 4u);
}

TEST(Devices, NaturalOrderComparesDigitRunsAsNumbers) {
    // Digit runs compare as numbers, so "01" < "2", and a name that is a prefix of another sorts
    // first.
    const std::pair<const char*, const char*> less[] = {
        {"sda", "sdb"}, {"nvme0n1p2", "nvme0n1p10"}, {"loop9", "loop10"},
        {"nvme0n1", "nvme0n1p1"}, {"nvme1n1", "nvme10n1"}, {"sd01", "sd2"}, {"vda", "vda1"},
    };
    for (const auto& [a, b] : less) {
        SCOPED_TRACE(std::string(a) + " < " + b);
        EXPECT_TRUE(vt::NaturalLess(a, b));
        EXPECT_FALSE(vt::NaturalLess(b, a));
    }
    EXPECT_FALSE(vt::NaturalLess("sda", "sda"));
}

// A plain file stands in for a device: unbuffered reads are asked for and
// refused by the kernel for unaligned ranges, so both paths are taken.
TEST(Devices, ReadsAFileReadOnlyAtAnyOffset) {
    vt::test::TempDir dir;
    // 3 × 4096 + 100 = 12,388 bytes, seeded with 7; the size is not a multiple of 4096, so the
    // tail is unaligned.
    const auto bytes = vt::test::RandomBytes(3 * 4096 + 100, 7);
    vt::test::WriteFile(dir / "img", std::string(bytes.begin(), bytes.end()));
    auto opened = vt::OpenBlockDeviceReadOnly(dir / "img");
    ASSERT_TRUE(opened.Io) << vt::SystemErrorText(opened.Error);
    auto& io = *opened.Io;
    EXPECT_EQ(io.SizeBytes(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(io.SectorSize(), 512);
    EXPECT_FALSE(io.IsPartition());

    vt::AlignedBuffer buf(8192);
    ASSERT_TRUE(buf.Ok());
    struct Case { int64_t off, len, want; };
    // From 8192 only 12,388 − 8192 = 4196 bytes remain, and at or past the end a read returns 0.
    const Case cases[] = {
        {0, 4096, 4096}, {4096, 8192, 8192}, {100, 50, 50}, {8192, 8192, 4096 + 100},
        {static_cast<int64_t>(bytes.size()), 512, 0}, {1 << 20, 512, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.off);
        ASSERT_EQ(io.ReadAt(c.off, buf.Data(), c.len), c.want);
        EXPECT_EQ(std::memcmp(buf.Data(), bytes.data() + c.off, static_cast<std::size_t>(c.want)), 0);
    }
    // Errors come back as a negated errno, not as an exception.
    EXPECT_EQ(io.ReadAt(-1, buf.Data(), 512), -EINVAL);
}

TEST(Devices, OpenFailuresCarryTheSystemError) {
    auto opened = vt::OpenBlockDeviceReadOnly("/nonexistent/dev/sdz");
    EXPECT_FALSE(opened.Io);
    // A failed open keeps the system's errno in Error.
    EXPECT_EQ(opened.Error, ENOENT);
    EXPECT_FALSE(vt::SystemErrorText(ENOENT).empty());
    EXPECT_FALSE(vt::CanOpenReadOnly("/nonexistent/dev/sdz"));
}

}  // namespace
