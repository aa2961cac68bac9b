// Reading and checking one chunk of an EWF set. The one-thread reads of
// EvfDev and its read-ahead workers decode chunks through the same code, so
// a chunk gives the same bytes, the same failure and the same reason on
// either road. A codec owns its buffers and zlib state and reads through the
// segment files it is handed: each thread uses a codec (and files) of its own.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "evidence/EvfSegmentFiles.h"

namespace vt {

// A little-endian 32-bit value, as every number of an EWF file is stored.
inline uint32_t EvfLe32(const uint8_t* p) {
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// One chunk table section of one segment file.
struct EvfTable {
    int32_t Handle = -1;          // the segment file (index into the set's files)
    int64_t EntriesOffset = 0;    // file offset of the first entry: section offset + 100
    int64_t BaseOffset = 0;       // added to every entry's offset
    int64_t SectionOffset = 0;    // file offset of the table section header
    int64_t EntryBytes = 0;       // number of entries * 4
    uint32_t EntryCount = 0;      // chunks of this table
    uint64_t FirstChunk = 0;      // sum of the entry counts of all earlier tables
    int64_t LastChunkEnd = 0;     // file offset where the table's last chunk ends
    bool Foreign = false;         // its segment belongs to another set: its chunks are not this media's
};

// The table that holds the chunk, -1 when none does. hint is a table to try
// first (and the one after it), as sequential reads ask for.
int32_t FindEvfTable(const std::vector<EvfTable>& tables, uint64_t chunk, int32_t hint);

// One zlib stream state, reset for every inflation, so reads allocate nothing.
struct EvfInflater {
    z_stream Zs{};
    bool Ready = false;
    EvfInflater();
    ~EvfInflater();
    EvfInflater(const EvfInflater&) = delete;
    EvfInflater& operator=(const EvfInflater&) = delete;
    // Inflates one zlib stream of n bytes into out (cap bytes). Output beyond
    // cap is dropped. Returns the bytes produced, -1 on a corrupt or
    // incomplete stream, kChecksumMismatch when the stream inflates but its
    // Adler-32 trailer does not match; consumed is the input the stream used.
    static constexpr int64_t kChecksumMismatch = -2;
    int64_t Run(const uint8_t* in, int64_t n, uint8_t* out, int64_t cap, int64_t& consumed);
};

// Where the stored bytes of entry k of a table lie.
struct EvfChunkPlace {
    int32_t Handle = -1;
    int64_t FileOffset = 0;
    int64_t Stored = 0;     // bytes up to the next entry (the last: to the end of its section)
    bool Compressed = false;
    bool Last = false;      // the table's last entry
    bool Foreign = false;   // the segment belongs to another set: nothing of it is read
};
// entry and nextEntry as stored (little-endian already decoded); nextEntry
// is not used for the table's last entry.
EvfChunkPlace PlaceEvfChunk(const EvfTable& t, uint32_t k, uint32_t entry, uint32_t nextEntry);

// The reason given for every chunk of a segment of another set.
inline constexpr const char* kEvfForeignChunk = "the segment file belongs to another acquisition";

// A chunk as a media read sees it.
// " (file: why)" for the last read of a segment file that failed or came
// short ("" when it did not).
std::string FileProblem(const EvfSegmentFiles& files, int32_t handle);

struct EvfMediaChunk {
    enum class Kind { Read, NoTable, NoEntries };
    Kind What = Kind::Read;
    int64_t Length = 0;        // valid bytes of the chunk (0 when it failed)
    bool ChecksumBad = false;  // failed its checksum (Length is 0)
    bool Compressed = false;
    int32_t Handle = -1;
    int64_t FileOffset = -1;
    std::string Reason;        // why bytes are missing, "" when none are
};

// A chunk as verification sees it.
struct EvfVerifyChunk {
    bool Unreadable = false;   // its stored bytes cannot be read: verification stops (Reason)
    bool InflateFailed = false;// hashed as zeros; Reason is the log line
    bool SumBad = false;       // the data does not match its stored checksum
    bool Compressed = false;
    int64_t FileOffset = 0;
    int64_t Length = 0;        // bytes to hash
    const uint8_t* Data = nullptr;
    std::string Reason;
};

class EvfChunkCodec {
public:
    explicit EvfChunkCodec(int32_t chunkSize);
    // A compressed chunk may be larger than the chunk itself.
    static int64_t MaxStoredSize(int32_t chunkSize) {
        return static_cast<int64_t>(chunkSize) + chunkSize / 2 + 4096;
    }
    bool Ready() const { return inflater_.Ready; }
    int32_t ChunkSize() const { return chunkSize_; }

    // The stored chunk into the codec's buffer; returns its stored size, -1
    // when it cannot be read (reason set).
    int64_t ReadStored(EvfSegmentFiles& files, const EvfChunkPlace& p, std::string& reason);
    // Reads, inflates and checks the chunk into out (ChunkSize bytes), as a
    // media read sees it. verify: compare the chunk's checksum.
    void DecodeMedia(EvfSegmentFiles& files, const EvfChunkPlace& p, bool verify, uint8_t* out, EvfMediaChunk& r);
    // Reads and inflates the chunk for verification. out (ChunkSize bytes)
    // receives an inflated chunk; r.Data points at the bytes to hash.
    // zeroLength: the bytes a chunk that does not inflate hashes as zeros.
    void DecodeVerify(EvfSegmentFiles& files, const EvfChunkPlace& p, int64_t zeroLength, uint8_t* out,
                      EvfVerifyChunk& r);
    uint8_t* Buffer() { return stored_.get(); }
    // The stored size to read for the chunk, -1 when it is out of bounds (reason set).
    int64_t StoredLength(const EvfChunkPlace& p, std::string& reason) const;

private:
    int32_t chunkSize_;
    std::unique_ptr<uint8_t[]> stored_;  // MaxStoredSize bytes
    EvfInflater inflater_;
};

}  // namespace vt
