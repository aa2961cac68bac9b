#include "acquisition/MainDbImportCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "evidence/imagedev.h"
#include "platform/FileGate.h"
#include "platform/Log.h"
#include "platform/PausePoint.h"
#include "platform/SqliteCheck.h"
#include "platform/WorkingFiles.h"
#include "platform/devices.h"
#include "recovery/LiveTableMap.h"
#include "sqlitefile/Journalfile.h"
#include "sqlitefile/Walfile.h"
#include "util/AtScopeExit.h"

namespace vt {

namespace {

// The prefix of a case's working folders; mkdtemp adds six characters.
std::string FolderPrefix(const std::string& casePath) {
    return std::filesystem::path(casePath).filename().string() + ".import-";
}

std::string FolderOf(const std::string& casePath) {
    std::string folder = std::filesystem::path(casePath).parent_path().string();
    return folder.empty() ? "." : folder;
}

// Reads up to n bytes at the start of the side file at path: "" when it is
// not there or was read, else why it cannot be read (no rights, a folder,
// a FIFO, a dangling link, an I/O error).
std::string ReadSideFileHead(const std::string& path, unsigned char* head, int64_t n, int64_t& got) {
    got = 0;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? "" : std::strerror(errno);
    std::string why;
    const int fd = OpenEvidenceReadOnly(path, &why);
    if (fd < 0) return why;
    int error = 0;
    got = ReadFileAt(fd, 0, head, n, &error);
    ::close(fd);
    if (error != 0) return std::strerror(error);
    return "";
}

// Reads what the journal beside path starts with: "" and hot set when it
// starts with the journal magic; the reason when it cannot be read.
std::string ReadJournalHead(const std::string& path, bool& hot) {
    hot = false;
    unsigned char head[sizeof Journal::kMagic] = {};
    int64_t got = 0;
    if (std::string why = ReadSideFileHead(SideFilePath(path, "-journal"), head, sizeof head, got); !why.empty())
        return why;
    hot = got == static_cast<int64_t>(sizeof head) &&
          std::equal(std::begin(head), std::end(head), std::begin(Journal::kMagic));
    return "";
}

// Whether the journal beside path is one SQLite takes for hot (its first
// byte is not zero) whose header it then stops at: the magic is not there.
// SQLite writes a journal's header zeroed until it is synced, and zeroes it
// when the transaction ends, so only damage leaves such a head.
bool JournalHeadWithoutMagic(const std::string& path) {
    unsigned char head[sizeof Journal::kMagic] = {};
    int64_t got = 0;
    if (!ReadSideFileHead(SideFilePath(path, "-journal"), head, sizeof head, got).empty() || got < 1 || head[0] == 0)
        return false;
    return got < static_cast<int64_t>(sizeof head) ||
           !std::equal(std::begin(head), std::end(head), std::begin(Journal::kMagic));
}

// The database's page size from its header (0 when it has none SQLite takes).
int32_t HeaderPageSize(const std::string& path) {
    unsigned char head[18] = {};
    int64_t got = 0;
    if (!ReadSideFileHead(path, head, sizeof head, got).empty() || got < 18) return 0;
    const int32_t v = (head[16] << 8) | head[17];
    if (v == 1) return 65536;
    return v >= 512 && v <= 32768 && (v & (v - 1)) == 0 ? v : 0;
}

// With a write-ahead log beside path that SQLite reads: the database's size
// is the one its last commit gives, and the pages its frames up to that
// commit hold are read there, not missing. Narrows firstMissing..lastMissing
// (the pages past the held ones; empty when the log holds them all) and says
// so ("" without such a log).
std::string PagesMissingBesideLog(const std::string& path, int64_t held, int64_t& firstMissing,
                                  int64_t& lastMissing) {
    const std::string wal = WriteAheadLogBeside(path);
    if (wal.empty()) return "";
    ImageDev log(wal, false, false, 0);
    const WalCommits w = WalkWalCommits(log);
    if (!w.Taken || w.CommitsRead == 0) return "";
    const std::unordered_set<uint32_t> inLog(w.PagesInCommits.begin(), w.PagesInCommits.end());
    int64_t first = held + 1, last = w.DbPages;
    while (first <= last && inLog.count(static_cast<uint32_t>(first)) != 0) ++first;
    while (last >= first && inLog.count(static_cast<uint32_t>(last)) != 0) --last;
    firstMissing = first;
    lastMissing = last;
    return "; its write-ahead log " + wal + ", which gives the database " + std::to_string(w.DbPages) +
           " pages, does not hold them all";
}

// The damage of the journal beside the copy as SQLite's rollback would
// meet it (""), and the pages it restores.
std::string CheckJournalCopy(ImportCopy& c, const JournalPlayback* walked) {
    JournalPlayback p;
    if (walked) {
        p = *walked;
    } else {
        ImageDev journal(c.Path + "-journal", false, false, 0);
        p = WalkJournalPlayback(journal, HeaderPageSize(c.Path));
    }
    // SQLite plays a journal naming a super-journal back only when that file
    // exists as its own look counts it (a stat: an empty regular file counts
    // as none); the copy's connection never opens or removes it (it reads an
    // empty stand-in: platform/SqliteGateVfs.h), so the outcome is SQLite's
    // and the named file is left as it is.
    struct stat super {};
    if (!p.SuperJournal.empty() &&
        !(::stat(p.SuperJournal.c_str(), &super) == 0 && (!S_ISREG(super.st_mode) || super.st_size > 0))) {
        // SQLite then deletes the journal unplayed: nothing is rolled back.
        Log::Send("The rollback journal " + c.Beside + " names the super-journal " + p.SuperJournal +
                  ", which does not exist: SQLite does not roll it back");
        return "";
    }
    if (p.Damaged && p.StaleHeaderDoubt) {
        c.JournalDoubt = JournalDamageText(c.Beside, p);
        c.DoubtHeader = p.DamageOffset;
        c.DoubtFirstHeader = p.FirstHeaderDoubt;
        c.DoubtRecords = p.RecordsNotReached;
        c.DoubtPages = p.PagesNotReached;
    } else if (p.Damaged) {
        return JournalDamageText(c.Beside, p);
    }
    c.PagesRestored = p.PagesRestored;
    c.RestoredPages = p.RestoredPages;
    c.PagesKept = p.OriginalPageCount;
    c.RollbackEnd = p.StopOffset;
    return "";
}

// Whether SQLite's shared memory beside a log (shm) says that every frame
// of the log's run up to its last commit (w) was already copied into the
// database: its index header, twice alike, ends at that frame with the
// run's salts, and its checkpoint's count of frames copied (nBackfill)
// reaches it.
bool ShmShowsRunCheckpointed(const std::string& shm, const WalCommits& w) {
    unsigned char head[136] = {};
    int64_t got = 0;
    if (w.RunLastCommitFrame <= 0 || !ReadSideFileHead(shm, head, sizeof head, got).empty() || got < 136) return false;
    const auto u32 = [&head](int at) {
        uint32_t v = 0;
        std::memcpy(&v, head + at, 4);  // SQLite's own byte order
        return v;
    };
    const bool init = u32(0) == 3007000 && head[12] == 1 && std::memcmp(head, head + 48, 48) == 0;
    const uint32_t mxFrame = u32(16), nBackfill = u32(96);
    return init && mxFrame == static_cast<uint64_t>(w.RunLastCommitFrame) && nBackfill == mxFrame &&
           std::memcmp(head + 32, w.RunSalts, 8) == 0;
}

// What SQLite's reading of the log beside the copy leaves out ("" nothing).
// shm: SQLite's shared memory beside the evidence's log.
std::string CheckWalCopy(const std::string& walCopy, const std::string& walPath, const std::string& shm) {
    ImageDev log(walCopy, false, false, 0);
    const WalCommits w = WalkWalCommits(log);
    if (!w.Damaged) return "";
    const std::string commits =
        w.CommitsNotRead > 0 ? std::to_string(w.CommitsNotRead) + " commit(s)" : std::string("its commits");
    const std::string header = "in its header (" + (w.HeaderDamage.empty() ? std::string("byte 0") : w.HeaderDamage) + ")";
    if (w.HeaderDamaged && ShmShowsRunCheckpointed(shm, w))
        return "the write-ahead log " + walPath + " is damaged " + header + ": SQLite reads none of it; " +
               "its shared memory " + shm + " shows its " + commits + " (to frame " +
               std::to_string(w.RunLastCommitFrame) + ") already copied into the database, which the import reads";
    if (w.HeaderDamaged)
        return "the write-ahead log " + walPath + " is damaged " + header + ": SQLite reads none of it; " +
               commits + " are not read; the import holds none of them";
    return "the write-ahead log " + walPath + " is damaged at frame " + std::to_string(w.StopFrame) + " (byte " +
           std::to_string(w.StopOffset) + "): " + std::to_string(w.CommitsNotRead) +
           " commit(s) from that frame on are not read; the import holds its " + std::to_string(w.CommitsRead) +
           " commit(s) before the damage" +
           (w.LastCommitFrame > 0 ? " (to frame " + std::to_string(w.LastCommitFrame) + ")" : std::string());
}

// Copies from into a new file to (made exclusively), writing only the data
// the source's holes leave, so the copy holds what the source holds and
// costs what it holds. With leave, the pages of pageSize bytes it marks
// (leave[n - 1] for page n) stay holes too: the caller's SQLite writes them.
// The reason (the system's) when it fails.
std::string CopyKeepingHoles(const std::string& from, const std::string& to,
                             const std::vector<bool>* leave = nullptr, int32_t pageSize = 0) {
    std::string why;
    const int in = OpenEvidenceReadOnly(from, &why);
    if (in < 0) return from + " cannot be read: " + why;
    const int out = gate::CreateFile(to, why, O_WRONLY, 0600);
    if (out < 0) {
        ::close(in);
        return why;
    }
    struct stat st {};
    const off_t size = ::fstat(in, &st) == 0 ? st.st_size : 0;
    std::vector<char> buffer(1 << 20);
    // Copies [data, hole): by the kernel where it can (the bytes do not pass
    // through here), else read and written, which also tells a read error
    // from a write error.
    const auto copyRange = [&](off_t data, off_t hole) {
        for (off_t src = data, dst = data; src < hole;) {
            const ssize_t n = ::copy_file_range(in, &src, out, &dst, static_cast<size_t>(hole - src), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            data = src;
        }
        for (off_t at = data; why.empty() && at < hole;) {
            const int64_t want = std::min<int64_t>(static_cast<int64_t>(buffer.size()), hole - at);
            int error = 0;
            const int64_t got = ReadFileAt(in, at, buffer.data(), want, &error);
            if (error != 0 || got <= 0) {
                why = from + " cannot be read: " + std::strerror(error ? error : EIO);
                break;
            }
            for (int64_t done = 0; done < got;) {
                const ssize_t n = ::pwrite(out, buffer.data() + done, static_cast<size_t>(got - done), at + done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    why = to + " cannot be written: " + std::strerror(n < 0 ? errno : ENOSPC);
                    break;
                }
                done += n;
            }
            at += got;
        }
    };
    off_t pos = 0;
    while (why.empty() && pos < size) {
        off_t data = ::lseek(in, pos, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // only a hole is left
            data = pos;                 // no hole finding here: copy it all
        }
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0 || hole > size) hole = size;
        if (!leave || pageSize <= 0) {
            copyRange(data, hole);
        } else {
            // The runs of pages not left, within the extent.
            for (off_t at = data; why.empty() && at < hole;) {
                const auto left = [&](off_t o) {
                    const uint64_t n = static_cast<uint64_t>(o / pageSize);
                    return n < leave->size() && (*leave)[n];
                };
                if (left(at)) {
                    at = (at / pageSize + 1) * pageSize;
                    continue;
                }
                off_t end = (at / pageSize + 1) * pageSize;
                while (end < hole && !left(end)) end += pageSize;
                copyRange(at, std::min(end, hole));
                at = end;
            }
        }
        pos = hole;
    }
    if (why.empty() && ::ftruncate(out, size) != 0) why = to + " cannot be written: " + std::strerror(errno);
    if (::close(out) != 0 && why.empty()) why = to + " cannot be written: " + std::strerror(errno);
    ::close(in);
    return why;
}

// Whether two files hold the same bytes.
bool SameContent(const std::string& a, const std::string& b) {
    const int fa = OpenEvidenceReadOnly(a), fb = OpenEvidenceReadOnly(b);
    bool same = fa >= 0 && fb >= 0;
    struct stat sa {}, sb {};
    same = same && ::fstat(fa, &sa) == 0 && ::fstat(fb, &sb) == 0 && sa.st_size == sb.st_size;
    std::vector<char> x(1 << 20), y(1 << 20);
    for (int64_t at = 0; same && at < sa.st_size;) {
        int ea = 0, eb = 0;
        const int64_t na = ReadFileAt(fa, at, x.data(), static_cast<int64_t>(x.size()), &ea);
        const int64_t nb = ReadFileAt(fb, at, y.data(), static_cast<int64_t>(y.size()), &eb);
        same = ea == 0 && eb == 0 && na == nb && na > 0 && std::memcmp(x.data(), y.data(), na) == 0;
        at += na;
    }
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    return same;
}

}  // namespace

std::string SideFilePath(const std::string& path, const char* suffix) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return path + suffix;
    std::string side = std::string(resolved) + suffix;
    std::free(resolved);
    return side;
}

