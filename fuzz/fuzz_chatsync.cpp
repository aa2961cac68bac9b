// The chat-synchronisation record walk and payload scan over arbitrary bytes
// taken as one file: every read stays inside the file and each payload, and
// the walk always ends.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "acquisition/ChatsyncExtraction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int64_t fileSize = static_cast<int64_t>(size);
    int64_t entries = 0;
    vt::ChatsyncWalk walk = vt::WalkChatsyncRecords(
        fileSize,
        [&](int64_t offset, uint8_t* buffer, int64_t n) -> int64_t {
            if (offset < 0 || n < 0 || offset > fileSize) std::abort();
            const int64_t got = std::min(n, fileSize - offset);
            std::memcpy(buffer, data + offset, static_cast<size_t>(got));
            return got;
        },
        [&](int64_t offset, const uint8_t* payload, int64_t n) {
            if (offset < 0 || n <= 0 || offset + n > fileSize) std::abort();
            // An exact copy, so a read past the payload is caught.
            uint8_t* copy = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(n)));
            std::memcpy(copy, payload, static_cast<size_t>(n));
            std::vector<std::string> problems;
            for (const auto& e : vt::ParseChatsyncPayload(copy, n, &problems)) {
                if (e.Offset < 0 || e.Offset + 33 > n) std::abort();
                ++entries;
            }
            std::free(copy);
        });
    if (walk.Records < 0 || entries < 0) std::abort();
    return 0;
}
