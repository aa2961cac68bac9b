/*
 * Proves, beside a folder's outputs, which files the program wrote and nobody changed since.
 * ReadList accepts a list only when it is a single-link regular file within kListLimit whose first
 * line is the mark. Listed and ReplaceRefusal compare a file's lstat (inode, size, modification
 * time) with its line. Record rewrites the list before new files are renamed in, and Settle drops
 * stale lines afterwards. Both write through PartFile, which replaces a list only with the proof
 * that the file already there reads as the program's list.
 */
#include "reports/OutputList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "platform/FileGate.h"
#include "platform/Log.h"
#include "reports/PartFile.h"

namespace vt::outputs {

namespace {

// A list longer than this is not one the program wrote.
constexpr std::size_t kListLimit = std::size_t{16} << 20;

// One line of a list. Same compares only the four numbers; ProvenBy matches Name separately.
struct Entry {
    std::string Name;
    uint64_t Inode = 0;
    int64_t Size = 0, Seconds = 0, Nanoseconds = 0;
};

// A bare name gives "." so the list path becomes "./NAME": "page.html" looks in
// "./.vantrelle-reports", not "/.vantrelle-reports".
std::string FolderOf(const std::string& path) {
    const std::string f = std::filesystem::path(path).parent_path().string();
    return f.empty() ? "." : f;
}

std::string NameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

Entry EntryOf(const std::string& name, const struct stat& st) {
    return {name, static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

bool Same(const Entry& a, const Entry& b) {
    return a.Inode == b.Inode && a.Size == b.Size && a.Seconds == b.Seconds && a.Nanoseconds == b.Nanoseconds;
}

// The regular file at path, no link followed: false when something else
// (or nothing) is there.
bool StatRegular(const std::string& path, struct stat& st) {
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads the list at path: false when there is none of the program's (not a
// regular file, no mark, too long).
bool ReadList(const std::string& path, const char* mark, std::vector<Entry>& entries) {
    entries.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    std::string text;
    // A list with a second hard link is refused, as is one already over the limit before any byte
    // is read.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
              static_cast<std::size_t>(st.st_size) <= kListLimit;
    char buf[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // The size is checked again on each pass, so a file that grew after fstat is rejected once
        // past the limit rather than read whole.
        if (n < 0 || text.size() > kListLimit) ok = false;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok) return false;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != mark) return false;
    while (std::getline(in, line)) {
        Entry e;
        unsigned long long inode = 0;
        long long size = 0, sec = 0, nsec = 0;
        int used = 0;
        // %n is not counted in sscanf's result, so 4 means all numbers parsed. used is the offset
        // just past the spaces, and the name must be non-empty. For "file 12 300 1700.000000005
        // a.html" the fields are 12, 300, 1700 and 5, and the name is "a.html".
        if (std::sscanf(line.c_str(), "file %llu %lld %lld.%lld %n", &inode, &size, &sec, &nsec, &used) != 4 ||
            used <= 0 || static_cast<std::size_t>(used) >= line.size())
            continue;  // a line the program does not write proves nothing
        e.Name = line.substr(static_cast<std::size_t>(used));
        e.Inode = inode;
        e.Size = size;
        e.Seconds = sec;
        e.Nanoseconds = nsec;
        entries.push_back(std::move(e));
    }
    return true;
}

bool ProvenBy(const std::vector<Entry>& entries, const std::string& name, const struct stat& st) {
    const Entry now = EntryOf(name, st);
    for (const Entry& e : entries)
        if (e.Name == name && Same(e, now)) return true;
    return false;
}

std::string LineOf(const Entry& e) {
    char head[128];
    // Nanoseconds are padded to nine digits, so 5 is written as ".000000005" and ReadList reads it
    // back as 5.
    std::snprintf(head, sizeof head, "file %" PRIu64 " %" PRId64 " %" PRId64 ".%09" PRId64 " ", e.Inode, e.Size,
                  e.Seconds, e.Nanoseconds);
    return head + e.Name + "\n";
}

using gate::WriteAll;

}  // namespace

bool OutputList::Listed(const std::string& path) const {
    struct stat st {};
    std::vector<Entry> entries;
    // The file is checked with lstat before its folder's list is read, so a link or folder at path
    // is never Listed.
    return StatRegular(path, st) && ReadList(FolderOf(path) + "/" + Name, Mark, entries) &&
           ProvenBy(entries, NameOf(path), st);
}

std::string OutputList::ReplaceRefusal(const std::string& path) const {
    struct stat st {};
    // Absent or non-regular paths yield "" here; whether such a thing may be replaced is decided
    // later by the rename step.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";  // nothing, or refused as what it is
    if (Listed(path)) return "";
    // A file another kind's list proves gets a reason naming that kind instead of the generic one.
    if (std::string why = OtherOutputRefusal(*this, path); !why.empty()) return why;
    return path + " is a file the program did not write, or one changed since the program wrote it (its folder's list " +
           std::string(Name) + " does not name it as the program left it): it is not replaced";
}

std::string OtherOutputRefusal(const OutputList& writing, const std::string& path) {
    for (const OutputList* other : {&kExports, &kReports})
        if (other->Name != writing.Name && other->Listed(path))
            return path + " is " + (other->What[0] == 'e' ? "an " : "a ") + other->What +
                   " the program wrote (its folder's list " + other->Name + " names it): a " + writing.What +
                   " does not replace it; choose another name";
    return "";
}

bool OutputList::Record(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& files,
                        std::string& error) const {
    const std::string listPath = (folder.empty() ? std::string(".") : folder) + "/" + Name;
    std::vector<Entry> old;
    struct stat listSt {};
    // A missing list starts empty; a present one that fails ReadList is an unknown file and is
    // never overwritten.
    const bool listThere = ::lstat(listPath.c_str(), &listSt) == 0;
    if (listThere && !ReadList(listPath, Mark, old)) {
        error = listPath + " is not the program's list of its " + What + "s: it is not replaced";
        return false;
    }
    std::string text = std::string(Mark) + "\n";
    auto put = [&text](const Entry& e) { text += LineOf(e); };
    // What still proves its file stays; the files about to be put in place
    // join it (the names they replace keep their lines until then).
    for (const Entry& e : old) {
        struct stat st {};
        // Only lines whose file still matches survive. A name about to be replaced keeps its old
        // line until Settle removes it.
        if (StatRegular(folder + "/" + e.Name, st) && Same(e, EntryOf(e.Name, st))) put(e);
    }
    for (const auto& [name, complete] : files) {
        struct stat st {};
        // A name with '/' or a newline cannot be one list line. The stat is taken of the finished
        // file in the private folder, whose inode, size and time the rename keeps.
        if (name.find('/') != std::string::npos || name.find('\n') != std::string::npos ||
            !StatRegular(complete, st)) {
            error = std::string("the ") + What + " list cannot name " + name;
            return false;
        }
        put(EntryOf(name, st));
    }
    return WriteList(listPath, text, error);
}

bool OutputList::WriteList(const std::string& listPath, const std::string& text, std::string& error) const {
    PartFile part;
    if (!part.Make(listPath, error)) return false;
    const int fd = gate::CreateFile(part.Path(), error, O_WRONLY);
    if (fd < 0) return false;
    const bool wrote = WriteAll(fd, text) && ::fsync(fd) == 0;
    // errno is saved before close, which may change it; the saved value reports a failed write,
    // the current one a failed close.
    const int e = errno;
    if (::close(fd) != 0 || !wrote) {
        error = listPath + " cannot be written: " + std::strerror(wrote ? errno : e);
        return false;
    }
    std::vector<Entry> ignored;
    // The list already at listPath is replaced only when it reads as the program's list.
    return part.PutInPlace(error, [this, &ignored](const std::string& p) { return ReadList(p, Mark, ignored); });
}

void OutputList::Settle(const std::string& folder) const {
    const std::string listPath = (folder.empty() ? std::string(".") : folder) + "/" + Name;
    std::vector<Entry> entries;
    if (!ReadList(listPath, Mark, entries)) return;
    std::string text = std::string(Mark) + "\n";
    // The list is rewritten only when a line was dropped; a list that is still accurate is left
    // untouched.
    bool stale = false;
    for (const Entry& e : entries) {
        struct stat st {};
        if (!StatRegular(folder + "/" + e.Name, st) || !Same(e, EntryOf(e.Name, st))) {
            stale = true;
            continue;
        }
        text += LineOf(e);
    }
    std::string error;
    if (stale && !WriteList(listPath, text, error))
        Log::Warning("The " + std::string(What) + " list " + listPath +
                     " still names files replaced since (it proves nothing of them): " + error);
}

}  // namespace vt::outputs
