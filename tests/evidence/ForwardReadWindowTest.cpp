/*
 * Checks that ForwardReadWindow, placed in front of a block device, answers every read with the
 * same count and bytes as the device itself, and that a forward walk over records reaches the
 * source about once per block. MemoryDev serves as both the window's source and a separate
 * reference, and it counts its ReadAbs calls so the window's source traffic can be bounded and
 * compared with SourceReads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "evidence/ForwardReadWindow.h"

namespace {

// Bytes in memory; counts the reads it is asked for.
class MemoryDev : public vt::BlockDev {
public:
    explicit MemoryDev(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
        // Size and Ready are set so the window sees a readable device exactly as long as the
        // vector.
        Size = static_cast<int64_t>(bytes_.size());
        Ready = true;
    }
    int32_t ReadAbs(int64_t offset, void* buffer, int32_t length) override {
        ++Reads;
        // The reference rules the window must match: a negative offset, an empty or negative
        // length, or a start at or past the end gives 0. This covers the {-1,4}, {size,4},
        // {size+5,4} and zero-length cases.
        if (offset < 0 || length <= 0 || offset >= Size) return 0;
        // Reads that run past the end are cut at it. For example, {size - 10, 4104} returns 10.
        const int64_t n = std::min<int64_t>(length, Size - offset);
        std::memcpy(buffer, bytes_.data() + offset, static_cast<std::size_t>(n));
        return static_cast<int32_t>(n);
    }
    int32_t WriteAbs(int64_t, const void*, int32_t) override { return 0; }
    int Reads = 0;

private:
    std::vector<uint8_t> bytes_;
};

std::vector<uint8_t> Pattern(std::size_t n) {
    std::vector<uint8_t> v(n);
    // The i / 251 term breaks the 256-byte period of i * 131. A read taken from an offset that is
    // wrong by a multiple of 256 therefore still gives different bytes.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 131 + i / 251) & 0xff);
    return v;
}

}  // namespace

// Every read gives what the source gives for the same range: the bytes and
// the count, at the end, past it, across the block's end, backwards, larger
// than the block.
TEST(ForwardReadWindow, GivesWhatTheSourceGives) {
    constexpr int32_t kBlock = vt::ForwardReadWindow::kBlock;
    const int64_t size = 2 * kBlock + 5000;
    MemoryDev source(Pattern(static_cast<std::size_t>(size)));
    // A second device with the same bytes gives the expected answers. Reads made through the
    // window never touch the reference's counter or state.
    MemoryDev plain(Pattern(static_cast<std::size_t>(size)));
    vt::ForwardReadWindow window(source);
    EXPECT_EQ(window.DeviceSize(), size);
    const struct {
        int64_t at;
        int32_t n;
    } reads[] = {
        {0, 28},          {28, 4104},      {4132, 4104},      {kBlock - 10, 100},  {kBlock + 90, 8},
        {100, 4},         {size - 30, 28}, {size - 10, 4104}, {size, 4},           {size + 5, 4},
        {0, kBlock + 1},  {3, kBlock},     {kBlock * 2, 0},   {-1, 4},             {size - 4, 4},
        {kBlock, kBlock}, {512, 1032},     {1544, 1032},      {2 * kBlock - 1, 2}, {2 * kBlock + 4999, 1},
    };
    for (const auto& r : reads) {
        // Both buffers are prefilled with 0xee and carry 16 spare bytes, so a write past the
        // returned count shows up as a difference. max(r.n, 1) keeps a buffer for the zero-length
        // and negative cases.
        std::vector<uint8_t> a(static_cast<std::size_t>(std::max(r.n, 1)) + 16, 0xee);
        std::vector<uint8_t> b(a);
        const int32_t got = window.ReadAbs(r.at, a.data(), r.n);
        const int32_t want = plain.ReadAbs(r.at, b.data(), r.n);
        EXPECT_EQ(got, want) << r.at << "+" << r.n;
        EXPECT_EQ(a, b) << r.at << "+" << r.n;
    }
}

// A walk of records one after another reads the source once per block.
TEST(ForwardReadWindow, AWalkForwardReadsTheSourceOncePerBlock) {
    const int64_t size = 3'000'000;
    MemoryDev source(Pattern(static_cast<std::size_t>(size)));
    vt::ForwardReadWindow window(source);
    std::vector<uint8_t> record(4104);
    int64_t records = 0;
    // Each record's 28-byte header is read just before the record. The header read reaches back
    // into the last 28 bytes of the previous record, so the window must keep them rather than
    // refetch.
    for (int64_t at = 512; at < size; at += 4104, ++records) {
        uint8_t head[28];
        window.ReadAbs(at - 28, head, 28);
        window.ReadAbs(at, record.data(), 4104);
    }
    // (3,000,000 - 512) / 4104 gives about 730 records.
    EXPECT_GT(records, 700);
    // One source read per kBlock of the file, with two to spare for the partial last block and the
    // start.
    EXPECT_LE(source.Reads, size / vt::ForwardReadWindow::kBlock + 2);
    EXPECT_EQ(window.SourceReads(), source.Reads);
}
