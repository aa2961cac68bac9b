/*
 * Builds small manifests byte by byte, every number big-endian and every string led by a two-byte
 * length, and checks what ParseMbdb makes of them. Manifest() lays down a six-byte header and
 * three records, and can hand back the offset where each record ends, so the cut test knows which
 * records a truncated copy must still yield. The tests cover the fields read back, a cut at every
 * byte, lengths and headers that cannot fit, and the file name made from a domain and path.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/BackupManifestMbdb.h"

using namespace vt;

namespace {

// Writes the low bytes of v, most significant first: Put(out, 0x41ed, 2) appends 0x41 then 0xed.
void Put(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A string of the manifest; "\xff" alone stands for no string (0xffff).
void PutString(std::vector<uint8_t>& out, const std::string& s) {
    // The one-byte text "\xff" is the sentinel, so it can never be written as a real string; it
    // becomes the 0xffff length with no bytes after it.
    if (s == "\xff") return Put(out, 0xffff, 2);
    // Put keeps only the low 16 bits, so a string longer than 65535 bytes would get a wrong
    // length.
    Put(out, s.size(), 2);
    out.insert(out.end(), s.begin(), s.end());
}

// Field order is domain, path, link target, hash, key, then the fixed-width numbers and the
// property list; the parser must read them in exactly this order.
void PutRecord(std::vector<uint8_t>& out, const std::string& domain, const std::string& path, uint16_t mode,
               uint64_t size, const std::vector<std::pair<std::string, std::string>>& properties) {
    PutString(out, domain);
    PutString(out, path);
    PutString(out, "\xff");                  // link target
    PutString(out, std::string(20, '\x01'));  // data hash
    PutString(out, "\xff");                  // encryption key
    Put(out, mode, 2);
    Put(out, 77, 8);
    Put(out, 501, 4);
    Put(out, 501, 4);
    for (int t = 0; t < 3; ++t) Put(out, 1400000000, 4);
    Put(out, size, 8);
    Put(out, 4, 1);
    // The property count takes one byte, so at most 255 pairs fit.
    Put(out, properties.size(), 1);
    for (const auto& [name, value] : properties) {
        PutString(out, name);
        PutString(out, value);
    }
}

std::vector<uint8_t> Manifest(std::vector<std::size_t>* ends = nullptr) {
    std::vector<uint8_t> m = {'m', 'b', 'd', 'b', 5, 0};
    PutRecord(m, "AppDomain-com.skype.skype", "Library/Application Support/Skype", 0x41ed, 0, {});
    if (ends) ends->push_back(m.size());
    PutRecord(m, "AppDomain-com.skype.skype", "Library/Application Support/Skype/user/main.db", 0x81a4, 123456,
              {{"a", std::string("\x00\x01", 2)}, {"b", "\xff"}});
    if (ends) ends->push_back(m.size());
    PutRecord(m, "HomeDomain", "\xff", 0x41ed, 0, {});
    if (ends) ends->push_back(m.size());
    return m;
}

TEST(BackupManifestMbdb, ReadsEveryRecordAndItsFields) {
    const MbdbManifest m = ParseMbdb(Manifest());
    EXPECT_EQ(m.Damage, "");
    ASSERT_EQ(m.Records.size(), 3u);
    // The six header bytes come first, so the first record starts at byte 6.
    EXPECT_EQ(m.Records[0].Offset, 6);
    EXPECT_EQ(m.Records[1].Path, "Library/Application Support/Skype/user/main.db");
    EXPECT_EQ(m.Records[1].Mode, 0x81a4);
    EXPECT_EQ(m.Records[1].Size, 123456u);
    EXPECT_EQ(m.Records[2].Domain, "HomeDomain");
    EXPECT_EQ(m.Records[2].Path, "");
}

// Cut anywhere, a manifest keeps exactly the records that end before the
// cut and says where the next one begins.
TEST(BackupManifestMbdb, EveryCutKeepsTheWholeRecordsBeforeIt) {
    std::vector<std::size_t> ends;
    const std::vector<uint8_t> whole = Manifest(&ends);
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        const std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        const MbdbManifest m = ParseMbdb(part);
        std::size_t kept = 0;
        while (kept < ends.size() && ends[kept] <= cut) ++kept;
        EXPECT_EQ(m.Records.size(), kept) << "cut at " << cut;
        // Only a cut right after the header or exactly at a record end leaves nothing half-read;
        // cuts 0 to 5 break the header itself.
        const bool atEnd = cut == 6 || (kept > 0 && ends[kept - 1] == cut);
        EXPECT_EQ(m.Damage.empty(), atEnd) << "cut at " << cut << ": " << m.Damage;
    }
}

TEST(BackupManifestMbdb, LengthsAndHeadersThatDoNotFitAreDamage) {
    std::vector<uint8_t> m = Manifest();
    // The first record's domain length made larger than the file.
    m[6] = 0xff;
    m[7] = 0xfe;
    MbdbManifest got = ParseMbdb(m);
    EXPECT_TRUE(got.Records.empty());
    EXPECT_NE(got.Damage.find("the record at byte 6 runs past the end"), std::string::npos) << got.Damage;
    for (const std::vector<uint8_t>& head : {std::vector<uint8_t>{'m', 'b', 'd', 'b', 4, 0},
                                             std::vector<uint8_t>{'m', 'b', 'd', 'x', 5, 0}, std::vector<uint8_t>{}}) {
        got = ParseMbdb(head);
        EXPECT_TRUE(got.Records.empty());
        EXPECT_NE(got.Damage.find("header"), std::string::npos);
    }
}

TEST(BackupManifestMbdb, FileNameIsTheSha1OfDomainAndPath) {
    // As Python's hashlib gives it.
    EXPECT_EQ(MbdbFileName("AppDomain-com.skype.skype", "Library/Application Support/Skype/user/main.db"),
              "1b645464492b83fc9b3946dd154dc6778c757687");
}

}  // namespace
