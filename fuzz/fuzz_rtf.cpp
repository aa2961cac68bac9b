// Arbitrary bytes as a whole compressed-RTF stream, and as bare contents with
// a raw size taken from the first two bytes.
#include "util/CompressedRtf.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> in(data, data + size);  // private copy: reads past the end are caught
    std::vector<uint8_t> out;
    const vt::RtfStatus status = vt::DecompressRtfStream(in.data(), in.size(), out);
    if (status == vt::RtfStatus::BadHeader && !out.empty()) std::abort();
    if (size >= 2) {
        const uint32_t raw = (uint32_t{data[0]} << 8 | data[1]) + 1;
        std::vector<uint8_t> dest(raw);
        const uint32_t n = vt::DecompressRtf(in.data() + 2, in.size() - 2, dest.data(), raw);
        if (n > raw) std::abort();
        for (uint32_t i = n; i < raw; ++i)
            if (dest[i] != 0) std::abort();
    }
    return 0;
}
