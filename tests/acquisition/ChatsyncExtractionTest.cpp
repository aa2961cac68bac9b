// The chat-synchronisation record walk and payload scan over bytes built
// here from the file layout: what is read, and what ends a record or a file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acquisition/ChatsyncExtraction.h"

namespace {

using Bytes = std::string;

// Copies v's bytes as the host stores them, which on the little-endian host the helpers assume
// gives the file's little-endian order.
Bytes Le32(int32_t v) { return Bytes(reinterpret_cast<const char*>(&v), 4); }

// One entry as the layout places it: marker, name, zero byte, the LAN
// address at 17 + name length and the WAN address 12 bytes after it.
Bytes Entry(const Bytes& name, Bytes lan, Bytes wan) {
    // Layout of the result: 4 marker bytes, the name, a NUL, 12 blanks, the LAN address, 8 blanks,
    // the WAN address. For "alice" the LAN address sits at 4 + 5 + 1 + 12 = 22 = 17 + 5, the WAN
    // address at 34, and the entry is 38 bytes long.
    return Bytes("\x41\x02\x03\x00", 4) + name + Bytes(1, '\0') + Bytes(12, ' ') + lan + Bytes(8, ' ') + wan;
}

Bytes Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return Bytes{char(a), char(b), char(c), char(d)}; }

// A 16-byte header (stored length, 0, type, 0) and then the payload; storedLength may differ from
// the payload size, so that bad lengths can be written.
Bytes Record(int32_t type, const Bytes& payload, int32_t storedLength) {
    return Le32(storedLength) + Le32(0) + Le32(type) + Le32(0) + payload;
}
Bytes Record(int32_t type, const Bytes& payload) { return Record(type, payload, static_cast<int32_t>(payload.size())); }

// A 32-byte zero header with the end offset in bytes 9 to 12; by default the end is 32 plus the
// body size, which is the file's length.
Bytes File(const std::vector<Bytes>& records, int32_t endOffset = -1) {
    Bytes body;
    for (const auto& r : records) body += r;
    Bytes head(32, '\0');
    const int32_t end = endOffset >= 0 ? endOffset : static_cast<int32_t>(32 + body.size());
    std::memcpy(&head[9], &end, 4);
    return head + body;
}


struct Walked {
    vt::ChatsyncWalk Walk;
    std::vector<std::string> Names;
};

// Feeds the walk a reader over the bytes and hands every payload it delivers to
// ParseChatsyncPayload, so Names gathers the user names in file order.
Walked Walk(const Bytes& file) {
    Walked w;
    w.Walk = vt::WalkChatsyncRecords(
        static_cast<int64_t>(file.size()),
        [&](int64_t off, uint8_t* buf, int64_t n) -> int64_t {
            // An offset equal to the size is accepted and yields 0 bytes; only offsets outside
            // 0..size fail with -1.
            if (off < 0 || off > static_cast<int64_t>(file.size())) return -1;
            // Reads near the end come back short, so the walk sees exactly how many bytes remain.
            const int64_t got = std::min<int64_t>(n, static_cast<int64_t>(file.size()) - off);
            std::memcpy(buf, file.data() + off, static_cast<std::size_t>(got));
            return got;
        },
        [&](int64_t, const uint8_t* p, int64_t n) {
            for (const auto& e : vt::ParseChatsyncPayload(p, n)) w.Names.push_back(e.UserName);
        });
    return w;
}

}  // namespace

