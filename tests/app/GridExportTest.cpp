// "Save all grids as Excel" and "Save all grids as CSV" run as the examiner
// runs them; every file is read back with openpyxl and python's csv module
// and compared with the case.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/CaseGridExport.h"
#include "app/CaseTestSupport.h"
#include "reports/OutputList.h"
#include "support/SpreadsheetReader.h"
#include "support/TestSupport.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::CaseProgram;
using test::TempDir;

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (fs::is_directory(folder))
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename() != outputs::kExports.Name)  // the program's list of what it wrote
                names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A case with rows in every grid's table, some of them awkward.
struct ExportCase {
    TempDir dir;
    CaseProgram p;
    TForm1& f = *p.form;
    ExportCase() {
        p.AnswerZone("");
        if (!f.CreateCaseFile(dir / "case.oxsdb")) throw std::runtime_error("no case");
        db::Connection& c = f.Case.Conn;
        c.Exec("insert into Accounts (SkypeName, FullName, about, LastOnline, ofs) values "
               "('me.self', 'Mé Self', 'line1' || char(13,10) || 'line2', 1400000000, 4096)");
        c.Exec("insert into Contacts (tag, SkypeName, phonemobile, image, isblocked) values "
               "(1, 'friend', '+34600111222', x'89504E47', 1), (0, 'other', '007', NULL, 0)");
        c.Exec("insert into Chats (Time, DialogPartner, convo_id) values (1400000001, 'friend', 17)");
        c.Exec("insert into Messages (tag, author, DialogPartner, Message, time, convo_id, type, ofs, source) values "
               "(1, 'me.self', 'friend', 'say \"hi\", then leave', 1400000002, 17, 'Edited', 123456789012, "
               "'deleted/carved'), "
               "(0, 'friend', 'me.self', 'Привет 👋 =SUM(A1)', 1400000003, 17, NULL, 0, NULL), "
               "(0, 'friend', 'me.self', '', NULL, NULL, '', NULL, NULL), "
               "(0, 'friend', NULL, 'later', 13727168620, 18, NULL, 0, NULL)");
        c.Exec("insert into parts (convo_id, participants) values (17, 'me.self, friend, other')");
        c.Exec("insert into Sms (TargetNumbers, Message, Price, time) values ('+441234', 'txt', '0.05', 1400000004)");
        c.Exec("insert into Transfer (StartTime, FinishTime, PartnerSkypeName, filename, filesize, BytesTransferred) "
               "values (1400000005, 0, 'friend', 'a,b.txt', 9007199254740993, -1)");
        c.Exec("insert into CallHistory (Time, Identity, Duration, durationsecs) values (1400000006, 'friend', "
               "'00:01:00', 60)");
        c.Exec("insert into voicemail (Time, PartnerDispname, duration, size) values (1400000007, 'Friend', 3725, 2.5)");
        c.Exec("insert into decodedchatsync (filename, filedate, username, LanIP, WanIP) values "
               "('x.dat', 1400000008, 'friend', '10.0.0.1', '81.2.3.4')");
    }
};

std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (unsigned char ch : text) {
        if (ch == '"' || ch == '\\') out += '\\', out += static_cast<char>(ch);
        else if (ch < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", ch);
            out += buf;
        } else out += static_cast<char>(ch);
    }
    return out + "\"";
}

