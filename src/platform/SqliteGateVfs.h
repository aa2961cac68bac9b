// SQLite's files pass the file gate too: a VFS of the program's wraps the
// default unix VFS, and every connection (platform/db.cpp) opens through it.
//
// - Opening a file for writing follows the gate's rules: no link, nothing
//   but a regular file, no recorded source or file beside one; a file SQLite
//   makes (database, journal, log) is made by the gate where nothing is, and
//   an existing journal or log is used only when this run made or adopted it.
// - A removal is the gate's: only what this run made or adopted.
// - A super-journal a journal names is never opened: SQLite reads an empty
//   stand-in, which names no journal, so a hot journal is played back as
//   SQLite would and nothing outside is read, waited on or removed.
// - A file SQLite writes is the one the gate made or checked: the unix VFS
//   is handed the gate's descriptor (or, for an existing database it opens
//   itself, the descriptor it got is compared with the file the gate looked
//   at), so a name swapped in between (a link of the evidence) is never
//   written.
// - SQLite's temporary files are unnamed files in a private folder of the
//   program's (SetTemporaryFolder, else one made at first use in the place
//   RuntimeFolder.h chooses, removed at exit).
// - A confined connection (the private copy of evidence, a working database)
//   opens files only in its database's folder.
#pragma once

#include <string>

namespace vt::db {

// The names of the program's two VFSs (both registered on first use; the
// first is SQLite's default from then on).
inline constexpr const char* kGateVfs = "vantrelle";
inline constexpr const char* kConfinedVfs = "vantrelle-private";

// Registers both VFSs once (idempotent, thread-safe).
void RegisterGateVfs();

// The folder of a confined database, allowed while a connection holds it.
void ConfineTo(const std::string& databasePath);
void ReleaseConfinement(const std::string& databasePath);

// The private folder SQLite's temporary files are made in from now on (the
// runtime folder); "" gives it up (the VFS makes one of its own when needed).
void SetTemporaryFolder(const std::string& folder);

// Why the VFS last refused a file on this thread ("" none; cleared by the read).
std::string TakeVfsRefusal();

}  // namespace vt::db
