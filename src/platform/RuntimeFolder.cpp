#include "platform/RuntimeFolder.h"

#include <cstdio>
#include <cstdlib>

#include "platform/FileGate.h"

namespace vt {

ScopedRuntimeFolder::ScopedRuntimeFolder() {
    if (const char* set = std::getenv("XDG_RUNTIME_DIR"); set && *set) return;
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    std::string error;
    folder_ = gate::MakePrivateFolder(base, "vantrelle-runtime-", error);
    if (folder_.empty()) {
        std::fprintf(stderr, "Warning: no runtime folder of the program's: %s\n", error.c_str());
        return;
    }
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
}

void ScopedRuntimeFolder::Remove() {
    if (folder_.empty()) return;
    unsetenv("XDG_RUNTIME_DIR");
    std::string error;
    if (!gate::RemovePrivateFolder(folder_, error))
        std::fprintf(stderr, "Warning: the runtime folder is left: %s\n", error.c_str());
    folder_.clear();
}

}  // namespace vt
