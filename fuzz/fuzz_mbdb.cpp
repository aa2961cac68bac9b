// An iPhone backup's Manifest.mbdb is hostile input. Parses arbitrary bytes
// as one: every record returned lies whole inside the input, in order, and
// nothing may read outside it.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "acquisition/BackupManifestMbdb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vt::MbdbManifest m = vt::ParseMbdb(std::span<const uint8_t>(data, size));
    int64_t last = -1;
    for (const vt::MbdbRecord& r : m.Records) {
        // A record is at least its five string lengths and the fixed fields.
        if (r.Offset <= last || r.Offset < 6 || static_cast<uint64_t>(r.Offset) + 50 > size) std::abort();
        if (r.Domain.size() + r.Path.size() + r.LinkTarget.size() > size) std::abort();
        last = r.Offset;
    }
    if (m.Records.empty() && m.Damage.empty() && size != 6) std::abort();
    return 0;
}
