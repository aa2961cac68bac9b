#include "util/FileIdentity.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace vt {

namespace {

bool StatOf(const std::string& path, struct stat& st) { return !path.empty() && ::stat(path.c_str(), &st) == 0; }

bool Same(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether a folder of output's path (its parent, the parent's parent, ...)
// is the folder protected.
bool InsideFolder(const std::string& output, const struct stat& folder) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(output, ec);
    if (ec) return false;
    p = p.lexically_normal();
    for (std::filesystem::path up = p.parent_path(); !up.empty(); up = up.parent_path()) {
        struct stat st {};
        if (StatOf(up.string(), st) && Same(st, folder)) return true;
        if (up == up.root_path()) break;
    }
    return false;
}

}  // namespace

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
    struct stat out {};
    const bool exists = StatOf(output, out);
    for (const std::string& p : protectedPaths) {
        struct stat st {};
        if (!StatOf(p, st)) continue;
        if (exists && Same(out, st)) return p;
        if (S_ISDIR(st.st_mode) && InsideFolder(output, st)) return p;
    }
    return "";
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
    if (std::string over = WritesOver(output, protectedPaths); !over.empty()) return over;
    const std::filesystem::path out = ResolvedPath(output);
    for (const std::string& p : protectedPaths) {
        const std::filesystem::path kept = ResolvedPath(p);
        std::error_code ec;
        if (out == kept || (std::filesystem::is_directory(kept, ec) && PathAtOrBelow(out, kept))) return p;
    }
    return "";
}

}  // namespace vt
