// Walking an evidence folder the examiner chose (.dbb files, chatsync,
// iPhone backups). Symbolic links are followed only while they stay inside
// the chosen folder: a link that leads out of it (or to nothing) is logged
// and passed over, so a link such as "root -> /" or an absolute link named
// like an evidence file never brings an outside file into the case.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace vt {

struct EvidenceFolderEntry {
    std::string Path;          // the folder's path joined with Name
    std::string Name;          // the entry's own name
    bool IsDirectory = false;  // what it is, a link's target's kind for a link
    bool IsRegularFile = false;
    bool IsLink = false;       // the name is a symbolic link (inside root)
    // The file itself (links followed): a second name for one file (a
    // link, a hard link) has the same pair. HasIdentity false: not known.
    bool HasIdentity = false;
    uint64_t Device = 0, Inode = 0;
};

// The entries of folder (root itself or a folder inside it) in name order.
// Links leading out of root (or that cannot be followed: dangling, a loop)
// are logged with who and left out, and their log lines added to
// passedOver when given, each link's path and why to linksLeftOut when
// given; hidden entries (a leading '.') are kept, the callers decide.
// listError, when given, receives the failure to list the folder (the
// entries read before it are returned).
std::vector<EvidenceFolderEntry> EvidenceFolderEntries(
    const std::string& root, const std::string& folder, const std::string& who, std::error_code* listError = nullptr,
    std::vector<std::string>* passedOver = nullptr,
    std::vector<std::pair<std::string, std::string>>* linksLeftOut = nullptr);

}  // namespace vt
