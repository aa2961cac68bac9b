/*
 * Gives read-only access to block devices and evidence files on Linux, and lists the machine's
 * block devices from sysfs. OpenBlockDeviceReadOnly first probes the path with
 * OpenEvidenceReadOnly, so a FIFO or other refused kind never blocks it. It then reopens the path
 * asking for O_DIRECT and wraps the descriptor in PosixBlockDevice, which keeps the fstat results
 * and drops to buffered reads when an unbuffered read is refused. ListBlockDevices walks the sysfs
 * folder and reads each entry's hidden, size and uevent attributes through ReadSmallFile. It skips
 * unsafe or empty entries and returns disks, then partitions, each sorted by NaturalLess.
 */
#include "platform/devices.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/Log.h"

namespace vt {

namespace fs = std::filesystem;

// Rounds the allocation up to a whole multiple of the alignment, and a size of 0 still gets one
// unit: size 5000 with alignment 512 uses align 4096 and allocates 8192. Size() reports the
// requested size; when posix_memalign fails, size_ becomes 0 and Ok() is false.
AlignedBuffer::AlignedBuffer(std::size_t size, std::size_t alignment) : size_(size) {
    const std::size_t align = std::max(alignment, kDeviceBufferAlign);
    const std::size_t rounded = (std::max<std::size_t>(size, 1) + align - 1) / align * align;
    void* p = nullptr;
    if (posix_memalign(&p, align, rounded) == 0) data_ = static_cast<uint8_t*>(p);
    else size_ = 0;
}

AlignedBuffer::~AlignedBuffer() { std::free(data_); }

std::string SystemErrorText(int err) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not be buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    // A null text gives "error N" with the number instead.
    return text ? std::string(text) : std::string("error ") + std::to_string(err);
}

namespace {

class PosixBlockDevice final : public BlockDeviceIo {
public:
    // The kind and size are taken once, from fstat. If fstat fails both kinds stay false, so
    // SizeBytes returns -ENOTBLK and SectorSize returns 512.
    PosixBlockDevice(int fd, bool direct, std::string path)
        : fd_(fd), direct_(direct), path_(std::move(path)) {
        struct stat st {};
        if (fstat(fd_, &st) == 0) {
            isBlock_ = S_ISBLK(st.st_mode);
            isFile_ = S_ISREG(st.st_mode);
            fileSize_ = st.st_size;
            rdev_ = st.st_rdev;
        }
    }
    ~PosixBlockDevice() override { ::close(fd_); }

    // Loops until len bytes are read and stops short only when pread returns 0 (the end). EINTR
    // retries the same range, and EINVAL under O_DIRECT switches to buffered reads and retries it.
    // Any other error returns -errno, even after part of the range was read.
    int64_t ReadAt(int64_t offset, void* buffer, int64_t len) override {
        if (offset < 0 || len < 0) return -EINVAL;
        auto* out = static_cast<uint8_t*>(buffer);
        int64_t done = 0;
        while (done < len) {
            const ssize_t n = ::pread(fd_, out + done, static_cast<size_t>(len - done), offset + done);
            if (n > 0) {
                done += n;
                continue;
            }
            if (n == 0) break;
            if (errno == EINTR) continue;
            if (errno == EINVAL && direct_ && DropDirect()) continue;
            return -errno;
        }
        return done;
    }

    int64_t SizeBytes() override {
        if (isBlock_) {
            uint64_t bytes = 0;
            if (ioctl(fd_, BLKGETSIZE64, &bytes) != 0) return -errno;
            // The result shares its sign with error codes, so a size past INT64_MAX is reported as
            // -EOVERFLOW rather than wrapping negative.
            if (bytes > static_cast<uint64_t>(INT64_MAX)) return -EOVERFLOW;
            return static_cast<int64_t>(bytes);
        }
        if (isFile_) return fileSize_;
        return -ENOTBLK;
    }

    int32_t SectorSize() override {
        if (isBlock_) {
            int ss = 0;
            // Only a power of two from 512 to 65536 is taken from BLKSSZGET; any other answer, a
            // failed ioctl and every plain file give 512.
            if (ioctl(fd_, BLKSSZGET, &ss) == 0 && ss >= 512 && ss <= 65536 && (ss & (ss - 1)) == 0)
                return ss;
        }
        return 512;
    }

