#include "reports/ReportPictures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Log.h"
#include "util/MD5.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

std::string Md5Text(const uint8_t* data, std::size_t size) {
    MD5_CTX c;
    MD5Init(&c);
    for (std::size_t done = 0; done < size;) {
        const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(size - done, 1u << 30));
        MD5Update(&c, data + done, n);
        done += n;
    }
    uint8_t d[16];
    MD5Final(d, &c);
    return DigestToHex(d);
}

// The whole content of a regular file opened at fd; false when it cannot be read.
bool ReadAll(int fd, std::string& out) {
    out.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

bool WriteAll(int fd, const uint8_t* data, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string ListLine(const std::string& md5, const std::string& name) { return md5 + " " + name + "\n"; }

}  // namespace

ReportPictures::~ReportPictures() {
    if (listFd_ >= 0) ::close(listFd_);
    if (dirFd_ >= 0) ::close(dirFd_);
}

bool ReportPictures::Fail(const std::string& why) {
    if (problem_.empty()) problem_ = why;
    Log::Warning("Report: " + why);
    return false;
}

bool ReportPictures::OpenFolder() {
    std::string base = folder_;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base.empty()) base = ".";
    const std::string shown = (base == "/" ? "" : base) + "/images";
    const int parent = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return Fail("the report's folder " + base + " cannot be opened: " + std::strerror(errno));
    const bool made = ::mkdirat(parent, "images", 0777) == 0;
    const int mkdirError = errno;
    int dir = -1;
    if (made || mkdirError == EEXIST) dir = ::openat(parent, "images", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int openError = errno;
    ::close(parent);
    if (!made && mkdirError != EEXIST)
        return Fail("the folder " + shown + " cannot be made: " + std::strerror(mkdirError));
    if (dir < 0) {
        if (openError == ELOOP || openError == ENOTDIR)
            return Fail(shown + " is a link or a file, not a folder of the program's pictures: nothing is written "
                                "into it");
        return Fail("the folder " + shown + " cannot be opened: " + std::strerror(openError));
    }
    dirFd_ = dir;
    struct stat ds {};
    if (::fstat(dirFd_, &ds) != 0 || ds.st_uid != ::geteuid())
        return Fail("the folder " + shown + " belongs to somebody else: nothing is written into it");
    const std::string notOurs = "the folder " + shown +
                                " was not made by this program for its reports, so nothing is written into it; "
                                "choose another folder for the report";
    if (made) {
        listFd_ = ::openat(dirFd_, kPictureListName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (listFd_ < 0) return Fail("the list of pictures in " + shown + " cannot be made: " + std::strerror(errno));
        listed_ = std::string(kPictureListMark) + "\n";
        if (!WriteAll(listFd_, reinterpret_cast<const uint8_t*>(listed_.data()), listed_.size()))
            return Fail("the list of pictures in " + shown + " cannot be written: " + std::strerror(errno));
    } else {
        listFd_ = ::openat(dirFd_, kPictureListName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (listFd_ < 0) return Fail(notOurs);
        struct stat ls {};
        if (::fstat(listFd_, &ls) != 0 || !S_ISREG(ls.st_mode) || ls.st_uid != ::geteuid() ||
            !ReadAll(listFd_, listed_) || listed_.rfind(std::string(kPictureListMark) + "\n", 0) != 0)
            return Fail(notOurs);
    }
    // Two reports into one folder at once would take each other's pictures.
    if (::flock(listFd_, LOCK_EX | LOCK_NB) != 0)
        return Fail("another report is writing pictures into " + shown + ": nothing is written into it");
    if (::lseek(listFd_, 0, SEEK_END) < 0) return Fail("the list of pictures in " + shown + " cannot be written");
    return true;
}

bool ReportPictures::Write(const std::string& name, const uint8_t* data, std::size_t size) {
    if (!tried_) {
        tried_ = true;
        if (!OpenFolder()) {
            if (dirFd_ >= 0) ::close(dirFd_);
            if (listFd_ >= 0) ::close(listFd_);
            dirFd_ = listFd_ = -1;
        }
    }
    if (dirFd_ < 0) return false;
    const std::string shown = "images/" + name;
    const std::string md5 = Md5Text(data, size);
    struct stat st {};
    if (::fstatat(dirFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Only a picture the list proves the program wrote there is replaced.
        bool ours = false;
        if (S_ISREG(st.st_mode)) {
            const int fd = ::openat(dirFd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            std::string content;
            if (fd >= 0 && ReadAll(fd, content)) {
                const std::string line = ListLine(
                    Md5Text(reinterpret_cast<const uint8_t*>(content.data()), content.size()), name);
                ours = listed_.find("\n" + line) != std::string::npos;
            }
            if (fd >= 0) ::close(fd);
        }
        if (!ours) return Fail(shown + " is already there and was not written by this program: it is kept");
        if (::unlinkat(dirFd_, name.c_str(), 0) != 0 && errno != ENOENT)
            return Fail("the earlier " + shown + " cannot be replaced: " + std::strerror(errno));
    }
    const int fd = ::openat(dirFd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return Fail(shown + " appeared while the report was written: it is kept");
        return Fail(shown + " cannot be made: " + std::strerror(errno));
    }
    const bool wrote = WriteAll(fd, data, size);
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (!wrote || !closed) {
        ::unlinkat(dirFd_, name.c_str(), 0);  // the file this run made, cut short
        return Fail(shown + " could not be written: " + std::strerror(wrote ? errno : writeError));
    }
    const std::string line = ListLine(md5, name);
    if (!WriteAll(listFd_, reinterpret_cast<const uint8_t*>(line.data()), line.size()))
        Log::Warning("Report: " + shown + " is not in the list of the program's pictures (" + std::strerror(errno) +
                     "): a later report into this folder will keep it");
    else listed_ += line;
    return true;
}

}  // namespace vt
