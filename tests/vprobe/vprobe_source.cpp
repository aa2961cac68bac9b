// Reading evidence sources: cat, read and size of image, split, ewf and disk
// sources, through the same BlockDev reads the program uses. cat writes the
// whole source and exits 1 when part of it was not there to read (a gap in a
// split image, segments of differing lengths, bytes read as zeros).
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "SourceArg.h"
#include "evidence/UnreadableMet.h"
#include "evidence/imagedev.h"
#include "Vprobe.h"

namespace {

// Large reads, as the carvers make them.
constexpr int32_t kBlock = 655360;

int64_t ParseInt64(const std::string& text, const char* what) {
    int64_t v = 0;
    const auto* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || p != end)
        throw vprobe::UsageError(std::string(what) + " must be a decimal integer, got '" + text + "'");
    return v;
}

}  // namespace

VPROBE_COMMAND("size", "size SOURCE", [](const vprobe::Args& a) {
    if (a.size() != 1) throw vprobe::UsageError("expects SOURCE");
    auto dev = vprobe::OpenSource(a[0]);
    vprobe::WriteOut(std::to_string(dev->DeviceSize()) + "\n");
    return 0;
});

VPROBE_COMMAND("cat", "cat SOURCE", [](const vprobe::Args& a) {
    if (a.size() != 1) throw vprobe::UsageError("expects SOURCE");
    auto dev = vprobe::OpenSource(a[0]);
    const int64_t size = dev->DeviceSize();
    std::vector<uint8_t> buf(kBlock);
    for (int64_t off = 0; off < size;) {
        const auto want = static_cast<int32_t>(std::min<int64_t>(kBlock, size - off));
        const int32_t n = dev->ReadAbs(off, buf.data(), want);
        if (n <= 0)
            throw std::runtime_error("read failed at offset " + std::to_string(off) + " of " +
                                     std::to_string(size));
        vprobe::WriteOut(buf.data(), static_cast<std::size_t>(n));
        off += n;
    }
    // A split image with a gap was read up to it, and bytes that could not
    // be read went out as zeros: not the whole evidence.
    std::string incomplete;
    const auto* image = dynamic_cast<const vt::ImageDev*>(dev.get());
    if (image && !image->MissingSegment.empty())
        incomplete = "segment " + image->MissingSegment + " is missing: the image was read up to it";
    // Segments of another length than the rest: where their bytes belong is
    // a reading, not a certainty.
    if (image && image->MismatchedSegments > 0)
        incomplete += std::string(incomplete.empty() ? "" : "; ") + std::to_string(image->MismatchedSegments) +
                      " segment files differ from the segment length " + std::to_string(image->SegmentLength);
    if (const int64_t unreadable = vt::UnreadableBytesMet(*dev); unreadable > 0)
        incomplete += std::string(incomplete.empty() ? "" : "; ") + std::to_string(unreadable) +
                      " bytes could not be read and were written as zeros";
    if (!incomplete.empty()) throw std::runtime_error(incomplete);
    return 0;
});

VPROBE_COMMAND("read", "read SOURCE OFFSET LENGTH", [](const vprobe::Args& a) {
    if (a.size() != 3) throw vprobe::UsageError("expects SOURCE OFFSET LENGTH");
    const int64_t offset = ParseInt64(a[1], "OFFSET");
    const int64_t length = ParseInt64(a[2], "LENGTH");
    if (length < 0) throw vprobe::UsageError("LENGTH must not be negative");
    auto dev = vprobe::OpenSource(a[0]);
    // One ReadAbs per block; a short count ends the range as it would end a
    // caller's read.
    std::vector<uint8_t> buf(static_cast<std::size_t>(std::min<int64_t>(kBlock, std::max<int64_t>(length, 1))));
    int64_t done = 0;
    while (done < length) {
        const auto want = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), length - done));
        int64_t at = 0;
        if (__builtin_add_overflow(offset, done, &at)) break;
        const int32_t n = dev->ReadAbs(at, buf.data(), want);
        if (n > 0) vprobe::WriteOut(buf.data(), static_cast<std::size_t>(n));
        if (n < want) break;
        done += n;
    }
    return 0;
});