std::string WriteAheadLogBeside(const std::string& path) {
    const std::string wal = SideFilePath(path, "-wal");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(wal, ec) || std::filesystem::file_size(wal, ec) == 0 || ec) return "";
    return wal;
}

std::string CutShortDatabase(const std::string& path) {
    unsigned char head[100] = {};
    int64_t got = 0;
    if (!ReadSideFileHead(path, head, sizeof head, got).empty() || got < 100) return "";
    const auto big32 = [&head](int at) {
        return (uint32_t{head[at]} << 24) | (uint32_t{head[at + 1]} << 16) | (uint32_t{head[at + 2]} << 8) |
               uint32_t{head[at + 3]};
    };
    // A hot journal beside it gives the database's size: SQLite's rollback
    // restores the header and cuts the file to the size the transaction
    // began with (a crash while the file grew leaves a header counting more).
    if (HotJournalBeside(path)) return "";
    const int32_t pageSize = HeaderPageSize(path);
    const uint32_t counted = big32(28);
    if (pageSize == 0 || counted == 0 || big32(24) != big32(92)) return "";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    const int64_t held = st.st_size / pageSize;
    if (held >= counted) return "";
    int64_t firstMissing = held + 1, lastMissing = counted;
    const std::string inLog = PagesMissingBesideLog(path, held, firstMissing, lastMissing);
    if (firstMissing > lastMissing) return "";
    return "the database " + path + " is cut short: its header counts " + std::to_string(counted) + " pages of " +
           std::to_string(pageSize) + " bytes, the file holds " + std::to_string(held) + " (" +
           std::to_string(st.st_size) + " bytes); pages " + std::to_string(firstMissing) + " to " +
           std::to_string(lastMissing) + " are missing" + inLog;
}

