#include "platform/SqliteGateVfs.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <list>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <utility>

#include "platform/FileGate.h"
#include "platform/JournalWitness.h"
#include "platform/PausePoint.h"
#include "platform/RuntimeFolder.h"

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

// ------------------------------------------- a journal read record by record

// SQLite's rollback of a hot journal reads it in pieces of 4 and 8 bytes and
// of a page: a read of the system each. A journal already there in a
// private folder (the copy whose rollback is checked) is read through one
// block held ahead instead: the same bytes, the same results (a read the
// block cannot serve whole, past the file's end or larger than the block,
// is the unix VFS's own). A write or a cut drops the block.
struct JournalWindow {
    sqlite3_file Base;              // pMethods: kJournalWindow
    sqlite3_file* Inner = nullptr;  // the unix VFS's file, after this header
    uint8_t* Block = nullptr;
    sqlite3_int64 Start = 0;
    int Held = 0;
};
// Under the allocator's threshold for blocks of their own: freeing one that
// large through it would raise that threshold for the whole process.
constexpr int kJournalBlock = 120 << 10;
constexpr int kJournalWindowHeader = static_cast<int>((sizeof(JournalWindow) + 15) / 16 * 16);

sqlite3_file* InnerOf(sqlite3_file* f) { return reinterpret_cast<JournalWindow*>(f)->Inner; }

int WindowClose(sqlite3_file* f) {
    JournalWindow* w = reinterpret_cast<JournalWindow*>(f);
    std::free(w->Block);
    w->Block = nullptr;
    w->Held = 0;
    const int rc = w->Inner->pMethods ? w->Inner->pMethods->xClose(w->Inner) : SQLITE_OK;
    f->pMethods = nullptr;
    return rc;
}
int WindowRead(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
    JournalWindow* w = reinterpret_cast<JournalWindow*>(f);
    sqlite3_file* in = w->Inner;
    const auto within = [&] { return w->Held > 0 && off >= w->Start && off - w->Start + n <= w->Held; };
    if (n > 0 && n <= kJournalBlock && off >= 0 && !within()) {
        sqlite3_int64 size = 0;
        if (!w->Block) w->Block = static_cast<uint8_t*>(std::malloc(kJournalBlock));
        w->Held = 0;
        if (w->Block && in->pMethods->xFileSize(in, &size) == SQLITE_OK && size > off) {
            const int want = static_cast<int>(std::min<sqlite3_int64>(kJournalBlock, size - off));
            if (in->pMethods->xRead(in, w->Block, want, off) == SQLITE_OK) {
                w->Start = off;
                w->Held = want;
            }
        }
    }
    if (n > 0 && within()) {
        std::memcpy(buf, w->Block + (off - w->Start), static_cast<size_t>(n));
        return SQLITE_OK;
    }
    return in->pMethods->xRead(in, buf, n, off);
}
int WindowWrite(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
    reinterpret_cast<JournalWindow*>(f)->Held = 0;
    return InnerOf(f)->pMethods->xWrite(InnerOf(f), buf, n, off);
}
int WindowTruncate(sqlite3_file* f, sqlite3_int64 size) {
    reinterpret_cast<JournalWindow*>(f)->Held = 0;
    return InnerOf(f)->pMethods->xTruncate(InnerOf(f), size);
}
int WindowSync(sqlite3_file* f, int flags) { return InnerOf(f)->pMethods->xSync(InnerOf(f), flags); }
int WindowSize(sqlite3_file* f, sqlite3_int64* size) { return InnerOf(f)->pMethods->xFileSize(InnerOf(f), size); }
int WindowLock(sqlite3_file* f, int level) { return InnerOf(f)->pMethods->xLock(InnerOf(f), level); }
int WindowUnlock(sqlite3_file* f, int level) { return InnerOf(f)->pMethods->xUnlock(InnerOf(f), level); }
int WindowReserved(sqlite3_file* f, int* out) {
    return InnerOf(f)->pMethods->xCheckReservedLock(InnerOf(f), out);
}
int WindowControl(sqlite3_file* f, int op, void* arg) {
    // What the control changes or tells may be the file's bytes.
    reinterpret_cast<JournalWindow*>(f)->Held = 0;
    return InnerOf(f)->pMethods->xFileControl(InnerOf(f), op, arg);
}
int WindowSector(sqlite3_file* f) { return InnerOf(f)->pMethods->xSectorSize(InnerOf(f)); }
int WindowTraits(sqlite3_file* f) { return InnerOf(f)->pMethods->xDeviceCharacteristics(InnerOf(f)); }

