#include "platform/WorkingFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vt::working {
namespace {

std::string ErrnoText(int e) { return std::strerror(e); }

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Whether the regular file open on fd starts with the mark's line.
bool StartsWithMark(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const std::string want = std::string(kMark) + "\n";
    std::string got(want.size(), '\0');
    size_t done = 0;
    while (done < got.size()) {
        const ssize_t n = ::pread(fd, got.data() + done, got.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return got == want;
}

// Whether name inside the folder open on dirFd is a marked regular file.
bool MarkedAt(int dirFd, const char* name) {
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool marked = StartsWithMark(fd);
    ::close(fd);
    return marked;
}

}  // namespace

namespace {

// Makes path with its whole text in one step: an unnamed file in path's
// folder is written, then linked at path (never over anything there). A
// process killed at any instant leaves nothing or the whole marked file.
// Returns -2 where the file system has no unnamed files (the caller makes
// the file the plain way).
int LinkWrittenFile(const std::string& path, const std::string& text) {
    const std::string folder = [&] {
        const size_t slash = path.rfind('/');
        return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    }();
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? -2 : -1;
    if (!WriteAll(fd, text)) {
        const int e = errno ? errno : EIO;
        ::close(fd);
        errno = e;
        return -1;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return e == EEXIST ? -1 : -2;
    }
    return fd;
}

}  // namespace

int CreateMarked(const std::string& path, std::string& error, const std::vector<std::string>& writes) {
    std::string text = std::string(kMark) + "\n" + std::to_string(::getpid()) + "\n";
    for (const std::string& name : writes) text += kWritesLine + name + "\n";
    int fd = LinkWrittenFile(path, text);
    if (fd >= 0) return fd;
    if (fd == -1) {
        const int e = errno;
        error = path + " cannot be made: " + ErrnoText(e);
        errno = e;
        return -1;
    }
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int e = errno;
        error = path + " cannot be made: " + ErrnoText(e);
        errno = e;
        return -1;
    }
    if (!WriteAll(fd, text)) {
        const int e = errno ? errno : EIO;
        error = path + " cannot be written: " + ErrnoText(e);
        ::unlink(path.c_str());
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

bool CarriesMark(const std::string& path) { return MarkedAt(AT_FDCWD, path.c_str()); }

bool IsWorkingDatabase(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    unsigned char head[72] = {};
    const bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                      ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
    ::close(fd);
    const uint32_t id = (uint32_t(head[68]) << 24) | (uint32_t(head[69]) << 16) | (uint32_t(head[70]) << 8) | head[71];
    return read && std::memcmp(head, "SQLite format 3", 16) == 0 && id == static_cast<uint32_t>(kWorkingDbApplicationId);
}

std::string MakeMarkedFolder(const std::string& folder, const std::string& prefix, std::string& error,
                             const std::vector<std::string>& writes) {
    std::string templ = (folder.empty() ? std::string(".") : folder) + "/" + prefix + "XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) {
        error = "no working folder can be made in " + (folder.empty() ? std::string(".") : folder) + ": " +
                ErrnoText(errno);
        return "";
    }
    const std::string made(buf.data());
    const int fd = CreateMarked(made + "/" + kMarkFileName, error, writes);
    if (fd < 0) {
        ::rmdir(made.c_str());
        return "";
    }
    ::close(fd);
    return made;
}

bool IsMarkedFolder(const std::string& path) {
    const int dirFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return false;
    const bool marked = MarkedAt(dirFd, kMarkFileName);
    ::close(dirFd);
    return marked;
}

bool RemoveMarkedFolder(const std::string& path, const NamesWritten& ours, std::string& error) {
    const int dirFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0 || !MarkedAt(dirFd, kMarkFileName)) {
        if (dirFd >= 0) ::close(dirFd);
        error = path + " is not a working folder of this program";
        return false;
    }
    std::vector<std::string> names;
    std::string foreign;
    const int listFd = ::dup(dirFd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (dir == nullptr) {
        error = path + " cannot be read: " + ErrnoText(errno);
        if (listFd >= 0) ::close(listFd);
        ::close(dirFd);
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == kMarkFileName) continue;
        struct stat st {};
        const bool fileOrLink = ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
        if (!fileOrLink || !ours || !ours(name)) {
            if (foreign.empty()) foreign = name;
            continue;
        }
        names.push_back(name);
    }
    ::closedir(dir);
    // The mark says the folder is ours, not what somebody put into it.
    if (!foreign.empty()) {
        ::close(dirFd);
        error = path + " holds " + foreign + ", which the program did not write there: the folder is left as it is";
        return false;
    }
    bool ok = true;
    for (const std::string& name : names)
        if (::unlinkat(dirFd, name.c_str(), 0) != 0 && errno != ENOENT) {
            error = path + "/" + name + " cannot be removed: " + ErrnoText(errno);
            ok = false;
        }
    // The mark goes last, so a folder left half removed is still known as ours.
    if (ok && ::unlinkat(dirFd, kMarkFileName, 0) != 0) {
        error = path + "/" + kMarkFileName + " cannot be removed: " + ErrnoText(errno);
        ok = false;
    }
    ::close(dirFd);
    if (ok && ::rmdir(path.c_str()) != 0) {
        error = path + " cannot be removed: " + ErrnoText(errno);
        ok = false;
    }
    return ok;
}

std::vector<std::string> NamesInMark(const std::string& path) {
    std::vector<std::string> names;
    const int dirFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return names;
    const int fd = ::openat(dirFd, kMarkFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    ::close(dirFd);
    if (fd < 0) return names;
    // A mark is a few lines; anything longer is not one of ours.
    std::string text(4096, '\0');
    const ssize_t n = StartsWithMark(fd) ? ::pread(fd, text.data(), text.size(), 0) : -1;
    ::close(fd);
    if (n <= 0 || static_cast<size_t>(n) == text.size()) return names;
    text.resize(static_cast<size_t>(n));
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) break;  // a line the maker did not finish
        const std::string line = text.substr(at, end - at);
        const std::string lead = kWritesLine;
        if (line.size() > lead.size() && line.compare(0, lead.size(), lead) == 0) {
            const std::string name = line.substr(lead.size());
            if (name.find('/') == std::string::npos && name != "." && name != "..") names.push_back(name);
        }
        at = end + 1;
    }
    return names;
}

bool FolderMakerRuns(const std::string& path) {
    const int fd = ::open((path + "/" + kMarkFileName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool runs = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    if (!runs) {
        char buf[128] = {};
        const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
        const char* line = n > 0 ? std::strchr(buf, '\n') : nullptr;
        const long pid = line ? std::strtol(line + 1, nullptr, 10) : 0;
        runs = pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
    }
    ::close(fd);
    return runs;
}

}  // namespace vt::working
