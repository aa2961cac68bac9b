// "Extract IPs from chatsync" as the examiner runs it: the folder dialog, the
// rows written into the case with bound values and participant colours, the
// file date as local wall-clock seconds, and the menu item's state after.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "app/CaseTestSupport.h"
#include "platform/db.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using vt::test::CaseProgram;

// The local zone for one test: tzset reads TZ.
struct ScopedTz {
    std::string saved;
    bool had;
    explicit ScopedTz(const char* tz) : had(std::getenv("TZ") != nullptr) {
        if (had) saved = std::getenv("TZ");
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTz() {
        if (had) setenv("TZ", saved.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
};

// A chatsync folder made by the committed generator from a description.
void MakeChatsync(const std::string& description, const std::string& folder) {
    vt::test::TempDir d;
    vt::test::WriteFile(d / "desc.json", description);
    auto r = vt::test::Run({"python3", vt::test::SourceDir() + "/tools/fixtures/make_chatsync.py", d / "desc.json", folder});
    ASSERT_EQ(r.ExitCode, 0) << "make_chatsync.py failed";
}

struct Row {
    std::string file, user, lan, wan;
    int64_t date, acolour, dcolour, tag;
    bool nulls;  // id, ofs and source are NULL
};

std::vector<Row> Rows(vt::db::Connection& c) {
    std::vector<Row> out;
    auto s = c.Prepare(
        "select filename, username, LanIP, WanIP, filedate, acolour, dcolour, tag, "
        "id is null and ofs is null and source is null from decodedchatsync order by recid");
    while (s.Step())
        out.push_back({s.Text(0), s.Text(1), s.Text(2), s.Text(3), s.Int64(4), s.Int64(5), s.Int64(6), s.Int64(7),
                       s.Int64(8) == 1});
    return out;
}

}  // namespace

TEST(ChatsyncCommand, RowsWithColoursLocalFileDatesAndTheMenuAfter) {
    ScopedTz tz("Asia/Kolkata");  // UTC+5:30 all year
    CaseProgram p;
    vt::test::TempDir dir;
    p.AnswerZone("");
    ASSERT_TRUE(p.form->CreateCaseFile(dir / "case.oxsdb"));
    ASSERT_TRUE(p.form->ExtractIPsfromchatsync1.Enabled);
    MakeChatsync(R"({"files": [
        {"path": "g1/o'neil.dat", "mtime": 1400000001, "records": [
          {"type": 2, "entries": [{"name": "alice.smith", "lan": "192.168.1.10", "wan": "81.2.3.4"},
                                  {"name": "x'); drop table Contacts; --", "lan": "10.0.0.7", "wan": "8.8.8.8"}]}]},
        {"path": "g1/quiet.dat", "mtime": 1400000000, "records": [{"type": 1, "payload": "41020300"}]}]})",
                 dir / "chatsync");
    // A contact met earlier in the run has a colour; looked up without regard to case.
    const vt::TColor alice = p.form->AssignColour("Alice.Smith");

    p.ui.QueuePath(dir / "chatsync");
    p.form->Click(p.form->ExtractIPsfromchatsync1);

    const auto rows = Rows(p.form->Case.Conn);
    ASSERT_EQ(rows.size(), 2u);
    const int64_t localDate = 1400000001 + 5 * 3600 + 1800;
    EXPECT_EQ(rows[0].file, "o'neil.dat");
    EXPECT_EQ(rows[0].user, "alice.smith");
    EXPECT_EQ(rows[0].lan, "192.168.1.10");
    EXPECT_EQ(rows[0].wan, "81.2.3.4");
    EXPECT_EQ(rows[0].date, localDate);
    EXPECT_EQ(rows[0].acolour, alice);
    EXPECT_EQ(rows[0].dcolour, alice);
    EXPECT_EQ(rows[0].tag, 0);
    EXPECT_TRUE(rows[0].nulls);
    EXPECT_EQ(rows[1].user, "x'); drop table Contacts; --");
    EXPECT_EQ(rows[1].acolour, 16776960);
    EXPECT_EQ(rows[1].dcolour, 16776960);
    EXPECT_TRUE(p.form->Case.Conn.TableExists("Contacts"));
    EXPECT_FALSE(p.form->ExtractIPsfromchatsync1.Enabled);
    EXPECT_EQ(p.form->SB.Panels[0].Text, "Completed parsing chatsync files");
    EXPECT_TRUE(p.form->GridsConnected);
    EXPECT_TRUE(p.ui.Boxes.empty());
}

TEST(ChatsyncCommand, NothingFoundOrCancelledLeavesTheCommandEnabled) {
    CaseProgram p;
    vt::test::TempDir dir;
    p.AnswerZone("");
    ASSERT_TRUE(p.form->CreateCaseFile(dir / "case.oxsdb"));
    // Cancelled: nothing happens.
    p.ui.QueuePath(std::nullopt);
    p.form->Click(p.form->ExtractIPsfromchatsync1);
    // Files without a type-2 entry, and one whose only entry is hidden.
    MakeChatsync(R"({"files": [
        {"path": "g/a.dat", "records": [{"type": 3, "payload": "41020300"}]},
        {"path": "g/.b.dat", "records": [{"type": 2, "entries": [{"name": "h", "lan": "1.1.1.1", "wan": "2.2.2.2"}]}]}]})",
                 dir / "cs");
    p.ui.QueuePath(dir / "cs");
    p.form->Click(p.form->ExtractIPsfromchatsync1);
    EXPECT_EQ(p.form->Case.RowCount("decodedchatsync"), 0);
    EXPECT_TRUE(p.form->ExtractIPsfromchatsync1.Enabled);
}
