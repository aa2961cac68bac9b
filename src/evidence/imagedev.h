// ImageDev: the evidence source over an ordinary file (raw image, a file the
// examiner carves, a database file, its journal or WAL), optionally a raw
// image split into numbered segment files (.001, .002, ...) presented as one
// continuous range of bytes.
//
// Paths are UTF-8 and reach the operating system unchanged. Evidence files
// are opened read-only; only the creating mode opens a file for writing.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

#include "evidence/UnreadableRanges.h"
#include "evidence/blockdev.h"

namespace vt {

// Raised out of ReadAbs/WriteAbs when a segment file that had been closed
// cannot be opened again.
class eFileOpenFailedImage : public std::runtime_error {
public:
    eFileOpenFailedImage(const std::string& fileName, const std::string& reason);
    std::string FileName;
};

// One segment file of the table, in evidence order.
struct ImageSegment {
    int64_t Start = 0;       // evidence offset of the segment's first byte
    // Every segment but the last: evidence offset of its last byte (the next
    // Start - 1). The last segment: Size, one past its last byte.
    int64_t End = 0;
    int64_t DataOffset = 0;  // where the segment's data begins in its file
    std::string FileName;
    int Handle = -1;         // open descriptor, or -1 when the file is not open
    // The file's identity (device and inode) from its first opening: a name
    // opened again must lead to the same file.
    bool Identified = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    // The name led to another file when opened again: its bytes read as zeros.
    bool Replaced = false;
};

class ImageDev : public BlockDev {
public:
    // Opens name read-only; create true opens nothing (an image is only ever
    // read: the source stays not Ready and the log says so). segmented is only recorded;
    // value is stored and nothing reads it. A file that cannot be opened
    // leaves the source not Ready with Size 0, logs an error and shows
    // "Unable to open file : <bare name>".
    ImageDev(const std::string& name, bool create, bool segmented, int32_t value);
    ~ImageDev() override;

    int32_t SectorSize = 0;   // 512 once open
    // 0, or the code of the last failed transfer: 101 no segment holds the
    // offset, 102 the file read failed, 104 a write transferred fewer bytes.
    int32_t LastError = 0;
    int Handle = -1;          // descriptor of the segment positioned last
    bool Segmented = false;
    std::string Name;         // the file name as given to the constructor
    std::vector<ImageSegment> Segments;
    int32_t SegmentCount = 0; // records in use (Segments.size())
    int32_t CurrentSegment = 0;
    int32_t Value = 0;        // the constructor's value, kept as given
    // Distinct bytes that could not be read and were handed back as zeros
    // (each counted once, however often it is read), and the number of reads
    // that met such a range.
    int64_t ZeroFilledBytes = 0;
    int64_t ZeroFilledReads = 0;