std::string DamagedTablePages(db::Connection& conn, const std::string& path) {
    std::string text;
    try {
        db::Statement ps = conn.Prepare("PRAGMA page_size");
        const int32_t pageSize = ps.Step() ? static_cast<int32_t>(ps.Int64(0)) : 0;
        if (pageSize < 512 || pageSize > 65536) return "";
        std::string why;
        const int fd = OpenEvidenceReadOnly(path, &why);
        if (fd < 0) return "";
        AtScopeExit closeFile{[fd] { ::close(fd); }};
        struct stat st {};
        if (::fstat(fd, &st) != 0) return "";
        const int64_t pageCount = st.st_size / pageSize;
        auto readPage = [fd, pageSize](int32_t n, std::vector<uint8_t>& b) -> int32_t {
            b.assign(static_cast<size_t>(pageSize), 0);
            return static_cast<int32_t>(ReadFileAt(fd, int64_t{n - 1} * pageSize, b.data(), pageSize, nullptr));
        };
        db::Statement q = conn.Prepare("select name, rootpage from sqlite_master where type = 'table'");
        while (q.Step()) {
            TableDefinition d;
            d.name = q.Text(0);
            d.rootpage = static_cast<int32_t>(q.Int64(1));
            WalkBtree(d.rootpage, pageSize, pageCount, readPage, d);
            if (const std::string bad = BadPagesText(d, path); !bad.empty()) text += (text.empty() ? "" : "; ") + bad;
        }
    } catch (const std::exception& e) {
        Log::Send("DamagedTablePages " + path + ": " + e.what());
    }
    return text;
}

