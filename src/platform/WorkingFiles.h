// The program's own working files (case locks, copies, temporaries) and how
// it tells them from anybody else's. The program deletes, replaces or writes
// through only files it made: each working file is created exclusively (no
// file already at the name is opened, no symbolic link followed) and starts
// with the program's mark; a file found at a working file's name is removed
// or taken over only when it carries that mark.
//
// A file whose content cannot start with the mark (a copy of evidence that
// must stay byte for byte the same) is made inside a private marked folder:
// a folder made with mkdtemp that holds a marked file, kMarkFileName.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vt::working {

// The first line of every marked file (the pid of its maker follows on the
// second line).
inline constexpr const char* kMark = "Vantrelle working file";

// The mark of the working SQLite databases the program makes: SQLite's
// application_id (bytes 68..71 of the header, big-endian "VtWk").
inline constexpr int kWorkingDbApplicationId = 0x5674576B;

// The marked file inside a private marked folder.
inline constexpr const char* kMarkFileName = ".vantrelle-working";

// A line of a folder's mark naming a file the program writes in the folder
// (SQLite's -journal, -wal and -shm beside it go with it).
inline constexpr const char* kWritesLine = "writes ";

// Creates path with O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC (mode 0666 less the
// umask) and writes the mark and the pid to it. Returns the descriptor (open
// for reading and writing, at the end of what was written), or -1 with
// error saying why; errno is kept (EEXIST when anything is at path). Each
// name of writes follows on a line of its own (kWritesLine).
int CreateMarked(const std::string& path, std::string& error, const std::vector<std::string>& writes = {});

// Whether path is a regular file, not a symbolic link, whose first line is
// the mark. Opens nothing that is not a regular file (no FIFO is waited on).
bool CarriesMark(const std::string& path);

// Whether the file open on fd is a regular file whose first line is the mark.
bool FdCarriesMark(int fd);

// Whether path is a regular file, not a symbolic link, that is an SQLite
// database carrying kWorkingDbApplicationId.
bool IsWorkingDatabase(const std::string& path);

// Makes a private folder "<folder>/<prefix>XXXXXX" with mkdtemp (mode 0700)
// and the marked file in it, which names the files the maker will write
// there (writes); returns its path, or "" with error.
std::string MakeMarkedFolder(const std::string& folder, const std::string& prefix, std::string& error,
                             const std::vector<std::string>& writes = {});

// The names a marked folder's mark says its maker writes there (none when
// it is not a marked folder). A run killed before it wrote them leaves a
// folder whose mark names its files; nothing else in it is the program's.
std::vector<std::string> NamesInMark(const std::string& path);

// Whether path is a folder, not a symbolic link, holding a marked file
// named kMarkFileName.
bool IsMarkedFolder(const std::string& path);

// Which names inside a marked folder the program writes there.
using NamesWritten = std::function<bool(const std::string& name)>;

// Removes a marked folder and the files in it that ours() says the program
// writes there (regular files or symbolic links, no link followed). The mark
// proves only that the folder is the program's, not what is in it: a folder
// holding anything else (another name, a folder) is left whole, and false
// returned with error naming what is in it. Does nothing and returns false
// (error says why) when path is not a marked folder, or when anything in it
// cannot be removed.
bool RemoveMarkedFolder(const std::string& path, const NamesWritten& ours, std::string& error);

// Whether the maker of a marked folder may still be at work in it: its mark
// is locked (a maker holds it while it writes), or the process named in the
// mark still runs. False only for a folder left by a run that has ended.
bool FolderMakerRuns(const std::string& path);

}  // namespace vt::working
