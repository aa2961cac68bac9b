// Whether two paths name one file, by the file itself (device and inode),
// not by its name: a hard link, a symbolic link or another spelling of a
// path is the same file. Used to keep every output off the evidence and the
// open case.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vt {

// True when both paths exist and are one file (symbolic links followed).
bool SameFile(const std::string& a, const std::string& b);

// The files a source brings with it: the source itself and the "-journal",
// "-wal" and "-shm" files beside it that SQLite reads with it, and beside
// the file it leads to when it is a link (where SQLite looks for them).
std::vector<std::string> FilesOfSource(const std::string& source);

// The protected path that output would write over ("" when none): output is
// one file with a protected file, or lies inside a protected folder (by the
// folder's identity, links followed). Files that do not exist protect nothing.
std::string WritesOver(const std::string& output, const std::vector<std::string>& protectedPaths);

// The protected path that output would write over or into ("" when none):
// WritesOver, and also by name, so that a file that does not exist yet (a
// journal SQLite would take as a source's) is protected too: output is a
// protected path or lies inside a protected folder once both are resolved
// (links of the existing part followed, "." and ".." removed).
std::string OutputOverProtected(const std::string& output, const std::vector<std::string>& protectedPaths);

// A path as the checks above take it: its identity (links followed), the
// identities of the folders above it and its resolved path (ResolvedPath).
struct TakenPath {
    std::string Path;
    bool Exists = false;
    bool Folder = false;
    unsigned long long Device = 0, Inode = 0;
    // The folders of the path as written (absolute, "." and ".." removed),
    // nearest first, by identity: those that exist.
    std::vector<std::pair<unsigned long long, unsigned long long>> Above;
    std::string Resolved;  // ResolvedPath(Path), as a string (normal: equal names, equal strings)
};

// Takes paths once for one check of many outputs against many protected
// paths (a command's outputs against every source a case records): each
// folder is resolved once for all the names in it, so a folder of thousands
// of files costs one resolution of the folder and one look at each file.
// Taken for the check at hand, never kept across changes to the files.
class PathTaker {
public:
    // withFolders: also the identities of the folders above (an output's).
    TakenPath Take(const std::string& path, bool withFolders = false);
    std::vector<TakenPath> TakeAll(const std::vector<std::string>& paths);
    // FilesOfSource(source), taken: the source first.
    std::vector<TakenPath> TakeSource(const std::string& source);
    // The same for a source already taken (Take(source)).
    std::vector<TakenPath> TakeSource(TakenPath source);

private:
    std::string Resolve(const std::string& path, bool isLink);
    // path from the root: a relative one taken from the current folder.
    std::string Absolute(const std::string& path);
    std::vector<std::pair<std::string, std::string>> folders_;  // absolute folder -> resolved, recent last
    std::string cwd_;  // the current folder, once asked ("" when it cannot be named)
    bool cwdTaken_ = false;
};

// OutputOverProtected on paths taken: the protected path output would write
// over or into ("" when none).
std::string OutputOverTaken(const TakenPath& output, const std::vector<TakenPath>& protectedPaths);

// The absolute path with the links of its existing part followed and "."
// and ".." removed; the path as written, normalised, when that fails.
std::filesystem::path ResolvedPath(const std::string& path);

// Whether path lies at or below folder, part by part (both as resolved or
// canonical paths: names are compared, not files).
bool PathAtOrBelow(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace vt
