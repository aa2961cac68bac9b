/*
 * Implements the program's marks on its working files: it writes a marked file (mark line, maker's
 * pid, one "writes" line per name), checks a mark on an open descriptor, a path or a folder's mark
 * file, reads back the names a folder's mark lists, and judges whether a folder's maker still
 * runs. Every mark check goes through StartsWithMark, which reads with pread and so leaves a
 * descriptor's offset where it was. Opens here pass O_NOFOLLOW, and opens of files also pass
 * O_NONBLOCK, so a symbolic link at the last name is refused and a FIFO is never waited on.
 */
#include "platform/WorkingFiles.h"

#include "platform/FileGate.h"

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


// Whether the regular file open on fd starts with the mark's line.
bool StartsWithMark(int fd) {
    struct stat st {};
    // A FIFO, device or folder is refused here, before any byte is read from it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const std::string want = std::string(kMark) + "\n";
    std::string got(want.size(), '\0');
    size_t done = 0;
    while (done < got.size()) {
        // pread reads at the offset itself, so a caller's descriptor keeps its position; EINTR is
        // retried.
        const ssize_t n = ::pread(fd, got.data() + done, got.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // End of file before the whole mark line was read (n == 0) means the file is too short to
        // carry it.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    // The newline is part of the comparison, so a first line that only begins with kMark does not
    // match.
    return got == want;
}

// Whether name inside the folder open on dirFd is a marked regular file.
bool MarkedAt(int dirFd, const char* name) {
    // O_NONBLOCK keeps an open of a FIFO from waiting for a writer; the regular-file check follows
    // in StartsWithMark.
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool marked = StartsWithMark(fd);
    ::close(fd);
    return marked;
}

}  // namespace

int CreateMarked(const std::string& path, std::string& error, const std::vector<std::string>& writes) {
    // The maker's pid on the second line is what FolderMakerRuns reads back.
    std::string text = std::string(kMark) + "\n" + std::to_string(::getpid()) + "\n";
    for (const std::string& name : writes) text += kWritesLine + name + "\n";
    return gate::CreateWhole(path, text, error);
}

bool FdCarriesMark(int fd) { return StartsWithMark(fd); }

bool CarriesMark(const std::string& path) { return MarkedAt(AT_FDCWD, path.c_str()); }

bool IsWorkingDatabase(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    unsigned char head[72] = {};
    const bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                      ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
    ::close(fd);
    // Bytes 68..71 of the header taken big-endian; when the read failed, head is still all zero
    // and read is false, so the result is false.
    const uint32_t id = (uint32_t(head[68]) << 24) | (uint32_t(head[69]) << 16) | (uint32_t(head[70]) << 8) | head[71];
    // The 16 bytes compared include the terminating NUL of the literal, which the SQLite header
    // also carries.
    return read && std::memcmp(head, "SQLite format 3", 16) == 0 && id == static_cast<uint32_t>(kWorkingDbApplicationId);
}

std::string MakeMarkedFolder(const std::string& folder, const std::string& prefix, std::string& error,
                             const std::vector<std::string>& writes) {
    const std::string made = gate::MakePrivateFolder(folder, prefix, error);
    if (made.empty()) return "";
    const int fd = CreateMarked(made + "/" + kMarkFileName, error, writes);
    if (fd < 0) {
        std::string ignored;
        // The half-made folder is removed; error keeps CreateMarked's reason, not the removal's.
        gate::Remove(made, ignored);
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
    return gate::RemoveWorkingFolder(path, ours, error);
}

std::vector<std::string> NamesInMark(const std::string& path) {
    std::vector<std::string> names;
    const int dirFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return names;
    // Opened relative to dirFd, so the mark read is the one inside the folder just opened.
    const int fd = ::openat(dirFd, kMarkFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    ::close(dirFd);
    if (fd < 0) return names;
    // A mark is a few lines; anything longer is not one of ours.
    std::string text(4096, '\0');
    const ssize_t n = StartsWithMark(fd) ? ::pread(fd, text.data(), text.size(), 0) : -1;
    ::close(fd);
    // A read that fills all 4096 bytes may have cut the file, so it is treated as not a mark and
    // no names are returned.
    if (n <= 0 || static_cast<size_t>(n) == text.size()) return names;
    text.resize(static_cast<size_t>(n));
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) break;  // a line the maker did not finish
        const std::string line = text.substr(at, end - at);
        const std::string lead = kWritesLine;
        // A line must be longer than the lead, so "writes " with nothing after it names nothing.
        if (line.size() > lead.size() && line.compare(0, lead.size(), lead) == 0) {
            const std::string name = line.substr(lead.size());
            // Only a single entry of the folder is accepted: "writes a.db" gives "a.db", while
            // "writes ../x" or "writes .." gives nothing.
            if (name.find('/') == std::string::npos && name != "." && name != "..") names.push_back(name);
        }
        at = end + 1;
    }
    return names;
}

bool FolderMakerRuns(const std::string& path) {
    const int fd = ::open((path + "/" + kMarkFileName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // A shared lock taken without waiting fails while another holds the lock exclusively; any
    // other flock failure is also taken as the maker running.
    bool runs = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    if (!runs) {
        char buf[128] = {};
        const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
        const char* line = n > 0 ? std::strchr(buf, '\n') : nullptr;
        const long pid = line ? std::strtol(line + 1, nullptr, 10) : 0;
        // Signal 0 only tests that the process exists; EPERM means it exists under another user. A
        // missing or unparsable pid gives 0, so runs stays false.
        runs = pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
    }
    ::close(fd);
    return runs;
}

}  // namespace vt::working
