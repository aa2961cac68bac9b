#include "platform/SqliteGateVfs.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "platform/FileGate.h"
#include "platform/JournalWitness.h"

namespace vt::db {

namespace {

using FolderId = std::pair<dev_t, ino_t>;

struct VfsState {
    std::mutex mu;
    std::multiset<FolderId> confined;
    std::multiset<std::string> standIns;  // names SQLite was given a stand-in for
    sqlite3_vfs* base = nullptr;
    sqlite3_vfs gate{};
    sqlite3_vfs confinedVfs{};
};

VfsState& State() {
    static VfsState s;
    return s;
}

thread_local std::string tRefusal;

int Refuse(const std::string& why, int code) {
    tRefusal = why;
    return code;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool FolderIdOf(const std::string& path, FolderId& id) {
    struct stat st {};
    if (::stat(FolderOf(path).c_str(), &st) != 0) return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

bool InConfinedFolder(const std::string& path) {
    FolderId id{};
    if (!FolderIdOf(path, id)) return false;
    std::lock_guard<std::mutex> lock(State().mu);
    return State().confined.count(id) != 0;
}

// ------------------------------------------------------------- the stand-in

// An empty, read-only file: what SQLite reads in place of a super-journal.
int StandInClose(sqlite3_file*) { return SQLITE_OK; }
int StandInRead(sqlite3_file*, void* buf, int n, sqlite3_int64) {
    if (n <= 0) return SQLITE_OK;  // all of nothing was read
    std::memset(buf, 0, static_cast<size_t>(n));
    return SQLITE_IOERR_SHORT_READ;
}
int StandInWrite(sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_IOERR_WRITE; }
int StandInTruncate(sqlite3_file*, sqlite3_int64) { return SQLITE_IOERR_TRUNCATE; }
int StandInSync(sqlite3_file*, int) { return SQLITE_OK; }
int StandInSize(sqlite3_file*, sqlite3_int64* size) {
    *size = 0;
    return SQLITE_OK;
}
int StandInLock(sqlite3_file*, int) { return SQLITE_OK; }
int StandInReserved(sqlite3_file*, int* out) {
    *out = 0;
    return SQLITE_OK;
}
int StandInControl(sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; }
int StandInSector(sqlite3_file*) { return 512; }
int StandInTraits(sqlite3_file*) { return 0; }

const sqlite3_io_methods kStandIn = {
    1,           StandInClose, StandInRead, StandInWrite,   StandInTruncate, StandInSync,  StandInSize,
    StandInLock, StandInLock,  StandInReserved, StandInControl, StandInSector, StandInTraits,
    nullptr,     nullptr,      nullptr,         nullptr,        nullptr,       nullptr,
};

// ---------------------------------------------------------------- the calls

int GateOpen(sqlite3_vfs* vfs, sqlite3_filename zName, sqlite3_file* file, int flags, int* outFlags) {
    VfsState& s = State();
    const bool confined = vfs == &s.confinedVfs;
    file->pMethods = nullptr;
    if (zName == nullptr) return s.base->xOpen(s.base, zName, file, flags, outFlags);  // SQLite's unnamed temp files
    const std::string name = zName;
    // A super-journal is read only to learn which journals still need it;
    // the program's rollback never reads or removes one: an empty stand-in
    // tells SQLite none does, which leaves the database as SQLite leaves it.
    if ((flags & SQLITE_OPEN_SUPER_JOURNAL) && !(flags & SQLITE_OPEN_CREATE)) {
        std::lock_guard<std::mutex> lock(s.mu);
        s.standIns.insert(name);
        file->pMethods = &kStandIn;
        if (outFlags) *outFlags = SQLITE_OPEN_READONLY;
        return SQLITE_OK;
    }
    if (confined && !InConfinedFolder(name))
        return Refuse(name + " lies outside the private folder of the database: SQLite does not open it",
                      SQLITE_CANTOPEN);
    struct stat st {};
    const bool there = ::lstat(name.c_str(), &st) == 0;
    const bool writes = (flags & (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) != 0;
    // Evidence may be a device; SQLite's side files and anything written are
    // regular files, and nothing that would wait (a FIFO) is opened.
    const bool mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    if (there && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || ((writes || !mainDb) && !S_ISREG(st.st_mode))))
        return Refuse(name + " is no file SQLite may open (a link, a FIFO, a folder or a device)", SQLITE_CANTOPEN);
    if (writes) {
        if (std::string why = gate::SourceRefusal(name); !why.empty())
            return Refuse(why + ": SQLite writes nothing there", SQLITE_CANTOPEN);
        if (there && !mainDb && !gate::IsOwn(name))
            return Refuse(name + " is not a file the program made: SQLite does not use it", SQLITE_CANTOPEN);
        if (!there && (flags & SQLITE_OPEN_CREATE)) {
            std::string error;
            // A case lock records a new journal before it has its name.
            const bool journal = (flags & SQLITE_OPEN_MAIN_JOURNAL) != 0;
            const int fd = journal ? gate::CreateWhole(name, "", error,
                                                       [&](int made) {
                                                           struct stat id {};
                                                           if (::fstat(made, &id) == 0)
                                                               journal_witness::Tell(zName, true, &id);
                                                       })
                                   : gate::CreateFile(name, error, O_RDWR, 0644);
            if (fd < 0) {
                if (journal) journal_witness::Tell(zName, false);
                return Refuse(error, SQLITE_CANTOPEN);
            }
            ::close(fd);
        }
    }
    const int rc = s.base->xOpen(s.base, zName, file, flags, outFlags);
    if (rc == SQLITE_OK && writes) {
        // The name must still hold a regular file (no link swapped in).
        struct stat now {};
        if (::lstat(name.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || (there && now.st_ino != st.st_ino)) {
            if (file->pMethods) file->pMethods->xClose(file);
            file->pMethods = nullptr;
            return Refuse(name + " changed while SQLite opened it", SQLITE_CANTOPEN);
        }
        // A case lock records its case's journal before SQLite writes into it.
        if (flags & SQLITE_OPEN_MAIN_JOURNAL) journal_witness::Tell(zName, true);
    }
    return rc;
}

int GateDelete(sqlite3_vfs* vfs, const char* zName, int syncDir) {
    VfsState& s = State();
    const std::string name = zName;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (auto it = s.standIns.find(name); it != s.standIns.end()) {
            // SQLite's removal of a super-journal it found unneeded: the
            // program leaves whatever is at that name alone.
            s.standIns.erase(it);
            return SQLITE_OK;
        }
    }
    struct stat st {};
    if (::lstat(zName, &st) != 0) return SQLITE_IOERR_DELETE_NOENT;
    if (vfs == &s.confinedVfs && !InConfinedFolder(name))
        return Refuse(name + " lies outside the private folder of the database: it is not removed",
                      SQLITE_IOERR_DELETE);
    std::string error;
    if (!gate::Remove(name, error)) return Refuse(error, SQLITE_IOERR_DELETE);
    journal_witness::Tell(zName, false);
    if (syncDir) {
        const int dir = ::open(FolderOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return SQLITE_OK;
}

int GateAccess(sqlite3_vfs*, const char* zName, int flags, int* out) {
    // A look (stat), never an open: a FIFO is not waited on.
    return State().base->xAccess(State().base, zName, flags, out);
}

int GateFullPathname(sqlite3_vfs*, const char* zName, int n, char* out) {
    return State().base->xFullPathname(State().base, zName, n, out);
}

void Fill(sqlite3_vfs& v, const char* name) {
    sqlite3_vfs* base = State().base;
    v = *base;
    v.szOsFile = std::max<int>(base->szOsFile, static_cast<int>(sizeof(sqlite3_file)));
    v.pNext = nullptr;
    v.zName = name;
    v.pAppData = nullptr;
    v.xOpen = GateOpen;
    v.xDelete = GateDelete;
    v.xAccess = GateAccess;
    v.xFullPathname = GateFullPathname;
}

}  // namespace

void RegisterGateVfs() {
    static const bool done = [] {
        VfsState& s = State();
        s.base = sqlite3_vfs_find("unix");
        if (s.base == nullptr) s.base = sqlite3_vfs_find(nullptr);
        Fill(s.gate, kGateVfs);
        Fill(s.confinedVfs, kConfinedVfs);
        sqlite3_vfs_register(&s.gate, 1);
        sqlite3_vfs_register(&s.confinedVfs, 0);
        return true;
    }();
    (void)done;
}

void ConfineTo(const std::string& databasePath) {
    FolderId id{};
    if (!FolderIdOf(databasePath, id)) return;
    std::lock_guard<std::mutex> lock(State().mu);
    State().confined.insert(id);
}

void ReleaseConfinement(const std::string& databasePath) {
    FolderId id{};
    if (!FolderIdOf(databasePath, id)) return;
    std::lock_guard<std::mutex> lock(State().mu);
    if (auto it = State().confined.find(id); it != State().confined.end()) State().confined.erase(it);
}

std::string TakeVfsRefusal() { return std::exchange(tRefusal, std::string()); }

}  // namespace vt::db
