#include "platform/RuntimeFolder.h"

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
        // A name inside it stands for the folder the program would make.
        const std::string probe = place + "/vantrelle-private";
        std::string refusal = gate::SourceFolderRefusal(probe);
        if (refusal.empty()) refusal = gate::SourceRefusal(probe);
        if (refusal.empty()) return place;
        if (why.empty()) why = refusal;
    }
    return "";
}

ScopedRuntimeFolder::ScopedRuntimeFolder() {
    if (const char* set = std::getenv("XDG_RUNTIME_DIR"); set && *set) return;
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
    unsetenv("XDG_RUNTIME_DIR");
    db::SetTemporaryFolder("");
    std::string error;
    if (!gate::RemovePrivateFolder(folder_, error))
        std::fprintf(stderr, "Warning: the runtime folder is left: %s\n", error.c_str());
    folder_.clear();
}

}  // namespace vt
