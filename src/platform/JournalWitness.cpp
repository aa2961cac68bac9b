#include "platform/JournalWitness.h"

#include <limits.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <list>
#include <mutex>

#include <sqlite3.h>

namespace vt::journal_witness {

namespace {

constexpr const char* kVfsName = "vantrelle-journal-witness";
constexpr const char* kJournalEnd = "-journal";

struct Entry {
    std::string Journal;
    Hook Told;
};

std::mutex& Mutex() {
    static std::mutex m;
    return m;
}
std::list<Entry>& Entries() {
    static std::list<Entry> entries;
    return entries;
}

sqlite3_vfs* Real(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

// Tells the watchers of journal (each with its own copy of the hook, called
// outside the lock).
void Tell(const char* name, bool created) {
    if (!name) return;
    const std::size_t n = std::strlen(name), end = std::strlen(kJournalEnd);
    if (n <= end || std::strcmp(name + n - end, kJournalEnd) != 0) return;
    const std::string journal = JournalPathOf(std::string(name, n - end));
    std::vector<Hook> hooks;
    {
        std::lock_guard<std::mutex> hold(Mutex());
        for (const Entry& e : Entries())
            if (e.Journal == journal) hooks.push_back(e.Told);
    }
    for (const Hook& h : hooks) h(journal, created);
}

int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    const int rc = Real(vfs)->xOpen(Real(vfs), name, file, flags, outFlags);
    if (rc == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_JOURNAL)) Tell(name, true);
    return rc;
}
int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
    const int rc = Real(vfs)->xDelete(Real(vfs), name, syncDir);
    if (rc == SQLITE_OK || rc == SQLITE_IOERR_DELETE_NOENT) Tell(name, false);
    return rc;
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    return Real(vfs)->xAccess(Real(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int n, char* out) {
    return Real(vfs)->xFullPathname(Real(vfs), name, n, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) { return Real(vfs)->xDlOpen(Real(vfs), name); }
void DlError(sqlite3_vfs* vfs, int n, char* out) { Real(vfs)->xDlError(Real(vfs), n, out); }
void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    return Real(vfs)->xDlSym(Real(vfs), handle, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* handle) { Real(vfs)->xDlClose(Real(vfs), handle); }
int Randomness(sqlite3_vfs* vfs, int n, char* out) { return Real(vfs)->xRandomness(Real(vfs), n, out); }
int Sleep(sqlite3_vfs* vfs, int micro) { return Real(vfs)->xSleep(Real(vfs), micro); }
int CurrentTime(sqlite3_vfs* vfs, double* out) { return Real(vfs)->xCurrentTime(Real(vfs), out); }
int GetLastError(sqlite3_vfs* vfs, int n, char* out) {
    return Real(vfs)->xGetLastError ? Real(vfs)->xGetLastError(Real(vfs), n, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
    return Real(vfs)->xCurrentTimeInt64(Real(vfs), out);
}
int SetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
    return Real(vfs)->xSetSystemCall(Real(vfs), name, call);
}
sqlite3_syscall_ptr GetSystemCall(sqlite3_vfs* vfs, const char* name) {
    return Real(vfs)->xGetSystemCall(Real(vfs), name);
}
const char* NextSystemCall(sqlite3_vfs* vfs, const char* name) {
    return Real(vfs)->xNextSystemCall(Real(vfs), name);
}

class Registered : public Watch {
public:
    explicit Registered(std::list<Entry>::iterator at) : at_(at) {}
    ~Registered() override {
        std::lock_guard<std::mutex> hold(Mutex());
        Entries().erase(at_);
    }

private:
    std::list<Entry>::iterator at_;
};

}  // namespace

const char* VfsName() {
    static const bool registered = [] {
        sqlite3_initialize();
        sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
        static sqlite3_vfs vfs{};
        vfs.iVersion = 3;
        vfs.szOsFile = real->szOsFile;
        vfs.mxPathname = real->mxPathname;
        vfs.zName = kVfsName;
        vfs.pAppData = real;
        vfs.xOpen = Open;
        vfs.xDelete = Delete;
        vfs.xAccess = Access;
        vfs.xFullPathname = FullPathname;
        vfs.xDlOpen = DlOpen;
        vfs.xDlError = DlError;
        vfs.xDlSym = DlSym;
        vfs.xDlClose = DlClose;
        vfs.xRandomness = Randomness;
        vfs.xSleep = Sleep;
        vfs.xCurrentTime = CurrentTime;
        vfs.xGetLastError = GetLastError;
        vfs.xCurrentTimeInt64 = CurrentTimeInt64;
        vfs.xSetSystemCall = SetSystemCall;
        vfs.xGetSystemCall = GetSystemCall;
        vfs.xNextSystemCall = NextSystemCall;
        return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    }();
    return registered ? kVfsName : nullptr;
}

std::string JournalPathOf(const std::string& db) {
    char buf[PATH_MAX];
    if (::realpath(db.c_str(), buf)) return std::string(buf) + kJournalEnd;
    const std::filesystem::path p(db);
    const std::string folder = p.parent_path().empty() ? "." : p.parent_path().string();
    if (::realpath(folder.c_str(), buf)) return (std::filesystem::path(buf) / p.filename()).string() + kJournalEnd;
    return db + kJournalEnd;
}

std::unique_ptr<Watch> WatchJournalOf(const std::string& db, Hook hook) {
    Entry e{JournalPathOf(db), std::move(hook)};
    std::lock_guard<std::mutex> hold(Mutex());
    Entries().push_back(std::move(e));
    return std::make_unique<Registered>(std::prev(Entries().end()));
}

}  // namespace vt::journal_witness
