// Block devices: whole disks (/dev/sda, /dev/nvme0n1, /dev/vda, /dev/loop0)
// and their partitions (/dev/sda1, /dev/nvme0n1p2), opened read-only and
// read with pread, unbuffered where the kernel allows it; and the listing of
// the machine's block devices from sysfs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vt {

// An open device (or a plain file standing in for one). Offsets, lengths
// and buffer addresses that are multiples of SectorSize() are always
// accepted (unbuffered reads demand them).
class BlockDeviceIo {
public:
    virtual ~BlockDeviceIo() = default;
    // Reads up to len bytes at offset. Returns the bytes read (fewer only at
    // the end of the device, 0 at or past it) or -errno on failure.
    virtual int64_t ReadAt(int64_t offset, void* buffer, int64_t len) = 0;
    // Size in bytes, or -errno when the device cannot tell it.
    virtual int64_t SizeBytes() = 0;
    // The logical sector size (512, 4096, ...); the smallest unit a read may
    // start at and cover.
    virtual int32_t SectorSize() = 0;
    // True for a partition of a disk, false for a whole disk or a file.
    virtual bool IsPartition() = 0;
};

// Alignment of AlignedBuffer: a multiple of every sector size in use.
inline constexpr std::size_t kDeviceBufferAlign = 4096;

// A heap buffer aligned to kDeviceBufferAlign, or to a larger power of two.
class AlignedBuffer {
public:
    explicit AlignedBuffer(std::size_t size, std::size_t alignment = kDeviceBufferAlign);
    ~AlignedBuffer();
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    uint8_t* Data() { return data_; }
    std::size_t Size() const { return size_; }
    bool Ok() const { return data_ != nullptr; }
private:
    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

struct DeviceOpenResult {
    std::unique_ptr<BlockDeviceIo> Io;  // null when the open failed
    int Error = 0;                      // errno of the failed open
};

// Opens a block device (or a regular file) O_RDONLY, asking for O_DIRECT and
// falling back to buffered reads where the device or its file system refuses
// it. Size from BLKGETSIZE64 and sector size from BLKSSZGET for devices;
// st_size and 512 for files. Nothing is ever written.
DeviceOpenResult OpenBlockDeviceReadOnly(const std::string& path);
using DeviceOpener = std::function<DeviceOpenResult(const std::string&)>;

// The system's message text for an errno value.
std::string SystemErrorText(int err);

// ---- evidence files ----

// Why path (links followed) cannot be read as evidence: "" for a regular
// file or a block device; for a FIFO, socket, folder or character device
// the words naming its kind ("a FIFO, not a regular file or block device");
// for a missing or unreadable path the system's text.
std::string EvidenceFileRefusal(const std::string& path);

// Opens a regular file or block device read-only without ever waiting on
// it: the open does not block (a FIFO would wait for a writer for ever)
// and anything but a regular file or a block device is closed again and
// refused. Returns the descriptor (blocking reads again), or -1 with errno
// set (EINVAL for a refused kind) and refusal, when given, holding the
// reason as EvidenceFileRefusal words it.
int OpenEvidenceReadOnly(const std::string& path, std::string* refusal = nullptr);

// Reads up to n bytes at offset from an open descriptor, going on after
// short reads and interruptions: the bytes read, fewer only at the end of
// the file or at a read error (whose errno goes to *error when given; 0
// otherwise).
int64_t ReadFileAt(int fd, int64_t offset, void* buffer, int64_t n, int* error = nullptr);

// ---- listing ----

enum class DeviceKind { Disk, Partition };

struct BlockDeviceInfo {
    std::string Name;   // kernel name: "sda", "sda1", "nvme0n1p2"
    std::string Path;   // device node: DevRoot + "/" + DEVNAME
    DeviceKind Kind = DeviceKind::Disk;
    int64_t SizeBytes = 0;
};

struct DeviceListOptions {
    std::string SysfsRoot = "/sys/class/block";
    std::string DevRoot = "/dev";
};

// Every block device under SysfsRoot with a known, non-zero size, whole
// disks first, then partitions, each in natural name order (loop9 before
// loop10, nvme0n1p2 before nvme0n1p10). Hidden devices are left out.
std::vector<BlockDeviceInfo> ListBlockDevices(const DeviceListOptions& options = {});

// True when the path opens read-only (the rights to read a device).
bool CanOpenReadOnly(const std::string& path);

// ---- sysfs text (exposed for tests and fuzzing) ----

// KEY=VALUE lines of a uevent file; lines without '=' are ignored.
std::map<std::string, std::string> ParseUevent(const std::string& text);
// The "size" attribute: a decimal count of 512-byte units, optionally
// followed by a newline. Returns bytes, or nothing for malformed text or a
// value that does not fit in 64 bits.
std::optional<int64_t> ParseSysfsSize(const std::string& text);
// Natural ordering of device names: digit runs compare as numbers.
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace vt