const sqlite3_io_methods kJournalWindow = {
    1,          WindowClose,  WindowRead,     WindowWrite,   WindowTruncate, WindowSync,   WindowSize,
    WindowLock, WindowUnlock, WindowReserved, WindowControl, WindowSector,   WindowTraits,
    nullptr,    nullptr,      nullptr,        nullptr,       nullptr,        nullptr,
};

// ------------------------------------------------------ the gate's descriptor

// SQLite's unix VFS opens and unlinks through a table of system calls; the
// program's VFS puts its own "open" and "unlink" there. While GateOpen hands
// a file to the unix VFS, the open of that name returns the descriptor the
// gate made (SQLite then writes exactly the file the gate made, never what
// the name holds by then), or, for an existing database SQLite opens itself,
// records the descriptor it got so its identity can be checked. The shared
// memory of a database in WAL mode, which the unix VFS opens and removes by
// name outside xOpen, passes the gate there too.
using SysOpen = int (*)(const char*, int, int);
using SysUnlink = int (*)(const char*);
SysOpen gRealOpen = nullptr;
SysUnlink gRealUnlink = nullptr;

struct Handoff {
    const char* name = nullptr;  // the name given to the unix VFS
    int fd = -1;                 // the gate's descriptor (-1: SQLite opens by name)
    bool consumed = false;
    int opened = -1;             // what SQLite's own open of the name gave
};
thread_local Handoff* tHandoff = nullptr;
// Set while GateOpen runs: the opens the unix VFS makes then are the
// database's, its journal's or its log's, never its shared memory's.
thread_local bool tInGateOpen = false;

int AboveStandardStreams(int fd);
int ByName(const std::string& name, int fd, std::string& error);

bool IsSharedMemoryName(const char* path) {
    const size_t n = std::strlen(path);
    return n > 4 && std::strcmp(path + n - 4, "-shm") == 0;
}

// The wal-index ("-shm") of a database in WAL mode, which the unix VFS
// opens by name at the database's first read, not through xOpen: made
// through the gate where nothing is, or a file this run made there, and
// nothing else (a foreign file, a link, a FIFO, a hard link of a source is
// refused: SQLite would empty and overwrite it). The read-only open SQLite
// tries after a refused one is refused too.
int SharedMemoryOpen(const char* path, int flags) {
    const std::string name = path;
    if ((flags & O_ACCMODE) != O_RDWR) {
        if (tRefusal.empty())
            Refuse(name + " is opened only as a file the program made there: SQLite keeps no shared memory there", 0);
        errno = EPERM;
        return -1;
    }
    std::string error;
    int fd = gate::OpenOwn(name, O_RDWR, error, nullptr, true);
    if (fd < 0) {
        error += ": SQLite keeps no shared memory there";
    } else {
        PausePointAt("sqlite-file-made", name);
        fd = ByName(name, fd, error);
    }
    if (fd < 0) {
        const int e = errno;
        Refuse(error, 0);
        errno = e != 0 ? e : EPERM;
        return -1;
    }
    return AboveStandardStreams(fd);
}

