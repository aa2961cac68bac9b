// Decodes every varint in arbitrary bytes with the end-bounded decoder and
// checks that what it decodes re-encodes to the same value.
#include "util/Zavivevu.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A private copy, so that any read past the end is caught.
    std::vector<uint8_t> buf(data, data + size);
    const uint8_t* p = buf.data();
    const uint8_t* end = p + buf.size();
    while (p < end) {
        int32_t n = 0;
        const int64_t v = vt::DecodeVarint(p, end, n);
        if (n == 0) break;
        if (n < 1 || n > 9 || n > end - p) std::abort();
        uint8_t out[9];
        int64_t len = v;
        vt::EncodeVarint(len, out);
        int32_t back = 0;
        if (vt::DecodeVarint(out, out + len, back) != v || back != len) std::abort();
        p += n;
    }
    return 0;
}
