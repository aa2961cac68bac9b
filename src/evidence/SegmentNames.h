// The names a segmented source takes as its own: every file name the EWF
// reader (evidence/Evfdev.h) or the split-image reader (evidence/imagedev.h)
// would open as a segment of the set a recorded source file belongs to, the
// segments that do not exist yet included. An output at such a name would
// become part of the evidence the next time the set is read (and fail its
// verification), so the file gate refuses every one of them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vt {

// What set a source file belongs to: judged by its name (an EWF segment
// extension, E01..ZZZ in either case; a split image's number) and, for a
// file named otherwise, by the EWF signature at its start.
enum class SegmentSetKind { None, Ewf, Split };
SegmentSetKind SegmentSetOf(const std::string& path);

// Whether the file name `name` (no folder) would be read as a segment of the
// set whose segment is named `sourceName` (no folder; both in one folder).
// EWF names match in either case (evidence often lies on file systems that
// do not tell case).
bool IsSegmentOfSet(SegmentSetKind kind, const std::string& sourceName, const std::string& name);

// A quick test by names before a source is looked at: the names
// SegmentNameRefusal compares for an output (its resolved path's own name and
// every folder's above it) by the part before the last dot, in either case;
// a source whose name (as written or resolved) shares none with them can
// never refuse that output.
std::vector<std::string> OutputSegmentKeys(const std::filesystem::path& resolvedOutput);
bool SourceMeetsSegmentKeys(const std::string& source, const std::filesystem::path& resolvedSource,
                            const std::vector<std::string>& outputKeys);

// Records a file or folder a road reads with the file gate (gate::AddSource),
// with the names of its segment set when it is a segment of one.
void AddEvidenceSource(const std::string& path);

// Why an output at path (which need not exist; a folder above it that does
// not exist yet counts too) would be read as a segment of source's set: ""
// when it would not.
std::string SegmentNameRefusal(const std::string& source, const std::string& path);
// The same, the source's set already known (SegmentSetOf(source)): one look
// at the source for many outputs.
std::string SegmentNameRefusal(const std::string& source, SegmentSetKind kind, const std::string& path);

}  // namespace vt
