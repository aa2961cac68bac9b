/*
 * Turns one EWF chunk number into checked bytes. FindEvfTable picks the table holding the chunk,
 * PlaceEvfChunk turns that table's entry into a file offset, a stored size and a compression flag,
 * and a codec reads the stored bytes into its own buffer and inflates them through one reused zlib
 * stream. DecodeMedia serves media reads: a failed chunk gets a zero length and a reason.
 * DecodeVerify serves verification: it hashes a chunk that does not inflate as zeros and compares
 * each chunk's Adler-32 with its stored one.
 */
#include "evidence/EvfChunkCodec.h"

#include <algorithm>
#include <cstring>

#include "util/Zavivevu.h"

namespace vt {

namespace {
std::string Th(int64_t v) { return IntToStrThousands(v); }
}  // namespace

std::string FileProblem(const EvfSegmentFiles& files, int32_t handle) {
    // A handle outside the set gives "", so callers can append the result to any reason.
    if (handle < 0 || handle >= files.Count()) return {};
    const std::string& problem = files.ReadProblem(handle);
    return problem.empty() ? std::string() : " (" + files.Name(handle) + ": " + problem + ")";
}

int32_t FindEvfTable(const std::vector<EvfTable>& tables, uint64_t chunk, int32_t hint) {
    auto holds = [&](int32_t i) {
        const EvfTable& t = tables[i];
        return t.FirstChunk <= chunk && chunk < t.FirstChunk + t.EntryCount;
    };
    const int32_t n = static_cast<int32_t>(tables.size());
    if (n == 0) return -1;
    // The hint and the table after it are tried first, so a sequential read that stays in a table
    // or crosses into the next needs no search.
    int32_t i = hint;
    if (i < 0 || i >= n) i = 0;
    if (holds(i)) return i;
    if (i + 1 < n && holds(i + 1)) return i + 1;
    // Assumes tables sorted by FirstChunk. Tables at 0 (100 entries) and 100 (50 entries): chunk
    // 120 gives i = 1, and 100 <= 120 < 150 holds. Chunk 160 also gives i = 1, fails holds, and
    // returns -1.
    auto it = std::upper_bound(tables.begin(), tables.end(), chunk,
                               [](uint64_t c, const EvfTable& t) { return c < t.FirstChunk; });
    if (it == tables.begin()) return -1;
    i = static_cast<int32_t>(it - tables.begin()) - 1;
    return holds(i) ? i : -1;
}

EvfInflater::EvfInflater() { Ready = inflateInit(&Zs) == Z_OK; }

EvfInflater::~EvfInflater() {
    if (Ready) inflateEnd(&Zs);
}

int64_t EvfInflater::Run(const uint8_t* in, int64_t n, uint8_t* out, int64_t cap, int64_t& consumed) {
    consumed = 0;
    // The z_stream counts are 32-bit, so larger spans are refused rather than truncated.
    if (!Ready || n <= 0 || cap <= 0 || n > UINT32_MAX || cap > UINT32_MAX) return -1;
    // Resetting the one stream reuses its state, so no inflation allocates.
    if (inflateReset(&Zs) != Z_OK) return -1;
    Zs.next_in = const_cast<Bytef*>(in);
    Zs.avail_in = static_cast<uInt>(n);
    Zs.next_out = out;
    Zs.avail_out = static_cast<uInt>(cap);
    int rc = inflate(&Zs, Z_FINISH);
    // Input past the end of the stream is not counted, so DecodeVerify can find the stream's
    // trailer at consumed - 4.
    consumed = n - Zs.avail_in;
    int64_t produced = cap - Zs.avail_out;
    if (rc == Z_STREAM_END) return produced;
    // The output is full before the stream ended: a chunk that inflates
    // to more than the chunk size contributes the chunk size.
    if ((rc == Z_BUF_ERROR || rc == Z_OK) && Zs.avail_out == 0) return produced;
    // zlib's message text is what tells a trailer mismatch from other corrupt data.
    if (rc == Z_DATA_ERROR && Zs.msg && std::strcmp(Zs.msg, "incorrect data check") == 0) return kChecksumMismatch;
    return -1;
}

EvfChunkPlace PlaceEvfChunk(const EvfTable& t, uint32_t k, uint32_t entry, uint32_t nextEntry) {
    EvfChunkPlace p;
    p.Handle = t.Handle;
    // The entry's high bit flags compression, and its low 31 bits are an offset from BaseOffset.
    p.FileOffset = t.BaseOffset + (entry & 0x7FFFFFFF);
    p.Compressed = (entry >> 31) != 0;
    p.Last = k + 1 >= t.EntryCount;
    p.Foreign = t.Foreign;
    // Entries 0x80001000 and 0x00002400 give offsets 0x1000 and 0x2400, so 0x1400 (5120) bytes are
    // stored. A next offset below this one wraps to a huge value, which StoredLength rejects.
    p.Stored = p.Last ? t.LastChunkEnd - p.FileOffset
                      : static_cast<int64_t>(static_cast<uint32_t>((nextEntry & 0x7FFFFFFF) - (entry & 0x7FFFFFFF)));
    return p;
}

EvfChunkCodec::EvfChunkCodec(int32_t chunkSize)
    : chunkSize_(chunkSize), stored_(new uint8_t[static_cast<std::size_t>(MaxStoredSize(chunkSize))]) {}

int64_t EvfChunkCodec::StoredLength(const EvfChunkPlace& p, std::string& reason) const {
    int64_t stored = p.Stored;
    // With a chunk size of 32768, the compressed limit is 32768 + 16384 + 4096 = 53248, and the
    // uncompressed limit is 32772 (the data plus its 4-byte checksum).
    const int64_t limit = p.Compressed ? MaxStoredSize(chunkSize_) : static_cast<int64_t>(chunkSize_) + 4;
    if (stored > limit) {
        if (!p.Last) {
            reason = "stored size " + Th(stored) + " exceeds " + Th(limit);
            return -1;
        }
        stored = limit;  // the section after the last chunk holds more than the chunk
    }
    // At most 4 bytes leaves no room for data beside the checksum.
    if (stored <= 4) {
        reason = "stored size " + Th(stored) + " too small";
        return -1;
    }
    return stored;
}

int64_t EvfChunkCodec::ReadStored(EvfSegmentFiles& files, const EvfChunkPlace& p, std::string& reason) {
    const int64_t stored = StoredLength(p, reason);
    if (stored < 0) return -1;
    const int64_t got = files.ReadAt(p.Handle, stored_.get(), stored, p.FileOffset);
    if (got < 0) {
        reason = (p.Compressed ? "Unable to seek to compressed chunk start" : "Unable to seek to uncompressed chunk start") +
                 FileProblem(files, p.Handle);
        return -1;
    }
    // A compressed chunk may come back short and inflation decides, but an uncompressed chunk must
    // be read whole.
    if (p.Compressed ? got <= 0 : got != stored) {
        reason = (p.Compressed ? "Unable to read compressed chunk - expected " + Th(chunkSize_) + ", got " + Th(got)
                               : std::string("Unable to read uncompressed chunk")) +
                 FileProblem(files, p.Handle);
        return -1;
    }
    return got;
}

void EvfChunkCodec::DecodeMedia(EvfSegmentFiles& files, const EvfChunkPlace& p, bool verify, uint8_t* out,
                                EvfMediaChunk& r) {
    r = EvfMediaChunk{};
    r.Handle = p.Handle;
    r.FileOffset = p.FileOffset;
    r.Compressed = p.Compressed;
    auto crc = [&] { return "Section fails CRC - " + Th(p.FileOffset) + " - " + Th(chunkSize_); };
    if (p.Foreign) {
        r.Reason = kEvfForeignChunk;
        return;
    }
    if (!p.Compressed) {
        // Stored as it is: the data goes straight into out, its checksum
        // into a word of its own.
        const int64_t stored = StoredLength(p, r.Reason);
        if (stored < 0) return;
        uint8_t sum[4];
        // The data goes into out and the last 4 bytes into sum. got counts both parts, so a full
        // read equals stored.
        const int64_t got = files.ReadAt(p.Handle, out, stored - 4, sum, 4, p.FileOffset);
        if (got < 0) {
            r.Reason = "Unable to seek to uncompressed chunk start" + FileProblem(files, p.Handle);
            return;
        }
        if (got != stored) {
            r.Reason = "Unable to read uncompressed chunk" + FileProblem(files, p.Handle);
            return;
        }
        // 1 is the initial Adler-32 value.
        if (verify && Adler32(out, stored - 4, 1) != EvfLe32(sum)) {
            r.Reason = crc();
            r.ChecksumBad = true;
            return;
        }
        r.Length = stored - 4;
        return;
    }
    const int64_t stored = ReadStored(files, p, r.Reason);
    if (stored <= 0) return;
    int64_t consumed = 0;
    // The output is capped at the chunk size, so an oversized inflation is cut there.
    int64_t len = inflater_.Run(stored_.get(), stored, out, chunkSize_, consumed);
    if (len == EvfInflater::kChecksumMismatch) {
        r.Reason = crc();
        // The reason is set even without verify, but ChecksumBad is set only when a check was
        // asked for.
        r.ChecksumBad = verify;
        len = 0;
    } else if (len < 0) {
        r.Reason = "Exception decompressing block at " + Th(p.FileOffset);
        len = 0;
    }
    r.Length = len;
}

void EvfChunkCodec::DecodeVerify(EvfSegmentFiles& files, const EvfChunkPlace& p, int64_t zeroLength, uint8_t* out,
                                 EvfVerifyChunk& r) {
    r = EvfVerifyChunk{};
    r.FileOffset = p.FileOffset;
    r.Compressed = p.Compressed;
    if (p.Foreign) {
        // Hashed as zeros, as this set holds nothing at its place.
        r.Reason = kEvfForeignChunk;
        r.InflateFailed = true;
        // The clamp keeps the memset inside out, which holds ChunkSize bytes.
        r.Length = std::clamp<int64_t>(zeroLength, 0, chunkSize_);
        std::memset(out, 0, static_cast<std::size_t>(r.Length));
        r.Data = out;
        return;
    }
    const int64_t stored = ReadStored(files, p, r.Reason);
    if (stored < 0) {
        r.Unreadable = true;
        return;
    }
    uint32_t storedSum = 0;
    if (p.Compressed) {
        int64_t consumed = 0;
        int64_t len = inflater_.Run(stored_.get(), stored, out, chunkSize_, consumed);
        if (len < 0) {
            r.Reason = len == EvfInflater::kChecksumMismatch
                           ? "Section fails CRC - " + Th(p.FileOffset) + " - " + Th(chunkSize_)
                           : "Exception decompressing block at " + Th(p.FileOffset);
            // The chunk's media bytes are hashed as zeros; a chunk that does
            // not inflate cannot pass its check.
            r.InflateFailed = true;
            r.Length = std::clamp<int64_t>(zeroLength, 0, chunkSize_);
            std::memset(out, 0, static_cast<std::size_t>(r.Length));
            r.Data = out;
            return;
        }
        // A zlib stream ends with its Adler-32 in big-endian order, so the little-endian read is
        // swapped. Fewer than 4 consumed bytes leave 0.
        storedSum = consumed >= 4 ? Swap32(EvfLe32(stored_.get() + consumed - 4)) : 0;
        r.Data = out;
        r.Length = len;
    } else {
        // An uncompressed chunk is hashed in place in the codec's buffer, and its checksum is the
        // little-endian word after the data.
        r.Length = std::min<int64_t>(stored - 4, chunkSize_);
        storedSum = EvfLe32(stored_.get() + stored - 4);
        r.Data = stored_.get();
    }
    // Data and Length are set on every path that reaches here, so the check covers compressed and
    // uncompressed chunks alike.
    r.SumBad = Adler32(r.Data, r.Length, 1) != storedSum;
}

}  // namespace vt
