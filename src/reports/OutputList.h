// The list of the files the program's exports put into a folder
// (kOutputListName, beside them): its mark line, then a line for each file,
// "file INODE SIZE SECONDS.NANOSECONDS NAME" (the file's inode, size and
// modification time as the program left it). A regular file at a name the
// list gives, still with that inode, size and time, is one the program
// wrote and nobody changed since: only such a file is replaced by a later
// export. Anything else at an export's name (an examiner's file, a file
// changed since) is refused with the reason.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vt::outputs {

inline constexpr const char* kOutputListName = ".vantrelle-exports";
inline constexpr const char* kOutputListMark = "Vantrelle export list";

// Whether the regular file at path (no link followed) is one the list of
// its folder proves an earlier output of the program's.
bool Listed(const std::string& path);

// Why the file at path may not be replaced by an export ("" when nothing is
// there or the list proves it the program's).
std::string ReplaceRefusal(const std::string& path);

// Writes the list of folder anew, before the files are put in place: the
// lines that still prove their files, and one for each (name, complete file
// that is about to be renamed to that name: a rename keeps its inode, size
// and time). The list itself is replaced only when it is the program's.
// False with error (nothing may be put in place then).
bool Record(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& files,
            std::string& error);

}  // namespace vt::outputs
