// EvfDev: the evidence source over an EWF (E01) evidence file set: the first
// segment file (.E01) and its follow-on files (.E02 ... .E99, .EAA ... .EZZ,
// .FAA ... .ZZZ). The constructor walks the sections of every segment file
// and keeps one record per chunk table; reads find, inflate and copy the
// chunks that cover a byte range. The case metadata of the header section
// and the stored digests become the source's Info lines; Verify computes the
// MD5 of all chunk data.
//
// Everything read from the files is checked before use. Every chunk's
// checksum is compared as it is read. A chunk that cannot be read or
// inflated, or whose checksum fails, is zero-filled, logged once with its
// offsets and counted in DamagedChunks; the read still returns the full
// length. A set whose last segment is cut short keeps the media size of its
// volume section: the missing tail reads as zeros and is counted once.
// Files that are not EWF, or hold no chunk table, are refused (not Ready).
//
// Sequential reads (a run of forward reads of 32 KiB or more, as carving
// and copying make them, or every read once SequentialReads is set) and
// Verify inflate the chunks ahead of the reader on ReadWorkers threads
// (EvfReadAhead); what the reader gets, logs and counts is the same as on
// one thread, in the same order. Any other read stops the workers and takes
// the one-thread path with its chunk cache.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "evidence/EvfChunkCodec.h"
#include "evidence/EvfReadAhead.h"
#include "evidence/EvfSegmentFiles.h"
#include "evidence/blockdev.h"
#include "util/MD5.h"

namespace vt {

class EvfDev : public BlockDev {
public:
    explicit EvfDev(const std::string& fileName);
    ~EvfDev() override;

    // ---- stream face: an EWF source is read through ReadAbs only ----
    int32_t Read(void* buffer, int32_t count) override { return 0; }
    void SetSize(int64_t newSize) override { Size = newSize; }

    // ---- source operations ----
    int32_t ReadAbs(int64_t offset, void* buffer, int32_t length) override;
    int32_t ReadAbsNoMemcpy(int64_t offset, void* buffer, int32_t length) override;
    // Every segment file of the set that was opened (the chosen file when none was).
    std::vector<std::string> SourceFiles() const override;
    int32_t WriteAbs(int64_t offset, const void* buffer, int32_t length) override { return 0; }
    int64_t SectorCount() override { return Sectors; }
    int64_t DeviceSize() override { return Size; }
    // MD5 of all chunk data the tables describe, 32 upper-case hex digits;
    // "" when a chunk's stored data cannot be read.
    std::string Verify() override;

    // ---- segment set ----
    // Extension of segment n without the dot, upper case: E01..E99, EAA..EZZ,
    // FAA..ZZZ; "" for numbers outside 1..14971.
    static std::string SegmentExtension(int32_t n);
    // The segment number whose extension ext is (either case), 0 when ext is
    // no segment extension.
    static int32_t SegmentNumberOf(const std::string& ext);
    // The file name of segment n of the set fileName belongs to (see
    // SegmentFileName); "" for numbers outside 1..kMaxSegments.
    static std::string SegmentFileNameOf(const std::string& fileName, int32_t n);
    static constexpr int32_t kMaxSegments = 14971;
    // The file name of segment n: FileName with its extension replaced by the
    // segment's, in lower case when the chosen file's extension is.
    std::string SegmentFileName(int32_t n) const;
    // Number of consecutive existing segment files from segment 1 on.
    int32_t CountSegmentFiles() const;
    bool ScanSegments();
    static void LogLine(const std::string& text);

    // ---- chunk look-up ----
    // Finds the chunk that holds the evidence offset; false when no table
    // holds it or its table's entries cannot be read.
    bool LocateChunk(int64_t offset, int32_t& handle, int64_t& fileOffset, int64_t& storedSize,
                     bool& compressed);

    // ---- state ----
    std::vector<EvfTable> Tables;
    std::array<uint8_t, 94> Volume{};
    int32_t SegmentHandle = -1;
    int32_t LastTable = -1;
    int32_t BeyondEndCount = 0;
    bool HeaderParsed = false;
    bool LastCompressed = false;
    int64_t CoveredBytes = 0;
    int64_t LoadedFirstChunk = -1;
    int64_t TableCount = 0;
    std::string FileName;
    std::vector<uint32_t> Entries;     // entries of the table at LoadedFirstChunk
    MD5_CTX Md5Context{};
    std::array<uint8_t, 16> Digest{};
    // Compare every chunk's checksum while reading (on; a chunk that fails
    // is zero-filled and sets ChecksumFailed for that read).
    bool VerifyChunks = true;
    // Threads that inflate ahead of sequential reads and verification; 0
    // reads on the caller's thread only.
    int32_t ReadWorkers = DefaultEvfReadWorkers();
    // Every read starts (or goes on with) the read-ahead, without waiting
    // for a run of forward reads: for readers that go front to back.
    bool SequentialReads = false;
    // The read-ahead workers are running.
    bool ReadingAhead() const { return readAhead_ != nullptr; }