    bool IsPartition() override {
        if (!isBlock_) return false;
        std::error_code ec;
        // The path is built from the device number: major 8, minor 1 gives
        // /sys/dev/block/8:1/partition.
        const std::string attr = "/sys/dev/block/" + std::to_string(major(rdev_)) + ":" +
                                 std::to_string(minor(rdev_)) + "/partition";
        return fs::exists(attr, ec);
    }

private:
    // The device or its file system refuses unbuffered reads of this shape:
    // go on with buffered reads on the same descriptor.
    bool DropDirect() {
        // O_DIRECT is cleared on the open descriptor with F_SETFL. Clearing direct_ means a later
        // EINVAL is returned as an error instead of retried again.
        const int flags = fcntl(fd_, F_GETFL);
        if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_DIRECT) != 0) return false;
        direct_ = false;
        Log::Send("BlockDevice unbuffered reads refused, reading buffered: " + path_);
        return true;
    }

    int fd_;
    bool direct_;
    std::string path_;
    bool isBlock_ = false;
    bool isFile_ = false;
    int64_t fileSize_ = 0;
    dev_t rdev_ = 0;
};

// An attribute of the device tree: a regular file (sysfs gives nothing
// else); anything other (a FIFO, a folder in a tree given by hand) reads as
// absent, without waiting on it.
std::string ReadSmallFile(const fs::path& p) {
    // O_NONBLOCK keeps the open from waiting on a FIFO. At most 4096 bytes are read, and anything
    // longer is cut off.
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    struct stat st {};
    std::string s;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        s.assign(4096, '\0');
        std::size_t done = 0;
        while (done < s.size()) {
            const ssize_t n = ::read(fd, s.data() + done, s.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // End of file or a read error ends the loop, and the bytes read so far are kept.
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        s.resize(done);
    }
    ::close(fd);
    return s;
}

// Strips trailing newlines, carriage returns, spaces and tabs, but only leading spaces and tabs.
std::string TrimLine(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

// A DEVNAME that names a node inside the device folder.
bool SafeDevName(const std::string& name) {
    // Refuses absolute names, empty, "." and ".." components ("../sda", "a//b") and embedded NULs,
    // because the name is appended to DevRoot to build a path.
    if (name.empty() || name.front() == '/') return false;
    std::stringstream ss(name);
    std::string part;
    while (std::getline(ss, part, '/'))
        if (part.empty() || part == "." || part == "..") return false;
    return name.find('\0') == std::string::npos;
}

}  // namespace

namespace {

// "" for the kinds read as evidence, else the sentence that refuses mode.
std::string KindRefusal(mode_t mode) {
    // Regular files and block devices pass with ""; a FIFO, for example, gives "a FIFO, not a
    // regular file or block device".
    if (S_ISREG(mode) || S_ISBLK(mode)) return "";
    const char* kind = S_ISFIFO(mode)  ? "a FIFO"
                       : S_ISSOCK(mode) ? "a socket"
                       : S_ISDIR(mode)  ? "a folder"
                       : S_ISCHR(mode)  ? "a character device"
                                        : "no regular file";
    return std::string(kind) + ", not a regular file or block device";
}

}  // namespace

std::string EvidenceFileRefusal(const std::string& path) {
    struct stat st {};
    // stat follows links, and a missing or unreachable path gives the system's error text.
    if (::stat(path.c_str(), &st) != 0) return SystemErrorText(errno);
    return KindRefusal(st.st_mode);
}

// Unlike PosixBlockDevice::ReadAt, an error does not discard the count: the bytes read before it
// are returned, and *error tells a short read at the end (0) from one cut by an error.
int64_t ReadFileAt(int fd, int64_t offset, void* buffer, int64_t n, int* error) {
    if (error) *error = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, out + done, static_cast<size_t>(n - done), offset + done);
        if (r > 0) {
            done += r;
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && error) *error = errno;
        break;
    }
    return done;
}

int OpenEvidenceReadOnly(const std::string& path, std::string* refusal) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        if (refusal) *refusal = SystemErrorText(err);
        errno = err;
        return -1;
    }
    struct stat st {};
    // A failed fstat and a refused kind both end in the refusal path below.
    std::string why = ::fstat(fd, &st) != 0 ? SystemErrorText(errno) : KindRefusal(st.st_mode);
    if (why.empty()) {
        const int flags = ::fcntl(fd, F_GETFL);
        // Blocking reads are restored before the descriptor is returned; if they cannot be
        // restored, the file is refused as well.
        if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return fd;
        why = SystemErrorText(errno);
    }
    ::close(fd);
    if (refusal) *refusal = why;
    // Every refusal made after a successful open reports EINVAL, including fstat and fcntl
    // failures; the real reason is only in *refusal.
    errno = EINVAL;
    return -1;
}