// Every file of one export read back by the real readers and compared with
// its grid: each visible column's caption (a time's with its unit) and, row
// by row, the value the grid's model holds for the cell (its data text: the
// stored value, a message's Participants as the grid has them; the grid
// then draws a time in the case's zone and a message on one line); a
// picture is not compared. A grid bound to no data (the timeline's) is
// compared with the case's table.
void CompareWithGrids(TForm1& f, const std::string& folder, ExportFormat format) {
    VT_NEED_OPENPYXL(python);
    f.DisconnectGrids();
    f.ConnectGrids();
    std::string spec = "[";
    for (const GridExportEntry& g : GridExportOrder()) {
        TGridView* view = nullptr;
        for (TGridView* v : f.GridViews)
            if (v->GridName == g.Grid) view = v;
        ASSERT_NE(view, nullptr) << g.Grid;
        if (spec.size() > 1) spec += ",\n";
        spec += R"({"file": )" + JsonText(GridExportPath(folder, g, format)) + R"(, "captions": [)";
        const std::vector<const TGridColumn*> columns = view->VisibleColumns();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const std::string caption = columns[i]->Caption.empty() ? columns[i]->FieldName : columns[i]->Caption;
            spec += (i ? ", " : "") + JsonText(columns[i]->IsTime ? TimeExportCaption(caption) : caption);
        }
        if (!view->Data) {
            const ExportSpec s = CaseGridExportSpec(g.Grid);
            spec += R"(], "table": ")" + s.Table + R"(", "fields": [)";
            for (std::size_t i = 0; i < s.Columns.size(); ++i) spec += (i ? ", " : "") + JsonText(s.Columns[i].Field);
            spec += "]}";
            continue;
        }
        spec += R"(], "shown": [)";
        for (int64_t r = 0; r < view->RowCount(); ++r) {
            spec += r ? ",\n[" : "[";
            for (std::size_t i = 0; i < columns.size(); ++i) {
                TGridColumn& c = *view->Column(columns[i]->Name);
                std::string cell;
                // The blocked column holds what the grid shows ("Blocked").
                const bool blocked = c.FieldName == "isblocked";
                cell = c.IsPicture ? "null" : JsonText(blocked ? view->DisplayText(r, c) : view->DataText(r, c));
                spec += (i ? ", " : "") + cell;
            }
            spec += "]";
        }
        spec += "]}";
    }
    test::WriteFile(folder + "/../spec.json", spec + "]");
    const auto r = test::CompareExport(python, f.Case.Path(), folder + "/../spec.json");
    EXPECT_EQ(r.ExitCode, 0) << r.Out;
}

TEST(GridExport, BothCommandsWriteEveryGridUnderItsNameAndTheReadersAgree) {
    ExportCase x;
    const std::string out = x.dir / "out";
    fs::create_directories(out);
    x.p.ui.QueuePath(out + "/");  // a trailing delimiter is not doubled
    x.f.Click(x.f.Sacecurrentgridasexcel1);
    x.p.ui.QueuePath(out);
    x.f.Click(x.f.SaveallgridsasCSV1);
    EXPECT_TRUE(x.p.ui.Boxes.empty());
    EXPECT_EQ(x.f.SB.Panels[0].Text, "Complete");
    EXPECT_EQ(x.f.Registry->ReadString("LastReportFolder"), out);
    ASSERT_EQ(x.p.ui.Dialogs.size(), 2u);
    EXPECT_EQ(x.p.ui.Dialogs[1].InitialDir, out + "/");  // the folder chosen the first time
    EXPECT_EQ(FilesIn(out),
              (std::vector<std::string>{"Accounts.csv", "Accounts.xlsx", "CallHistory.csv", "CallHistory.xlsx",
                                        "Chats.csv", "Chats.xlsx", "ChatsynIPs.csv", "ChatsyncIPs.xlsx",
                                        "Compound.csv", "Compound.xlsx", "Contacts.csv", "Contacts.xlsx",
                                        "Messages.csv", "Messages.xlsx", "SMS.csv", "SMS.xlsx", "Transfers.csv",
                                        "Transfers.xlsx", "Voicemail.csv", "Voicemail.xlsx"}));
    // The timeline grid writes the Compound table, which no timeline has made yet.
    EXPECT_EQ(test::ReadFile(out + "/Compound.csv"),
              "\xEF\xBB\xBF\"tag\",\"time (Unix seconds)\",\"type\",\"duration\",\"description\"\r\n");
    CompareWithGrids(x.f, out, ExportFormat::Xlsx);
    CompareWithGrids(x.f, out, ExportFormat::Csv);

    // Running again into the same folder writes the same files over.
    x.f.Case.Conn.Exec("delete from Messages where Message = ''");
    x.p.ui.QueuePath(out);
    x.f.Click(x.f.SaveallgridsasCSV1);
    EXPECT_EQ(FilesIn(out).size(), 20u);
    CompareWithGrids(x.f, out, ExportFormat::Csv);
}

