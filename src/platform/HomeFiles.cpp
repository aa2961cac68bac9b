/*
 * Places the program's own files under the user's config, data and documents folders, and reads,
 * creates, appends to and replaces them through the file gate. A write first passes WriteRefusal:
 * the program's folders below the base must be real folders, and the path may not be a recorded
 * source, lie beside or inside one, or sit in a source's folder. MakeFolder then builds the chain
 * of folders from the root down. CreateNew, OpenForAppend and ReplaceOwn leave the opening to the
 * gate and hand it a Proof built from StartsWithLine or OwnedByUser. Every failure fills why and
 * keeps errno.
 */
#include "platform/HomeFiles.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "platform/FileGate.h"
#include "platform/Log.h"

namespace vt::home {

namespace {

std::string Errno(int e) { return std::strerror(e); }

// parent_path of a bare name is empty, so "notes.txt" gives "." (the current folder) rather than
// "".
std::string FolderOf(const std::string& path) {
    const std::string f = std::filesystem::path(path).parent_path().string();
    return f.empty() ? "." : f;
}

// A variable that names an absolute folder ("" otherwise: a relative one
// would mean the current folder).
std::string AbsoluteVariable(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] == '/' ? std::string(v) : std::string();
}

// Link is tested first because callers pass lstat results. A zeroed stat (failed fstat) has mode 0
// and falls through to "not a regular file".
std::string KindOf(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    return "not a regular file";
}

using gate::WriteAll;

// A folder of the program's files: the base folder it lies in (the user's)
// and the program's own folders between that and it.
struct Place {
    std::string base;
    std::vector<std::string> own;
};

// Picks the longest base that equals folder or is a prefix of it ending at a '/'. For example,
// with the Data base "/h/.local/share", the folder "/h/.local/share/vt/cases" gives own
// {"vt","cases"}. With no matching base, base is the whole folder and own is empty.
Place PlaceOf(const std::string& folder) {
    Place place{folder, {}};
    std::size_t longest = 0;
    for (Base b : {Base::Config, Base::Data, Base::Documents}) {
        std::string base = Folder(b);
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        if (base.empty() || base.size() <= longest) continue;
        if (folder != base && folder.rfind(base + "/", 0) != 0) continue;
        longest = base.size();
        place.base = base;
    }
    if (longest == 0) return place;
    std::string rest = folder.substr(longest);
    // Splits the rest on '/' and skips empty pieces, so "/vt//cases" still yields "vt" and
    // "cases".
    for (std::size_t at = 0; at < rest.size();) {
        std::size_t next = rest.find('/', at);
        if (next == std::string::npos) next = rest.size();
        if (next > at) place.own.push_back(rest.substr(at, next - at));
        at = next + 1;
    }
    return place;
}

// Why nothing of the program's may be at path: it is a file this run reads,
// beside or inside one, or in the folder of one.
std::string SourceWhy(const std::string& path) {
    std::string why = gate::SourceRefusal(path);
    if (why.empty()) why = gate::SourceFolderRefusal(path);
    return why;
}

// The counter is atomic so that threads get distinct numbers. Paired with the pid in ReplaceOwn,
// it keeps temporary names apart across processes.
unsigned TempNumber() {
    static std::atomic<unsigned> next{0};
    return next++;
}

}  // namespace

// Uses the XDG variable only when it is absolute, and otherwise falls back to a HOME-based
// default. why is set only when HOME is unusable too, and then the result is "".
std::string Folder(Base base, std::string* why) {
    const char* variable = base == Base::Config ? "XDG_CONFIG_HOME" : base == Base::Data ? "XDG_DATA_HOME"
                                                                                         : "XDG_DOCUMENTS_DIR";
    if (std::string v = AbsoluteVariable(variable); !v.empty()) return v;
    const std::string homeFolder = AbsoluteVariable("HOME");
    if (homeFolder.empty()) {
        if (why) *why = std::string("no home folder (HOME and ") + variable + " are not set to a folder)";
        return "";
    }
    switch (base) {
        case Base::Config: return homeFolder + "/.config";
        case Base::Data: return homeFolder + "/.local/share";
        case Base::Documents: {
            std::error_code ec;
            const std::string docs = homeFolder + "/Documents";
            // is_directory follows links, and the error_code form keeps a failed look from
            // throwing; anything other than a folder at ~/Documents falls back to HOME itself.
            return std::filesystem::is_directory(docs, ec) ? docs : homeFolder;
        }
    }
    return "";
}

// Each what is reported at most once per process. The set insertion under the mutex decides this
// before anything is printed, so two threads warning at once still produce a single report.
void TellNotWritten(const std::string& what, const std::string& why) {
    static std::mutex mu;
    static std::set<std::string> told;
    {
        std::lock_guard<std::mutex> lock(mu);
        if (!told.insert(what).second) return;
    }
    // Where the log shows its warnings on standard error itself, once is enough.
    if (!Log::Echoes()) {
        std::fprintf(stderr, "Warning: no %s is written: %s\n", what.c_str(), why.c_str());
        std::fflush(stderr);
    }
    Log::Warning("No " + what + " is written: " + why);
}

