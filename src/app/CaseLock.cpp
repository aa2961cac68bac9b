#include "app/CaseLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vt {

std::string CaseLockPath(const std::string& casePath) { return casePath + ".lock"; }

std::unique_ptr<CaseLock> CaseLock::Take(const std::string& casePath, std::string& error) {
    const std::string path = CaseLockPath(casePath);
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            error = "the lock file " + path + " cannot be made: " + std::strerror(errno);
            return nullptr;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            ::close(fd);
            error = e == EWOULDBLOCK ? kInUse : "the case cannot be locked: " + std::string(std::strerror(e));
            return nullptr;
        }
        // The holder before us may have removed the file after we opened it:
        // then we hold a lock nobody else sees, and try again.
        struct stat held {}, now {};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
            held.st_ino == now.st_ino)
            return std::unique_ptr<CaseLock>(new CaseLock(casePath, fd));
        ::close(fd);
    }
    error = "the case cannot be locked: its lock file keeps changing";
    return nullptr;
}

CaseLock::~CaseLock() {
    if (fd_ < 0) return;
    // Removed while still held, so no one locks the file being removed.
    ::unlink(CaseLockPath(casePath_).c_str());
    ::close(fd_);
}

bool CaseLock::Covers(const std::string& casePath) const {
    if (casePath == casePath_) return true;
    struct stat held {}, other {};
    return ::fstat(fd_, &held) == 0 && ::stat(CaseLockPath(casePath).c_str(), &other) == 0 &&
           held.st_dev == other.st_dev && held.st_ino == other.st_ino;
}

}  // namespace vt
