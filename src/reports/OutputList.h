// The list of the files the program's outputs put into a folder, one list
// per kind of output beside them (exports: kExports, ".vantrelle-exports";
// reports and timelines: kReports, ".vantrelle-reports"): its mark line,
// then a line for each file, "file INODE SIZE SECONDS.NANOSECONDS NAME" (the
// file's inode, size and modification time as the program left it). A
// regular file at a name the list gives, still with that inode, size and
// time, is one the program wrote and nobody changed since: only such a file
// is replaced by a later output of that kind. Anything else at an output's
// name (an examiner's file, a file changed since, an earlier page with an
// edit appended) is refused with the reason.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/FileGate.h"

namespace vt::outputs {

class OutputList {
public:
    constexpr OutputList(const char* name, const char* mark, const char* what)
        : Name(name), Mark(mark), What(what) {}

    const char* Name;  // the list's file name in the folder
    const char* Mark;  // its first line
    const char* What;  // what it lists, for messages ("export", "report")

    // Whether the regular file at path (no link followed) is one the list of
    // its folder proves an earlier output of the program's.
    bool Listed(const std::string& path) const;
    // Listed, as the gate's proof for a replacement.
    gate::Proof Proof() const {
        return [this](const std::string& path) { return Listed(path); };
    }

    // Why the file at path may not be replaced by an output of this kind
    // ("" when nothing is there or the list proves it the program's).
    std::string ReplaceRefusal(const std::string& path) const;

    // Writes the list of folder anew, before the files are put in place: the
    // lines that still prove their files, and one for each (name, complete
    // file that is about to be renamed to that name: a rename keeps its
    // inode, size and time). The list itself is replaced only when it is the
    // program's. False with error (nothing may be put in place then).
    bool Record(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& files,
                std::string& error) const;

    // After the files are in place: the lines of the files they replaced
    // (which prove nothing any more) leave the list, so each name is listed
    // once. A list that cannot be rewritten keeps them (logged).
    void Settle(const std::string& folder) const;

private:
    bool WriteList(const std::string& listPath, const std::string& text, std::string& error) const;
};

inline constexpr OutputList kExports{".vantrelle-exports", "Vantrelle export list", "export"};
inline constexpr OutputList kReports{".vantrelle-reports", "Vantrelle report list", "report"};

// Why an output of kind `writing` may not replace the file at path that the
// list of another kind proves the program's (an export at a report's name):
// the file is named for what it is; "" when no other list names it.
std::string OtherOutputRefusal(const OutputList& writing, const std::string& path);

}  // namespace vt::outputs