std::string UnreadableWalBeside(const std::string& path) {
    unsigned char head[32];
    int64_t got = 0;
    return ReadSideFileHead(SideFilePath(path, "-wal"), head, sizeof head, got);
}

bool JournalFirstByteLost(const std::string& path) {
    unsigned char head[sizeof Journal::kMagic] = {};
    int64_t got = 0;
    return ReadSideFileHead(SideFilePath(path, "-journal"), head, sizeof head, got).empty() &&
           got == static_cast<int64_t>(sizeof head) && JournalMagicLacksFirstByte(head);
}

bool HotJournalBeside(const std::string& path) {
    bool hot = false;
    return ReadJournalHead(path, hot).empty() && hot;
}

std::string UnreadableJournalBeside(const std::string& path) {
    bool hot = false;
    return ReadJournalHead(path, hot);
}

std::string WorkingCopyFailure(const ImportCopy& copy, const std::exception& e) {
    const auto* d = dynamic_cast<const db::Error*>(&e);
    if (!d || !db::IsStorageFailure(d->Code)) return "";
    return "the program's working copy of " + copy.Source + " in " + copy.Folder + " could not be written while " +
           (copy.Journal ? "SQLite rolled its journal back" : "SQLite applied its write-ahead log") + ": " + e.what() +
           " (the evidence is not at fault; free space or write rights beside the case are needed)";
}

bool OpenImportCopy(db::Connection& conn, const ImportCopy& copy, bool compare) {
    // Confined to the copy's private folder: whatever path the journal
    // names elsewhere is neither opened nor removed.
    conn.OpenReadWrite(copy.Path, false, db::Connection::Reach::PrivateFolder);
    // The first read applies the log, or rolls the journal back.
    db::Statement check = conn.Prepare("PRAGMA schema_version");
    check.Step();
    std::error_code ec;
    if (copy.Journal && std::filesystem::exists(copy.Path + "-journal", ec) && HotJournalBeside(copy.Path))
        throw std::runtime_error("SQLite left the journal in place");
    return !copy.Journal || (compare && !SameContent(copy.Path, copy.Source));
}

