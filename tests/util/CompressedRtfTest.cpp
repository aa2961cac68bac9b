#include <gtest/gtest.h>

#include "util/CompressedRtf.h"

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string Decode(const Bytes& in, uint32_t rawSize, uint32_t* produced = nullptr) {
    Bytes out(rawSize, 0xEE);
    const uint32_t n = vt::DecompressRtf(in.data(), in.size(), out.data(), rawSize);
    if (produced) *produced = n;
    return S(out);
}

TEST(CompressedRtf, TokenKinds) {
    struct Case { Bytes In; uint32_t Raw; std::string Out; };
    const std::vector<Case> cases = {
        // Control 0: eight literals.
        {{0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, 8, "abcdefgh"},
        // A reference to window position 0, length 2: the dictionary's start.
        {{0x01, 0x00, 0x00}, 2, "{\\"},
        // A literal, then a reference to the byte before (w - 1 = 207) of
        // length 5: the copy overlaps its own output.
        {{0x02, 'a', 0x0C, 0xF3}, 6, "aaaaaa"},
        // Stops at the raw size even inside a reference.
        {{0x02, 'a', 0x0C, 0xFF}, 4, "aaaa"},
        // The ninth token takes a new control byte.
        {{0x00, '1', '2', '3', '4', '5', '6', '7', '8', 0x01, 0x00, 0x05}, 15, "12345678{\\rtf1\\"},
    };
    for (const auto& c : cases) {
        uint32_t n = 0;
        EXPECT_EQ(Decode(c.In, c.Raw, &n), c.Out);
        EXPECT_EQ(n, c.Raw);
    }
}

TEST(CompressedRtf, ShortInputIsBoundedAndZeroFilled) {
    uint32_t n = 99;
    EXPECT_EQ(Decode({0x00, 'a', 'b'}, 5, &n), std::string("ab\0\0\0", 5));
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(Decode({0x01, 0x00}, 3, &n), std::string(3, '\0')) << "half a reference";
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(Decode({}, 4, &n), std::string(4, '\0'));
    // A raw size of 0 reads nothing and leaves the destination alone.
    uint8_t dest[3] = {7, 7, 7};
    EXPECT_EQ(vt::DecompressRtf(nullptr, 100, dest, 0), 0u);
    EXPECT_EQ(dest[0] + dest[1] + dest[2], 21);
}

// The linear-buffer form of the algorithm, trusted on well-formed input:
// position p of a buffer that starts with the dictionary stands for ring
// position p mod 4096.
std::string LinearDecode(const Bytes& in, uint32_t rawSize) {
    Bytes buf(rawSize + vt::kRtfDictionarySize, 0);
    std::copy(vt::kRtfDictionary, vt::kRtfDictionary + vt::kRtfDictionarySize, buf.begin());
    std::size_t w = vt::kRtfDictionarySize, r = 0, t = 0;
    uint8_t c = 0;
    while (w < buf.size()) {
        c = (t % 8 == 0) ? in.at(r++) : static_cast<uint8_t>(c >> 1);
        ++t;
        if (c & 1) {
            const std::size_t offset = in.at(r) * 16 + in.at(r + 1) / 16, len = in.at(r + 1) % 16 + 2;
            r += 2;
            std::size_t src = (w / 4096) * 4096 + offset;
            if (src >= w) src -= 4096;
            for (std::size_t i = 0; i < len && w < buf.size(); ++i) buf[w++] = buf.at(src + i);
        } else {
            buf[w++] = in.at(r++);
        }
    }
    return S(Bytes(buf.begin() + vt::kRtfDictionarySize, buf.end()));
}

TEST(CompressedRtf, RingMatchesTheLinearFormAcrossManyWindows) {
    std::mt19937 rng(4096);
    for (int round = 0; round < 20; ++round) {
        const uint32_t raw = 1 + rng() % 20000;
        Bytes in;
        uint64_t w = vt::kRtfDictionarySize, produced = 0;
        while (produced < raw) {
            uint8_t control = static_cast<uint8_t>(rng());
            in.push_back(control);
            for (int k = 0; k < 8 && produced < raw; ++k, control >>= 1) {
                if (control & 1) {
                    // In the first window, only positions already written.
                    const uint32_t offset = w < 4096 ? rng() % w : rng() % 4096;
                    const uint32_t len = 2 + rng() % 16;
                    in.push_back(static_cast<uint8_t>(offset >> 4));
                    in.push_back(static_cast<uint8_t>(((offset & 15) << 4) | (len - 2)));
                    w += len;
                    produced += len;
                } else {
                    in.push_back(static_cast<uint8_t>(rng()));
                    ++w;
                    ++produced;
                }
            }
        }
        uint32_t n = 0;
        ASSERT_EQ(Decode(in, raw, &n), LinearDecode(in, raw)) << "round " << round;
        EXPECT_EQ(n, raw);
    }
}

// A stream written by another encoder: {\rtf1\ansi\ansicpg1252\pard test}
const Bytes kLzfu = {0x23, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00, 'L', 'Z', 'F', 'u', 0x33, 0x5C, 0xE8, 0x74,
                     0x03, 0x00, 0x0A, 0x00, 'r',  'c',  'p',  'g',  '1', '2', '5', 0x92, '2', 0x0A, 0xF3, ' ',
                     't',  0x07, 0x90, 't',  '}',  0x0F, 0x10};
const std::string kText = "{\\rtf1\\ansi\\ansicpg1252\\pard test}";

TEST(CompressedRtf, WholeStreams) {
    Bytes out;
    vt::RtfHeader h;
    ASSERT_EQ(vt::DecompressRtfStream(kLzfu.data(), kLzfu.size(), out, &h), vt::RtfStatus::Ok);
    EXPECT_EQ(S(out), kText);
    EXPECT_EQ(h.RawSize, kText.size());
    EXPECT_EQ(vt::RtfCrc(kLzfu.data() + 16, kLzfu.size() - 16), h.Crc);

    Bytes mela = {0x2E, 0, 0, 0, 0x22, 0, 0, 0, 'M', 'E', 'L', 'A', 0x20, 0xDF, 0x12, 0xCE};
    mela.insert(mela.end(), kText.begin(), kText.end());
    ASSERT_EQ(vt::DecompressRtfStream(mela.data(), mela.size(), out), vt::RtfStatus::Ok);
    EXPECT_EQ(S(out), kText);

    auto with = [&](std::size_t at, uint8_t value) {
        Bytes b = kLzfu;
        b[at] = value;
        return b;
    };
    struct Case { Bytes In; vt::RtfStatus Status; std::string Out; };
    const std::vector<Case> cases = {
        {with(8, 'X'), vt::RtfStatus::BadHeader, ""},                    // unknown type
        {with(0, 11), vt::RtfStatus::BadHeader, ""},                     // compressed size below 12
        {with(7, 0xFF), vt::RtfStatus::BadHeader, ""},                   // raw size no stream reaches
        {Bytes(kLzfu.begin(), kLzfu.begin() + 15), vt::RtfStatus::BadHeader, ""},
        {with(kLzfu.size() - 7, 'X'), vt::RtfStatus::BadCrc, "{\\rtf1\\ansi\\ansicpg1252\\pard Xest}"},
        {Bytes(kLzfu.begin(), kLzfu.end() - 6), vt::RtfStatus::Truncated, "{\\rtf1\\ansi\\ansicpg1252\\pard t"},
        {with(0, 0x30), vt::RtfStatus::Truncated, kText},                // claims more contents than there are
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vt::DecompressRtfStream(c.In.data(), c.In.size(), out), c.Status);
        EXPECT_EQ(S(out), c.Out);
    }
}

}  // namespace
