#include "app/CaseLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FileGate.h"
#include "platform/WorkingFiles.h"
#include "util/FileIdentity.h"

namespace vt {

namespace {

bool SameStat(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the folder refuses new files for good (a read-only medium, a
// folder the user may not write): the case can then only be read.
bool CannotWriteFolder(int e) { return e == EROFS || e == EACCES || e == EPERM; }

}  // namespace

std::string CaseLockPath(const std::string& casePath) { return ResolvedPath(casePath).string() + ".lock"; }

std::vector<std::string> CaseWorkingFiles(const std::string& casePath) {
    std::vector<std::string> files;
    for (const std::string& c : {casePath, casePath + ".incomplete"}) {
        for (const std::string& f : FilesOfSource(c)) files.push_back(f);
        files.push_back(c + ".lock");
        files.push_back(CaseLockPath(c));
    }
    return files;
}

std::unique_ptr<CaseLock> CaseLock::Take(const std::string& casePath, std::string& error) {
    const std::string path = CaseLockPath(casePath);
    // Messages name the lock file as the examiner wrote the case's path.
    const std::string shown = ResolvedPath(casePath + ".lock").string() == path ? casePath + ".lock" : path;
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::string made;
        int fd = working::CreateMarked(path, made);
        bool takenOver = false;
        if (fd < 0 && errno == EEXIST) {
            // Left by a holder that was killed, or somebody else's file.
            if (!working::CarriesMark(path)) {
                error = shown + " exists and is not a lock of this program";
                return nullptr;
            }
            // Taken over only for writing: a lock on a medium that cannot be
            // written (a read-only mount) takes the read-only road below.
            std::string ignored;
            fd = gate::OpenOwn(path, O_RDWR, ignored, gate::ProvenMarked);
            if (fd < 0 && errno == ENOENT) continue;  // its holder has just removed it
            // Proven the program's lock by its mark: this holder removes it.
            if (fd >= 0) gate::Adopt(path, ignored);
            takenOver = true;
        }
        if (fd < 0) {
            const int e = errno;
            const std::string why =
                "the lock file " + shown + (takenOver ? " cannot be taken over: " : " cannot be made: ") + std::strerror(e);
            if (!CannotWriteFolder(e)) {
                error = why;
                return nullptr;
            }
            // Read only: a shared lock on the case file keeps writers out.
            const int caseFd = ::open(casePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (caseFd < 0) {
                error = why;
                return nullptr;
            }
            if (::flock(caseFd, LOCK_SH | LOCK_NB) != 0) {
                const int le = errno;
                ::close(caseFd);
                error = le == EWOULDBLOCK ? kInUse : "the case cannot be locked: " + std::string(std::strerror(le));
                return nullptr;
            }
            std::unique_ptr<CaseLock> lock(new CaseLock(casePath, "", -1));
            lock->caseFd_ = caseFd;
            lock->readOnlyReason_ = why;
            return lock;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            ::close(fd);
            error = e == EWOULDBLOCK ? kInUse : "the case cannot be locked: " + std::string(std::strerror(e));
            return nullptr;
        }
        // The holder before us may have removed the file after we opened it:
        // then we hold a lock nobody else sees, and try again. A file taken
        // over must still be the marked one at the path.
        struct stat held {}, now {};
        if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &now) != 0 || !SameStat(held, now) ||
            (takenOver && !working::CarriesMark(path))) {
            ::close(fd);
            continue;
        }
        std::unique_ptr<CaseLock> lock(new CaseLock(casePath, path, fd));
        if (!lock->HoldCaseFile(error)) return nullptr;
        return lock;
    }
    error = "the case cannot be locked: its lock file keeps changing";
    return nullptr;
}

bool CaseLock::HoldCaseFile(std::string& error) {
    if (ReadOnly()) return true;
    struct stat st {};
    if (::stat(casePath_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;  // nothing to hold yet
    struct stat held {};
    if (caseFd_ >= 0 && ::fstat(caseFd_, &held) == 0 && SameStat(held, st)) return true;
    const int fd = ::open(casePath_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return true;  // what cannot be opened here, nobody opens as this case
    // The lock on the case file this holder had before goes first: a file
    // still locked by it would look locked by another.
    if (caseFd_ >= 0) ::close(caseFd_);
    caseFd_ = -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        error = e == EWOULDBLOCK ? kInUse : "the case cannot be locked: " + std::string(std::strerror(e));
        return false;
    }
    caseFd_ = fd;
    return true;
}

CaseLock::~CaseLock() {
    if (caseFd_ >= 0) ::close(caseFd_);
    if (fd_ < 0) return;
    // Removed while still held, so no one locks the file being removed; only
    // while it is still the file this holder locked.
    struct stat held {}, now {};
    std::string ignored;
    if (::fstat(fd_, &held) == 0 && ::lstat(lockPath_.c_str(), &now) == 0 && SameStat(held, now))
        gate::Remove(lockPath_, ignored);
    ::close(fd_);
}

bool CaseLock::Covers(const std::string& casePath) const {
    if (casePath == casePath_) return true;
    if (fd_ < 0) return SameFile(casePath, casePath_);
    struct stat held {}, other {};
    return ::fstat(fd_, &held) == 0 && ::stat(CaseLockPath(casePath).c_str(), &other) == 0 && SameStat(held, other);
}

}  // namespace vt