DeviceOpenResult OpenBlockDeviceReadOnly(const std::string& path) {
    DeviceOpenResult r;
    bool direct = true;
    // The kind is checked first: opening a FIFO waits for a writer.
    const int probe = OpenEvidenceReadOnly(path);
    if (probe < 0) {
        r.Error = errno;
        return r;
    }
    ::close(probe);
    // The probe has already shown the kind is a regular file or block device. EINVAL at open means
    // O_DIRECT is refused there, so the path is reopened buffered.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0 && errno == EINVAL) {
        direct = false;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        r.Error = errno;
        return r;
    }
    r.Io = std::make_unique<PosixBlockDevice>(fd, direct, path);
    return r;
}

bool CanOpenReadOnly(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// A later duplicate key overwrites an earlier one, and lines starting with '=' are skipped. The
// value is trimmed, the key is not.
std::map<std::string, std::string> ParseUevent(const std::string& text) {
    std::map<std::string, std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        out[line.substr(0, eq)] = TrimLine(line.substr(eq + 1));
    }
    return out;
}

std::optional<int64_t> ParseSysfsSize(const std::string& text) {
    const std::string t = TrimLine(text);
    // More than 20 digits cannot fit in 64 bits. Each digit is checked for overflow before the
    // multiply, then the count must still fit int64 after ×512: "2048\n" gives 1048576.
    if (t.empty() || t.size() > 20) return std::nullopt;
    uint64_t units = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        if (units > (UINT64_MAX - d) / 10) return std::nullopt;
        units = units * 10 + d;
    }
    if (units > static_cast<uint64_t>(INT64_MAX) / 512) return std::nullopt;
    return static_cast<int64_t>(units * 512);
}

// "loop9" against "loop10": the prefixes match, then the digit runs "9" and "10" compare by
// length, 1 < 2, so loop9 comes first. Leading zeros are stripped but one digit is kept, so the
// runs "02" and "2" tie.
bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && digit(a[ie])) ++ie;
            while (je < b.size() && digit(b[je])) ++je;
            std::size_t is = i, js = j;
            while (is + 1 < ie && a[is] == '0') ++is;
            while (js + 1 < je && b[js] == '0') ++js;
            const std::string_view na(a.data() + is, ie - is), nb(b.data() + js, je - js);
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // After equal runs, the shorter remainder sorts first, and plain string order settles the
    // rest, so "a01" and "a1" still have a strict order.
    if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
    return a < b;
}

std::vector<BlockDeviceInfo> ListBlockDevices(const DeviceListOptions& options) {
    std::vector<BlockDeviceInfo> disks, parts;
    std::error_code ec;
    fs::directory_iterator it(options.SysfsRoot, ec), end;
    // An error while iterating ends the loop quietly, and the devices gathered so far are
    // returned.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path dir = it->path();
        const std::string entry = dir.filename().string();
        if (entry.empty() || entry.front() == '.') continue;
        if (TrimLine(ReadSmallFile(dir / "hidden")) == "1") continue;
        const auto size = ParseSysfsSize(ReadSmallFile(dir / "size"));
        if (!size || *size <= 0) continue;
        const auto uevent = ParseUevent(ReadSmallFile(dir / "uevent"));
        std::string devName = entry;
        // DEVNAME from uevent wins over the folder name when present, and it is checked by
        // SafeDevName like any other name.
        if (auto d = uevent.find("DEVNAME"); d != uevent.end() && !d->second.empty()) devName = d->second;
        if (!SafeDevName(devName)) continue;
        bool partition = false;
        // DEVTYPE decides the kind; without it, the presence of a "partition" attribute does.
        if (auto t = uevent.find("DEVTYPE"); t != uevent.end()) partition = t->second == "partition";
        else {
            std::error_code pec;
            partition = fs::exists(dir / "partition", pec);
        }

        BlockDeviceInfo info;
        info.Name = devName;
        info.Path = options.DevRoot + "/" + devName;
        info.Kind = partition ? DeviceKind::Partition : DeviceKind::Disk;
        info.SizeBytes = *size;
        (partition ? parts : disks).push_back(std::move(info));
    }
    auto byName = [](const BlockDeviceInfo& x, const BlockDeviceInfo& y) { return NaturalLess(x.Name, y.Name); };
    std::sort(disks.begin(), disks.end(), byName);
    std::sort(parts.begin(), parts.end(), byName);
    // Partitions are moved onto the end, so disks always come first.
    disks.insert(disks.end(), std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
    return disks;
}

}  // namespace vt
