// The temporary of an output file (a report, a timeline, an export): the
// file is written inside a private folder of its own beside the output,
// "<folder>/.<name>.part-XXXXXX" (made with mkdtemp, mode 0700, marked as
// the program's working folder), and renamed over the output only when it
// is complete. Nobody else can put a file or a link into that folder, so the
// temporary is never written through a link, and no file already at any
// name is opened. The folder is removed on every way out; one that a killed
// run left is removed by a later run of the same output, once nobody holds
// it any more.
#pragma once

#include <string>

#include "platform/FileGate.h"

namespace vt {

class PartFile {
public:
    PartFile() = default;
    // Removes the folder and what is in it unless the file was put in place.
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Makes the private folder beside output (after removing what killed
    // runs of the same output left). False, with the reason in error, when
    // it cannot be made.
    bool Make(const std::string& output, std::string& error);
    // The file to write, inside the private folder ("" before Make).
    const std::string& Path() const { return path_; }
    // The private folder itself (for a writer's own scratch files).
    const std::string& Folder() const { return folder_; }
    // Renames Path() over the output and removes the folder. False, with the
    // reason in error, when the rename fails (the folder is removed then).
    // A regular file already at the output's name is replaced only when
    // earlier says it is an earlier output of the program's (the writer
    // knows its own mark); anything else there is refused.
    bool PutInPlace(std::string& error, const gate::Proof& earlier);
    // Renames Path() over the output and keeps the folder (for what else
    // is in it) until Abandon. False, with the reason in error.
    bool Place(std::string& error, const gate::Proof& earlier);
    // Removes the folder and everything in it (nothing is put in place).
    void Abandon();

private:
    std::string output_, folder_, path_;
    int holdFd_ = -1;  // the folder's mark, locked while this run writes
};

// Removes the private folders that killed runs writing output left beside
// it: only folders of that output's name that carry the program's mark and
// whose maker is gone (with a report's pictures folder in them). Anything
// else at such a name stays.
void RemoveLeftoverParts(const std::string& output);

}  // namespace vt
