// Decoder of compressed RTF ("LZFu"): LZ77 with a 4096-byte ring whose first
// 207 bytes are a fixed dictionary of common RTF text. Every read is bounded
// by the input length and every write by the raw size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vt {

inline constexpr uint32_t kRtfTypeCompressed = 0x75465A4C;    // "LZFu"
inline constexpr uint32_t kRtfTypeUncompressed = 0x414C454D;  // "MELA"
inline constexpr std::size_t kRtfHeaderSize = 16;
inline constexpr std::size_t kRtfDictionarySize = 207;

// The ring's initial contents.
extern const uint8_t kRtfDictionary[kRtfDictionarySize];

// Expands compressed contents (the bytes after the 16-byte header) into
// dest[0..rawSize). Decoding stops once rawSize bytes are produced. Returns
// the number of bytes produced: rawSize, or fewer when the contents end
// first, in which case the rest of dest is zero-filled. A rawSize of 0 reads
// nothing and leaves dest alone.
uint32_t DecompressRtf(const uint8_t* compressed, std::size_t length, uint8_t* dest, uint32_t rawSize);

struct RtfHeader {
    uint32_t CompSize = 0;  // contents length + 12
    uint32_t RawSize = 0;
    uint32_t CompType = 0;
    uint32_t Crc = 0;
};

enum class RtfStatus {
    Ok,
    BadHeader,  // too short, unknown type, sizes that cannot be right: nothing decoded
    Truncated,  // the contents end before the raw size is reached, or before the header's
                // compressed size: what was decoded is kept
    BadCrc,     // fully decoded, but the contents do not match the header's CRC
};

// The CRC of compressed contents (reflected CRC-32 table, start 0, no final
// inversion).
uint32_t RtfCrc(const uint8_t* data, std::size_t length);

// Checks the header of a whole stream and expands its contents into out.
RtfStatus DecompressRtfStream(const uint8_t* data, std::size_t length, std::vector<uint8_t>& out,
                              RtfHeader* header = nullptr);

}  // namespace vt
