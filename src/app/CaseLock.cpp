#include "app/CaseLock.h"

#include "app/HeldCaseLocks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "platform/FileGate.h"
#include "platform/WorkingFiles.h"
#include "util/FileIdentity.h"

namespace vt {

namespace {

bool SameStat(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the folder refuses new files for good (a read-only medium, a
// folder the user may not write): the case can then only be read.
bool CannotWriteFolder(int e) { return e == EROFS || e == EACCES || e == EPERM; }

// When the file was made (birth time), at path or, with path "", of fd; false
// when the file system does not keep it.
bool BornAt(int fd, const char* path, struct statx_timestamp& born) {
    struct statx sx {};
    if (::statx(fd, path, AT_SYMLINK_NOFOLLOW | (*path ? 0 : AT_EMPTY_PATH), STATX_BTIME, &sx) != 0 ||
        !(sx.stx_mask & STATX_BTIME))
        return false;
    born = sx.stx_btime;
    return true;
}

// The locks held now, each with what removes its file at an abrupt end.
std::mutex gHeldMu;
std::map<const CaseLock*, std::function<void()>>& Held() {
    static std::map<const CaseLock*, std::function<void()>> held;
    return held;
}

}  // namespace

void ReleaseHeldCaseLocks() {
    std::map<const CaseLock*, std::function<void()>> held;
    {
        std::lock_guard<std::mutex> hold(gHeldMu);
        held.swap(Held());
    }
    for (auto& [lock, release] : held) release();
}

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
        if (fd >= 0) {
            // Made unnamed and then linked: opened again at its name, so its
            // descriptor shows the lock file's name (tracing, lsof).
            std::string ignored;
            if (const int again = gate::Reopen(fd, path, O_RDWR, ignored); again >= 0) {
                ::close(fd);
                fd = again;
            }
        }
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
        // The journals a killed holder recorded stay recorded until they go.
        if (takenOver) lock->ReadRecords();
        std::string unwritten;
        lock->WriteRecords(unwritten);
        CaseLock* self = lock.get();
        {
            std::lock_guard<std::mutex> hold(gHeldMu);
            Held()[self] = [self] {
                struct stat held {}, now {};
                std::string ignored;
                if (!self->RecordsJournalStillThere() && ::fstat(self->fd_, &held) == 0 &&
                    ::lstat(self->lockPath_.c_str(), &now) == 0 && SameStat(held, now))
                    gate::Remove(self->lockPath_, ignored);
            };
        }
        for (const std::string& db : {casePath, casePath + ".incomplete"})
            lock->watches_.push_back(journal_witness::WatchJournalOf(
                db, [self](const std::string& journal, bool created, const struct stat* made, std::string& why) {
                    return self->Heard(journal, created, made, why);
                }));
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
    {
        std::lock_guard<std::mutex> hold(gHeldMu);
        Held().erase(this);
    }
    watches_.clear();
    if (caseFd_ >= 0) ::close(caseFd_);
    if (fd_ < 0) return;
    // Removed while still held, so no one locks the file being removed; only
    // while it is still the file this holder locked. A lock file that records
    // a journal still beside its case stays: its record is the only proof
    // that the journal is the program's (one a killed holder left, which a
    // holder that failed before clearing it took over), and whoever takes the
    // lock next takes the record with it.
    struct stat held {}, now {};
    std::string ignored;
    if (!RecordsJournalStillThere() && ::fstat(fd_, &held) == 0 && ::lstat(lockPath_.c_str(), &now) == 0 &&
        SameStat(held, now))
        gate::Remove(lockPath_, ignored);
    ::close(fd_);
}

bool CaseLock::RecordsJournalStillThere() const {
    std::lock_guard<std::mutex> hold(recordsMutex_);
    for (const JournalRecord& r : journals_) {
        struct stat st {};
        if (::lstat(r.Path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && r.Dev == st.st_dev && r.Ino == st.st_ino)
            return true;
    }
    return false;
}

namespace {

constexpr const char* kJournalLine = "journal ";

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool FromHex(const std::string& hex, std::string& out) {
    if (hex.size() % 2) return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int v = 0;
        for (char c : {hex[i], hex[i + 1]}) {
            v <<= 4;
            if (c >= '0' && c <= '9') v |= c - '0';
            else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
            else return false;
        }
        out += static_cast<char>(v);
    }
    return true;
}

}  // namespace

void CaseLock::ReadRecords() {
    // A lock file is small: what does not fit is no record of ours.
    char buf[65536];
    const ssize_t n = ::pread(fd_, buf, sizeof buf, 0);
    if (n <= 0) return;
    written_ = static_cast<std::size_t>(n);
    std::istringstream lines(std::string(buf, static_cast<std::size_t>(n)));
    std::string line;
    std::lock_guard<std::mutex> hold(recordsMutex_);
    while (std::getline(lines, line)) {
        if (line.rfind(kJournalLine, 0) != 0) continue;
        std::istringstream fields(line.substr(std::strlen(kJournalLine)));
        unsigned long long dev = 0, ino = 0;
        std::string hex, path, rest;
        if (!(fields >> dev >> ino >> hex) || (fields >> rest) || !FromHex(hex, path) || path.empty()) continue;
        journals_.push_back({path, static_cast<dev_t>(dev), static_cast<ino_t>(ino)});
    }
}

bool CaseLock::WriteRecords(std::string& error) {
    if (fd_ < 0) return true;
    std::string text = std::string(working::kMark) + "\n" + std::to_string(::getpid()) + "\n";
    {
        std::lock_guard<std::mutex> hold(recordsMutex_);
        for (const JournalRecord& r : journals_)
            text += kJournalLine + std::to_string(static_cast<unsigned long long>(r.Dev)) + " " +
                    std::to_string(static_cast<unsigned long long>(r.Ino)) + " " + Hex(r.Path) + "\n";
        // One write over what was there (a killed writer never leaves half a
        // record); what is left of a longer text becomes blanks.
        if (text.size() < written_) text.append(written_ - text.size(), ' ');
        written_ = text.size();
        // (Into the lock file this holder made or took over, through its descriptor.)
        const ssize_t n = ::pwrite(fd_, text.data(), text.size(), 0);
        if (n == static_cast<ssize_t>(text.size())) return true;
        const int e = n < 0 ? errno : ENOSPC;
        error = "the case's lock file " + lockPath_ + " cannot record SQLite's journal of the case: " +
                std::strerror(e);
        return false;
    }
}

bool CaseLock::Heard(const std::string& journal, bool created, const struct stat* made, std::string& error) {
    struct stat st {};
    if (made) st = *made;
    const bool found = created && (made || ::lstat(journal.c_str(), &st) == 0) && S_ISREG(st.st_mode);
    {
        std::lock_guard<std::mutex> hold(recordsMutex_);
        std::erase_if(journals_, [&](const JournalRecord& r) { return r.Path == journal; });
        if (found) journals_.push_back({journal, st.st_dev, st.st_ino});
    }
    return WriteRecords(error);
}

bool CaseLock::ProvesJournal(const std::string& db) const {
    const std::string journal = journal_witness::JournalPathOf(db);
    struct stat st {};
    if (::lstat(journal.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // A record is text anybody can write into a file that carries the mark:
    // a journal SQLite made while this lock file existed was made after it,
    // so a journal older than the lock file is not the one a record names,
    // whatever the record says (where the file system keeps birth times).
    struct statx_timestamp journalBorn {}, lockBorn {};
    if (BornAt(AT_FDCWD, journal.c_str(), journalBorn) && BornAt(fd_, "", lockBorn) &&
        (journalBorn.tv_sec < lockBorn.tv_sec ||
         (journalBorn.tv_sec == lockBorn.tv_sec && journalBorn.tv_nsec < lockBorn.tv_nsec)))
        return false;
    std::lock_guard<std::mutex> hold(recordsMutex_);
    for (const JournalRecord& r : journals_)
        if (r.Path == journal && r.Dev == st.st_dev && r.Ino == st.st_ino) return true;
    return false;
}

void CaseLock::ForgetJournal(const std::string& db) {
    std::string ignored;
    Heard(journal_witness::JournalPathOf(db), false, nullptr, ignored);
}

bool CaseLock::Covers(const std::string& casePath) const {
    if (casePath == casePath_) return true;
    if (fd_ < 0) return SameFile(casePath, casePath_);
    struct stat held {}, other {};
    return ::fstat(fd_, &held) == 0 && ::stat(CaseLockPath(casePath).c_str(), &other) == 0 && SameStat(held, other);
}

}  // namespace vt
