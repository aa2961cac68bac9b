/*
 * Gates the file operations the program offers, so that they do not touch what it did not make or
 * what the run reads. Each path is held as a Parent: its folder open as a handle, with the last
 * name looked at without following links. Refusal compares the entry, a followed link, its
 * folder-and-name and the folders above it with the recorded sources; a match fails the call with
 * EACCES. Files and folders the program makes or adopts are kept in a set keyed by device, inode
 * and birth time. Opening, renaming and removing demand that key or a caller's Proof, and removals
 * forget the key. Sources and the own set share one mutex, and a version counter changes whenever
 * the source list does.
 */
#include "platform/FileGate.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>
#include <filesystem>
#include <vector>

#include "platform/WorkingFiles.h"

namespace vt::gate {

namespace {

using Identity = std::pair<dev_t, ino_t>;

// Device and inode: the pair by which two stat results are compared to tell whether they name the
// same object.
Identity IdOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// A recorded source: its identity (when it could be looked at) and the
// folder and name it is known by (the path as given and its real path).
struct Source {
    // False when the path could not be looked at (missing, or a link whose target is gone); id and
    // changed then stay zero, and only names can match.
    bool known = false;
    // True for a folder source; Refusal then also refuses anything with this folder among the
    // folders above it.
    bool folder = false;
    Identity id{};
    struct timespec changed {};  // the status change time of the file looked at
    std::vector<std::pair<Identity, std::string>> names;  // (folder identity, name)
    // The path as given, used in messages and compared by SameLook.
    std::string path;
    SetRule set;  // names in its folder its reader takes as part of it
};

// Shared state of the gate: the sources, a counter bumped on each change of them, and the mutex
// that also guards OwnSet, which is only read or changed with it held.
struct Registry {
    std::mutex mu;
    std::vector<Source> sources;
    // Incremented by AddSource, AddSourceOnce and ForgetSources; SourcesVersion returns it so that
    // callers can notice the list changed.
    unsigned version = 0;
};

Registry& Reg() {
    static Registry r;
    return r;
}

std::string ErrnoText(int e) { return std::strerror(e); }

// Sets errno and error, returns failure.
bool Fail(std::string& error, const std::string& text, int e) {
    error = text;
    errno = e;
    return false;
}

// The same as Fail for calls that return a descriptor: -1 on failure.
int FailFd(std::string& error, const std::string& text, int e) {
    error = text;
    errno = e;
    return -1;
}

// path split into its folder ("." when none) and last name; the name is ""
// for a path that names no entry of a folder ("/", ".", "..", "").
std::pair<std::string, std::string> Split(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // For "a/b/" the trailing slash goes first, so slash is 1, the folder is "a" and the name is
    // "b". For "/x" slash is 0 and the folder is "/". For "x" there is no slash and the folder is
    // ".".
    const size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Such a name cannot be made or removed as an entry of the folder, so Parent treats an empty
    // name as no entry at all.
    if (name == "." || name == ".." || name == "/") name.clear();
    return {folder, name};
}

// The folder of a path open as a handle (links above the last name are
// followed: only the last name is the gate's to check).
class Parent {
public:
    // Holds the folder open so that the later fstatat, openat and unlinkat calls all act on that
    // same folder object. A path with no last name fails with EINVAL before anything is opened.
    explicit Parent(const std::string& path) : path_(path) {
        auto [folder, name] = Split(path);
        name_ = name;
        if (name_.empty()) {
            errno_ = EINVAL;
            return;
        }
        // O_PATH: a folder the program may write in but not list is used too.
        fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) errno_ = errno;
    }
    // The entry name of the folder open on dirFd (path: how it is shown).
    Parent(int dirFd, const std::string& name, const std::string& path) : path_(path), name_(name) {
        // Duplicates dirFd instead of borrowing it, so the destructor closes only its own copy and
        // the caller keeps dirFd.
        fd_ = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
        if (fd_ < 0) errno_ = errno;
    }
    ~Parent() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Not copyable: a copy would close the same descriptor twice.
    Parent(const Parent&) = delete;
    Parent& operator=(const Parent&) = delete;