namespace {

// The names an import copy's folder holds: the copy and the files SQLite
// keeps beside it.
working::NamesWritten CopyNames(const std::string& copyName) {
    return [copyName](const std::string& name) {
        for (const char* end : {"", "-journal", "-wal", "-shm"})
            if (name == copyName + end) return true;
        return false;
    };
}

// The copy's name in a folder a killed run left, as its mark names it; ""
// when the mark names not exactly one file.
std::string LeftCopyName(const std::string& folder) {
    const std::vector<std::string> names = working::NamesInMark(folder);
    return names.size() == 1 ? names.front() : "";
}

}  // namespace

void RemoveImportCopy(const ImportCopy& copy) {
    if (copy.Folder.empty()) return;
    if (std::string error;
        !working::RemoveMarkedFolder(copy.Folder, CopyNames(std::filesystem::path(copy.Source).filename().string()), error))
        Log::Warning("The working copy is not removed: " + error);
}

int RemoveLeftImportCopies(const std::string& casePath) {
    const std::string folder = FolderOf(casePath);
    // The import's copies and the recovery's working databases.
    const std::string caseName = std::filesystem::path(casePath).filename().string();
    std::vector<std::string> left;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            for (const std::string prefix : {caseName + ".import-", caseName + ".recover-"})
                if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
                    left.push_back(folder + "/" + name);
        }
        ::closedir(dir);
    }
    int removed = 0;
    for (const std::string& path : left) {
        if (!working::IsMarkedFolder(path)) continue;  // somebody else's: left alone
        if (working::FolderMakerRuns(path)) continue;  // still being read by its maker
        std::string error;
        const std::string copyName = LeftCopyName(path);
        const working::NamesWritten ours =
            copyName.empty() ? working::NamesWritten([](const std::string&) { return false; }) : CopyNames(copyName);
        if (working::RemoveMarkedFolder(path, ours, error)) {
            Log::Send("Removed the working copy " + path + " an earlier run left");
            ++removed;
        } else {
            Log::Warning("The working copy " + path + " an earlier run left is not removed: " + error);
        }
    }
    return removed;
}