bool MakeFolder(const std::string& folder, std::string& why) {
    // The base folder is the user's (it may lie behind a link, and so may
    // the folders above it); the program's own folders below it are entered
    // only as folders, never through a link.
    const Place place = PlaceOf(folder);
    std::vector<std::pair<std::string, bool>> chain;  // (folder, the program's own)
    // Adds every folder above the base, one per '/', skipping a '/' that follows another so that
    // no empty or repeated name appears. "/home/u/.config" gives "/home" and "/home/u", and then
    // the base itself.
    for (std::size_t at = place.base.find('/', 1); at != std::string::npos; at = place.base.find('/', at + 1))
        if (place.base[at - 1] != '/') chain.emplace_back(place.base.substr(0, at), false);
    chain.emplace_back(place.base, false);
    std::string p = place.base;
    for (const std::string& name : place.own) chain.emplace_back(p += "/" + name, true);
    for (const auto& [at, own] : chain) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            struct stat fst {};
            // Only the user's part of the chain may be a link, and then only when the link leads
            // to a folder. The program's own folders must be real folders.
            if (!own && S_ISLNK(st.st_mode) && ::stat(at.c_str(), &fst) == 0 && S_ISDIR(fst.st_mode)) continue;
            why = "the folder " + folder + " cannot be made: " + at + " is " + KindOf(st) +
                  (own ? ", and the program's own folders are entered only as folders" : ", not a folder");
            errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
            return false;
        }
        // Any lstat failure other than "missing" stops here, because making a folder would not
        // help.
        if (errno != ENOENT) {
            const int e = errno;
            why = "the folder " + folder + " cannot be made: " + at + " cannot be looked at: " + Errno(e);
            errno = e;
            return false;
        }
        // Only a folder about to be made is checked against the sources. Existing folders above
        // were passed without this check.
        if (std::string refused = SourceWhy(at); !refused.empty()) {
            why = "the folder " + folder + " is not made: " + refused;
            errno = EACCES;
            return false;
        }
        std::string error;
        // EEXIST is accepted when something appeared between the lstat and the make (another
        // thread or process). The gate records what it makes as made by this run.
        if (!gate::MakeFolder(at, error) && errno != EEXIST) {
            const int e = errno;
            why = "the folder " + folder + " cannot be made: " + error;
            errno = e;
            return false;
        }
    }
    return true;
}

std::string WriteRefusal(const std::string& path) {
    const Place place = PlaceOf(FolderOf(path));
    std::string at = place.base;
    for (const std::string& name : place.own) {
        at += "/" + name;
        struct stat st {};
        // A missing folder ends the walk, because the folders below it do not exist either. The
        // folder check above does not cover the user's base chain.
        if (::lstat(at.c_str(), &st) != 0) break;  // made by MakeFolder, as a folder
        if (!S_ISDIR(st.st_mode))
            return path + " is not written: " + at + " is " + KindOf(st) +
                   ", and the program's own folders are entered only as folders";
    }
    const std::string refused = SourceWhy(path);
    return refused.empty() ? "" : path + " is not written: " + refused;
}