TEST(ChatsyncPayload, EntriesAndWhatIsPassedOver) {
    const Bytes a = Entry("alice", Ip(192, 168, 1, 10), Ip(81, 2, 3, 4));
    const Bytes b = Entry("bob", Ip(10, 0, 0, 7), Ip(212, 58, 244, 20));
    struct Case {
        const char* what;
        Bytes payload;
        std::vector<std::string> names;
        int problems;
    } cases[] = {
        {"two markers, two entries", a + "  " + b, {"alice", "bob"}, 0},
        {"payload not starting with 0x41", "x" + a, {}, 0},
        {"marker in the last three bytes", a + Bytes("\x41\x02\x03", 3), {"alice"}, 0},
        {"name not ended", a + Bytes("\x41\x02\x03\x00", 4) + "frank", {"alice"}, 1},
        {"addresses past the end", a + b.substr(0, b.size() - 1), {"alice"}, 1},
        {"ANSI name", Entry("Ren\xE9", Ip(1, 2, 3, 4), Ip(5, 6, 7, 8)), {"Ren\xC3\xA9"}, 0},
        // Fields no entry holds: damaged bytes, passed over and counted.
        {"empty name", Entry("", Ip(1, 2, 3, 4), Ip(5, 6, 7, 8)) + "  " + b, {"bob"}, 1},
        {"control byte in the name", Entry("al\x01" "ce", Ip(1, 2, 3, 4), Ip(5, 6, 7, 8)) + "  " + b, {"bob"}, 1},
        {"LAN address 0.0.0.0", Entry("carol", Ip(0, 0, 0, 0), Ip(5, 6, 7, 8)) + "  " + b, {"bob"}, 1},
        {"WAN address in 0.0.0.0/8", Entry("carol", Ip(10, 0, 0, 1), Ip(0, 6, 7, 8)) + "  " + b, {"bob"}, 1},
        // 64 zeroed bytes from inside alice's name over bob's marker: alice
        // is no row, and the zeroed stretch that took bob is named.
        {"64 zeroed bytes", (a + "  " + b + "  " + Entry("carol", Ip(172, 16, 5, 4), Ip(8, 8, 4, 4))).replace(6, 64, Bytes(64, '\0')),
         {"carol"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy of exactly the payload's size, so a read past it is caught.
        std::vector<uint8_t> exact(c.payload.begin(), c.payload.end());
        std::vector<std::string> problems;
        const auto entries = vt::ParseChatsyncPayload(exact.data(), static_cast<int64_t>(exact.size()), &problems);
        std::vector<std::string> names;
        for (const auto& e : entries) names.push_back(e.UserName);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(static_cast<int>(problems.size()), c.problems);
        // Only this case checks the wording: the zeroing starts at payload byte 6, inside alice's
        // name, and covers bob's marker at byte 40.
        if (std::string(c.what) == "64 zeroed bytes" && !problems.empty())
            EXPECT_NE(problems[0].find("64 zero bytes from payload ofs=6"), std::string::npos) << problems[0];
    }
    // The temporary string lives until the end of the full expression, so the pointer stays valid
    // for the whole call.
    const auto two = vt::ParseChatsyncPayload(reinterpret_cast<const uint8_t*>((a + "  " + b).data()),
                                              static_cast<int64_t>(a.size() + 2 + b.size()));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].LanIp, "192.168.1.10");
    EXPECT_EQ(two[0].WanIp, "81.2.3.4");
    EXPECT_EQ(two[1].LanIp, "10.0.0.7");
    EXPECT_EQ(two[1].WanIp, "212.58.244.20");
    // An entry's Offset is its marker position: alice's 38 bytes plus two blanks puts bob at 40.
    EXPECT_EQ(two[1].Offset, static_cast<int64_t>(a.size() + 2));
}

TEST(ChatsyncWalk, RecordsReadAndWhatEndsAFile) {
    const Bytes one = Record(2, Entry("one", Ip(1, 1, 1, 1), Ip(2, 2, 2, 2)));
    const Bytes two = Record(2, Entry("two", Ip(1, 1, 1, 1), Ip(2, 2, 2, 2)));
    struct Case {
        const char* what;
        Bytes file;
        std::vector<std::string> names;
        bool problem;
    } cases[] = {
        {"every record up to the end offset", File({one, Record(7, "skipped"), two}), {"one", "two"}, false},
        // The first record is read; what follows it is told.
        {"end offset inside the header: the first record still", File({one, two}, 20), {"one"}, true},
        {"zeroed header, one record", File({one}, 0), {"one"}, false},
        {"end offset between records", File({one, two}, 33), {"one"}, false},
        {"length 0 ends the file", File({one, Record(2, "", 0), two}), {"one"}, true},
        {"negative length ends the file", File({one, Record(2, two, -16), two}), {"one"}, true},
        {"length past the end ends the file", File({one, Record(2, "A", 1000000), two}), {"one"}, true},
        {"end offset past the file", File({one, two}, 1 << 30), {"one", "two"}, false},
        {"record header cut short", File({one}, 1 << 30) + Bytes("\x05\x00", 2), {"one"}, true},
        {"shorter than the header", Bytes(31, '\x01'), {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Walked w = Walk(c.file);
        EXPECT_EQ(w.Names, c.names);
        // Only whether any problem was reported is checked, not how many or their text.
        EXPECT_EQ(!w.Walk.Problems.empty(), c.problem);
    }
}