int GateSysOpen(const char* path, int flags, int mode) {
    Handoff* h = tHandoff;
    if (h == nullptr && !tInGateOpen && path != nullptr && IsSharedMemoryName(path))
        return SharedMemoryOpen(path, flags);
    if (h == nullptr || path == nullptr || std::strcmp(path, h->name) != 0) return gRealOpen(path, flags, mode);
    if (h->fd < 0) {
        h->opened = gRealOpen(path, flags, mode);
        return h->opened;
    }
    if (h->consumed) {
        // The unix VFS gave the descriptor back (too low a number, say):
        // the name is not opened instead.
        errno = EEXIST;
        return -1;
    }
    h->consumed = true;
    return h->fd;
}

int GateSysUnlink(const char* path) {
    // A temporary file the gate made has no name to remove.
    if (Handoff* h = tHandoff; h != nullptr && path != nullptr && std::strcmp(path, h->name) == 0) return 0;
    if (path == nullptr) return gRealUnlink(path);
    // Anything else the unix VFS removes by name (the shared memory, when the
    // last connection closes) goes only when the gate says it is this run's.
    std::string error;
    if (gate::Remove(path, error)) return 0;
    const int e = errno;
    errno = e != 0 ? e : EPERM;
    return -1;
}

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};
bool IdOfFd(int fd, FileId& id) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return false;
    id = {st.st_dev, st.st_ino};
    return true;
}
bool IdAtName(const std::string& name, FileId& id) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

// The unix VFS keeps descriptors 0-2 free: the gate's one is moved above.
int AboveStandardStreams(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// Opens name through the unix VFS with fd (the gate's descriptor; -1: SQLite
// opens an existing database by name). Afterwards the file SQLite holds must
// be the one expected (the gate's, or the one the gate checked, expect), and
// the name must still lead to it; else SQLite's file is closed and the open
// refused. Nothing is removed either way.
int OpenHanded(const char* name, int fd, const FileId* expect, sqlite3_file* file, int flags, int* outFlags) {
    VfsState& s = State();
    Handoff h;
    h.name = name;
    h.fd = AboveStandardStreams(fd);
    FileId want{};
    if (h.fd >= 0 && !IdOfFd(h.fd, want)) {
        ::close(h.fd);
        return Refuse(std::string(name) + " cannot be looked at after it was made", SQLITE_CANTOPEN);
    }
    if (expect) want = *expect;
    tHandoff = &h;
    const int rc = s.base->xOpen(s.base, name, file, flags, outFlags);
    tHandoff = nullptr;
    if (h.fd >= 0 && !h.consumed) ::close(h.fd);
    if (rc != SQLITE_OK) return rc;
    const bool temporary = (flags & SQLITE_OPEN_DELETEONCLOSE) != 0;
    FileId got{}, named{};
    bool same;
    if (h.fd >= 0) same = h.consumed;
    else if (h.opened >= 0) same = IdOfFd(h.opened, got) && got == want;
    else same = IdAtName(name, got) && got == want;  // a descriptor SQLite kept open for this database
    if (same && !temporary) same = IdAtName(name, named) && named == want;
    if (!same) {
        if (file->pMethods) file->pMethods->xClose(file);
        file->pMethods = nullptr;
        return Refuse(std::string(name) + " changed while SQLite opened it: SQLite writes nothing there",
                      SQLITE_CANTOPEN);
    }
    return SQLITE_OK;
}

// The file made unnamed and then linked at name (fd) opened again at that
// name, so its descriptor shows the name as SQLite's own would (tracing,
// lsof); only when the name still holds that very file. Takes fd over.
// The gate's error says what failed: the open itself (its system error) or
// another file found at the name.
int ByName(const std::string& name, int fd, std::string& error) {
    const int again = gate::Reopen(fd, name, O_RDWR, error);
    ::close(fd);
    if (again < 0) error += ": SQLite writes nothing there";
    return again;
}

// ------------------------------------------------------ temporary files

// SQLite's temporary files (sorts, statement journals, temporary tables)
// are unnamed files in a private folder of the program's: kept on disk, as
// a sort or a statement journal of a large import may outgrow memory, and
// never in a folder somebody else can see, a recorded source's least of all.
struct TemporaryPlace {
    std::mutex mu;
    std::string folder;      // where they are made ("" until known)
    bool madeHere = false;   // made by the VFS itself (removed at exit)
    std::list<std::string> names;  // the names handed to the unix VFS (kept for its files' life)
};
TemporaryPlace& Temporary() {
    static TemporaryPlace t;
    return t;
}

void RemoveOwnTemporaryFolder() {
    TemporaryPlace& t = Temporary();
    std::lock_guard<std::mutex> lock(t.mu);
    if (!t.madeHere || t.folder.empty()) return;
    std::string error;
    gate::RemovePrivateFolder(t.folder, error);
    t.folder.clear();
    t.madeHere = false;
}

// The folder and the name the unix VFS is given for an unnamed file there.
bool TemporaryFolder(std::string& folder, const char*& name, std::string& error) {
    TemporaryPlace& t = Temporary();
    std::lock_guard<std::mutex> lock(t.mu);
    if (t.folder.empty()) {
        std::string why;
        const std::string place = PrivateFolderPlace(why);
        if (place.empty()) {
            error = "SQLite's temporary file has no place: " + why;
            return false;
        }
        t.folder = gate::MakePrivateFolder(place, "vantrelle-temp-", error);
        if (t.folder.empty()) return false;
        static const bool removedAtExit = std::atexit(RemoveOwnTemporaryFolder) == 0;
        (void)removedAtExit;
        t.madeHere = true;
    }
    folder = t.folder;
    const std::string wanted = t.folder + "/sqlite-temporary";
    if (t.names.empty() || std::string(t.names.back().c_str()) != wanted)
        t.names.push_back(wanted + std::string(1, '\0'));  // double-NUL, as SQLite's own names are
    name = t.names.back().c_str();
    return true;
}

int OpenTemporary(sqlite3_file* file, int flags, int* outFlags) {
    std::string folder, error;
    const char* name = nullptr;
    if (!TemporaryFolder(folder, name, error)) return Refuse(error, SQLITE_CANTOPEN);
    const int fd = gate::CreateUnnamed(folder, error);
    if (fd < 0) return Refuse("SQLite's temporary file cannot be made: " + error, SQLITE_CANTOPEN);
    return OpenHanded(name, fd, nullptr, file, flags, outFlags);
}

// ---------------------------------------------------------------- the calls

int GateOpenFile(sqlite3_vfs* vfs, sqlite3_filename zName, sqlite3_file* file, int flags, int* outFlags);

// Removes a journal this run has just made (empty: SQLite wrote nothing into
// it) and tells its watchers it is gone.
void ForgetMadeJournal(const char* zName, const std::string& name) {
    std::string ignored;
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) gate::Remove(name, ignored);
    journal_witness::Tell(zName, false);
}