// A sorted or filtered grid writes the rows it shows, in its order.
TEST(GridExport, AGridWritesTheRowsItShowsInItsOrder) {
    ExportCase x;
    x.f.Case.Conn.Exec("insert into Sms (TargetNumbers, time) values ('+1', 5), ('+2', 9), ('+3', 7)");
    TGridView& sms = x.f.SmsV;
    x.f.SortGrid(sms, *sms.ColumnForField("Time"), TSortOrder::Descending);
    TGridView& chats = x.f.ChatsV;
    chats.SetFilter({{"convo_id", int64_t{99}, "99"}});
    const std::string out = x.dir / "out";
    fs::create_directories(out);
    x.p.ui.QueuePath(out);
    x.f.Click(x.f.SaveallgridsasCSV1);
    const std::string sorted = test::ReadFile(out + "/SMS.csv");
    const auto at = [&](const std::string& s) { return sorted.find("\"" + s + "\""); };
    EXPECT_LT(at("1400000004"), at("9"));
    EXPECT_LT(at("9"), at("7"));
    EXPECT_LT(at("7"), at("5"));
    EXPECT_EQ(std::count(sorted.begin(), sorted.end(), '\n'), 5);
    const std::string filtered = test::ReadFile(out + "/Chats.csv");
    EXPECT_EQ(std::count(filtered.begin(), filtered.end(), '\n'), 1) << filtered;
}

// The values are the grid's, as stored: a message of a conversation carries
// the conversation's participants (not its stored DialogPartner), as the
// grid shows them; a time its stored seconds, past 2038 too, under a header
// that says so; every row of the table when the rows shown are not asked.
TEST(GridExport, ValuesAreTheGridsUnderHeadersThatSayWhatTheyHold) {
    ExportCase x;
    const std::string out = x.dir / "out";
    for (ExportFormat format : {ExportFormat::Csv, ExportFormat::Xlsx}) {
        x.f.ExportGridsTo(out, format, false);
        CompareWithGrids(x.f, out, format);
    }
    const std::string messages = test::ReadFile(out + "/Messages.csv");
    EXPECT_EQ(messages.rfind("\xEF\xBB\xBF\"Tag\",\"Time (Unix seconds)\",\"Author\",\"AuthorDisplayName\",\"Participants\",", 0),
              0u)
        << messages;
    EXPECT_NE(messages.find("\"me.self, friend, other\",\"say"), std::string::npos) << messages;
    EXPECT_NE(messages.find("\"13727168620\",\"friend\""), std::string::npos) << messages;
    // A message without a conversation parts knows keeps its DialogPartner.
    EXPECT_NE(messages.find("\"me.self\",\"\""), std::string::npos) << messages;
    // A blocked contact is "Blocked" in the file as in the grid and the report.
    const std::string contacts = test::ReadFile(out + "/Contacts.csv");
    EXPECT_NE(contacts.find("\"Blocked\""), std::string::npos) << contacts;
}

TEST(GridExport, CancelWritesNothingAndKeepsTheRememberedFolder) {
    ExportCase x;
    x.p.ui.QueuePath(std::nullopt);
    x.f.Click(x.f.Sacecurrentgridasexcel1);
    x.p.ui.QueuePath(std::nullopt);
    x.f.Click(x.f.SaveallgridsasCSV1);
    EXPECT_FALSE(x.f.Registry->ValueExists("LastReportFolder"));
    // Only the case and the lock the open case holds.
    EXPECT_EQ(FilesIn(x.dir.Path().string()), (std::vector<std::string>{"case.oxsdb", "case.oxsdb.lock"}));
}

// Rows the case connection holds in a transaction not yet committed are
// shown by the grids, so the export writes them too (side-by-side readers
// of the file alone would not see them).
TEST(GridExport, RowsOfAnOpenTransactionAreWritten) {
    ExportCase x;
    db::Connection& c = x.f.Case.Conn;
    if (c.InTransaction()) c.Commit();
    c.Begin();
    c.Exec("insert into Messages (author, Message, time) values ('late', 'not yet committed', 1400000009)");
    const std::string out = x.dir / "out";
    fs::create_directories(out);
    x.p.ui.QueuePath(out);
    x.f.Click(x.f.SaveallgridsasCSV1);
    EXPECT_TRUE(x.p.ui.Boxes.empty());
    EXPECT_NE(test::ReadFile(out + "/Messages.csv").find("not yet committed"), std::string::npos);
    EXPECT_TRUE(c.InTransaction());  // the export leaves the transaction to its owner
    c.Commit();
}

