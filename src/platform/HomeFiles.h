// The program's own files in the user's home folder: the diagnostic log,
// the settings, the signature file and the template store. Their folders
// come from the XDG variables (absolute paths only) or HOME; without
// either there is no such folder and nothing is written (never into the
// current folder, which may be the evidence folder).
//
// The last name of every such file is resolved without following a link,
// nothing but a regular file is opened (no FIFO is waited on, no device
// read), a file is made only where nothing is, and a file is written into
// or replaced only when it is the user's own regular file and, where the
// program keeps it whole (the log, the settings), starts with the line
// the program writes first.
#pragma once

#include <string>

namespace vt::home {

enum class Base {
    Config,     // $XDG_CONFIG_HOME, else $HOME/.config
    Data,       // $XDG_DATA_HOME, else $HOME/.local/share
    Documents,  // $XDG_DOCUMENTS_DIR, else $HOME/Documents when it is a folder, else $HOME
};

// The folder, or "" with why when there is none (no HOME, no variable).
std::string Folder(Base base, std::string* why = nullptr);

// Says once per process on standard error (and in the log) that what is
// not written, and why.
void TellNotWritten(const std::string& what, const std::string& why);

// Makes the folder and its missing parents. The base folder (Folder()) and
// those above it may lie behind a link (the user's own); the program's own
// folders below it never: a link there is refused, not entered. No folder is
// made in a file or folder this run reads or in the folder of one. False
// with why.
bool MakeFolder(const std::string& folder, std::string& why);

// Why nothing may be written at path ("" when it may): one of the program's
// own folders on its way is a link or not a folder, or path is a file this
// run reads, lies beside or inside one or in the folder of one (the evidence
// folder, say, when the home folder is set to it).
std::string WriteRefusal(const std::string& path);

// Opens path for reading when it is a regular file (a link to one is
// followed: the user may keep the file elsewhere); a FIFO, a device or a
// folder is refused without waiting. -1 with why; errno ENOENT when nothing
// is there.
int OpenForReading(const std::string& path, std::string& why);
// The whole file (at most limit bytes). False with why.
bool ReadWhole(const std::string& path, std::string& text, std::string& why, std::size_t limit = 64u << 20);

// Makes path where nothing is (O_EXCL, no link followed, its folder made
// first): the descriptor open for writing, or -1 with why.
int CreateNew(const std::string& path, std::string& why);
// Opens path for appending: only the user's own regular file, not a link,
// never waiting on a FIFO. -1 with why (errno ENOENT when nothing is there).
// With firstLine, only a file whose first line it is.
int OpenForAppend(const std::string& path, std::string& why, const std::string& firstLine = "");
// Whether path (not followed when a link) is a regular file of the user's
// with one name (no hard link) whose first line is firstLine. False with why.
bool StartsWithLine(const std::string& path, const std::string& firstLine, std::string& why);
// Whether path (not followed when a link) is a regular file of the user's.
bool OwnedByUser(const std::string& path);
// Whether anything is at path (a dangling link too).
bool Exists(const std::string& path);

// Replaces path with content: written to a new file beside it and renamed
// over it, only when nothing is at path or it is a regular file of the
// user's starting with firstLine (content must start with it too). False
// with why; nothing changed then.
bool ReplaceOwn(const std::string& path, const std::string& content, const std::string& firstLine,
                std::string& why);

}  // namespace vt::home
