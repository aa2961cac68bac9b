// The .dbb folder command and the chat-message reader's window: which slots
// of which chat-message files are read, with which offsets, and what the
// command leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "acquisition/DbbImport.h"
#include "acquisition/DbbRecord.h"
#include "platform/devices.h"
#include "app/CaseTestSupport.h"
#include "support/TestSupport.h"

namespace vt {
namespace {

// A chat-message file of slots 264-byte records; slot i holds message
// "<name>#<i>" by author "a" with time 1000000000 + i.
void WriteChatmsgFile(const std::string& path, int slots, const std::string& name) {
    std::string out;
    for (int i = 0; i < slots; ++i) {
        std::string r(264, '\0');
        std::memcpy(r.data(), kDbbSignature, 4);
        r[4] = 1;
        std::string body = "\xE8\x03" "a" + std::string(1, '\0') + "\xFC\x03" + name + "#" + std::to_string(i);
        body += std::string(1, '\0');
        const uint32_t t = 1000000000u + static_cast<uint32_t>(i);
        body += "\xE5\x03";
        for (int k = 0; k < 4; ++k) body += static_cast<char>(((t >> (7 * k)) & 0x7F) | 0x80);
        body += static_cast<char>((t >> 28) & 0x0F);
        r.replace(12, body.size(), body);
        out += r;
    }
    test::WriteFile(path, out);
}

struct DbbCommand : test::NewCaseTest {
    void SetUp() override {
        test::NewCaseTest::SetUp();
        std::filesystem::create_directories(dir.Path() / "dbb");
    }
    std::string Folder() { return dir / "dbb"; }
    // Messages as "<text>@<ofs>" in rowid order.
    std::vector<std::string> Messages() {
        std::vector<std::string> out;
        db::Statement st = f.Case.Conn.Prepare("select Message, ofs from Messages order by rowid");
        while (st.Step()) out.push_back(st.Text(0) + "@" + std::to_string(st.Int64(1)));
        return out;
    }
};

TEST_F(DbbCommand, WindowReadsOnlyItsSlotsAcrossFilesInNameOrder) {
    // Windows of 10 slots over files of 6, 8 and 12 slots: the second window
    // (start 10) skips the first file, reads the second from slot 4 and the
    // third from slot 0 until 10 slots are handled.
    WriteChatmsgFile(Folder() + "/chatmsg256.dbb", 6, "A");
    WriteChatmsgFile(Folder() + "/chatmsg256b256.dbb", 8, "B");
    WriteChatmsgFile(Folder() + "/chatmsg256c256.dbb", 12, "C");
    f.LimitedProcessing.Slots = 10;
    f.LimitedProcessing.Reset(10);
    Log::Capture cap;
    ASSERT_TRUE(f.ImportDbbFolder(Folder()));
    EXPECT_EQ(Messages(), (std::vector<std::string>{"B#4@1056", "B#5@1320", "B#6@1584", "B#7@1848", "C#0@0",
                                                    "C#1@264", "C#2@528", "C#3@792", "C#4@1056", "C#5@1320"}));
    EXPECT_TRUE(cap.Contains("Skipped parserecs 6 in file"));
    EXPECT_EQ(f.LimitedProcessingDone, 10);

    // The windows of one run after another cover every slot exactly once.
    int64_t total = 0;
    for (int w : {0, 1, 2, 3}) {
        f.Case.Conn.Exec("delete from Messages");
        f.LimitedProcessing.Reset(w * 10);
        f.ImportDbbFolder(Folder());
        total += static_cast<int64_t>(Messages().size());
    }
    EXPECT_EQ(total, 26);

    // The command takes its window from the command line: "/S1" starts at
    // slot 500,000, which these files do not reach; without "/S" every slot
    // of every file is read.
    f.LimitedProcessing.Slots = 500000;
    f.Case.Conn.Exec("delete from Messages");
    f.Params = {"vantrelle", "/S1"};
    ASSERT_TRUE(f.RunDbbFolderImport(Folder()));
    EXPECT_EQ(f.LimitedProcessingStart, 500000);
    EXPECT_EQ(Messages().size(), 0u);
    f.Params = {"vantrelle"};
    ASSERT_TRUE(f.RunDbbFolderImport(Folder()));
    EXPECT_EQ(Messages().size(), 26u);
    EXPECT_EQ(f.LimitedProcessingStart, -1);
}

TEST_F(DbbCommand, MenuCommandImportsTheChosenFolderAndSetsTheWorkspace) {
    WriteChatmsgFile(Folder() + "/chatmsg256.dbb", 250, "M");
    ASSERT_TRUE(f.OpenSkypeDBBs1.Enabled);
    p.ui.QueuePath(Folder());
    f.Click(f.OpenSkypeDBBs1);
    // 250 messages reach the case through the loader in groups of 100.
    EXPECT_EQ(Messages().size(), 250u);
    EXPECT_EQ(Messages()[249], "M#249@65736");
    EXPECT_EQ(std::get<int64_t>(f.Case.Conn.Scalar("select count(*) from Messages where time = 1000000000 + "
                                                    "ofs / 264")),
              250);
    EXPECT_FALSE(f.Case.Conn.InTransaction());
    EXPECT_TRUE(f.GridsConnected);
    EXPECT_FALSE(f.OpenSkypeDBBs1.Enabled);
    EXPECT_FALSE(f.OpenSkypemainDB1.Enabled);
    EXPECT_EQ(f.SB.Panels[0].Text, "Complete");
    EXPECT_EQ(f.Registry->ReadString("LastDbbSource").value_or(""), Folder());
    EXPECT_TRUE(f.PendingMessages.empty());

    // A cancelled folder dialog does nothing.
    f.OpenSkypeDBBs1.Enabled = true;
    p.ui.QueuePath(std::nullopt);
    f.Click(f.OpenSkypeDBBs1);
    EXPECT_EQ(Messages().size(), 250u);
}

// Two chat-message files of one folder: each message keeps the path of its
// own file in source, so source and ofs name each record.
TEST_F(DbbCommand, ChatMessagesKeepThePathOfTheirFile) {
    WriteChatmsgFile(Folder() + "/chatmsg256.dbb", 3, "A");
    WriteChatmsgFile(Folder() + "/chatmsg256b.dbb", 2, "B");
    ASSERT_TRUE(f.ImportDbbFolder(Folder()));
    std::vector<std::string> got;
    db::Statement st = f.Case.Conn.Prepare("select Message, source, ofs from Messages order by Message");
    while (st.Step()) got.push_back(st.Text(0) + " " + st.Text(1) + " " + std::to_string(st.Int64(2)));
    const std::string a = Folder() + "/chatmsg256.dbb", b = Folder() + "/chatmsg256b.dbb";
    EXPECT_EQ(got, (std::vector<std::string>{"A#0 " + a + " 0", "A#1 " + a + " 264", "A#2 " + a + " 528",
                                             "B#0 " + b + " 0", "B#1 " + b + " 264"}));
    EXPECT_EQ(std::get<int64_t>(f.Case.Conn.Scalar("select count(distinct source || '@' || ofs) from Messages")), 5);
}

// Reads that fail part-way through a file (a bad sector: EIO from the
// read; a file cut shorter while it is read): the slot the error met is not
// read, the slots after it still are, and the file is named with where, why
// and the records not read, in the case history and in the incomplete text
// that fails the job. The table readers and the chat-message reader alike.
TEST_F(DbbCommand, ReadsThatFailPartWayNameTheFileAndTheRecordsNotRead) {
    const std::string msgs = Folder() + "/chatmsg256.dbb", sms = Folder() + "/sms256.dbb",
                      shrunk = Folder() + "/chatmsg256b.dbb";
    WriteChatmsgFile(msgs, 10, "A");
    WriteChatmsgFile(sms, 4, "S");
    WriteChatmsgFile(shrunk, 6, "B");
    DbbImporter imp(f.Case.Conn, f.Colours, f.OwnAccountName, f.PendingMessages, f.LimitedProcessing);
    std::vector<std::string> history;
    imp.LogLine = [&](const std::string& text) { history.push_back(text); };
    imp.LoadMessages = [this] { return f.LoaderPutData(); };
    // Byte 802 of the messages file (slot 3) and byte 300 of the SMS file
    // (slot 1) cannot be read; the third file ends at byte 600 once opened.
    imp.ReadFile = [&](const std::string& path, DbbFile& file, int64_t offset, uint8_t* buffer, int64_t n,
                       int& error) -> int64_t {
        const int64_t bad = path == msgs ? 802 : path == sms ? 300 : -1;
        if (bad >= offset && bad < offset + n) {
            error = EIO;
            return file.ReadAt(offset, buffer, bad - offset);
        }
        if (path == shrunk && offset + n > 600) return offset < 600 ? file.ReadAt(offset, buffer, 600 - offset) : 0;
        return file.ReadAt(offset, buffer, n, &error);
    };
    ASSERT_TRUE(imp.ImportFolder(Folder()));
    std::vector<std::string> a, b;
    for (const std::string& m : Messages()) (m[0] == 'A' ? a : b).push_back(m.substr(0, m.find('@')));
    EXPECT_EQ(a, (std::vector<std::string>{"A#0", "A#1", "A#2", "A#4", "A#5", "A#6", "A#7", "A#8", "A#9"}));
    EXPECT_EQ(b, (std::vector<std::string>{"B#0", "B#1"}));
    // The SMS reader handled the three slots it could read.
    const auto smsRun = std::find(history.begin(), history.end(), "Processing " + sms);
    ASSERT_NE(smsRun, history.end());
    EXPECT_NE(std::find(smsRun, history.end(), "  Done 3 records"), history.end());
    const std::string smsText = sms + " (read error at byte 300: " + SystemErrorText(EIO) + "; 1 of 4 records not read)";
    const std::string msgText = msgs + " (read error at byte 802: " + SystemErrorText(EIO) + "; 1 of 10 records not read)";
    const std::string shrunkText =
        shrunk + " (the file ends at byte 600, short of the 1,584 bytes it held when opened; 4 of 6 records not read)";
    // The SMS file holds chat-message records: signed, but no field the SMS
    // reader knows, so they are counted as damaged and told too.
    const std::string smsDamaged = sms + " (3 records passed over as damaged: no field of it could be read)";
    EXPECT_EQ(imp.ReadInPart, (std::vector<std::string>{smsText, smsDamaged, msgText, shrunkText}));
    EXPECT_EQ(imp.IncompleteText(),
              "4 files were read in part: " + smsText + ", " + smsDamaged + ", " + msgText + ", " + shrunkText);
    EXPECT_TRUE(imp.Unreadable.empty());
    for (const std::string& t : {smsText, msgText, shrunkText})
        EXPECT_NE(std::find(history.begin(), history.end(), "The .dbb file was read in part: " + t), history.end()) << t;
}

TEST(DbbImportFolder, NeedsAnOpenCase) {
    test::CaseProgram p;
    test::TempDir dir;
    EXPECT_FALSE(p.form->ImportDbbFolder(dir.Path().string()));
}

}  // namespace
}  // namespace vt
