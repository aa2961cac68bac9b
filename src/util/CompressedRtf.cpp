/*
 * Holds the dictionary table, the byte-level LZ decoder, the CRC and the stream wrapper.
 * DecompressRtfStream parses and checks the 16-byte header, picks stored or compressed contents
 * and sizes the output. It then hands the available contents to DecompressRtf. The CRC is verified
 * only when decoding reached the raw size from complete contents.
 */
#include "util/CompressedRtf.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vt {

const uint8_t kRtfDictionary[kRtfDictionarySize] = {
    '{', '\\', 'r', 't', 'f', '1', '\\', 'a', 'n', 's', 'i', '\\', 'm', 'a', 'c', '\\', 'd', 'e', 'f', 'f',
    '0', '\\', 'd', 'e', 'f', 't', 'a', 'b', '7', '2', '0', '{', '\\', 'f', 'o', 'n', 't', 't', 'b', 'l',
    ';', '}', '{', '\\', 'f', '0', '\\', 'f', 'n', 'i', 'l', ' ', '\\', 'f', 'r', 'o', 'm', 'a', 'n', ' ',
    '\\', 'f', 's', 'w', 'i', 's', 's', ' ', '\\', 'f', 'm', 'o', 'd', 'e', 'r', 'n', ' ', '\\', 'f', 's',
    'c', 'r', 'i', 'p', 't', ' ', '\\', 'f', 'd', 'e', 'c', 'o', 'r', ' ', 'M', 'S', ' ', 'S', 'a', 'n',
    's', ' ', 'S', 'e', 'r', 'i', 'f', 'S', 'y', 'm', 'b', 'o', 'l', 'A', 'r', 'i', 'a', 'l', 'T', 'i',
    'm', 'e', 's', ' ', 'N', 'e', 'w', ' ', 'R', 'o', 'm', 'a', 'n', 'C', 'o', 'u', 'r', 'i', 'e', 'r',
    '{', '\\', 'c', 'o', 'l', 'o', 'r', 't', 'b', 'l', '\\', 'r', 'e', 'd', '0', '\\', 'g', 'r', 'e', 'e',
    'n', '0', '\\', 'b', 'l', 'u', 'e', '0', '\r', '\n', '\\', 'p', 'a', 'r', ' ', '\\', 'p', 'a', 'r', 'd',
    '\\', 'p', 'l', 'a', 'i', 'n', '\\', 'f', '0', '\\', 'f', 's', '2', '0', '\\', 'b', '\\', 'i', '\\', 'u',
    '\\', 't', 'a', 'b', '\\', 't', 'x',
};

uint32_t DecompressRtf(const uint8_t* in, std::size_t length, uint8_t* dest, uint32_t rawSize) {
    if (rawSize == 0 || !dest) return 0;
    if (!in) length = 0;
    // The ring is zero-filled, then the dictionary is copied to its start; positions past the
    // dictionary read as zero until they are written.
    std::array<uint8_t, 4096> ring{};
    std::memcpy(ring.data(), kRtfDictionary, kRtfDictionarySize);
    uint32_t w = kRtfDictionarySize;  // ring write position, kept modulo 4096
    uint32_t produced = 0;
    std::size_t r = 0;
    uint32_t t = 0;
    uint8_t control = 0;
    auto put = [&](uint8_t b) {
        ring[w] = b;
        // Masking with 0xFFF wraps the write position, so 4095 + 1 becomes 0 and the oldest bytes
        // are overwritten first.
        w = (w + 1) & 0xFFF;
        dest[produced++] = b;
    };
    while (produced < rawSize) {
        // Bits are used from the lowest: a control byte is read before every eighth token and
        // shifted right for the seven tokens after it.
        if (t % 8 == 0) {
            // Input that ends on a token boundary stops decoding, and the zero fill below covers
            // the rest.
            if (r >= length) break;
            control = in[r++];
        } else {
            control >>= 1;
        }
        ++t;
        if (control & 1) {
            if (length - r < 2) break;
            const uint32_t hi = in[r], lo = in[r + 1];
            r += 2;
            // A reference is a 12-bit absolute ring position and a 4-bit length. For example, hi
            // 0x01 and lo 0x23 give offset 0x012 and count 3 + 2 = 5.
            const uint32_t offset = (hi << 4) | (lo >> 4);
            const uint32_t count = (lo & 0x0F) + 2;
            // Byte by byte: a reference may overlap the bytes it produces.
            for (uint32_t i = 0; i < count && produced < rawSize; ++i) put(ring[(offset + i) & 0xFFF]);
        } else {
            if (r >= length) break;
            put(in[r++]);
        }
    }
    // Only the tail that was not produced is cleared; produced bytes stay as decoded.
    if (produced < rawSize) std::memset(dest + produced, 0, rawSize - produced);
    return produced;
}