// A name at which no file can be put (a folder) refuses the whole export
// before anything is put in place, with a message naming it; the status
// keeps that grid's text.
TEST(GridExport, AFileThatCannotBeWrittenIsNamedAndEndsTheCommand) {
    ExportCase x;
    const std::string out = x.dir / "out";
    fs::create_directories(out + "/Contacts.xlsx");  // a folder where the file should go
    x.p.ui.QueuePath(out);
    x.f.Click(x.f.Sacecurrentgridasexcel1);
    ASSERT_EQ(x.p.ui.Boxes.size(), 1u);
    EXPECT_NE(x.p.ui.Boxes[0].Text.find(out + "/Contacts.xlsx"), std::string::npos) << x.p.ui.Boxes[0].Text;
    EXPECT_EQ(x.p.ui.Boxes[0].Caption, "Error");
    EXPECT_EQ(x.f.SB.Panels[0].Text, "Exporting Contacts");
    EXPECT_EQ(x.f.Registry->ReadString("LastReportFolder"), out);
    EXPECT_EQ(FilesIn(out), std::vector<std::string>{"Contacts.xlsx"});
    EXPECT_TRUE(fs::is_empty(out + "/Contacts.xlsx"));
}

// All ten files or none: a folder at the sixth grid's name refuses the
// export of both formats before the first file is put in place; the files
// of an earlier export and a link at a grid's name (itself refusing the
// export) stay as they were, the sentinel it points to too.
TEST(GridExport, AFolderAtOneNameKeepsEveryFileOfTheFolderAsItWas) {
    ExportCase x;
    for (ExportFormat format : {ExportFormat::Csv, ExportFormat::Xlsx}) {
        const std::string out = x.dir / (format == ExportFormat::Csv ? "csv" : "xlsx");
        const auto& order = GridExportOrder();
        const std::string sixth = GridExportPath(out, order[5], format);
        const std::string earlier = GridExportPath(out, order[0], format);
        const std::string linked = GridExportPath(out, order[8], format);
        // An earlier export of the program's, then a folder and a link at two of its names.
        fs::create_directories(out);
        ExportCaseGrids(x.f.Case.Conn, out, format);
        const std::string earlierText = test::ReadFile(earlier);
        fs::remove(sixth);
        fs::create_directories(sixth);
        test::WriteFile(sixth + "/notes.txt", "the examiner's notes");
        const std::string sentinel = x.dir / "sentinel.txt";
        test::WriteFile(sentinel, "sentinel");
        fs::remove(linked);
        fs::create_symlink(sentinel, linked);
        const std::vector<std::string> before = FilesIn(out);
        std::vector<std::string> statuses;
        try {
            ExportCaseGrids(x.f.Case.Conn, out, format, [&](const std::string& s) { statuses.push_back(s); });
            ADD_FAILURE() << "the export went through with a folder at " << sixth;
        } catch (const ExportError& e) {
            EXPECT_EQ(e.Path, sixth);
            EXPECT_NE(std::string(e.what()).find("folder"), std::string::npos) << e.what();
        }
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back(), order[5].Status(format));
        EXPECT_EQ(FilesIn(out), before);
        EXPECT_EQ(test::ReadFile(earlier), earlierText);
        EXPECT_EQ(test::ReadFile(sentinel), "sentinel");
        EXPECT_TRUE(fs::is_symlink(linked));
        EXPECT_EQ(test::ReadFile(sixth + "/notes.txt"), "the examiner's notes");
        // Without the folder the link alone refuses it the same way.
        fs::remove_all(sixth);
        EXPECT_THROW(ExportCaseGrids(x.f.Case.Conn, out, format), ExportError);
        EXPECT_TRUE(fs::is_symlink(linked));
        EXPECT_EQ(test::ReadFile(sentinel), "sentinel");
        // Without either, all ten are put in place, over the earlier file.
        fs::remove(linked);
        const GridExportSummary done = ExportCaseGrids(x.f.Case.Conn, out, format);
        EXPECT_EQ(done.Files.size(), order.size());
    }
}

}  // namespace
}  // namespace vt
