// The one gate for every file the program changes: each create, replace,
// write-open, rename, folder make and removal passes here (SQLite's own
// files too, through the program's VFS in platform/db.cpp).
//
// The gate's rules:
// - A path is resolved without following a link at its last name: its
//   folder is opened as a handle (O_DIRECTORY) and the name is used with the
//   *at() calls and O_NOFOLLOW. Nothing but a regular file is ever opened
//   for writing, and nothing is opened in a way that waits (O_NONBLOCK, then
//   fstat before use): a FIFO is refused, never waited on.
// - A recorded source (AddSource), a file beside one ("-journal", "-wal",
//   "-shm"), a hard link of one, or anything inside a source folder (by
//   device and inode) is refused.
// - A new file or folder is made only where nothing is (O_EXCL, mkdirat).
// - A removal is allowed for what this run made (held by device and inode),
//   what a caller adopted (Adopt), or a working file whose mark and dead
//   maker prove it stale (RemoveStale).
// - A replacement (Rename over an existing name, OpenOwn of an existing
//   file) is allowed only for a file this run made or adopted, or one the
//   caller's Proof shows to be the program's.
//
// Every refusal is a false / -1 return with error naming the path and why;
// errno is kept (EEXIST where something is in the way, EPERM for a file the
// program cannot prove its own, ELOOP for a link, EINVAL for a FIFO or other
// non-regular file, EACCES for a source).
//
// The registries (sources, files made, files adopted) are per process and
// thread-safe.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace vt::gate {

// ----------------------------------------------------------------- sources

// Records a file or folder a road reads (links followed: what is read is
// the target). From then on no output may be it, a hard link of it, beside
// it ("-journal", "-wal", "-shm") or, for a folder, inside it. A path that
// cannot be looked at is recorded by name only (its side files still count).
// set, when given, says which other names in the source's folder its reader
// takes as part of it (the segments of an EWF or split-image set, those not
// made yet included: evidence/SegmentNames.h): no output may take one.
// It is called with the source's own name and a name in its folder, and
// must neither block nor call the gate.
using SetRule = std::function<bool(const std::string& sourceName, const std::string& name)>;
void AddSource(const std::string& path, SetRule set = nullptr);

// AddSource(path, ruleOf()), unless path is recorded already as it is now:
// by that path, the same file (unchanged since: its status change time is
// the same) at the same folder and name, where recording it again would add
// nothing. A file replaced, moved or changed since is recorded again (the
// earlier record stays). ruleOf is called only when it is recorded.
void AddSourceOnce(const std::string& path, const std::function<SetRule()>& ruleOf);

// Why path may not be written (a source, beside one, inside a source folder,
// a hard link of one); "" when it is none of those.
std::string SourceRefusal(const std::string& path);

// Why a file or folder at path would lie in the folder that holds a
// recorded source file (the evidence's own folder, by identity, links above
// the last name followed); "" when it would not. Not part of the gate's own
// checks: the roads that keep everything off the evidence's folder (the
// program's files in the home folder, a recovery's output) ask it.
std::string SourceFolderRefusal(const std::string& path);

// Why a folder at path would be, or lie at any depth below, the folder that
// holds a recorded source file, or a recorded source folder (by identity,
// links followed, the part not made yet taken by name); "" when it would
// not. For outputs that keep off the evidence's folders whether they exist
// or are made (a recovery's output folder).
std::string SourceTreeRefusal(const std::string& path);

// Counts the sources recorded so far (a check made earlier is made again
// once it changes).
unsigned SourcesVersion();

// Forgets every recorded source (tests, and a program that starts a fresh
// case in the same process).
void ForgetSources();

// ------------------------------------------------------------------ proofs

// A caller's proof that the regular file at path (no link: the gate checks
// that first) is the program's and may be replaced.
using Proof = std::function<bool(const std::string& path)>;

// The file starts with the program's working mark (platform/WorkingFiles.h).
bool ProvenMarked(const std::string& path);
// The file is a working SQLite database of the program (application_id).
bool ProvenWorkingDatabase(const std::string& path);

// Lets the gate treat an existing regular file or folder (no link followed)
// as one this run made: a caller proved it the program's (a case's journal
// proven by the case lock's record, a working folder whose mark it holds
// locked, for example). False with error when no regular file or folder is
// there or it is a source.
bool Adopt(const std::string& path, std::string& error);

// Whether the regular file or folder at path (no link followed) is one this
// run made or adopted, by device and inode.
bool IsOwn(const std::string& path);

// ------------------------------------------------------------------ making

// Makes a new regular file where nothing is (O_CREAT|O_EXCL|O_NOFOLLOW, the
// folder opened as a handle) and returns its descriptor open with access
// (O_RDWR or O_WRONLY; O_APPEND may be added), or -1 with error. The file is
// recorded as made by this run.
int CreateFile(const std::string& path, std::string& error, int access = O_RDWR, mode_t mode = 0666);