ImportCopy CopyForImport(const std::string& source, const std::string& casePath, const JournalPlayback* walked) {
    namespace fs = std::filesystem;
    ImportCopy c;
    c.Source = source;
    // The side files lie beside the file a link leads to, where SQLite
    // looks; a journal is rolled back before the log is read.
    const std::string journalPath = SideFilePath(source, "-journal");
    bool hot = false;
    if (const std::string why = ReadJournalHead(source, hot); !why.empty()) {
        c.Error = "the rollback journal " + journalPath + " cannot be read: the committed state is unknown (" + why +
                  ")";
        return c;
    }
    if (!hot && JournalHeadWithoutMagic(source)) {
        c.Error = "the rollback journal " + journalPath +
                  " is damaged at byte 0 (its header): the committed state is unknown (it does not start with the "
                  "journal's magic: SQLite takes it for a hot journal and rolls none of it back)";
        return c;
    }
    if (const std::string why = UnreadableWalBeside(source); !why.empty()) {
        c.Error = "the write-ahead log " + SideFilePath(source, "-wal") +
                  " cannot be read: the committed state is unknown (" + why + ")";
        return c;
    }
    std::string wal = WriteAheadLogBeside(source);
    // A log damaged past its first commits whose shared memory shows every
    // commit of its run already copied into the database: the database holds
    // them all, and SQLite would read the pages of the commits before the
    // damage from the log, older than the database's. The database is read
    // without the log.
    if (!wal.empty()) {
        ImageDev log(wal, false, false, 0);
        const WalCommits w = WalkWalCommits(log);
        const std::string shm = SideFilePath(source, "-shm");
        if (w.Damaged && !w.HeaderDamaged && ShmShowsRunCheckpointed(shm, w)) {
            c.WalDamage = "the write-ahead log " + wal + " is damaged at frame " + std::to_string(w.StopFrame) +
                          " (byte " + std::to_string(w.StopOffset) + "): SQLite would read its " +
                          std::to_string(w.CommitsRead) + " commit(s) before the damage and not the " +
                          std::to_string(w.CommitsNotRead) + " from that frame on; its shared memory " + shm +
                          " shows all its commits (to frame " + std::to_string(w.RunLastCommitFrame) +
                          ") already copied into the database, which the import reads without the log: the case "
                          "holds every commit";
            wal.clear();
        }
    }
    // A journal whose first header lost only its first byte is copied too:
    // SQLite's reading (it rolls none of it back) and the reading with the
    // byte put back are both judged.
    const bool firstLost = !hot && JournalFirstByteLost(source);
    if (!hot && !firstLost && wal.empty()) return c;  // read as it stands (WalDamage may say why)
    hot = hot || firstLost;
    c.Journal = hot;
    c.Beside = hot ? journalPath : wal;
    if (hot) c.Wal = wal;
    const std::string named = c.Beside + (c.Wal.empty() ? "" : " and " + c.Wal);
    std::string error;
    c.Folder = working::MakeMarkedFolder(FolderOf(casePath), FolderPrefix(casePath), error,
                                         {fs::path(source).filename().string()});
    if (c.Folder.empty()) {
        c.Error = "no working copy of " + source + " and " + named + " could be made: " + error;
        c.WorkFailed = true;
        return c;
    }
    const std::string copy = (fs::path(c.Folder) / fs::path(source).filename()).string();
    // A side file that fails while it is read (an I/O error past its
    // head) fails as one that cannot be read at all.
    std::string unread;
    const auto copySide = [&unread](const std::string& from, const std::string& to, const char* kind) {
        std::string why = CopyKeepingHoles(from, to);
        const std::string lead = from + " cannot be read: ";
        if (why.rfind(lead, 0) == 0)
            unread = kind + from + " cannot be read: the committed state is unknown (" + why.substr(lead.size()) + ")";
        return why;
    };
    // The pages SQLite's rollback writes back, and those it cuts off, are
    // not copied when the walk of the same journal names them.
    std::vector<bool> leave;
    const int32_t pageSize = walked ? walked->PageSize : 0;
    if (walked && pageSize > 0 && walked->Played && !walked->Damaged) {
        std::error_code ec;
        const int64_t pages = static_cast<int64_t>(fs::file_size(source, ec) / static_cast<uintmax_t>(pageSize));
        if (!ec && pages > 0) {
            leave.assign(static_cast<size_t>(pages), false);
            for (int64_t n = std::max<int64_t>(walked->OriginalPageCount, 1); n < pages; ++n)
                leave[static_cast<size_t>(n)] = true;
            for (const uint32_t n : walked->RestoredPages)
                if (n >= 2 && n <= static_cast<uint64_t>(pages)) leave[n - 1] = true;
        }
    }
    std::string why = CopyKeepingHoles(source, copy, leave.empty() ? nullptr : &leave, pageSize);
    if (why.empty())
        why = copySide(c.Beside, copy + (c.Journal ? "-journal" : "-wal"),
                       c.Journal ? "the rollback journal " : "the write-ahead log ");
    if (why.empty() && !c.Wal.empty()) why = copySide(c.Wal, copy + "-wal", "the write-ahead log ");
    if (!why.empty()) {
        // The evidence read in error is the evidence's; anything else is
        // the program's own copy that could not be written.
        c.WorkFailed = unread.empty() && why.rfind(source + " cannot be read: ", 0) != 0;
        c.Error = unread.empty() ? (c.WorkFailed ? "no working copy of " : "no copy of ") + source + " and " + named +
                                       (c.WorkFailed ? " could be written: " : ": ") + why
                                 : unread;
        RemoveImportCopy(c);
        c.Folder.clear();
        return c;
    }
    c.Path = copy;
    // The copy is checked, not the evidence: it is what SQLite will read.
    if (c.Journal) c.Error = CheckJournalCopy(c, walked);
    if (!c.Error.empty()) {
        RemoveImportCopy(c);
        c.Folder.clear();
        c.Path.clear();
        return c;
    }
    const std::string walPath = c.Journal ? c.Wal : c.Beside;
    if (!walPath.empty() && c.WalDamage.empty()) c.WalDamage = CheckWalCopy(copy + "-wal", walPath, SideFilePath(source, "-shm"));
    PausePointAt("import-copy-made", copy);
    return c;
}

namespace {

// "N page(s) (4, 7 to 9)".
std::string PagesCounted(const std::vector<uint32_t>& pages) {
    std::vector<uint32_t> sorted = pages;
    std::sort(sorted.begin(), sorted.end());
    std::string list;
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
        list += (list.empty() ? "" : ", ") + std::to_string(sorted[i]) +
                (j > i ? " to " + std::to_string(sorted[j]) : std::string());
        i = j + 1;
    }
    return std::to_string(sorted.size()) + " page(s)" + (list.empty() ? "" : " (" + list + ")");
}