uint32_t RtfCrc(const uint8_t* data, std::size_t length) {
    // The table is built once, on first use, by a static local initializer.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

namespace {
uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
}  // namespace

RtfStatus DecompressRtfStream(const uint8_t* data, std::size_t length, std::vector<uint8_t>& out,
                              RtfHeader* headerOut) {
    out.clear();
    if (!data || length < kRtfHeaderSize) return RtfStatus::BadHeader;
    RtfHeader h;
    h.CompSize = Le32(data);
    h.RawSize = Le32(data + 4);
    h.CompType = Le32(data + 8);
    h.Crc = Le32(data + 12);
    // Filled before any check, so a caller sees the raw fields even when BadHeader follows.
    if (headerOut) *headerOut = h;
    // CompSize counts the 12 header bytes after itself, so a value below 12 cannot describe any
    // contents.
    if (h.CompSize < 12) return RtfStatus::BadHeader;
    const uint64_t declared = uint64_t{h.CompSize} - 12;
    // A buffer shorter than its header claims is still decoded as far as it goes. For example,
    // CompSize 112 (declared 100) with 56 bytes given leaves 40 available.
    const uint64_t available = std::min<uint64_t>(declared, length - kRtfHeaderSize);
    const uint8_t* contents = data + kRtfHeaderSize;
    const bool shortContents = available < declared;

    if (h.CompType == kRtfTypeUncompressed) {
        const uint64_t n = std::min<uint64_t>(h.RawSize, available);
        // A stored raw size longer than the declared contents is rejected, while a short buffer
        // only truncates.
        if (h.RawSize > declared) return RtfStatus::BadHeader;
        out.assign(contents, contents + n);
        return n < h.RawSize ? RtfStatus::Truncated : RtfStatus::Ok;
    }
    if (h.CompType != kRtfTypeCompressed) return RtfStatus::BadHeader;
    // Each control byte governs at most eight 2-byte references of at most
    // 17 bytes each: no stream expands more than 8 times.
    if (uint64_t{h.RawSize} > declared * 8) return RtfStatus::BadHeader;
    // With declared 100, available 40 and RawSize 500, the buffer is capped at 320 bytes, the most
    // that 40 bytes can expand to.
    if (uint64_t{h.RawSize} > available * 8) {
        // The raw size fits the declared contents but not what is there.
        out.resize(static_cast<std::size_t>(available * 8));
    } else {
        out.resize(h.RawSize);
    }
    const uint32_t produced =
        DecompressRtf(contents, static_cast<std::size_t>(available), out.data(), static_cast<uint32_t>(out.size()));
    // The output shrinks to what was decoded. A short buffer gives Truncated even when the raw
    // size was reached, and then the CRC is not checked.
    if (produced < h.RawSize || shortContents) {
        out.resize(produced);
        return RtfStatus::Truncated;
    }
    // The CRC covers the compressed contents, not the decoded text.
    if (RtfCrc(contents, static_cast<std::size_t>(available)) != h.Crc) return RtfStatus::BadCrc;
    return RtfStatus::Ok;
}

}  // namespace vt
