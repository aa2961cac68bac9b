// Whether two paths name one file, by the file itself (device and inode),
// not by its name: a hard link, a symbolic link or another spelling of a
// path is the same file. Used to keep every output off the evidence and the
// open case.
#pragma once

#include <string>
#include <vector>

namespace vt {

// True when both paths exist and are one file (symbolic links followed).
bool SameFile(const std::string& a, const std::string& b);

// The files a source brings with it: the source itself and the "-journal"
// and "-wal" files beside it that the program reads.
std::vector<std::string> FilesOfSource(const std::string& source);

// The protected path that output would write over ("" when none): output is
// one file with a protected file, or lies inside a protected folder (by the
// folder's identity, links followed). Files that do not exist protect nothing.
std::string WritesOver(const std::string& output, const std::vector<std::string>& protectedPaths);

}  // namespace vt
