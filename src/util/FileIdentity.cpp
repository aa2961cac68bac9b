#include "util/FileIdentity.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace vt {

namespace {

bool StatOf(const std::string& path, struct stat& st) { return !path.empty() && ::stat(path.c_str(), &st) == 0; }

bool Same(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool Same(const TakenPath& a, const TakenPath& b) { return a.Device == b.Device && a.Inode == b.Inode; }

// The protected path (taken) that output is, or lies inside, by identity.
std::string WritesOverTaken(const TakenPath& output, const std::vector<TakenPath>& protectedPaths) {
    for (const TakenPath& p : protectedPaths) {
        if (!p.Exists) continue;
        if (output.Exists && Same(output, p)) return p.Path;
        if (p.Folder)
            for (const auto& [device, inode] : output.Above)
                if (device == p.Device && inode == p.Inode) return p.Path;
    }
    return "";
}

// Whether an absolute path names a file by its last part plainly: no "."
// or ".." part, no empty part, no separator at its end, so that it resolves
// as its folder does with the name added.
bool PlainAbsolute(const std::string& p) {
    if (p.size() < 2 || p.front() != '/' || p.back() == '/') return false;
    for (size_t at = 1; at < p.size();) {
        const size_t end = std::min(p.find('/', at), p.size());
        const size_t n = end - at;
        if (n == 0 || (n == 1 && p[at] == '.') || (n == 2 && p[at] == '.' && p[at + 1] == '.')) return false;
        at = end + 1;
    }
    return true;
}

}  // namespace

TakenPath PathTaker::Take(const std::string& path, bool withFolders) {
    TakenPath t;
    t.Path = path;
    // The name itself first: only a link needs a second look for the file
    // it leads to (a name that is not there is no file either way).
    struct stat st {};
    const bool named = !path.empty() && ::lstat(path.c_str(), &st) == 0;
    const bool isLink = named && S_ISLNK(st.st_mode);
    if (named && (!isLink || StatOf(path, st))) {
        t.Exists = true;
        t.Folder = S_ISDIR(st.st_mode);
        t.Device = st.st_dev;
        t.Inode = st.st_ino;
    }
    t.Resolved = Resolve(path, isLink);
    if (!withFolders) return t;
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec) return t;
    p = p.lexically_normal();
    for (std::filesystem::path up = p.parent_path(); !up.empty(); up = up.parent_path()) {
        struct stat f {};
        if (StatOf(up.string(), f)) t.Above.emplace_back(f.st_dev, f.st_ino);
        if (up == up.root_path()) break;
    }
    return t;
}

std::vector<TakenPath> PathTaker::TakeSource(const std::string& source) { return TakeSource(Take(source)); }

std::vector<TakenPath> PathTaker::TakeSource(TakenPath taken0) {
    const std::string source = taken0.Path;
    std::vector<TakenPath> taken{std::move(taken0)};
    // FilesOfSource's names, the file a link leads to resolved as taken.
    std::vector<std::string> names{source + "-journal", source + "-wal", source + "-shm"};
    if (taken.front().Exists && taken.front().Resolved != Absolute(source))
        for (const char* end : {"-journal", "-wal", "-shm"}) names.push_back(taken.front().Resolved + end);
    for (const std::string& n : names) taken.push_back(Take(n));
    return taken;
}

std::vector<TakenPath> PathTaker::TakeAll(const std::vector<std::string>& paths) {
    std::vector<TakenPath> taken;
    taken.reserve(paths.size());
    for (const std::string& p : paths) taken.push_back(Take(p));
    return taken;
}

std::string PathTaker::Absolute(const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    if (!cwdTaken_) {
        std::error_code ec;
        cwd_ = std::filesystem::current_path(ec).string();
        cwdTaken_ = true;
    }
    return cwd_.empty() ? path : cwd_ + (cwd_.back() == '/' ? "" : "/") + path;
}

std::string PathTaker::Resolve(const std::string& given, bool isLink) {
    // A relative name is taken from the current folder (as ResolvedPath
    // takes it: the folder's name, which names it without links, and the
    // name added), asked for once.
    const std::string path = Absolute(given);
    // A link or a name with "." or ".." is resolved whole.
    if (isLink || !PlainAbsolute(path)) return ResolvedPath(path).string();
    const size_t slash = path.rfind('/');
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    auto it = std::find_if(folders_.rbegin(), folders_.rend(), [&](const auto& f) { return f.first == folder; });
    if (it == folders_.rend()) {
        std::error_code ec;
        std::string resolved = std::filesystem::weakly_canonical(folder, ec).string();
        // A folder that cannot be resolved: the whole path as ResolvedPath gives it.
        if (ec) return ResolvedPath(path).string();
        if (folders_.size() >= 64) folders_.erase(folders_.begin());
        folders_.emplace_back(folder, std::move(resolved));
        it = folders_.rbegin();
    }
    const std::string& in = it->second;
    return in + (!in.empty() && in.back() == '/' ? "" : "/") + path.substr(slash + 1);
}

std::string OutputOverTaken(const TakenPath& output, const std::vector<TakenPath>& protectedPaths) {
    if (std::string over = WritesOverTaken(output, protectedPaths); !over.empty()) return over;
    for (const TakenPath& p : protectedPaths)
        // Resolved paths are normal (no "." or "..", no doubled separator):
        // equal names are equal strings.
        if (output.Resolved == p.Resolved || (p.Folder && PathAtOrBelow(output.Resolved, p.Resolved)))
            return p.Path;
    return "";
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return StatOf(a, sa) && StatOf(b, sb) && Same(sa, sb);
}

std::vector<std::string> FilesOfSource(const std::string& source) {
    std::vector<std::string> files{source, source + "-journal", source + "-wal", source + "-shm"};
    // SQLite keeps the side files beside the file a link leads to.
    if (char* resolved = ::realpath(source.c_str(), nullptr)) {
        const std::string real = resolved;
        std::free(resolved);
        if (real != source)
            for (const char* end : {"-journal", "-wal", "-shm"}) files.push_back(real + end);
    }
    return files;
}

std::string WritesOver(const std::string& output, const std::vector<std::string>& protectedPaths) {
    PathTaker taker;
    return WritesOverTaken(taker.Take(output, true), taker.TakeAll(protectedPaths));
}

std::filesystem::path ResolvedPath(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    return ec ? std::filesystem::path(path).lexically_normal() : p;
}

bool PathAtOrBelow(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
        ++p;
    }
    return true;
}

std::string OutputOverProtected(const std::string& output, const std::vector<std::string>& protectedPaths) {
    PathTaker taker;
    return OutputOverTaken(taker.Take(output, true), taker.TakeAll(protectedPaths));
}

}  // namespace vt
