// BlockDev: the one random-access interface over evidence. A byte range is
// asked for by its 64-bit offset from the start of the evidence, whatever the
// evidence is (plain or split image, EWF set, drive or volume).
//
// Callers outside the evidence layer use ReadAbs, DeviceSize, the stream
// face's size query (StreamSize, always equal to DeviceSize) and delete. A
// source that could not be opened still exists: Ready is false, Size is 0 and
// every read returns 0.
//
// Sources are used from one thread; they keep one stream position and take
// no lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt {

class BlockDev {
public:
    BlockDev() = default;
    virtual ~BlockDev() = default;
    BlockDev(const BlockDev&) = delete;
    BlockDev& operator=(const BlockDev&) = delete;

    // Shared state; sources and their constructors write it directly. Every
    // member is zero, false or empty until a source's constructor runs.
    int64_t Sectors = 0;         // number of sectors, set by each source
    int64_t Position = 0;        // stream position, 0..Size after any Seek
    int64_t StartOffset = 0;     // stored by SetStartOffset; no read applies it
    int32_t ErrorCode = 0;       // 0, or 100 when a drive or volume cannot be opened
    int32_t BytesPerSector = 0;  // 512 for drives, 1 for EWF, 0 for image files
    bool Ready = false;          // the constructor opened the source
    bool ChecksumFailed = false; // EWF: the last read met a bad chunk checksum
    bool CompressedSeen = false; // EWF: a compressed chunk has been read
    bool CacheChunks = false;    // EWF: keep the last inflated chunk
    std::string Path;            // file or device path (empty for EWF)
    std::string Sha1Text;        // EWF: stored SHA-1 as hex text
    std::string Md5Text;         // EWF: stored MD5 as hex text
    std::vector<std::string> Info;  // EWF: metadata and digest lines
    int64_t Size = 0;            // bytes of evidence; the end of every range

    // ---- stream face ----
    // origin 0: offset from the start; 1: from Position; 2: Size - offset
    // (the offset counts back from the end). Any other origin leaves Position
    // as it is. The result is clamped to 0..Size, stored and returned.
    int64_t Seek(int64_t offset, int origin);
    // The stream's size query: saves Position, seeks 0 from the end and
    // restores it, so it equals DeviceSize() and leaves Position unchanged.
    int64_t StreamSize();
    // Sets Size only; no file or device is changed.
    virtual void SetSize(int64_t newSize) { Size = newSize; }
    // Reads at Position and advances Position by the count read (not clamped
    // afterwards). A read fails only by returning a short or zero count.
    virtual int32_t Read(void* buffer, int32_t count);

    // ---- source operations ----
    // Reads up to length bytes at the absolute offset into the start of
    // buffer. Returns the count placed there: 0 when nothing can be read,
    // fewer than length when the range runs past Size.
    virtual int32_t ReadAbs(int64_t offset, void* buffer, int32_t length) = 0;
    virtual int32_t ReadAbsNoMemcpy(int64_t offset, void* buffer, int32_t length) {
        return ReadAbs(offset, buffer, length);
    }
    // Returns the count written, 0 when nothing was written.
    virtual int32_t WriteAbs(int64_t offset, const void* buffer, int32_t length) = 0;
    virtual int64_t SectorCount() { return Sectors; }
    virtual int64_t DeviceSize() { return Size; }
    // Appends the source's Info lines (EWF metadata and digests; image files
    // and drives have none).
    virtual void InfoLines(std::vector<std::string>& lines) {
        lines.insert(lines.end(), Info.begin(), Info.end());
    }
    // Drops any read buffer the source keeps.
    virtual void ResetBuffer() {}
    // MD5 of the evidence as hex text (EWF); "" for other sources.
    virtual std::string Verify() { return {}; }
    // Adds the follow-on segment files of a split image.
    virtual void OpenSegments() {}
    // Every file or device the source reads (each segment of a split image
    // or an EWF set); the path alone for a single file or a drive.
    virtual std::vector<std::string> SourceFiles() const {
        if (!Path.empty()) return {Path};
        return {};
    }
    virtual void SetStartOffset(int64_t offset) { StartOffset = offset; }
    // Closes every open segment file.
    virtual void CloseSegments() {}
};

}  // namespace vt
