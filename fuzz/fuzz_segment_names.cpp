// Split-image segment naming on arbitrary paths: the number read from a
// path's extension and the follow-on names built from it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "evidence/imagedev.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path(reinterpret_cast<const char*>(data), size);
    const auto number = vt::ImageDev::SegmentNumber(path);
    if (!number) {
        // A path without a number gets one appended or put in its extension.
        const auto named = vt::ImageDev::SegmentNumber(vt::ImageDev::SegmentPath(path, 1));
        if (named != 1) std::abort();
        return 0;
    }
    if (*number < 0) std::abort();
    if (*number == std::numeric_limits<int64_t>::max()) return 0;
    const std::string next = vt::ImageDev::SegmentPath(path, *number + 1);
    // The folder and stem stay; only the extension changes, to at least three digits.
    const auto dot = next.find_last_of('.');
    if (dot == std::string::npos || next.compare(0, dot, path, 0, path.find_last_of('.')) != 0) std::abort();
    if (next.size() - dot - 1 < 3) std::abort();
    if (vt::ImageDev::SegmentNumber(next) != *number + 1) std::abort();
    return 0;
}