// Writes all size bytes to fd (a write cut short by a signal goes on). False
// with errno when a write fails (EIO when it writes nothing).
bool WriteAll(int fd, const void* data, std::size_t size);
inline bool WriteAll(int fd, const std::string& text) { return WriteAll(fd, text.data(), text.size()); }

// Makes a file holding text whole or not at all: an unnamed file written,
// then linked at path (never over anything there); where the file system has
// no unnamed files, CreateFile and a write. Returns the descriptor (open for
// reading and writing, after the text) or -1 with error. named, when given,
// is called with the file's descriptor once it is whole and before it has a
// name (where there are no unnamed files: just after it was made); when it
// returns false (setting error) the file is not made (one made by name is
// removed again).
int CreateWhole(const std::string& path, const std::string& text, std::string& error,
                const std::function<bool(int fd)>& named = {});

// Makes a file without a name in folder, a folder this run made (a private
// folder): no entry of any folder shows it, and it is gone once its
// descriptor is closed. Where the file system has no unnamed files it is
// made at a fresh name there and that name removed at once. Returns the
// descriptor (open for reading and writing) or -1 with error.
int CreateUnnamed(const std::string& folder, std::string& error);

// Writes text into the FIFO at path (no link followed, nothing but a FIFO,
// no source), waiting for its reader as a FIFO does: the signal a test's
// pause point gives. False with error when it is no FIFO or cannot be written.
bool WriteToFifo(const std::string& path, const std::string& text, std::string& error);

// Makes one folder where nothing is (recorded as made by this run).
bool MakeFolder(const std::string& path, std::string& error, mode_t mode = 0777);

// Makes path and every missing folder above it; existing folders are used
// as they are (a link to a folder in the way is followed only above the
// last name). False with error when a name in the way is not a folder.
bool MakeFolders(const std::string& path, std::string& error);

// Makes a private folder "<folder>/<prefix>XXXXXX" (mode 0700, mkdtemp) and
// returns its path, or "" with error. Recorded as made by this run.
std::string MakePrivateFolder(const std::string& folder, const std::string& prefix, std::string& error);

// Opens an existing regular file for writing (flags: O_RDWR or O_WRONLY,
// O_APPEND, O_TRUNC) when it is one this run made or adopted, or proof says
// it is the program's; with create, makes it where nothing is (as
// CreateFile). -1 with error otherwise.
int OpenOwn(const std::string& path, int flags, std::string& error, const Proof& proof = nullptr,
            bool create = false);

// Opens the file at path again (flags: O_RDWR or O_WRONLY, no link
// followed, nothing but a regular file) only when it is the very file open
// on fd, which the caller made through the gate (a name then shows on the
// new descriptor). -1 with error when the name leads elsewhere.
int Reopen(int fd, const std::string& path, int flags, std::string& error);

// ----------------------------------------------------------- moving, removing

// Renames from (a file or folder this run made or adopted) to to. Where
// something is at to, it is replaced only when it is a regular file (no
// link) this run made or adopted, or proof says it is the program's; else
// nothing moves and error says what is in the way. to may be no source.
bool Rename(const std::string& from, const std::string& to, std::string& error, const Proof& proof = nullptr);

// Removes a regular file, link or empty folder this run made or adopted (no
// link followed). A missing path is no error. False with error otherwise
// (nothing removed).
bool Remove(const std::string& path, std::string& error);

// Removes a working file a killed run left: a regular file carrying the
// working mark whose maker (the pid in the mark) no longer runs and holds no
// lock on it. A missing path is no error.
bool RemoveStale(const std::string& path, std::string& error);

// Removes a working folder this run made or whose mark and dead maker prove
// it stale, with the files in it that ours() names (see
// working::RemoveMarkedFolder: anything else in it keeps the folder whole).
bool RemoveWorkingFolder(const std::string& path, const std::function<bool(const std::string&)>& ours,
                         std::string& error);

// Removes a folder of the program's that this run made or adopted, or that
// proof shows the program's (proof is asked about the folder; it holds the
// record of what the program wrote there, say): the files and links names
// lists (plain names; a missing one is no error), then last (that record,
// so a folder left half removed is still known), then the folder. No link
// is followed. Anything else left in it keeps the folder (false with
// error); a missing folder is no error.
bool RemoveProvenFolder(const std::string& path, const Proof& proof, const std::vector<std::string>& names,
                        const std::string& last, std::string& error);

// Removes a private folder this run made (MakePrivateFolder) with all that
// is in it, folders included, no link followed: what the program's parts
// wrote there (a scratch home, say). False with error when the folder is
// not one this run made, or something in it cannot be removed.
bool RemovePrivateFolder(const std::string& path, std::string& error);

}  // namespace vt::gate