int OpenForReading(const std::string& path, std::string& why) {
    // Links are followed for reading. O_NONBLOCK lets a FIFO open return at once, so it can be
    // refused after fstat instead of waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        why = path + " cannot be read: " + Errno(e);
        errno = e;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = path + " is " + KindOf(st) + ", not a file the program reads";
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool ReadWhole(const std::string& path, std::string& text, std::string& why, std::size_t limit) {
    text.clear();
    const int fd = OpenForReading(path, why);
    if (fd < 0) return false;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = path + " cannot be read: " + Errno(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        // The limit is checked after each chunk, so up to 64 KiB past it may be read before the
        // refusal. text keeps what was read, and a limit of 0 refuses any non-empty file.
        if (text.size() > limit) {
            why = path + " is larger than any file the program writes there";
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

int CreateNew(const std::string& path, std::string& why) {
    // The folders are made first because WriteRefusal can only look at folders that exist.
    // MakeFolder itself checks sources for each folder it makes.
    if (!MakeFolder(FolderOf(path), why)) return -1;
    if (why = WriteRefusal(path); !why.empty()) {
        errno = EACCES;
        return -1;
    }
    std::string error;
    const int fd = gate::CreateFile(path, error, O_WRONLY);
    if (fd < 0) {
        const int e = errno;
        struct stat st {};
        if (e == EEXIST && ::lstat(path.c_str(), &st) == 0)
            why = path + " is already there (" + (S_ISREG(st.st_mode) ? "a file" : KindOf(st)) + ")";
        else
            why = error;
        errno = e;
        return -1;
    }
    return fd;
}

int OpenForAppend(const std::string& path, std::string& why, const std::string& firstLine) {
    // Only the user's own regular file, and where firstLine is given one
    // that starts with it: the gate opens it without following a link or
    // waiting on a FIFO.
    if (why = WriteRefusal(path); !why.empty()) {
        errno = EACCES;
        return -1;
    }
    std::string proofWhy;
    // Without firstLine, ownership alone proves the file; with it, StartsWithLine also fills
    // proofWhy, which is reported when the gate refuses with EPERM.
    const gate::Proof proof = [&firstLine, &proofWhy](const std::string& p) {
        return firstLine.empty() ? OwnedByUser(p) : StartsWithLine(p, firstLine, proofWhy);
    };
    std::string error;
    const int fd = gate::OpenOwn(path, O_WRONLY | O_APPEND, error, proof);
    if (fd < 0) {
        const int e = errno;
        struct stat st {};
        // OpenOwn is called without create, so a missing file stays missing and is reported as
        // ENOENT.
        if (e == ENOENT) why = "nothing is at " + path;
        else if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) why = path + " is " + KindOf(st);
        else if (e == EPERM && firstLine.empty()) why = path + " belongs to somebody else";
        else if (e == EPERM) why = proofWhy.empty() ? path + " was not written by this program" : proofWhy;
        else why = error;
        errno = e;
        return -1;
    }
    return fd;
}

bool StartsWithLine(const std::string& path, const std::string& firstLine, std::string& why) {
    struct stat st {};
    // lstat first so that a link or other non-file is named as such. The O_NOFOLLOW open and fstat
    // below check again, in case the name changed in between.
    if (::lstat(path.c_str(), &st) != 0) {
        why = path + " cannot be examined: " + Errno(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = path + " is " + KindOf(st);
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat fs {};
    // The file must belong to the effective user, the one the process runs as.
    if (fd < 0 || ::fstat(fd, &fs) != 0 || !S_ISREG(fs.st_mode) || fs.st_uid != ::geteuid()) {
        why = path + " cannot be read as the user's own file";
        if (fd >= 0) ::close(fd);
        return false;
    }
    // The program makes no second name for its files: one with another name
    // (a hard link of evidence, say) is somebody else's.
    if (fs.st_nlink != 1) {
        why = path + " has " + std::to_string(fs.st_nlink) + " names (hard links): it is not a file the program wrote";
        ::close(fd);
        return false;
    }
    const std::string want = firstLine + "\n";
    std::string got(want.size(), '\0');
    // Exactly firstLine plus a newline is read at offset 0, so a shorter file reads fewer bytes
    // and is refused. An empty firstLine requires the file to start with a newline.
    const ssize_t n = ::pread(fd, got.data(), got.size(), 0);
    ::close(fd);
    if (n != static_cast<ssize_t>(want.size()) || got != want) {
        why = path + " was not written by this program";
        return false;
    }
    return true;
}

bool OwnedByUser(const std::string& path) {
    struct stat st {};
    // lstat means that a link is never counted as the user's file, even when it leads to one.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool ReplaceOwn(const std::string& path, const std::string& content, const std::string& firstLine,
                std::string& why) {
    if (why = WriteRefusal(path); !why.empty()) return false;
    // An existing file must be proven the program's before anything is made, so a refused
    // replacement leaves no temporary file behind.
    if (Exists(path) && !StartsWithLine(path, firstLine, why)) return false;
    if (!MakeFolder(FolderOf(path), why)) return false;
    // The new text goes into a file made beside it (never over anything,
    // never through a link), then replaces the old one through the gate.
    std::string error, temp;
    int fd = -1;
    // Names follow "path.pid.N.new". Only EEXIST triggers a new name, up to 100 times; any other
    // error stops at once.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = path + "." + std::to_string(::getpid()) + "." + std::to_string(TempNumber()) + ".new";
        fd = gate::CreateFile(temp, error, O_WRONLY);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        why = path + " cannot be written: " + error;
        return false;
    }
    // fsync before the rename puts the new text on disk before it takes the name. errno is saved
    // because close may overwrite it.
    const bool wrote = WriteAll(fd, content) && ::fsync(fd) == 0;
    const int e = errno;
    const bool closed = ::close(fd) == 0;
    if (!wrote || !closed) {
        // When the write or fsync failed, the saved errno is reported; otherwise the failure came
        // from close, and its errno is reported.
        why = path + " cannot be written: " + Errno(wrote ? errno : e);
        gate::Remove(temp, error);  // made just now by this run
        return false;
    }
    // Checked again by the gate right before: still nothing there, or still the program's.
    std::string proofWhy;
    const gate::Proof proof = [&](const std::string& p) { return StartsWithLine(p, firstLine, proofWhy); };
    // The gate runs the proof again just before it renames, so a file that appeared or changed
    // since the earlier check is still refused.
    if (!gate::Rename(temp, path, error, proof)) {
        const int re = errno;
        why = !proofWhy.empty() ? proofWhy : path + " cannot be replaced: " + error;
        // errno from the failed rename is saved first, because removing the temporary file may
        // change it.
        gate::Remove(temp, error);
        errno = re;
        return false;
    }
    return true;
}

}  // namespace vt::home