    bool Ok() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    const char* Name() const { return name_.c_str(); }
    const std::string& NameText() const { return name_; }
    // Why the folder could not be opened, for a message about path.
    std::string Why() const {
        return name_.empty() ? path_ + " names no file" : "the folder of " + path_ + " cannot be opened: " + ErrnoText(errno_);
    }
    int Errno() const { return errno_; }
    // The entry at the name, no link followed: false when none.
    bool Stat(struct stat& st) const { return ::fstatat(fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0; }
    // The identity of the open folder itself, not of the entry; false when fstat fails.
    bool FolderId(Identity& id) const {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return false;
        id = IdOf(st);
        return true;
    }

private:
    std::string path_;
    std::string name_;
    int fd_ = -1;
    // The errno saved when the folder could not be opened, or EINVAL for an empty name, so Why and
    // Errno still report it after later calls have changed errno.
    int errno_ = 0;
};

// What the program made is known by device, inode and birth time (where
// the file system keeps one): an inode freed by somebody else's removal and
// given to a new file does not make that file the program's.
struct OwnKey {
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t bornSec = 0;
    uint32_t bornNsec = 0;
    // Orders by all four fields so that std::set can hold keys. Without a birth time both birth
    // fields stay zero, and the key comes down to device and inode.
    bool operator<(const OwnKey& o) const {
        return std::tie(dev, ino, bornSec, bornNsec) < std::tie(o.dev, o.ino, o.bornSec, o.bornNsec);
    }
};

// The key of name inside the folder open on dirFd (no link followed), or of
// dirFd itself when name is "". A key of zeros when it cannot be looked at.
OwnKey KeyAt(int dirFd, const char* name) {
    struct statx sx {};
    OwnKey k;
    // AT_EMPTY_PATH with an empty name makes statx look at dirFd itself; this is how a freshly
    // opened descriptor is keyed.
    const int flags = AT_SYMLINK_NOFOLLOW | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
    // On failure the key keeps inode 0. Own does not record such a key and IsOwnId does not match
    // it, so an entry that cannot be looked at is not counted as the program's.
    if (::statx(dirFd, name, flags, STATX_INO | STATX_BTIME, &sx) != 0) return k;
    k.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    k.ino = sx.stx_ino;
    if (sx.stx_mask & STATX_BTIME) {
        k.bornSec = sx.stx_btime.tv_sec;
        k.bornNsec = sx.stx_btime.tv_nsec;
    }
    return k;
}

// Keys of what this run made or adopted.
std::set<OwnKey>& OwnSet() {
    static std::set<OwnKey> own;
    return own;
}

bool IsOwnId(const OwnKey& id) {
    std::lock_guard<std::mutex> lock(Reg().mu);
    return id.ino != 0 && OwnSet().count(id) != 0;
}

void Own(const OwnKey& id) {
    std::lock_guard<std::mutex> lock(Reg().mu);
    if (id.ino != 0) OwnSet().insert(id);
}

// Erasing a key that is not in the set does nothing.
void Disown(const OwnKey& id) {
    std::lock_guard<std::mutex> lock(Reg().mu);
    OwnSet().erase(id);
}

// Refusal also refuses a name made of a source's name plus one of these suffixes.
const char* const kSideSuffixes[] = {"-journal", "-wal", "-shm"};

// The source rule for the entry `parent` names (st: the entry, when there).
std::string Refusal(const Parent& parent, const struct stat* st, const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(Reg().mu);
        // Returns at once, without any system call, when nothing is recorded.
        if (Reg().sources.empty()) return "";
    }
    Identity folder{};
    // Without the folder's identity, the name checks and the inside-a-folder check are skipped,
    // and only entry identities are compared.
    const bool haveFolder = parent.FolderId(folder);
    Identity target{}, followed{};
    bool haveTarget = false, haveFollowed = false;
    if (st) {
        target = IdOf(*st);
        haveTarget = true;
        struct stat fst {};
        // A link whose target is a source is refused, as well as the source itself.
        if (S_ISLNK(st->st_mode) && ::fstatat(parent.Fd(), parent.Name(), &fst, 0) == 0) {
            followed = IdOf(fst);
            haveFollowed = true;
        }
    }
    // The folders from the target's up to the root, by identity.
    std::vector<Identity> above;
    if (haveFolder) {
        // Resolved from the path's folder as text rather than from the handle, so links in the
        // folder part are followed. Each step drops the last component: "/a/b" gives "/a/b", then
        // "/a", then "/".
        char real[PATH_MAX];
        std::string folder0 = Split(path).first;
        if (::realpath(folder0.c_str(), real) != nullptr) {
            std::string p = real;
            while (true) {
                struct stat fs {};
                if (::stat(p.c_str(), &fs) == 0) above.push_back(IdOf(fs));
                if (p == "/" || p.empty()) break;
                const size_t slash = p.rfind('/');
                p = slash == 0 ? "/" : p.substr(0, slash);
            }
        } else {
            // When no real path can be found, the folder the handle is on is the only one checked.
            above.push_back(folder);
        }
    }
    std::lock_guard<std::mutex> lock(Reg().mu);
    // Checked again under the lock, since the list may have changed since the first look.
    if (Reg().sources.empty()) return "";
    // Each source in turn; the first match gives the message. It matches if the entry or link
    // target is the source itself, or its name equals a recorded name in the same folder. It also
    // matches if the name is that name plus a SQLite suffix, if the source's set rule claims it,
    // or, for a folder source, if a folder above is it.
    for (const Source& s : Reg().sources) {
        if (s.known && ((haveTarget && s.id == target) || (haveFollowed && s.id == followed)))
            return path + (s.folder ? " is the folder " : " is the file ") + s.path + ", which this run reads";
        if (haveFolder)
            for (const auto& [sf, sname] : s.names) {
                if (sf != folder) continue;
                if (parent.NameText() == sname)
                    return path + " is at the name of " + s.path + ", which this run reads";
                // With a source recorded as (folder F, "case.db"), "case.db-wal" in F is refused
                // here.
                for (const char* suffix : kSideSuffixes)
                    if (parent.NameText() == sname + suffix)
                        return path + " lies beside " + s.path + ", which this run reads (SQLite's " + suffix +
                               " file of it)";
                // The rule gets the source's own name and the candidate name.
                if (s.set && s.set(sname, parent.NameText()))
                    return path + " would be read as a segment of the evidence set of " + s.path +
                           ", which this run reads";
            }
        if (s.known && s.folder)
            for (const Identity& a : above)
                if (a == s.id) return path + " lies inside the folder " + s.path + ", which this run reads";
    }
    return "";
}

// Used by the making, opening, moving and stale-removal calls before they touch the entry. An
// empty reason lets the call through; any other reason becomes the error, with EACCES.
bool CheckRefusal(const Parent& parent, const struct stat* st, const std::string& path, std::string& error) {
    std::string why = Refusal(parent, st, path);
    if (why.empty()) return true;
    return Fail(error, why + ": the program writes nothing there", EACCES);
}

// What kind of thing the entry is, for a message.
std::string KindText(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISREG(st.st_mode)) return "a file";
    return "a device";
}

// ELOOP for a link, as O_NOFOLLOW reports; EISDIR for a folder; EINVAL for any other kind.
int KindErrno(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    return EINVAL;
}

