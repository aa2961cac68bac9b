/*
 * Keeps a list of segment files opened read-only, each known by its index, with a cap on how many
 * descriptors are open at once. Descriptor is the single path to a usable descriptor. It stamps
 * each use for least-recently-used eviction and reopens a closed file, either by name with an
 * identity check or, in a view, by borrowing from the origin set through Lend. The two ReadAt
 * overloads read through it and record in the file's Problem why a read fell short. The origin's
 * mutex guards its list while a view is copied or a descriptor is lent.
 */
#include "evidence/EvfSegmentFiles.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/devices.h"

namespace vt {

namespace {
// A FIFO or socket is refused, never waited on.
int OpenReadOnly(const std::string& name) { return OpenEvidenceReadOnly(name); }
}  // namespace

EvfSegmentFiles::EvfSegmentFiles(int maxOpen) : maxOpen_(maxOpen) {
    if (maxOpen_ <= 0) {
        // A quarter of the soft limit leaves room for everything else the
        // process opens; never more than 64 at once.
        rlimit rl{};
        // Without a finite soft limit, 1024 is assumed, giving a bound of 64. A limit of 20 gives
        // 5.
        int64_t limit = 1024;
        if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
            limit = static_cast<int64_t>(rl.rlim_cur);
        int64_t bound = limit / 4;
        if (bound > 64) bound = 64;
        if (bound < 1) bound = 1;
        maxOpen_ = static_cast<int>(bound);
    }
}

EvfSegmentFiles::EvfSegmentFiles(EvfSegmentFiles& origin, int maxOpen)
    : maxOpen_(maxOpen > 0 ? maxOpen : 1), origin_(&origin) {
    // The origin's lock keeps its list steady while it is copied.
    std::lock_guard<std::mutex> lk(origin.m_);
    files_.reserve(origin.files_.size());
    for (const File& o : origin.files_) {
        // Only names, sizes and identities are copied. Every descriptor starts closed and is
        // borrowed on first use.
        File f;
        f.Name = o.Name;
        f.Size = o.Size;
        f.Device = o.Device;
        f.Inode = o.Inode;
        files_.push_back(std::move(f));
    }
}

EvfSegmentFiles::~EvfSegmentFiles() { CloseAll(); }

void EvfSegmentFiles::CloseAll() {
    std::lock_guard<std::mutex> lk(m_);
    for (auto& f : files_) {
        if (f.Fd >= 0) {
            ::close(f.Fd);
            f.Fd = -1;
        }
    }
    openCount_ = 0;
}

// m_ held.
void EvfSegmentFiles::CloseLeastRecent() {
    int victim = -1;
    for (int i = 0; i < Count(); ++i) {
        // A linear scan for the open file with the smallest use stamp.
        if (files_[i].Fd >= 0 && (victim < 0 || files_[i].LastUse < files_[victim].LastUse)) victim = i;
    }
    if (victim >= 0) {
        ::close(files_[victim].Fd);
        files_[victim].Fd = -1;
        --openCount_;
    }
}

int EvfSegmentFiles::Add(const std::string& name) {
    std::lock_guard<std::mutex> lk(m_);
    while (openCount_ >= maxOpen_) CloseLeastRecent();
    int fd = OpenReadOnly(name);
    if (fd < 0) return -1;
    struct stat st{};
    // Anything but a regular file is closed and refused, and nothing is added, so indexes stay
    // dense.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    File f;
    f.Name = name;
    f.Fd = fd;
    f.Size = static_cast<int64_t>(st.st_size);
    f.LastUse = ++clock_;
    // The device and inode recorded here are what Reopen later demands.
    f.Device = st.st_dev;
    f.Inode = st.st_ino;
    files_.push_back(std::move(f));
    ++openCount_;
    return Count() - 1;
}

int EvfSegmentFiles::Reopen(const File& f, std::string& why) const {
    const int fd = OpenReadOnly(f.Name);
    if (fd < 0) {
        why = "it cannot be opened again (" + SystemErrorText(errno) + ")";
        return -1;
    }
    struct stat st{};
    // Matching device and inode ensure that a replaced or renamed path is not read as this
    // segment.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != f.Device || st.st_ino != f.Inode) {
        ::close(fd);
        why = "it is no longer the file first opened under that name (another device or inode)";
        return -1;
    }
    return fd;
}

