// BlockDev: the one random-access interface over evidence. A byte range is
// asked for by its 64-bit offset from the start of the evidence, whatever the
// evidence is (plain or split image, EWF set, drive or volume).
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

    // Shared state; sources and their constructors write it directly.
    int64_t Sectors = 0;
    int64_t Position = 0;       // stream position, 0..Size
    int64_t StartOffset = 0;    // stored by SetStartOffset; no read applies it
    int32_t ErrorCode = 0;
    int32_t BytesPerSector = 0;
    bool Ready = false;
    bool ChecksumFailed = false;
    bool CompressedSeen = false;
    bool CacheChunks = false;
    std::string Path;
    std::string Sha1Text;
    std::string Md5Text;
    std::vector<std::string> Info;
    int64_t Size = 0;

    // ---- stream face ----
    // origin 0: from start, 1: from Position, 2: Size - offset. The result is
    // clamped to 0..Size and returned.
    int64_t Seek(int64_t offset, int origin);
    // The stream's size query: equals DeviceSize() and leaves Position alone.
    int64_t StreamSize();
    // Sets Size only; no file or device is changed.
    virtual void SetSize(int64_t newSize) { Size = newSize; }
    // Reads at Position and advances it by the count read.
    virtual int32_t Read(void* buffer, int32_t count);

    // ---- source operations ----
    // Bytes placed at the start of buffer; 0 when nothing could be read.
    virtual int32_t ReadAbs(int64_t offset, void* buffer, int32_t length) = 0;
    virtual int32_t ReadAbsNoMemcpy(int64_t offset, void* buffer, int32_t length) {
        return ReadAbs(offset, buffer, length);
    }
    virtual int32_t WriteAbs(int64_t offset, const void* buffer, int32_t length) = 0;
    virtual int64_t SectorCount() { return Sectors; }
    virtual int64_t DeviceSize() { return Size; }
    // Appends the source's descriptive lines (EWF metadata and digests).
    virtual void InfoLines(std::vector<std::string>& lines) {
        lines.insert(lines.end(), Info.begin(), Info.end());
    }
    virtual void ResetBuffer() {}
    // MD5 of the evidence as hex text (EWF); "" for other sources.
    virtual std::string Verify() { return {}; }
    virtual void OpenSegments() {}
    virtual void SetStartOffset(int64_t offset) { StartOffset = offset; }
    virtual void CloseSegments() {}
};

}  // namespace vt