    // Reads across segment boundaries, so a range inside 0..Size comes back
    // whole; a range running past Size returns the bytes up to Size; a read
    // at Size returns 0, one past it returns 0 with LastError 101. A range
    // the file cannot deliver (read error, or a segment file shorter than
    // when it was opened) is zero-filled, logged once and counted, with
    // LastError 102, so the bytes after it keep their offsets. A range read
    // again is not logged or counted again. The last file ending before
    // Size (it shrank since it was opened) gives a short count; where it
    // ended is kept (EndedEarlyAt), logged once and counted.
    int32_t ReadAbs(int64_t offset, void* buffer, int32_t length) override;
    // Writes within the segment that holds offset; length when all was
    // written, else 0 (LastError 104). A read-only source never writes.
    int32_t WriteAbs(int64_t offset, const void* buffer, int32_t length) override;
    // Appends the follow-on files: the path's extension read as a number n,
    // then n+1, n+2, ... each written with at least three digits, until a
    // number whose file does not exist. Every segment but the last takes the
    // same number of bytes of the evidence, SegmentLength: the length most
    // of them have, the longest such length on a tie. One that is shorter
    // is warned about and its missing bytes read as zeros (counted in
    // ZeroFilledBytes when read); one that is longer is warned about and its
    // bytes past that length are not read; so the bytes of the later
    // segments keep their offsets. Both are counted in MismatchedSegments.
    // An extension that is not a number,
    // or a follow-on file that exists but cannot be opened, clears Ready; the
    // segments added so far stay. A missing number with a later one present
    // (a gap) ends the set there with a warning and sets MissingSegment.
    void OpenSegments() override;
    std::vector<std::string> SourceFiles() const override;
    // The segment file whose absence ended the set before later ones ("" when
    // the set has no gap).
    std::string MissingSegment;
    // The bytes of the segment files after that gap (not read).
    int64_t BytesAfterGap = 0;
    // The length every segment but the last takes (0 when not split), and
    // how many of those segment files hold another length.
    int64_t SegmentLength = 0;
    int32_t MismatchedSegments = 0;
    // The evidence offset at which the last file ended while it was read,
    // short of the Size it had when opened (-1 when it never did), and that
    // file. The bytes from there to Size are not read.
    int64_t EndedEarlyAt = -1;
    std::string EndedEarlyFile;
    int64_t EndedEarlyBytes() const { return EndedEarlyAt >= 0 ? Size - EndedEarlyAt : 0; }
    void CloseSegments() override;
    // Appends one record after the last, which then ends at start - 1.
    void AddSegment(const std::string& fileName, int64_t dataOffset, int64_t start, int64_t end);
    // Makes the segment that holds offset current (opening its file when it
    // is closed); false when no segment holds it or its file position would
    // be negative. Throws eFileOpenFailedImage when the file cannot be opened.
    // A name that now leads to another file than the one first opened is
    // not read: Handle stays -1 and the segment's bytes read as zeros.
    bool SelectSegment(int64_t offset);
    int32_t GetError() const { return LastError; }
    void ResetBuffer() override {}

    // Split-image naming. The number in the path's extension (digits only),
    // or nothing when there is none.
    static std::optional<int64_t> SegmentNumber(const std::string& path);
    // path with its extension replaced by "." + number, zero-padded to at
    // least three digits (7 -> .007, 1000 -> .1000).
    static std::string SegmentPath(const std::string& path, int64_t number);

    // How many segment files stay open at once; further ones are closed,
    // oldest first, and opened again when read.
    static constexpr std::size_t kMaxOpenSegments = 64;

protected:
    // One positioned read of the operating system (pread); tests replace it
    // to simulate failing media.
    virtual ssize_t ReadAt(int fd, void* buffer, std::size_t count, int64_t filePos);

private:
    int64_t SegmentLimit(int32_t index) const;
    int OpenSegmentFile(int32_t index);
    // Places the segments found by OpenSegments (lengths: each file's
    // length) at multiples of the ruling segment length, warning about
    // those that differ from it.
    void LayOutSegments(const std::vector<int64_t>& lengths);
    void NoteOpened(int32_t index);
    // Reads count bytes at filePos, retrying short reads; returns the bytes
    // read and sets error (errno) when the file failed before count or EOF.
    int64_t ReadFully(int fd, uint8_t* out, int64_t count, int64_t filePos, int& error);
    // An unreadable evidence range met by one read; error 0: a segment file
    // shorter than when it was measured.
    struct BadRun {
        int64_t From, To;
        int Error;
    };
    static void NoteBad(std::vector<BadRun>& runs, int64_t from, int64_t to, int error);
    // Reads one piece within a segment, replacing unreadable sectors with
    // zeros (noted in runs); returns the bytes delivered (fewer only at the
    // file's end).
    int64_t ReadPiece(int fd, uint8_t* out, int64_t count, int64_t filePos, int64_t evidencePos,
                      std::vector<BadRun>& runs);

    std::deque<int32_t> openOrder_;   // segments opened, oldest first
    UnreadableRanges badRanges_;      // evidence bytes met unreadable so far
    UnreadableRanges shortSegments_;  // bytes short segments lack, told at the open
};

}  // namespace vt
