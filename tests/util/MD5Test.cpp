/*
 * Checks the MD5 helpers against the standard reference digests and shows that feeding data in
 * pieces gives the same digest as a single update. Md5Hex runs the Init, Update, Final sequence
 * the API needs and turns the 16-byte digest into hex. The piece test also checks that Final
 * leaves the context all zero bytes.
 */
#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "util/MD5.h"
#include "util/Zavivevu.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Md5Hex(const uint8_t* p, std::size_t n) {
    vt::MD5_CTX ctx;
    vt::MD5Init(&ctx);
    // The length is narrowed to uint32_t, which is enough for the short inputs used here.
    vt::MD5Update(&ctx, p, static_cast<uint32_t>(n));
    uint8_t d[16];
    vt::MD5Final(d, &ctx);
    return vt::DigestToHex(d);
}

std::string Md5Hex(const std::string& s) { return Md5Hex(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

TEST(MD5, ReferenceSuite) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"}};
    // Expected digests are uppercase, so DigestToHex must give uppercase hex.
    for (const auto& [msg, hex] : cases) EXPECT_EQ(Md5Hex(msg), hex) << msg;
}

TEST(MD5, PiecesGiveTheSameDigestAsOneUpdate) {
    const auto data = vt::test::RandomBytes(1000, 5);
    const std::string whole = Md5Hex(data.data(), data.size());
    // The piece sizes sit around 64, MD5's block size, so partial blocks are carried between
    // updates and block boundaries fall inside and between pieces.
    for (uint32_t piece : {1u, 63u, 64u, 65u, 999u}) {
        vt::MD5_CTX ctx;
        vt::MD5Init(&ctx);
        for (std::size_t at = 0; at < data.size(); at += piece) {
            const uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(piece, data.size() - at));
            vt::MD5Update(&ctx, data.data() + at, n);
            vt::MD5Update(&ctx, data.data() + at, 0);  // a zero-length update changes nothing
        }
        uint8_t d[16];
        vt::MD5Final(d, &ctx);
        EXPECT_EQ(vt::DigestToHex(d), whole) << piece;
        const vt::MD5_CTX zero{};
        // After Final, every byte of the context must be zero.
        EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0) << "context wiped";
    }
}

}  // namespace
