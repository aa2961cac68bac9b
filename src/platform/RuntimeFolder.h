// The folder a desktop program keeps its runtime files in
// ($XDG_RUNTIME_DIR). Where the session gives none, Qt would make
// "$TMPDIR/runtime-<user>" by itself and leave it behind; the program makes
// a private folder of its own there instead, through the file gate, and
// removes it when it ends.
#pragma once

#include <string>

namespace vt {

// Where the program makes a private folder of its own: $TMPDIR when it is
// absolute, else /tmp, else /var/tmp: the first of them that is an existing
// folder, no recorded source's folder and lies nowhere below one (nor inside
// a source folder). "" with why when none is.
std::string PrivateFolderPlace(std::string& why);

class ScopedRuntimeFolder {
public:
    // Sets XDG_RUNTIME_DIR to a new private folder when it is unset, or
    // names a folder Qt would not take as it is (missing, another user's,
    // open to others) or one in a folder a run reads (made where
    // PrivateFolderPlace says, never beside evidence a run reads; standard
    // error says why when nowhere); otherwise changes nothing. SQLite's
    // temporary files go into the folder made.
    ScopedRuntimeFolder();
    // Removes the folder it made (with what was left in it) and gives the
    // variable its former value again (unset when it was).
    ~ScopedRuntimeFolder() { Remove(); }
    // The same, at once (for a process that ends without unwinding).
    void Remove();
    ScopedRuntimeFolder(const ScopedRuntimeFolder&) = delete;
    ScopedRuntimeFolder& operator=(const ScopedRuntimeFolder&) = delete;

    // The folder made ("" when none was).
    const std::string& Folder() const { return folder_; }

private:
    std::string folder_;
    bool had_ = false;     // XDG_RUNTIME_DIR was set
    std::string session_;  // to this
};

}  // namespace vt
