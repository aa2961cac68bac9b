#include "platform/RuntimeFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/FileGate.h"
#include "platform/SqliteGateVfs.h"

namespace vt {

std::string PrivateFolderPlace(std::string& why) {
    const char* tmp = std::getenv("TMPDIR");
    std::vector<std::string> places;
    if (tmp && tmp[0] == '/') places.push_back(tmp);
    places.push_back("/tmp");
    places.push_back("/var/tmp");
    why.clear();
    for (std::string place : places) {
        while (place.size() > 1 && place.back() == '/') place.pop_back();
        // Only a folder that is there: a missing one would leave the
        // program without a folder, and Qt to make one at the root.
        struct stat st {};
        if (::stat(place.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (why.empty()) why = place + " is no folder";
            continue;
        }
        // A name inside it stands for the folder the program would make:
        // neither in nor anywhere below a folder a run reads.
        const std::string probe = place + "/vantrelle-private";
        std::string refusal = gate::SourceTreeRefusal(probe);
        if (refusal.empty()) refusal = gate::SourceFolderRefusal(probe);
        if (refusal.empty()) refusal = gate::SourceRefusal(probe);
        if (refusal.empty()) return place;
        if (why.empty()) why = refusal;
    }
    return "";
}

namespace {

// Whether Qt takes the session's runtime folder as it is: an existing
// folder of this user's that nobody else may read (else Qt makes it, or
// makes "$TMPDIR/runtime-<user>" in its place, and leaves either behind),
// and not in a folder a run reads.
bool SessionFolderUsable(const char* folder) {
    if (!folder || !*folder) return false;
    struct stat st {};
    if (::lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0777) != 0700)
        return false;
    return gate::SourceTreeRefusal(folder).empty();
}

}  // namespace

ScopedRuntimeFolder::ScopedRuntimeFolder() {
    if (const char* set = std::getenv("XDG_RUNTIME_DIR"); SessionFolderUsable(set)) return;
    if (const char* set = std::getenv("XDG_RUNTIME_DIR")) {
        had_ = true;
        session_ = set;
    }
    std::string error;
    const std::string base = PrivateFolderPlace(error);
    if (!base.empty()) folder_ = gate::MakePrivateFolder(base, "vantrelle-runtime-", error);
    if (folder_.empty()) {
        std::fprintf(stderr, "Warning: no runtime folder of the program's: %s\n", error.c_str());
        return;
    }
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    db::SetTemporaryFolder(folder_);
}

void ScopedRuntimeFolder::Remove() {
    if (folder_.empty()) return;
    if (had_) setenv("XDG_RUNTIME_DIR", session_.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
    db::SetTemporaryFolder("");
    std::string error;
    if (!gate::RemovePrivateFolder(folder_, error))
        std::fprintf(stderr, "Warning: the runtime folder is left: %s\n", error.c_str());
    folder_.clear();
}

}  // namespace vt
