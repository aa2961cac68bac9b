// The sources a case records: what earlier runs read evidence from. Every
// later output (report, timeline, export) is kept off them as off the
// sources of the running command.
#pragma once

#include <string>
#include <vector>

#include "platform/db.h"

namespace vt {

// The history line that names a source read (followed by its absolute path).
inline constexpr const char* kSourceReadLine = "Source: ";

// The history line that says an import went through in part, followed by
// what was read and why it is incomplete (TForm1::NoteImportedInPart).
inline constexpr const char* kImportedInPartLine = "Imported in part: ";

// The history line that says a source holds damage, or pages left unused,
// that cost no row and put none in doubt (a damaged index, the pages a
// transaction killed part way left unused), followed by the source and what
// was found (TForm1::NoteFoundWithoutLoss).
inline constexpr const char* kFoundWithoutLossLine = "Found without loss: ";

// What the case's history says was found without loss, oldest first,
// without repeats (nothing thrown).
std::vector<std::string> CaseFoundWithoutLoss(db::Connection& caseConn);

// The reasons the case's history gives for imports read in part, oldest
// first, without repeats ("" never; nothing thrown).
std::vector<std::string> CaseImportsInPart(db::Connection& caseConn);

// The files and folders the case's history names as read (its
// kSourceReadLine lines and the "Processing ", "Carving from " and
// "Carving DBB's from " lines) and the .dbb files its rows name in their
// source column, with the folders they were imported from. Only what exists
// now is given (a name relative to no known folder is taken from the
// current one). Nothing is thrown: a case that cannot be read gives what was
// read.
std::vector<std::string> CaseRecordedSources(db::Connection& caseConn);

// Why a case (with the files it brings: its journal files, its lock, the
// case a job builds for it) may not be used with a source ("" when it may):
// the case lies over the source file or one of the files SQLite reads with
// it, or inside the source folder, by name or by identity. The check of the
// unattended job, and of every road that reads a source into an open case.
std::string CaseOverSource(const std::string& source, const std::string& casePath);
// CaseOverSource of every source, in order, the case's files taken once.
std::vector<std::string> CaseOverSources(const std::vector<std::string>& sources, const std::string& casePath);

// Records with the file gate the sources the case at casePath records (read
// only: the case is opened immutable, nothing is locked, written or rolled
// back), those a case lying over them keeps out aside. For a program started
// with a case: its log, runtime folder and settings then keep off the
// evidence's folders from the start. A missing or unreadable case records
// nothing; nothing is thrown.
void RecordSourcesOfCase(const std::string& casePath);

}  // namespace vt