int EvfSegmentFiles::Lend(int index, std::string& why) {
    // The lock keeps the set's own thread from closing or evicting this descriptor while it is
    // duplicated.
    std::lock_guard<std::mutex> lk(m_);
    if (index < 0 || index >= Count()) return -1;
    const File& f = files_[index];
    if (f.Fd >= 0) {
        // The duplicate refers to the same open file, so it stays valid even if the name now leads
        // elsewhere. The view owns it and closes it.
        const int fd = ::fcntl(f.Fd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) why = "it cannot be shared with a reading thread (" + SystemErrorText(errno) + ")";
        return fd;
    }
    return Reopen(f, why);
}

void EvfSegmentFiles::NoteRead(int index, int64_t offset, int64_t n, int64_t got, int error) {
    File& f = files_[index];
    if (error != 0) {
        f.Problem = "read error at file offset " + std::to_string(offset + got) + " (" + SystemErrorText(error) + ")";
    } else if (got < n && offset + got < f.Size) {
        f.Problem = "the file ends at byte " + std::to_string(offset + got) + ", short of the " +
                    std::to_string(f.Size) + " bytes it held when opened";
    } else if (got < n) {
        f.Problem = "the file ends at byte " + std::to_string(offset + got);
    } else {
        f.Problem.clear();
    }
}

int EvfSegmentFiles::Descriptor(int index) {
    std::lock_guard<std::mutex> lk(m_);
    if (index < 0 || index >= Count()) return -1;
    File& f = files_[index];
    // The use stamp is refreshed even for an open file, and that stamp orders eviction.
    f.LastUse = ++clock_;
    if (f.Fd >= 0) return f.Fd;
    while (openCount_ >= maxOpen_) CloseLeastRecent();
    std::string why;
    // A view borrows from its origin, while the set itself reopens by name.
    f.Fd = origin_ ? origin_->Lend(index, why) : Reopen(f, why);
    if (f.Fd >= 0) ++openCount_;
    else f.Problem = why;
    return f.Fd;
}

int64_t EvfSegmentFiles::ReadAt(int index, void* buffer, int64_t n, int64_t offset) {
    int fd = Descriptor(index);
    if (fd < 0) return -1;
    // Empty or negative requests read nothing and leave Problem as it was.
    if (n <= 0 || offset < 0) return 0;
    int error = 0;
    const int64_t got = ReadFileAt(fd, offset, buffer, n, &error);
    NoteRead(index, offset, n, got, error);
    return got;
}

int64_t EvfSegmentFiles::ReadAt(int index, void* buffer, int64_t n, void* tail, int64_t m, int64_t offset) {
    int fd = Descriptor(index);
    if (fd < 0) return -1;
    if (n <= 0 || m <= 0 || offset < 0) return 0;
    iovec parts[2] = {{buffer, static_cast<size_t>(n)}, {tail, static_cast<size_t>(m)}};
    ssize_t r;
    do {
        r = ::preadv(fd, parts, 2, offset);
    } while (r < 0 && errno == EINTR);
    if (r < 0) r = 0;
    int64_t done = r;
    // A full transfer clears Problem here, since the single-buffer ReadAt that would note it is
    // not used.
    if (done >= n + m) {
        files_[index].Problem.clear();
        return done;
    }
    // A short transfer: the rest piece by piece, up to the end of the file.
    if (done < n) {
        // With n 100, m 4 and 60 bytes from preadv, the remaining 40 go into buffer at offset 60,
        // then the 4 tail bytes at offset 100.
        const int64_t got = ReadAt(index, static_cast<char*>(buffer) + done, n - done, offset + done);
        if (got > 0) done += got;
        // A short first part means the file ends inside buffer, so the tail is not tried.
        if (done < n) return done;
    }
    // done - n is how much of tail is already filled.
    const int64_t got = ReadAt(index, static_cast<char*>(tail) + (done - n), n + m - done, offset + done);
    if (got > 0) done += got;
    return done;
}

}  // namespace vt