int GateOpen(sqlite3_vfs* vfs, sqlite3_filename zName, sqlite3_file* file, int flags, int* outFlags) {
    const bool outer = !std::exchange(tInGateOpen, true);
    const int rc = GateOpenFile(vfs, zName, file, flags, outFlags);
    if (outer) tInGateOpen = false;
    return rc;
}

int GateOpenFile(sqlite3_vfs* vfs, sqlite3_filename zName, sqlite3_file* file, int flags, int* outFlags) {
    VfsState& s = State();
    const bool confined = vfs == &s.confinedVfs;
    file->pMethods = nullptr;
    if (zName == nullptr) return OpenTemporary(file, flags, outFlags);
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
    if (!writes) return s.base->xOpen(s.base, zName, file, flags, outFlags);
    if (std::string why = gate::SourceRefusal(name); !why.empty())
        return Refuse(why + ": SQLite writes nothing there", SQLITE_CANTOPEN);
    const bool journal = (flags & SQLITE_OPEN_MAIN_JOURNAL) != 0;
    std::string error;
    int fd = -1;
    if (there && mainDb) {
        // An existing database (a case) is opened by SQLite itself, which
        // may share a descriptor it holds for it; the file it opened must be
        // the one looked at here.
        const FileId seen{st.st_dev, st.st_ino};
        return OpenHanded(zName, -1, &seen, file, flags, outFlags);
    } else if (there) {
        // A journal or log this run made or adopted.
        // (The gate's error says what failed: not this run's file, another
        // kind of file, or the open itself.)
        fd = gate::OpenOwn(name, O_RDWR, error);
        if (fd < 0) return Refuse(error, SQLITE_CANTOPEN);
    } else if (!(flags & SQLITE_OPEN_CREATE)) {
        return s.base->xOpen(s.base, zName, file, flags, outFlags);  // SQLite says it is missing
    } else if (journal) {
        // A case lock records a new journal before it has its name: a lock
        // that cannot record it gets no journal, and SQLite writes nothing.
        fd = gate::CreateWhole(name, "", error, [&](int made) {
            struct stat id {};
            if (::fstat(made, &id) != 0) {
                error = name + " cannot be looked at after it was made: " + std::strerror(errno);
                return false;
            }
            return journal_witness::Tell(zName, true, &id, error);
        });
        if (fd < 0) {
            journal_witness::Tell(zName, false);
        } else {
            fd = ByName(name, fd, error);
            // A journal just made that SQLite cannot use goes again: an
            // empty file of this run's, never left beside its database.
            if (fd < 0) ForgetMadeJournal(zName, name);
        }
    } else {
        fd = gate::CreateFile(name, error, O_RDWR, 0644);
    }
    if (fd < 0) return Refuse(error, SQLITE_CANTOPEN);
    PausePointAt("sqlite-file-made", name);
    // A journal found in a private folder (a copy's, rolled back) is read
    // through a block held ahead.
    const bool windowed = confined && there && journal;
    sqlite3_file* opened = file;
    if (windowed) {
        JournalWindow* w = new (file) JournalWindow();
        w->Inner = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kJournalWindowHeader);
        w->Inner->pMethods = nullptr;
        opened = w->Inner;
    }
    int rc = OpenHanded(zName, fd, nullptr, opened, flags, outFlags);
    if (windowed) file->pMethods = rc == SQLITE_OK && opened->pMethods ? &kJournalWindow : nullptr;
    // A case lock records its case's journal before SQLite writes into it;
    // one that cannot has SQLite write nothing.
    if (rc == SQLITE_OK && journal && !journal_witness::Tell(zName, true, nullptr, error)) {
        if (file->pMethods) file->pMethods->xClose(file);
        file->pMethods = nullptr;
        ForgetMadeJournal(zName, name);
        return Refuse(error + ": SQLite writes nothing into the journal " + name, SQLITE_CANTOPEN);
    }
    if (rc != SQLITE_OK && journal && !there) ForgetMadeJournal(zName, name);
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
        if (s.base->iVersion >= 3 && s.base->xSetSystemCall && s.base->xGetSystemCall) {
            gRealOpen = reinterpret_cast<SysOpen>(s.base->xGetSystemCall(s.base, "open"));
            gRealUnlink = reinterpret_cast<SysUnlink>(s.base->xGetSystemCall(s.base, "unlink"));
            s.base->xSetSystemCall(s.base, "open", reinterpret_cast<sqlite3_syscall_ptr>(GateSysOpen));
            s.base->xSetSystemCall(s.base, "unlink", reinterpret_cast<sqlite3_syscall_ptr>(GateSysUnlink));
        }
        Fill(s.gate, kGateVfs);
        Fill(s.confinedVfs, kConfinedVfs);
        // Room for a journal's read block header before the unix VFS's file.
        s.confinedVfs.szOsFile = kJournalWindowHeader + s.base->szOsFile;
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

void SetTemporaryFolder(const std::string& folder) {
    TemporaryPlace& t = Temporary();
    std::lock_guard<std::mutex> lock(t.mu);
    if (folder.empty() && t.madeHere) return;
    t.folder = folder;
    t.madeHere = false;
}

std::string TakeVfsRefusal() { return std::exchange(tRefusal, std::string()); }

}  // namespace vt::db
