// Where the diagnostic log goes: "Vantrelle.csl" in the user's documents
// folder, rotated at 512000 bytes, at most 2 parts (the file and one older
// copy). Every line reaches the file as it is sent. Without a home folder,
// or when the name holds anything but the program's own log, no log file is
// written and standard error says why.
#pragma once

#include <cstddef>
#include <string>

namespace vt {

class TLogDestination {
public:
    std::string FileName = "Vantrelle.csl";
    std::string Folder;  // the user's documents folder ("" without one)
    std::string NoFolderReason;
    std::size_t MaxSize = 512000;
    std::size_t MaxParts = 2;
    bool Active = false;

    TLogDestination();
    std::string FilePath() const;
    // Switches the log file on (again); false (said once on standard error)
    // when it cannot be opened or is not the program's.
    bool Activate();
    // Closes the file: everything sent so far is on disk.
    void Close();
    // Where the lines go, for a message that sends the examiner there:
    // "the diagnostic log PATH", or that none is written and why.
    std::string WhereText() const;
};

// The same for a program that may have no destination at all.
std::string WhereTheLogIs(const TLogDestination* destination);

}  // namespace vt
