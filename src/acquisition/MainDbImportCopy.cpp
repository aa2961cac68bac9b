#include "acquisition/MainDbImportCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "platform/Log.h"
#include "platform/WorkingFiles.h"
#include "platform/devices.h"
#include "sqlitefile/Journalfile.h"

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

// Reads what the journal beside path starts with: "" and hot set when it
// starts with the journal magic; the reason when it cannot be read.
std::string ReadJournalHead(const std::string& path, bool& hot) {
    hot = false;
    const std::string journal = path + "-journal";
    struct stat st {};
    if (::lstat(journal.c_str(), &st) != 0) return errno == ENOENT ? "" : std::strerror(errno);
    std::string why;
    const int fd = OpenEvidenceReadOnly(journal, &why);
    if (fd < 0) return why;
    unsigned char head[sizeof Journal::kMagic] = {};
    int error = 0;
    const int64_t got = ReadFileAt(fd, 0, head, sizeof head, &error);
    ::close(fd);
    if (error != 0) return std::strerror(error);
    hot = got == static_cast<int64_t>(sizeof head) &&
          std::equal(std::begin(head), std::end(head), std::begin(Journal::kMagic));
    return "";
}

// Copies from into a new file to (made exclusively), writing only the data
// the source's holes leave, so the copy holds what the source holds and
// costs what it holds. The reason (the system's) when it fails.
std::string CopyKeepingHoles(const std::string& from, const std::string& to) {
    std::string why;
    const int in = OpenEvidenceReadOnly(from, &why);
    if (in < 0) return from + " cannot be read: " + why;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        why = to + " cannot be made: " + std::strerror(errno);
        ::close(in);
        return why;
    }
    struct stat st {};
    const off_t size = ::fstat(in, &st) == 0 ? st.st_size : 0;
    std::vector<char> buffer(1 << 20);
    off_t pos = 0;
    while (why.empty() && pos < size) {
        off_t data = ::lseek(in, pos, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // only a hole is left
            data = pos;                 // no hole finding here: copy it all
        }
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0 || hole > size) hole = size;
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

std::string WriteAheadLogBeside(const std::string& path) {
    const std::string wal = path + "-wal";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(wal, ec) || std::filesystem::file_size(wal, ec) == 0 || ec) return "";
    return wal;
}

bool HotJournalBeside(const std::string& path) {
    bool hot = false;
    return ReadJournalHead(path, hot).empty() && hot;
}

std::string UnreadableJournalBeside(const std::string& path) {
    bool hot = false;
    return ReadJournalHead(path, hot);
}

bool OpenImportCopy(db::Connection& conn, const ImportCopy& copy) {
    conn.OpenReadWrite(copy.Path, false);
    // The first read applies the log, or rolls the journal back.
    db::Statement check = conn.Prepare("PRAGMA schema_version");
    check.Step();
    std::error_code ec;
    if (copy.Journal && std::filesystem::exists(copy.Path + "-journal", ec) && HotJournalBeside(copy.Path))
        throw std::runtime_error("SQLite left the journal in place");
    return !copy.Journal || !SameContent(copy.Path, copy.Source);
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

// The copy's name in a folder a killed run left: the one name in it that is
// no file SQLite keeps beside another; "" when there is not exactly one.
std::string LeftCopyName(const std::string& folder) {
    std::vector<std::string> copies;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || name == working::kMarkFileName) continue;
            bool beside = false;
            for (const std::string end : {"-journal", "-wal", "-shm"})
                beside = beside || (name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0);
            if (!beside) copies.push_back(name);
        }
        ::closedir(dir);
    }
    return copies.size() == 1 ? copies.front() : "";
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
        if (!copyName.empty() && working::RemoveMarkedFolder(path, CopyNames(copyName), error)) {
            Log::Send("Removed the working copy " + path + " an earlier run left");
            ++removed;
        } else {
            Log::Warning("The working copy " + path + " an earlier run left is not removed: " +
                         (copyName.empty() ? path + " does not hold one copy and its journal" : error));
        }
    }
    return removed;
}

ImportCopy CopyForImport(const std::string& source, const std::string& casePath) {
    namespace fs = std::filesystem;
    ImportCopy c;
    c.Source = source;
    const std::string wal = WriteAheadLogBeside(source);
    c.Journal = wal.empty();
    if (c.Journal) {
        bool hot = false;
        if (const std::string why = ReadJournalHead(source, hot); !why.empty()) {
            c.Error = "the rollback journal " + source + "-journal cannot be read: the committed state is unknown (" +
                      why + ")";
            return c;
        }
        if (!hot) return c;
    }
    c.Beside = c.Journal ? source + "-journal" : wal;
    std::string error;
    c.Folder = working::MakeMarkedFolder(FolderOf(casePath), FolderPrefix(casePath), error);
    if (c.Folder.empty()) {
        c.Error = "no copy of " + source + " and " + c.Beside + ": " + error;
        return c;
    }
    const std::string copy = (fs::path(c.Folder) / fs::path(source).filename()).string();
    std::string why = CopyKeepingHoles(source, copy);
    if (why.empty()) why = CopyKeepingHoles(c.Beside, copy + (c.Journal ? "-journal" : "-wal"));
    if (!why.empty()) {
        c.Error = "no copy of " + source + " and " + c.Beside + ": " + why;
        RemoveImportCopy(c);
        c.Folder.clear();
        return c;
    }
    c.Path = copy;
    return c;
}

}  // namespace vt