// The reading of copy's journal that also applies the whole records behind
// the header its rollback ends at: a new copy whose journal has that
// header's first byte put back, rolled back by SQLite on conn. Path "" when
// it could not be made (the reason logged).
ImportCopy OtherReading(db::Connection& conn, const ImportCopy& copy, const std::string& casePath,
                        std::string& stopsAgain) {
    ImportCopy other = CopyForImport(copy.Source, casePath);
    const auto drop = [&other](const std::string& why) {
        Log::Warning("The second reading of the rollback journal " + other.Beside + " could not be made: " + why);
        RemoveImportCopy(other);
        return ImportCopy();
    };
    if (!other.Error.empty()) return drop(other.Error);
    if (other.Path.empty() || !other.Journal || other.JournalDoubt.empty() || other.DoubtHeader != copy.DoubtHeader)
        return drop("the journal beside " + copy.Source + " changed");
    std::string error;
    const int fd = gate::OpenOwn(other.Path + "-journal", O_WRONLY, error);
    if (fd < 0) return drop(error);
    const bool put = ::pwrite(fd, Journal::kMagic, 1, other.DoubtHeader) == 1;
    if (::close(fd) != 0 || !put) return drop(std::strerror(errno));
    // With that byte put back the rollback may end at a later damage: that
    // reading then leaves out records of its own and is no committed state
    // either.
    {
        ImageDev journal(other.Path + "-journal", false, false, 0);
        const JournalPlayback again = WalkJournalPlayback(journal, HeaderPageSize(other.Path));
        if (again.Damaged)
            stopsAgain = "with that byte put back SQLite's rollback ends again, at byte " +
                         std::to_string(again.DamageOffset) + " (" + again.Damage + "), and leaves out " +
                         std::to_string(again.RecordsNotReached) + " whole record(s) behind it";
    }
    try {
        OpenImportCopy(conn, other, false);
    } catch (const std::exception& e) {
        conn.Close();
        return drop(e.what());
    }
    return other;
}

}  // namespace

RolledBackVerdict CheckRolledBackCopy(db::Connection& conn, const ImportCopy& copy, const std::string& casePath) {
    RolledBackVerdict v;
    if (!copy.Journal || copy.Path.empty()) return v;
    // Records the rollback may have left out are judged by the whole check:
    // a state torn between two of its images can keep every page sound.
    const bool doubt = !copy.JournalDoubt.empty();
    db::CheckFindings found = db::CheckDatabase(conn, doubt ? db::CheckDepth::Integrity : db::CheckDepth::Quick);
    const std::string problem = found.LinesText();
    if (doubt) {
        const std::string leftOut = std::to_string(copy.DoubtRecords) + " whole record(s) saving " +
                                    PagesCounted(copy.DoubtPages);
        db::Connection otherConn;
        std::string stopsAgain;
        ImportCopy other = OtherReading(otherConn, copy, casePath, stopsAgain);
        std::string otherProblem = "it could not be made";
        if (!other.Path.empty())
            otherProblem = db::CheckDatabase(otherConn, db::CheckDepth::Integrity).LinesText();
        otherConn.Close();
        const bool otherPasses = !other.Path.empty() && otherProblem.empty();
        // A reading whose rollback stops again is not whole even where its
        // database passes the check: its pages may hold the unfinished
        // transaction's images.
        const std::string again = stopsAgain.empty() ? "" : "; " + stopsAgain;
        // A first header that lost only its first byte: SQLite rolls none of
        // the journal back, though it never zeroes that byte alone there.
        const bool first = copy.DoubtFirstHeader;
        const std::string lead =
            first ? "the rollback journal " + copy.Beside +
                        ": its first header's magic lacks only its first byte, so SQLite takes it for no hot journal "
                        "and rolls none of it back, leaving out " + leftOut +
                        "; SQLite never zeroes that byte alone in a first header (a finished transaction's header is "
                        "zeroed whole): one damaged byte hides a hot journal"
                  : "the rollback journal " + copy.Beside + ": SQLite's rollback ends at byte " +
                        std::to_string(copy.DoubtHeader) +
                        ", a header whose magic lacks only its first byte, and leaves out " + leftOut + " behind it";
        const std::string sqliteReads = first ? "the database as it stands (SQLite's reading)"
                                              : "the database SQLite's rollback leaves";
        if (problem.empty() && !otherPasses && !first) {
            Log::Send(lead + "; the database the rollback leaves passes SQLite's integrity check, and with those "
                             "records applied it does not (" + otherProblem + "): they are taken for stale");
        } else if (problem.empty() && !otherPasses) {
            // The journal's records contradict the state read: never silent.
            v.Doubt = lead + "; " + sqliteReads + " passes SQLite's integrity check, and with those records applied "
                      "it does not (" + otherProblem + "): " + sqliteReads +
                      " is imported, which may be an unfinished transaction's torn state, not a committed one" + again;
        } else if (problem.empty() && first && stopsAgain.empty()) {
            // The rest of that header is a hot journal's: its rollback is
            // the committed state, and the one byte is what is damaged.
            v.OtherTaken = lead + "; the database passes SQLite's integrity check with and without those records, "
                                  "and the rest of that header is a hot journal's: the database is read with them "
                                  "applied, as SQLite's rollback would have left it (" + sqliteReads +
                                  " holds the unfinished transaction's images of those pages)";
            v.Other = other;
            return v;
        } else if (problem.empty() && first) {
            v.Doubt = lead + "; " + sqliteReads + " passes SQLite's integrity check" + again +
                      ": neither reading is known to be the committed state; " + sqliteReads + " is imported";
        } else if (problem.empty()) {
            v.Doubt = lead + "; the database passes SQLite's integrity check with and without them, and the bytes "
                             "cannot decide: either that header is an earlier transaction's, whose first byte SQLite "
                             "zeroes itself in a persisted journal (then SQLite's reading is right), or one damaged "
                             "byte ended the rollback early (then the database read holds the unfinished "
                             "transaction's images of those pages); SQLite's reading is imported" + again;
        } else if (otherPasses && stopsAgain.empty()) {
            v.OtherTaken = lead + "; " + sqliteReads + " fails SQLite's integrity check (" + problem +
                           "), and with those records applied it passes: one damaged byte ended SQLite's rollback, "
                           "and the database is read with them applied";
            v.Other = other;
            return v;
        } else {
            v.JournalDamage = copy.JournalDoubt + "; " + sqliteReads + " fails SQLite's integrity check: " + problem +
                              again;
        }
        RemoveImportCopy(other);
        return v;
    }
    if (problem.empty()) return v;
    // The walk finds every record of the journal whole: pages the rollback
    // did not write that SQLite's check names are the database's damage.
    const std::unordered_set<uint32_t> restored(copy.RestoredPages.begin(), copy.RestoredPages.end());
    const bool own = std::any_of(found.Pages.begin(), found.Pages.end(), [&restored](int64_t page) {
        return page > 0 && restored.count(static_cast<uint32_t>(page)) == 0;
    });
    if (own) {
        v.Database = std::move(found);
        return v;
    }
    v.JournalDamage = "the rollback journal " + copy.Beside + " is damaged at byte " +
                      std::to_string(copy.RollbackEnd) +
                      " (where SQLite's rollback ends): the committed state is unknown (the database SQLite rolls "
                      "back with it fails SQLite's quick check on pages it wrote back: " + problem + ")";
    return v;
}

