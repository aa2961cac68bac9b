// The EWF segment walk and chunk reads over arbitrary files. The input is
// cut into segment files wherever the EWF file signature starts again, so a
// seed made of whole segment files walks the set across them; the source is
// then read (a bounded amount), verified and asked for its metadata lines on
// one thread; one input in sixteen (chosen by a hash of its bytes, so a run is
// repeatable) is read again with read-ahead workers, which must agree. The
// workers cost thread starts and rings on every read, which would otherwise
// cut the runs per second several times over.
// When the last input byte is odd, the section headers met by following the
// next-section offsets get their checksums made right first, so mutated
// header fields reach the walk instead of stopping at the checksum test.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "evidence/Evfdev.h"
#include "util/Zavivevu.h"

namespace {

const uint8_t kSignature[8] = {'E', 'V', 'F', 0x09, 0x0D, 0x0A, 0xFF, 0x00};

std::string Folder() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/fuzz_ewf_XXXXXX";
        const char* d = mkdtemp(tmpl);
        if (!d) std::abort();
        return std::string(d);
    }();
    return dir;
}

void Write(const std::string& path, const uint8_t* data, size_t n) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (n) std::fwrite(data, 1, n, f);
    std::fclose(f);
}

void FixSectionSums(uint8_t* seg, size_t n) {
    uint64_t off = 13;
    for (int steps = 0; steps < 64 && off <= n && n - off >= 76; ++steps) {
        const uint32_t sum = vt::Adler32(seg + off, 72, 1);
        std::memcpy(seg + off + 72, &sum, 4);
        uint64_t next;
        std::memcpy(&next, seg + off + 16, 8);
        if (next <= off) break;
        off = next;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string dir = Folder();
    std::vector<size_t> starts = {0};
    for (size_t i = 1; i + sizeof kSignature <= size && starts.size() < 8; ++i)
        if (std::memcmp(data + i, kSignature, sizeof kSignature) == 0) starts.push_back(i);
    starts.push_back(size);
    const int files = static_cast<int>(starts.size()) - 1;
    std::vector<uint8_t> copy(data, data + size);
    for (int s = 1; s <= files; ++s) {
        uint8_t* seg = copy.data() + starts[s - 1];
        const size_t n = starts[s] - starts[s - 1];
        if (size > 0 && (data[size - 1] & 1)) FixSectionSums(seg, n);
        Write(dir + "/f." + vt::EvfDev::SegmentExtension(s), seg, n);
    }
    // Once on the caller's thread and, for some inputs, once with the chunks
    // inflated ahead on worker threads: both give the same bytes, damage
    // counts and digest.
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    const int ways = (hash >> 16) % 16 == 0 ? 2 : 1;
    // The first way's bytes are kept only when a second way compares them;
    // the buffers live as long as the process (fresh ones for each input
    // cost more than the rest of a small input's run).
    struct Seen {
        int64_t damaged = 0;
        std::string md5;
        bool failed = false;
    } seen[2];
    static std::vector<uint8_t> bytes;
    static std::vector<uint8_t> buf(65536);
    bytes.clear();
    for (int way = 0; way < ways; ++way) {
        vt::EvfDev dev(dir + "/f.E01");
        dev.ReadWorkers = way == 0 ? 0 : 2;
        dev.SequentialReads = way == 1;
        const int64_t size64 = dev.DeviceSize();
        if (size64 < 0) std::abort();
        int64_t budget = 4 << 20;
        for (int64_t off = 0; off < size64 && budget > 0; off += 65536, budget -= 65536) {
            const int32_t n = dev.ReadAbs(off, buf.data(), 65536);
            if (n != static_cast<int32_t>(std::min<int64_t>(65536, size64 - off))) std::abort();
            if (ways == 1) continue;
            if (way == 0) bytes.insert(bytes.end(), buf.begin(), buf.begin() + n);
            else if (static_cast<uint64_t>(off) + static_cast<uint64_t>(n) > bytes.size() ||
                     std::memcmp(bytes.data() + off, buf.data(), static_cast<size_t>(n)) != 0)
                std::abort();
        }
        if (size64 > 3) dev.ReadAbs(size64 - 3, buf.data(), 100);
        if (size64 < INT64_MAX) dev.ReadAbs(size64 + 1, buf.data(), 1);
        seen[way].damaged = dev.DamagedChunks;
        if (size64 < (64 << 20)) {
            seen[way].md5 = dev.Verify();
            seen[way].failed = dev.ChecksumFailed;
        }
        std::vector<std::string> lines;
        dev.InfoLines(lines);
    }
    if (ways == 2 &&
        (seen[0].damaged != seen[1].damaged || seen[0].md5 != seen[1].md5 || seen[0].failed != seen[1].failed))
        std::abort();
    for (int s = 1; s <= files; ++s) ::unlink((dir + "/f." + vt::EvfDev::SegmentExtension(s)).c_str());
    return 0;
}
