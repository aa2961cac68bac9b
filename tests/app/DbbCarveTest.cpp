// Carving .dbb records: sizes from the next signature, the kind from the
// scores, offsets in the source, Cancel.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <sqlite3.h>

#include "acquisition/DbbCarving.h"
#include "app/CaseTestSupport.h"
#include "app/EvidenceHelpers.h"
#include "support/TestSupport.h"

namespace vt {
namespace {

using test::MemDev;

// A record of size bytes: signature, length 1, then the tagged fields.
std::string Record(int size, const std::vector<std::pair<uint16_t, std::string>>& texts) {
    std::string r(static_cast<size_t>(size), '\0');
    std::memcpy(r.data(), kDbbSignature, 4);
    r[4] = 1;
    size_t at = 12;
    for (const auto& [tag, text] : texts) {
        r[at] = static_cast<char>(tag & 0xFF);
        r[at + 1] = static_cast<char>(tag >> 8);
        r.replace(at + 2, text.size(), text);
        at += 2 + text.size() + 1;
    }
    return r;
}

std::string Message(int i) {
    return Record(264, {{dbbtag::MsgChatName, "#me/$you;1"}, {dbbtag::MsgAuthor, "you"},
                        {dbbtag::MsgBody, "m" + std::to_string(i)}});
}

struct DbbCarve : test::NewCaseTest {
    std::vector<int64_t> MessageOffsets() {
        std::vector<int64_t> out;
        db::Statement st = f.Case.Conn.Prepare("select ofs from Messages order by ofs");
        while (st.Step()) out.push_back(st.Int64(0));
        return out;
    }
};

TEST_F(DbbCarve, AdjacentRecordsAreCarvedAtTheirOffsetsButTheLastOfARun) {
    // Ten adjacent 264-byte records behind 1000 bytes of other data: nine
    // are carved (the tenth has no successor), each at its own offset.
    std::string image(1000, 'x');
    for (int i = 0; i < 10; ++i) image += Message(i);
    image += std::string(70000, '\0');
    f.SourceDevice = std::make_unique<MemDev>(image);
    ASSERT_TRUE(f.CarveDbbRecords("mem"));
    std::vector<int64_t> want;
    for (int i = 0; i < 9; ++i) want.push_back(1000 + 264 * i);
    EXPECT_EQ(MessageOffsets(), want);
    EXPECT_EQ(f.SB.Panels[0].Text, "Search Complete");
    EXPECT_FALSE(f.Case.Conn.InTransaction());
    EXPECT_TRUE(f.GridsConnected);
}

TEST_F(DbbCarve, CancelStopsAfterTheCurrentBlockAndKeepsWhatWasCarved) {
    // A run of records in each of the first three 64 KiB blocks; Cancel is
    // pressed while the second block is read.
    std::string image(4 * 65536, '\0');
    for (int block = 0; block < 3; ++block)
        for (int i = 0; i < 3; ++i) image.replace(block * 65536 + 264 * i, 264, Message(i));
    auto dev = std::make_unique<MemDev>(image);
    dev->OnRead = [this](int64_t ofs) {
        if (ofs == 65536) f.CancelRequested = 1;
    };
    f.SourceDevice = std::move(dev);
    f.CarveDbbRecords("mem");
    EXPECT_EQ(MessageOffsets(), (std::vector<int64_t>{0, 264}));
}

// A source that fails half-way: the records before the fault stay, and the
// run ends as an error (box, log, status) rather than "Search Complete".
TEST_F(DbbCarve, AScanThatStopsEarlyKeepsItsRowsAndIsShownAsAnError) {
    std::string image(4 * 65536, '\0');
    for (int block : {0, 2})
        for (int i = 0; i < 3; ++i) image.replace(block * 65536 + 264 * i, 264, Message(i));
    auto dev = std::make_unique<MemDev>(image);
    dev->OnRead = [](int64_t ofs) {
        if (ofs == 2 * 65536) throw std::runtime_error("device gone");
    };
    f.SourceDevice = std::move(dev);
    Log::Capture cap;
    EXPECT_FALSE(f.CarveDbbRecords("mem"));
    EXPECT_EQ(MessageOffsets(), (std::vector<int64_t>{0, 264}));
    const std::string stopped =
        "Carving stopped early at offset 131,072: device gone. The source was not searched past it; "
        "the 2 records carved before it are kept.";
    ASSERT_EQ(p.ui.Boxes.size(), 1u);
    EXPECT_EQ(p.ui.Boxes[0].Text, stopped);
    EXPECT_EQ(p.ui.Boxes[0].Caption, "Error");
    EXPECT_TRUE(cap.Contains(stopped));
    EXPECT_EQ(f.SB.Panels[0].Text, "Search stopped early");
    EXPECT_FALSE(f.Case.Conn.InTransaction());
    EXPECT_TRUE(f.GridsConnected);
}

// A thousand carved chat messages are written in batches (not one commit
// per message) and each keeps the evidence's name in source.
TEST_F(DbbCarve, MessagesAreCommittedInBatchesAndKeepTheEvidenceName) {
    std::string image(512, 'x');
    for (int i = 0; i < 1001; ++i) image += Message(i);
    image += std::string(1000, '\0');
    f.SourceDevice = std::make_unique<MemDev>(image);
    int commits = 0;
    sqlite3_commit_hook(
        f.Case.Conn.Handle(),
        [](void* n) {
            ++*static_cast<int*>(n);
            return 0;
        },
        &commits);
    ASSERT_TRUE(f.CarveDbbRecords("evidence.raw"));
    sqlite3_commit_hook(f.Case.Conn.Handle(), nullptr, nullptr);
    EXPECT_EQ(MessageOffsets().size(), 1000u);
    EXPECT_LE(commits, 40);
    EXPECT_EQ(std::get<int64_t>(f.Case.Conn.Scalar("select count(*) from Messages where source = 'evidence.raw'")),
              1000);
}

TEST(DbbCarving, SizeProbeAndKindChoice) {
    std::string buf(65536, '\0');
    std::memcpy(buf.data() + 520, kDbbSignature, 4);
    const auto* b = reinterpret_cast<const uint8_t*>(buf.data());
    EXPECT_EQ(ProbeDbbRecordSize(b, buf.size()), 512);
    std::memcpy(buf.data() + 1032, kDbbSignature, 4);  // by chance: the last match wins
    EXPECT_EQ(ProbeDbbRecordSize(b, buf.size()), 1024);
    EXPECT_EQ(ProbeDbbRecordSize(b, 1035), 512);  // beyond the bytes read does not count
    EXPECT_EQ(ProbeDbbRecordSize(b, 0), 0);

    // Three chat-message fields and three transfer fields: the earlier kind
    // (chat message) wins the tie; no field at all is a user record.
    DbbFieldTable t;
    const std::string tie = Record(264, {{dbbtag::MsgAuthor, "a"}, {dbbtag::MsgBody, "b"}, {dbbtag::MsgChatName, "c"},
                                         {dbbtag::XferFileName, "f"}, {dbbtag::XferPartner, "p"},
                                         {dbbtag::XferFilePath, "q"}});
    EXPECT_EQ(ChooseDbbKind(t, reinterpret_cast<const uint8_t*>(tie.data()), 256), DbbKind::Chatmsg);
    const std::string none = Record(264, {});
    EXPECT_EQ(ChooseDbbKind(t, reinterpret_cast<const uint8_t*>(none.data()), 256), DbbKind::User);
    const std::string sms = Record(264, {{dbbtag::SmsBody, "hi"}, {dbbtag::MsgAuthor, "a"}});
    EXPECT_EQ(ChooseDbbKind(t, reinterpret_cast<const uint8_t*>(sms.data()), 256), DbbKind::Sms);
}

}  // namespace
}  // namespace vt