    int32_t ChunkSize = 0;             // sectors per chunk * bytes per sector
    uint32_t SectorsPerChunk = 0;
    uint32_t VolumeBytesPerSector = 0;
    uint64_t VolumeSectors = 0;
    uint64_t ChunkCount = 0;           // chunks described by all tables
    int64_t DamagedChunks = 0;         // chunks zero-filled because they could not be read
    // Media offset from which the set holds no chunks (its last segment is
    // cut short); those bytes read as zeros. -1 when the set is whole.
    int64_t MissingFrom = -1;
    // The set's identifier (the GUID of the first segment's volume section;
    // all zeros when the acquiring program wrote none).
    std::array<uint8_t, 16> SetIdentifier{};
    // Segments that belong to another set than the first segment's (another
    // set identifier, volume values or header): none of their chunks is read
    // as this media; they read as zeros and count in DamagedChunks. Each as
    // "file (why)".
    std::vector<std::string> ForeignSegments;
    // A section whose descriptor fails its checksum and past which the walk
    // could not go on without misplacing chunks ("" when none): "the section
    // at offset N of FILE". The set is read up to it (MissingFrom).
    std::string DamagedSection;
    EvfSegmentFiles Files;

private:
    struct Section {
        int64_t Offset;
        int64_t End;
    };
    struct CacheSlot {
        uint64_t Chunk = UINT64_MAX;
        uint64_t LastUse = 0;
        EvfMediaChunk Result;             // Result.Length valid bytes in Data
        std::unique_ptr<uint8_t[]> Data;  // ChunkSize bytes
    };

    bool WalkSegment(int32_t s, const std::string& name, std::string& lastType, bool& nextFile);
    // A walk that ended early: the media keeps its volume's size.
    void KeepVolumeSize();
    int64_t VolumeMediaSize() const;
    bool ReadVolume(int64_t offset, int64_t sectionSize, bool disk, std::string* foreign);
    // The volume values of a later segment's data (or volume) section
    // against the first segment's: "" when they agree, else why not.
    std::string CompareVolumeData(int64_t offset, int64_t sectionSize);
    bool ReadTable(int64_t offset);
    // The first section descriptor after from (within a bounded stretch of
    // the file) whose type is one the walk knows and whose checksum holds;
    // -1 when there is none. Its type goes to type.
    int64_t NextIntactSection(int32_t handle, int64_t from, int64_t fileSize, std::string& type);
    // Why the table section at offset cannot be trusted ("" when it can):
    // a checksum of its header or entries fails, or an entry's offset lies
    // outside its file or before the one ahead of it.
    std::string TableDamage(int64_t offset, int64_t sectionSize);
    // A damaged table section without an intact mirror: told, then read as it is.
    bool ReadUnmirroredTable(const std::string& name, int64_t offset, const std::string& why);
    bool ReadErrorSection(int64_t offset, int64_t sectionSize);
    void ReadHashSection(int64_t offset, bool digest);
    // The inflated text of a header section ("" when it cannot be read).
    std::string InflateHeaderSection(int64_t dataOffset, int64_t dataLength);
    void ParseHeaderSection(const std::string& text);
    // The first segment's header sections, by type, as inflated.
    std::vector<std::pair<std::string, std::string>> firstHeaders_;
    void FinishSegmentTables(int32_t handle, std::size_t firstTable, const std::vector<Section>& sections);
    bool LoadEntries(int32_t tableIndex);
    int32_t FindTable(uint64_t chunk);
    bool EnsureBuffers();
    EvfChunkPlace Place(int32_t tableIndex, uint32_t k) const;
    // Copies [within, within + n) of chunk into dst; bytes the chunk lacks are zeros.
    void CopyChunk(uint64_t chunk, int64_t within, uint8_t* dst, int64_t n);
    // The same, from a chunk already decoded: the bytes, the damage it logs
    // and counts and ChecksumFailed, on either road.
    void DeliverChunk(uint64_t chunk, const EvfMediaChunk& r, const uint8_t* data, int64_t within, uint8_t* dst,
                      int64_t n);
    // Chunk c decoded for verification on this thread.
    void DecodeVerifyChunk(uint64_t c, int64_t volumeBytes, EvfVerifyChunk& r);
    int64_t VolumeBytes() const;
    // Follows the reads' pattern: starts, moves or stops the read-ahead.
    void NoteRead(uint64_t first, uint64_t last, int64_t length);
    std::unique_ptr<EvfReadAhead> StartReadAhead(EvfReadAhead::Mode mode, uint64_t first);
    void StopReadAhead();
    CacheSlot* CachedChunk(uint64_t chunk);
    // Counts a chunk zero-filled because it could not be read; consecutive
    // chunks of one file that fail for one reason are logged once, as a
    // range, naming the file and the reason (FlushDamage).
    void ReportDamage(uint64_t chunk, int32_t handle, int64_t fileOffset, const std::string& reason);
    void FlushDamage();
    int32_t ReadRange(int64_t offset, uint8_t* buffer, int64_t wanted);

    std::vector<CacheSlot> cache_;
    uint64_t cacheClock_ = 0;
    std::unordered_set<uint64_t> damaged_;
    // The run of damaged chunks not logged yet.
    struct DamageRun {
        uint64_t First = 0, Last = 0;
        int32_t Handle = -1;
        int64_t FileOffset = -1;
        std::string Reason, Key;
    };
    std::optional<DamageRun> damageRun_;
    std::unique_ptr<EvfChunkCodec> codec_;
    std::unique_ptr<uint8_t[]> verifyChunk_;
    std::unique_ptr<EvfReadAhead> readAhead_;
    bool readAheadBroken_ = false;  // workers could not run: one thread from now on
    bool haveLastRead_ = false;
    uint64_t lastFirst_ = 0;        // chunks of the last read
    uint64_t lastEnd_ = 0;
    int32_t forwardReads_ = 0;      // consecutive forward reads of kStreamRead bytes or more
    bool noSignature_ = false;  // the first file does not begin with "EVF"
    std::string lastSegment_;   // the segment file the walk ended in
};

}  // namespace vt