RollbackCheck CheckRollbackOnCopy(const std::string& source, const std::string& casePath,
                                  const JournalPlayback* walked, ImportCopy* keep) {
    RollbackCheck r;
    if (!HotJournalBeside(source) && !JournalFirstByteLost(source)) return r;
    const ImportCopy copy = CopyForImport(source, casePath, walked);
    if (!copy.Error.empty()) {
        // The walk of the copy's journal finds what the reader's own walk
        // of the evidence's finds; anything else kept the copy from being made.
        (copy.WorkFailed ? r.WorkFailure : r.Unchecked) = copy.Error;
        return r;
    }
    if (copy.Path.empty()) return r;
    bool applied = false;
    try {
        db::Connection conn;
        OpenImportCopy(conn, copy, false);
        applied = true;
        RolledBackVerdict v = CheckRolledBackCopy(conn, copy, casePath);
        r.Damage = v.JournalDamage;
        r.DamageOffset = copy.RollbackEnd;
        r.Doubt = v.Doubt;
        r.Database = std::move(v.Database);
        if (!v.OtherTaken.empty()) {
            // The reading that passes is the committed state: its copy is
            // the one kept.
            r.OtherTaken = v.OtherTaken;
            r.OtherHeader = copy.DoubtHeader;
            if (keep) {
                RemoveImportCopy(copy);
                *keep = v.Other;
                return r;
            }
            RemoveImportCopy(v.Other);
        }
    } catch (const std::exception& e) {
        if (std::string failure = WorkingCopyFailure(copy, e); !failure.empty()) {
            r.WorkFailure = std::move(failure);
            RemoveImportCopy(copy);
            return r;
        }
        r.Damage = "the rollback journal " + copy.Beside + " could not be applied to a copy of " + source + ": " +
                   e.what() + ": the committed state is unknown";
        r.DamageOffset = copy.RollbackEnd;
    }
    if (keep && applied) {
        *keep = copy;
        return r;
    }
    RemoveImportCopy(copy);
    return r;
}

}  // namespace vt