// Whether the maker named in the marked file open on fd has ended: it holds
// no lock on the file and the process in its second line is gone.
bool MakerEnded(int fd) {
    // If a non-blocking shared lock cannot be had, somebody holds an exclusive one, so the maker
    // counts as running. The test lock is dropped at once.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) return false;
    ::flock(fd, LOCK_UN);
    char buf[128] = {};
    // Reads at offset 0 without moving the file offset. The pid is the number right after the
    // first newline: a first line followed by "4321" gives 4321.
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    const char* line = n > 0 ? std::strchr(buf, '\n') : nullptr;
    const long pid = line ? std::strtol(line + 1, nullptr, 10) : 0;
    // With no readable pid, only the lock could show use, and it showed none.
    if (pid <= 0) return true;
    // This process's own pid means the file was made by this run, which has not ended.
    if (pid == ::getpid()) return false;
    // Signal 0 only tests whether the process exists. EPERM means it exists under another user, so
    // only ESRCH counts as gone.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool Unlink(const Parent& parent, const struct stat& st, const std::string& path, std::string& error) {
    // The key is taken before the removal, because afterwards the name no longer leads to the
    // inode.
    const OwnKey key = KeyAt(parent.Fd(), parent.Name());
    if (::unlinkat(parent.Fd(), parent.Name(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
        // Already gone counts as removed, so losing a race with another remover is not an error.
        if (errno == ENOENT) return true;
        const int e = errno;
        return Fail(error, path + " cannot be removed: " + ErrnoText(e), e);
    }
    Disown(key);
    return true;
}

// Calls each(name, fileOrLink) for the entries of the folder open on dirFd
// but "." and ".." until it returns false; fileOrLink: the entry is a regular
// file or a link, looked at without following it. A folder that cannot be
// read is given up: dirFd is closed and false comes back with error.
bool EachEntry(int dirFd, const std::string& path, const std::function<bool(const std::string&, bool)>& each,
               std::string& error) {
    // Lists through a duplicate because closedir closes the descriptor it was given; dirFd stays
    // open for the fstatat calls and for the caller.
    const int listFd = ::dup(dirFd);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (dir == nullptr) {
        const int e = errno;
        if (listFd >= 0) ::close(listFd);
        ::close(dirFd);
        return Fail(error, path + " cannot be read: " + ErrnoText(e), e);
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat est {};
        // Looked at as lstat would: a link to a folder counts as a link, not as a folder.
        const bool fileOrLink = ::fstatat(dirFd, name.c_str(), &est, AT_SYMLINK_NOFOLLOW) == 0 &&
                                (S_ISREG(est.st_mode) || S_ISLNK(est.st_mode));
        if (!each(name, fileOrLink)) break;
    }
    ::closedir(dir);
    return true;
}

// Why the folder at path (open on dirFd) or one of the entries of it that
// would go is a recorded source, holds one (by name or identity: a hard
// link) or lies in one; "" when none is.
std::string SourceInRemoval(int dirFd, const std::string& path, const std::vector<std::string>& names) {
    {
        // The folder is looked at through its own path, so it is refused when it is a source or
        // lies inside one.
        Parent folder(path);
        struct stat st {};
        if (folder.Ok() && folder.Stat(st))
            if (std::string why = Refusal(folder, &st, path); !why.empty()) return why;
    }
    for (const std::string& name : names) {
        // Entries are looked at through dirFd, so the names refer to the same folder that is about
        // to be emptied.
        Parent entry(dirFd, name, path + "/" + name);
        struct stat st {};
        if (entry.Ok() && entry.Stat(st))
            if (std::string why = Refusal(entry, &st, path + "/" + name); !why.empty()) return why;
    }
    return "";
}

// Gives up the folder open on dirFd (closed here) for foreign, an entry the
// program did not write there.
bool RefuseForeign(int dirFd, const std::string& path, const std::string& foreign, std::string& error) {
    ::close(dirFd);
    // ENOTEMPTY, as rmdir reports for a folder that still holds entries.
    return Fail(error, path + " holds " + foreign + ", which the program did not write there: the folder is left as it is",
                ENOTEMPTY);
}

// Removes the file or link name from the folder open on dirFd (path is the
// folder as shown) and forgets it as the run's; false with error when it stays.
bool RemoveEntry(int dirFd, const std::string& path, const std::string& name, std::string& error) {
    Disown(KeyAt(dirFd, name.c_str()));
    // ENOENT: the entry is already gone, which counts as removed.
    if (::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) return true;
    error = path + "/" + name + " cannot be removed: " + ErrnoText(errno);
    return false;
}

}  // namespace

// ----------------------------------------------------------------- sources

namespace {

// The source at path as it is now: the file (links followed) and the
// folder and name it is known by, and by its real path where that names
// another entry (the last name is a link, or names no entry of a folder).
Source LookAtSource(const std::string& path) {
    Source s;
    s.path = path;
    struct stat st {};
    // lstat first to learn whether the last name is a link; stat then follows it, so id is the
    // target's.
    const bool named = ::lstat(path.c_str(), &st) == 0;
    const bool isLink = named && S_ISLNK(st.st_mode);
    if (named && (!isLink || ::stat(path.c_str(), &st) == 0)) {
        s.known = true;
        s.folder = S_ISDIR(st.st_mode);
        s.id = IdOf(st);
        // The status change time also changes on writes, renames and link-count changes, so
        // SameLook can tell an altered or replaced file from an untouched one.
        s.changed = st.st_ctim;
    }
    auto addName = [&](const std::string& p) {
        auto [folder, name] = Split(p);
        struct stat fs {};
        // Recorded by the folder's identity, so the name matches whatever path reaches that
        // folder.
        if (!name.empty() && ::stat(folder.c_str(), &fs) == 0) s.names.emplace_back(IdOf(fs), name);
    };
    addName(path);
    // A last name that is no link names the file in the folder its real
    // path names (the folder by identity): the real path adds nothing.
    // (A name ending in a separator is looked at through a link.)
    if (!named || !(isLink || path.back() == '/' || Split(path).second.empty())) return s;
    char real[PATH_MAX];
    // A source "in/case.db" that is a link to "/data/c.db" is known both as "case.db" in "in" and
    // as "c.db" in "/data".
    if (::realpath(path.c_str(), real) != nullptr && path != real) addName(real);
    return s;
}

// Matches only when both looks are known, so a source that could not be looked at never matches
// and may be recorded again. Path, kind, identity, change time and names must all agree.
bool SameLook(const Source& a, const Source& b) {
    return a.path == b.path && a.known && b.known && a.folder == b.folder && a.id == b.id &&
           a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec && a.names == b.names;
}

}  // namespace

// Looks at the file before taking the lock and appends even when the same path is already
// recorded.
void AddSource(const std::string& path, SetRule set) {
    Source s = LookAtSource(path);
    s.set = std::move(set);
    std::lock_guard<std::mutex> lock(Reg().mu);
    Reg().sources.push_back(std::move(s));
    ++Reg().version;
}

// Skips the append when an equal look is already recorded; ruleOf is only called when the source
// is about to be added.
void AddSourceOnce(const std::string& path, const std::function<SetRule()>& ruleOf) {
    Source now = LookAtSource(path);
    {
        std::lock_guard<std::mutex> lock(Reg().mu);
        for (const Source& s : Reg().sources)
            if (SameLook(s, now)) return;
    }
    // Judged outside the lock: the rule may look at the file.
    now.set = ruleOf ? ruleOf() : nullptr;
    std::lock_guard<std::mutex> lock(Reg().mu);
    Reg().sources.push_back(std::move(now));
    ++Reg().version;
}

// A path whose folder cannot be opened gets no reason: an empty text comes back.
std::string SourceRefusal(const std::string& path) {
    Parent parent(path);
    if (!parent.Ok()) return "";
    struct stat st {};
    const bool there = parent.Stat(st);
    return Refusal(parent, there ? &st : nullptr, path);
}

// Refuses when the path's folder holds a file source, or one that could not be looked at, under
// any of its names. Folder sources are not considered here.
std::string SourceFolderRefusal(const std::string& path) {
    Parent parent(path);
    Identity folder{};
    if (!parent.Ok() || !parent.FolderId(folder)) return "";
    std::lock_guard<std::mutex> lock(Reg().mu);
    for (const Source& s : Reg().sources) {
        if (s.known && s.folder) continue;
        for (const auto& named : s.names)
            if (named.first == folder)
                return path + " lies in the folder of " + s.path + ", which this run reads";
    }
    return "";
}

std::string SourceTreeRefusal(const std::string& path) {
    // The folder path names and every folder above it, links followed; a
    // part not made yet is taken by name below the folders that are.
    std::error_code ec;
    std::filesystem::path at = std::filesystem::absolute(path.empty() ? "." : path, ec);
    // weakly_canonical follows links in the parts that exist and keeps the rest as written.
    // "/srv/link/new/x", with link leading to "/data", becomes "/data/new/x".
    if (!ec) at = std::filesystem::weakly_canonical(at, ec);
    if (ec) return path + " cannot be resolved: " + ec.message();
    std::vector<Identity> chain;
    for (;; at = at.parent_path()) {
        struct stat st {};
        // Parts that do not exist yet are skipped; the walk ends at the root.
        if (::stat(at.c_str(), &st) == 0) chain.push_back(IdOf(st));
        if (at == at.root_path() || at.empty()) break;
    }
    std::lock_guard<std::mutex> lock(Reg().mu);
    // Refuses when a folder source is one of those folders, or when any other source has a name in
    // one of them.
    for (const Source& s : Reg().sources)
        for (const Identity& folder : chain) {
            if (s.known && s.folder && s.id == folder)
                return path + " lies in the folder " + s.path + ", which this run reads";
            if (s.known && s.folder) continue;
            for (const auto& named : s.names)
                if (named.first == folder)
                    return path + " lies in the folder of " + s.path + " (or below it), which this run reads";
        }
    return "";
}

unsigned SourcesVersion() {
    std::lock_guard<std::mutex> lock(Reg().mu);
    return Reg().version;
}

// Drops every source but keeps the own set, so files already made stay removable by key.
void ForgetSources() {
    std::lock_guard<std::mutex> lock(Reg().mu);
    Reg().sources.clear();
    ++Reg().version;
}

// ------------------------------------------------------------------ proofs

bool ProvenMarked(const std::string& path) { return working::CarriesMark(path); }

bool ProvenWorkingDatabase(const std::string& path) { return working::IsWorkingDatabase(path); }

// Counts an existing regular file or folder as the program's after the source check, so that later
// calls accept it by key. Links, FIFOs, sockets and devices are refused.
bool Adopt(const std::string& path, std::string& error) {
    Parent parent(path);
    if (!parent.Ok()) return Fail(error, parent.Why(), parent.Errno());
    struct stat st {};
    if (!parent.Stat(st)) {
        const int e = errno;
        return Fail(error, path + " cannot be taken as the program's: " + ErrnoText(e), e);
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return Fail(error, path + " is " + KindText(st) + ", not a file of the program", KindErrno(st));
    if (!CheckRefusal(parent, &st, path, error)) return false;
    Own(KeyAt(parent.Fd(), parent.Name()));
    return true;
}

// Looked at without following a link: a link to an own file is not itself own.
bool IsOwn(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) &&
           IsOwnId(KeyAt(AT_FDCWD, path.c_str()));
}

// ------------------------------------------------------------------ making

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    // Loops because write may take less than asked. EINTR retries, and a zero-length write is
    // reported as EIO, so a false return always comes with errno set.
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Makes a new file by name only. O_CREAT|O_EXCL|O_NOFOLLOW refuse an entry already there, even one
// that appears after the look, and a link. Only the access mode and O_APPEND of access are kept.
int CreateFile(const std::string& path, std::string& error, int access, mode_t mode) {
    Parent parent(path);
    if (!parent.Ok()) return FailFd(error, parent.Why(), parent.Errno());
    struct stat st {};
    const bool there = parent.Stat(st);
    if (!CheckRefusal(parent, there ? &st : nullptr, path, error)) return -1;
    if (there)
        return FailFd(error, path + " cannot be made: " + KindText(st) + " is already there", EEXIST);
    const int flags = (access & (O_ACCMODE | O_APPEND)) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    const int fd = ::openat(parent.Fd(), parent.Name(), flags, mode);
    if (fd < 0) {
        const int e = errno;
        return FailFd(error, path + " cannot be made: " + ErrnoText(e), e);
    }
    // Keyed through the open descriptor, so the key is that of the file actually made.
    Own(KeyAt(fd, ""));
    return fd;
}

// Makes path with all of text in it, so no reader sees it half written. The text goes into an
// unnamed O_TMPFILE file in the folder, named(fd) may inspect or prepare it, and only then is the
// file linked at the name. Returns the open descriptor, or -1 with error.
int CreateWhole(const std::string& path, const std::string& text, std::string& error,
                const std::function<bool(int fd)>& named) {
    Parent parent(path);
    if (!parent.Ok()) return FailFd(error, parent.Why(), parent.Errno());
    struct stat st {};
    const bool there = parent.Stat(st);
    if (!CheckRefusal(parent, there ? &st : nullptr, path, error)) return -1;
    if (there)
        return FailFd(error, path + " cannot be made: " + KindText(st) + " is already there", EEXIST);
    // 0666 is narrowed by the umask, as for any new file.
    int fd = ::openat(parent.Fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
        if (!WriteAll(fd, text)) {
            const int e = errno ? errno : EIO;
            ::close(fd);
            return FailFd(error, path + " cannot be written: " + ErrnoText(e), e);
        }
        if (named && !named(fd)) {
            ::close(fd);
            errno = EIO;
            return -1;
        }
        // Linking through /proc/self/fd with AT_SYMLINK_FOLLOW gives the unnamed file its name.
        // linkat fails with EEXIST rather than replace an entry made in the meantime.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, self.c_str(), parent.Fd(), parent.Name(), AT_SYMLINK_FOLLOW) == 0) {
            Own(KeyAt(fd, ""));
            return fd;
        }
        const int e = errno;
        ::close(fd);
        // Any other link failure falls through to making the file by name below.
        if (e == EEXIST) return FailFd(error, path + " cannot be made: " + ErrnoText(e), e);
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        const int e = errno;
        return FailFd(error, path + " cannot be made: " + ErrnoText(e), e);
    }
    // No unnamed files here: made by name, removed again when the text
    // cannot be written.
    fd = CreateFile(path, error, O_RDWR);
    if (fd < 0) return -1;
    const bool taken = !named || named(fd);
    if (!taken || !WriteAll(fd, text)) {
        // When named refuses, the result is EIO with no error text; a failed write keeps its
        // errno.
        const int e = !taken ? EIO : errno ? errno : EIO;
        if (taken) error = path + " cannot be written: " + ErrnoText(e);
        // The half-made file is removed through Unlink, which also forgets its key.
        if (::fstat(fd, &st) == 0) Unlink(parent, st, path, error);
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Gives a descriptor to a file with no name, made only inside a folder this run made. O_NOFOLLOW
// refuses a link at folder.
int CreateUnnamed(const std::string& folder, std::string& error) {
    const int dirFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return FailFd(error, folder + " cannot be opened: " + ErrnoText(errno), errno);
    if (!IsOwnId(KeyAt(dirFd, ""))) {
        ::close(dirFd);
        return FailFd(error, folder + " is not a folder this run made: no file is made in it", EPERM);
    }
    int fd = ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    const int e = errno;
    ::close(dirFd);
    if (fd >= 0) return fd;
    if (e != EOPNOTSUPP && e != EISDIR && e != EINVAL) return FailFd(error, "no file can be made in " + folder + ": " + ErrnoText(e), e);
    // No unnamed files here: a fresh name, given up at once.
    static std::atomic<unsigned> counter{0};
    const std::string path = folder + "/unnamed-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    fd = CreateFile(path, error, O_RDWR, 0600);
    if (fd < 0) return -1;
    // Removing the name at once leaves the open descriptor as the only way to the file.
    if (!Remove(path, error)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Writes text to an existing FIFO only. Opening for writing without O_NONBLOCK waits until a
// reader opens the other end.
bool WriteToFifo(const std::string& path, const std::string& text, std::string& error) {
    Parent parent(path);
    if (!parent.Ok()) return Fail(error, parent.Why(), parent.Errno());
    struct stat st {};
    if (!parent.Stat(st)) return Fail(error, path + " cannot be looked at: " + ErrnoText(errno), errno);
    if (!S_ISFIFO(st.st_mode)) return Fail(error, path + " is " + KindText(st) + ", not a FIFO: nothing is written there", KindErrno(st));
    if (!CheckRefusal(parent, &st, path, error)) return false;
    const int fd = ::openat(parent.Fd(), parent.Name(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Fail(error, path + " cannot be opened: " + ErrnoText(errno), errno);
    struct stat fst {};
    // The opened object is compared with the one looked at, so a swap between the look and the
    // open writes nothing.
    const bool same = ::fstat(fd, &fst) == 0 && S_ISFIFO(fst.st_mode) && IdOf(fst) == IdOf(st);
    const bool written = same && WriteAll(fd, text);
    // errno is saved before close, which may change it.
    const int e = errno;
    ::close(fd);
    if (!same) return Fail(error, path + " changed while it was opened: nothing is written there", EAGAIN);
    if (!written) return Fail(error, path + " cannot be written: " + ErrnoText(e), e);
    return true;
}

// Makes one folder by name after the source check and records it as own; an entry already there
// fails with EEXIST.
bool MakeFolder(const std::string& path, std::string& error, mode_t mode) {
    Parent parent(path);
    if (!parent.Ok()) return Fail(error, parent.Why(), parent.Errno());
    struct stat st {};
    const bool there = parent.Stat(st);
    if (!CheckRefusal(parent, there ? &st : nullptr, path, error)) return false;
    if (there) return Fail(error, path + " cannot be made: " + KindText(st) + " is already there", EEXIST);
    if (::mkdirat(parent.Fd(), parent.Name(), mode) != 0) {
        const int e = errno;
        return Fail(error, path + " cannot be made: " + ErrnoText(e), e);
    }
    Own(KeyAt(parent.Fd(), parent.Name()));
    return true;
}

bool MakeFolders(const std::string& path, std::string& error) {
    if (path.empty()) return true;
    // Every prefix ending before a '/' (and the whole path), made in order.
    std::vector<std::string> prefixes;
    // The search starts at 1, so the root of an absolute path is never a prefix. A slash right
    // after another is skipped: "a/b//c" gives "a", "a/b" and "a/b//c".
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        if (path[at - 1] != '/') prefixes.push_back(path.substr(0, at));
    prefixes.push_back(path);
    for (size_t i = 0; i < prefixes.size(); ++i) {
        const std::string& p = prefixes[i];
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            struct stat fst {};
            // A link above the last name is followed, as any path is.
            if (S_ISLNK(st.st_mode) && i + 1 < prefixes.size() && ::stat(p.c_str(), &fst) == 0 && S_ISDIR(fst.st_mode))
                continue;
            return Fail(error, p + " is " + KindText(st) + ", not a folder: " + path + " cannot be made",
                        S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR);
        }
        // lstat failed for a reason other than absence, such as no permission: the walk stops.
        if (errno != ENOENT) {
            const int e = errno;
            return Fail(error, p + " cannot be looked at: " + ErrnoText(e), e);
        }
        // EEXIST is taken as the folder having been made in the meantime, and the walk goes on. A
        // refusal or any other error ends it.
        if (!MakeFolder(p, error) && errno != EEXIST) return false;
    }
    return true;
}

// Makes a fresh folder with mkdtemp, named prefix plus six characters, inside folder (or "." when
// folder is empty). Returns its path, or an empty text with error.
std::string MakePrivateFolder(const std::string& folder, const std::string& prefix, std::string& error) {
    const std::string where = folder.empty() ? std::string(".") : folder;
    std::string templ = where + "/" + prefix + "XXXXXX";
    {
        // The check runs on the template name, so a folder that is a source or lies inside one is
        // refused whatever name mkdtemp picks.
        Parent parent(templ);
        if (!parent.Ok()) {
            error = "no working folder can be made in " + where + ": " + ErrnoText(parent.Errno());
            errno = parent.Errno();
            return "";
        }
        if (!CheckRefusal(parent, nullptr, templ, error)) return "";
    }
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) {
        const int e = errno;
        error = "no working folder can be made in " + where + ": " + ErrnoText(e);
        errno = e;
        return "";
    }
    // Keyed by path once made.
    Own(KeyAt(AT_FDCWD, buf.data()));
    return buf.data();
}

// Opens an existing regular file that the program made (by key) or that proof vouches for; a
// missing one is made with CreateFile when create is set. O_TRUNC is applied only after the
// checks, by ftruncate, so a file that fails them is not emptied.
int OpenOwn(const std::string& path, int flags, std::string& error, const Proof& proof, bool create) {
    Parent parent(path);
    if (!parent.Ok()) return FailFd(error, parent.Why(), parent.Errno());
    struct stat st {};
    if (!parent.Stat(st)) {
        if (errno == ENOENT && create) return CreateFile(path, error, flags & (O_ACCMODE | O_APPEND));
        const int e = errno;
        return FailFd(error, path + " cannot be opened: " + ErrnoText(e), e);
    }
    if (!CheckRefusal(parent, &st, path, error)) return -1;
    if (!S_ISREG(st.st_mode))
        return FailFd(error, path + " is " + KindText(st) + ", not a file the program wrote: nothing is written there",
                      KindErrno(st));
    // O_NONBLOCK keeps the open from hanging on a FIFO put there between the look and the open. It
    // is cleared again once the descriptor is known to be the regular file that was looked at.
    const int open = (flags & (O_ACCMODE | O_APPEND)) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const int fd = ::openat(parent.Fd(), parent.Name(), open);
    if (fd < 0) {
        const int e = errno;
        return FailFd(error, path + " cannot be opened: " + ErrnoText(e), e);
    }
    struct stat fst {};
    if (::fstat(fd, &fst) != 0 || !S_ISREG(fst.st_mode) || IdOf(fst) != IdOf(st)) {
        ::close(fd);
        return FailFd(error, path + " changed while it was opened: nothing is written there", EAGAIN);
    }
    // proof is asked only when no key is recorded, and it gets the path, not the descriptor.
    if (!IsOwnId(KeyAt(fd, "")) && !(proof && proof(path))) {
        ::close(fd);
        return FailFd(error, path + " is not a file the program made: nothing is written there", EPERM);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if ((flags & O_TRUNC) && ::ftruncate(fd, 0) != 0) {
        const int e = errno;
        ::close(fd);
        return FailFd(error, path + " cannot be emptied: " + ErrnoText(e), e);
    }
    return fd;
}

// Opens path again after checking, by identity, that it is still the file open on fd. Only the
// access mode of flags is used, and no own or source check is made here.
int Reopen(int fd, const std::string& path, int flags, std::string& error) {
    struct stat made {};
    if (::fstat(fd, &made) != 0) return FailFd(error, path + " cannot be looked at: " + ErrnoText(errno), errno);
    Parent parent(path);
    if (!parent.Ok()) return FailFd(error, parent.Why(), parent.Errno());
    const int again = ::openat(parent.Fd(), parent.Name(), (flags & O_ACCMODE) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (again < 0) return FailFd(error, path + " cannot be opened: " + ErrnoText(errno), errno);
    struct stat now {};
    if (::fstat(again, &now) != 0 || !S_ISREG(now.st_mode) || IdOf(now) != IdOf(made)) {
        ::close(again);
        return FailFd(error, path + " changed while it was opened: nothing is written there", EAGAIN);
    }
    ::fcntl(again, F_SETFL, ::fcntl(again, F_GETFL) & ~O_NONBLOCK);
    return again;
}

// ----------------------------------------------------------- moving, removing

bool Rename(const std::string& from, const std::string& to, std::string& error, const Proof& proof) {
    Parent src(from), dst(to);
    if (!src.Ok()) return Fail(error, src.Why(), src.Errno());
    if (!dst.Ok()) return Fail(error, dst.Why(), dst.Errno());
    struct stat fst {};
    if (!src.Stat(fst)) {
        const int e = errno;
        return Fail(error, from + " cannot be moved to " + to + ": " + ErrnoText(e), e);
    }
    // The file being moved must be the program's by key; proof is not asked for it.
    if (!IsOwnId(KeyAt(src.Fd(), src.Name())))
        return Fail(error, from + " is not a file the program made: it is not moved to " + to, EPERM);
    struct stat tst {};
    const bool there = dst.Stat(tst);
    // The replaced entry's key is taken before the rename, since afterwards the name leads to the
    // moved file.
    const OwnKey replaced = there ? KeyAt(dst.Fd(), dst.Name()) : OwnKey{};
    if (!CheckRefusal(dst, there ? &tst : nullptr, to, error)) return false;
    if (!there) {
        // RENAME_NOREPLACE fails with EEXIST if something appeared at the destination after the
        // look.
        if (::renameat2(src.Fd(), src.Name(), dst.Fd(), dst.Name(), RENAME_NOREPLACE) == 0) return true;
        const int e = errno;
        // EINVAL or ENOSYS: the flag is not supported here. Any other error ends the move.
        if (e != EINVAL && e != ENOSYS) {
            return Fail(error, from + " cannot be moved to " + to + ": " + ErrnoText(e), e);
        }
        // No exclusive rename on this file system: a link, then the old name
        // goes (for a file); a folder by plain rename after a fresh look.
        if (!S_ISDIR(fst.st_mode)) {
            if (::linkat(src.Fd(), src.Name(), dst.Fd(), dst.Name(), 0) != 0) {
                const int le = errno;
                return Fail(error, from + " cannot be moved to " + to + ": " + ErrnoText(le), le);
            }
            ::unlinkat(src.Fd(), src.Name(), 0);
            return true;
        }
        // A fresh look just before the plain rename, which would otherwise replace an empty folder
        // that appeared there.
        if (dst.Stat(tst)) return Fail(error, to + " appeared while " + from + " was moved there", EEXIST);
    } else {
        // Only a regular file may replace a regular file; a folder is never moved over an existing
        // entry.
        if (!S_ISREG(tst.st_mode) || S_ISDIR(fst.st_mode))
            return Fail(error, to + " is " + KindText(tst) + ": " + from + " is not put there", KindErrno(tst));
        if (!IsOwnId(replaced) && !(proof && proof(to)))
            return Fail(error, to + " is not a file the program made: it is not replaced", EPERM);
    }
    if (::renameat(src.Fd(), src.Name(), dst.Fd(), dst.Name()) != 0) {
        const int e = errno;
        return Fail(error, from + " cannot be moved to " + to + ": " + ErrnoText(e), e);
    }
    if (there) Disown(replaced);
    return true;
}

// Removes a file or folder only when its key is recorded. A missing path, or a missing folder
// above it, counts as removed. A folder must already be empty, as unlinkat with AT_REMOVEDIR
// requires.
bool Remove(const std::string& path, std::string& error) {
    Parent parent(path);
    if (!parent.Ok()) {
        if (parent.Errno() == ENOENT) return true;
        return Fail(error, parent.Why(), parent.Errno());
    }
    struct stat st {};
    if (!parent.Stat(st)) {
        if (errno == ENOENT) return true;
        const int e = errno;
        return Fail(error, path + " cannot be looked at: " + ErrnoText(e), e);
    }
    if (!IsOwnId(KeyAt(parent.Fd(), parent.Name())))
        return Fail(error, path + " is " + KindText(st) + " the program did not make: it is not removed", EPERM);
    return Unlink(parent, st, path, error);
}

// Removes a leftover working file after the source check. One this run made is removed directly.
// Otherwise it must be a regular file carrying the program's mark, whose maker has ended.
bool RemoveStale(const std::string& path, std::string& error) {
    Parent parent(path);
    if (!parent.Ok()) return parent.Errno() == ENOENT ? true : Fail(error, parent.Why(), parent.Errno());
    struct stat st {};
    if (!parent.Stat(st)) {
        if (errno == ENOENT) return true;
        const int e = errno;
        return Fail(error, path + " cannot be looked at: " + ErrnoText(e), e);
    }
    if (!CheckRefusal(parent, &st, path, error)) return false;
    if (IsOwnId(KeyAt(parent.Fd(), parent.Name()))) return Unlink(parent, st, path, error);
    if (!S_ISREG(st.st_mode))
        return Fail(error, path + " is " + KindText(st) + ", not a working file of the program: it is not removed",
                    KindErrno(st));
    // O_NONBLOCK so that opening cannot hang on a FIFO swapped in after the look.
    const int fd = ::openat(parent.Fd(), parent.Name(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        return Fail(error, path + " cannot be read: " + ErrnoText(e), e);
    }
    struct stat fst {};
    const bool same = ::fstat(fd, &fst) == 0 && IdOf(fst) == IdOf(st);
    const bool marked = same && working::FdCarriesMark(fd);
    const bool ended = marked && MakerEnded(fd);
    ::close(fd);
    if (!marked) return Fail(error, path + " does not carry the program's mark: it is not removed", EPERM);
    if (!ended) return Fail(error, path + " is still in use by the run that made it: it is not removed", EBUSY);
    return Unlink(parent, st, path, error);
}

// Removes a working folder and the files ours accepts in it. The folder must have been made by
// this run, or carry the working mark with its maker no longer running. Any other entry, or a
// source among them, leaves the folder whole.
bool RemoveWorkingFolder(const std::string& path, const std::function<bool(const std::string&)>& ours,
                         std::string& error) {
    // O_NOFOLLOW: a link at path is refused rather than followed.
    const int dirFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (dirFd < 0 || ::fstat(dirFd, &st) != 0) {
        if (dirFd >= 0) ::close(dirFd);
        return Fail(error, path + " is not a working folder of this program", ENOTDIR);
    }
    const OwnKey folderKey = KeyAt(dirFd, "");
    const bool own = IsOwnId(folderKey);
    if (!own && !working::IsMarkedFolder(path)) {
        ::close(dirFd);
        return Fail(error, path + " is not a working folder of this program", EPERM);
    }
    if (!own && working::FolderMakerRuns(path)) {
        ::close(dirFd);
        return Fail(error, path + " is still in use by the run that made it: it is left as it is", EBUSY);
    }
    std::vector<std::string> names;
    std::string foreign;
    bool marked = false;
    const bool listed = EachEntry(
        dirFd, path,
        [&](const std::string& name, bool fileOrLink) {
            // The mark file is not offered to ours; it is removed separately, last.
            if (name == working::kMarkFileName) {
                marked = true;
            } else if (!fileOrLink || !ours || !ours(name)) {
                if (foreign.empty()) foreign = name;
            } else {
                names.push_back(name);
            }
            return true;
        },
        error);
    if (!listed) return false;
    // The mark says the folder is ours, not what somebody put into it.
    if (!foreign.empty()) return RefuseForeign(dirFd, path, foreign, error);
    // A file a run reads (a copy chosen as evidence, say) keeps it whole.
    if (std::string why = SourceInRemoval(dirFd, path, names); !why.empty()) {
        ::close(dirFd);
        return Fail(error, why + ": " + path + " is left as it is", EACCES);
    }
    bool ok = true;
    // A failure is recorded, but the remaining entries are still tried.
    for (const std::string& name : names)
        if (!RemoveEntry(dirFd, path, name, error)) ok = false;
    // The mark goes last, so a folder left half removed is still known as ours.
    if (ok && marked && ::unlinkat(dirFd, working::kMarkFileName, 0) != 0) {
        error = path + "/" + working::kMarkFileName + " cannot be removed: " + ErrnoText(errno);
        ok = false;
    }
    ::close(dirFd);
    if (ok) {
        Parent parent(path);
        struct stat now {};
        // The folder is removed by name only if the name still leads, by identity, to the folder
        // that was emptied.
        if (!parent.Ok() || !parent.Stat(now) || IdOf(now) != IdOf(st) ||
            ::unlinkat(parent.Fd(), parent.Name(), AT_REMOVEDIR) != 0) {
            error = path + " cannot be removed: " + ErrnoText(errno);
            ok = false;
        }
    }
    if (ok) Disown(folderKey);
    return ok;
}

// Removes a folder that the program made or that proof vouches for. It may hold only the regular
// files or links named in names and last. last goes after all the others, and the folder itself at
// the end.
bool RemoveProvenFolder(const std::string& path, const Proof& proof, const std::vector<std::string>& names,
                        const std::string& last, std::string& error) {
    Parent parent(path);
    if (!parent.Ok()) return parent.Errno() == ENOENT ? true : Fail(error, parent.Why(), parent.Errno());
    struct stat st {};
    if (!parent.Stat(st)) return errno == ENOENT ? true : Fail(error, path + " cannot be looked at: " + ErrnoText(errno), errno);
    if (!S_ISDIR(st.st_mode))
        return Fail(error, path + " is " + KindText(st) + ", not a folder of the program: it is not removed",
                    S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR);
    if (!CheckRefusal(parent, &st, path, error)) return false;
    const int dirFd = ::openat(parent.Fd(), parent.Name(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat dst {};
    if (dirFd < 0 || ::fstat(dirFd, &dst) != 0 || IdOf(dst) != IdOf(st)) {
        const int e = dirFd < 0 ? errno : EAGAIN;
        if (dirFd >= 0) ::close(dirFd);
        return Fail(error, path + " cannot be opened: " + ErrnoText(e), e);
    }
    const OwnKey folderKey = KeyAt(dirFd, "");
    if (!IsOwnId(folderKey) && !(proof && proof(path))) {
        ::close(dirFd);
        return Fail(error, path + " is not a folder the program made: it is not removed", EPERM);
    }
    // Anything it does not name (a folder, a FIFO, a file somebody put
    // there) keeps the folder whole: nothing is removed then.
    std::set<std::string> named(names.begin(), names.end());
    if (!last.empty()) named.insert(last);
    std::string foreign;
    const bool listed = EachEntry(
        dirFd, path,
        [&](const std::string& name, bool fileOrLink) {
            // Stops at the first foreign entry: the callback returns false once one is seen.
            if (!fileOrLink || !named.count(name)) foreign = name;
            return foreign.empty();
        },
        error);
    if (!listed) return false;
    if (!foreign.empty()) return RefuseForeign(dirFd, path, foreign, error);
    if (std::string why = SourceInRemoval(dirFd, path, std::vector<std::string>(named.begin(), named.end()));
        !why.empty()) {
        ::close(dirFd);
        return Fail(error, why + ": " + path + " is left as it is", EACCES);
    }
    bool ok = true;
    auto removeOne = [&](const std::string& name) {
        struct stat est {};
        // Names with a slash, names already gone and folders are skipped, so only entries directly
        // in this folder are removed.
        if (name.find('/') != std::string::npos || ::fstatat(dirFd, name.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(est.st_mode))
            return;
        if (!RemoveEntry(dirFd, path, name, error)) ok = false;
    };
    for (const std::string& name : names) removeOne(name);
    // The record stays while anything it names does.
    if (ok && !last.empty()) removeOne(last);
    ::close(dirFd);
    if (!ok) return false;
    struct stat now {};
    // The folder goes only if its name still leads to the one that was emptied.
    if (!parent.Stat(now) || IdOf(now) != IdOf(st) || ::unlinkat(parent.Fd(), parent.Name(), AT_REMOVEDIR) != 0) {
        const int e = errno;
        return Fail(error, path + " cannot be removed: " + ErrnoText(e), e);
    }
    Disown(folderKey);
    return true;
}

namespace {

// Empties the folder open on dirFd (taken over: closed here), no link
// followed, folders below included.
bool EmptyFolder(int dirFd, const std::string& shown, std::string& error) {
    // fdopendir takes dirFd over, and closedir closes it.
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return Fail(error, shown + " cannot be read: " + ErrnoText(errno), errno);
    }
    bool ok = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // An entry that has vanished or cannot be looked at is skipped.
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // Recurses on its own descriptor, which the inner call closes. A subfolder that fails
            // is left in place and the walk goes on.
            if (sub < 0 || !EmptyFolder(sub, shown + "/" + name, error)) {
                ok = false;
                continue;
            }
        }
        // Subfolders are removed with AT_REMOVEDIR once emptied; an entry already gone counts as
        // done.
        if (::unlinkat(::dirfd(dir), name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
            error = shown + "/" + name + " cannot be removed: " + ErrnoText(errno);
            ok = false;
        }
    }
    ::closedir(dir);
    return ok;
}

}  // namespace

// Removes a folder this run made and everything below it, without following links. Unlike the
// other removals, its content is not checked against names or marks.
bool RemovePrivateFolder(const std::string& path, std::string& error) {
    Parent parent(path);
    if (!parent.Ok()) return parent.Errno() == ENOENT ? true : Fail(error, parent.Why(), parent.Errno());
    struct stat st {};
    if (!parent.Stat(st)) return errno == ENOENT ? true : Fail(error, path + " cannot be looked at: " + ErrnoText(errno), errno);
    const OwnKey key = KeyAt(parent.Fd(), parent.Name());
    if (!S_ISDIR(st.st_mode) || !IsOwnId(key))
        return Fail(error, path + " is not a private folder this run made: it is not removed", EPERM);
    // O_NOFOLLOW: a link put at the name after the look is refused.
    const int dirFd = ::openat(parent.Fd(), parent.Name(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return Fail(error, path + " cannot be opened: " + ErrnoText(errno), errno);
    if (!EmptyFolder(dirFd, path, error)) return false;
    if (::unlinkat(parent.Fd(), parent.Name(), AT_REMOVEDIR) != 0)
        return Fail(error, path + " cannot be removed: " + ErrnoText(errno), errno);
    Disown(key);
    return true;
}

}  // namespace vt::gate
