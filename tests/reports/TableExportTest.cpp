/*
 * Tests ExportTable and the workbook text escaping against a database built to hold values that
 * trip exporters up. CSV output is checked byte for byte; workbooks are read back through openpyxl
 * by CompareExport, which compares them with the database under a JSON spec. The remaining tests
 * cover row selection by id, sheet splitting, and what a failed or cancelled export leaves on
 * disk. TrickyDb makes t.db in a temporary folder with one table t, and Add binds four values so
 * each keeps its own storage class.
 */
#include "reports/TableExport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/SpreadsheetReader.h"
#include "support/TestSupport.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A database with one table "t" whose rows hold the values that trip
// exporters up, stored with their own storage classes.
struct TrickyDb {
    // dir must stay declared before path and conn: path is built from dir during member
    // initialisation.
    TempDir dir;
    std::string path = dir / "t.db";
    db::Connection conn;
    TrickyDb() {
        conn.OpenReadWrite(path);
        conn.Exec("create table t (a, b text, c real, d)");
    }
    void Add(db::Value a, db::Value b, db::Value c, db::Value d) {
        conn.Prepare("insert into t values (?, ?, ?, ?)").BindAll({a, b, c, d}).Run();
    }
};

// Wraps the listed bytes as a blob; an empty list gives an empty blob, not NULL.
db::Value Bytes(std::initializer_list<uint8_t> b) { return db::Blob(b); }

TEST(TableExport, CsvKeepsEveryValueExactlyAndNullApartFromEmpty) {
    TrickyDb t;
    t.Add(int64_t{1}, "plain", db::Null{}, "");
    t.Add(int64_t{-5}, "say \"hi\", ok", 0.1, Bytes({0x00, 0xFF}));
    t.Add(int64_t{9007199254740993}, "line1\r\nline2", 1e300, "\xC3\x9Cn\xC3\xAF \xE2\x82\xAC");
    t.Add("007", "=1+2", 1e-7, int64_t{0});
    // "B" finds column b, so matching ignores case; its caption replaces the name in the header.
    // "missing" is no column of t, yet it still gets a header and an empty field in every row.
    ExportSpec spec{"t", {{"a"}, {"B", "B caption"}, {"c"}, {"d"}, {"missing"}}};
    const std::string out = t.dir / "t.csv";
    const ExportResult r = ExportTable(t.conn, spec, ExportFormat::Csv, out);
    EXPECT_EQ(r.Rows, 4);
    // The expected bytes show the CSV rules: a UTF-8 BOM first, every non-NULL value quoted, NULL
    // as nothing and empty text as "", quotes doubled, CRLF kept inside a quoted field, a blob as
    // upper-case hex (00FF), reals as 0.1, 1e+300 and 1e-07, and "=1+2" written unchanged.
    EXPECT_EQ(test::ReadFile(out),
              "\xEF\xBB\xBF\"a\",\"B caption\",\"c\",\"d\",\"missing\"\r\n"
              "\"1\",\"plain\",,\"\",\r\n"
              "\"-5\",\"say \"\"hi\"\", ok\",\"0.1\",\"00FF\",\r\n"
              "\"9007199254740993\",\"line1\r\nline2\",\"1e+300\",\"\xC3\x9Cn\xC3\xAF \xE2\x82\xAC\",\r\n"
              "\"007\",\"=1+2\",\"1e-07\",\"0\",\r\n");
}

TEST(TableExport, MissingTableGivesHeaderOnlyAndEveryColumnByDefault) {
    TrickyDb t;
    t.Add(int64_t{1}, "x", 2.5, db::Null{});
    // With no table of that name, only the header built from the spec's fields is written.
    ExportTable(t.conn, ExportSpec{"nosuch", {{"a"}, {"b"}}}, ExportFormat::Csv, t.dir / "none.csv");
    EXPECT_EQ(test::ReadFile(t.dir / "none.csv"), "\xEF\xBB\xBF\"a\",\"b\"\r\n");
    // A spec without fields takes every column under its name in the table; the table is found
    // although "T" differs in case.
    ExportTable(t.conn, ExportSpec{"T"}, ExportFormat::Csv, t.dir / "all.csv");
    EXPECT_EQ(test::ReadFile(t.dir / "all.csv"), "\xEF\xBB\xBF\"a\",\"b\",\"c\",\"d\"\r\n\"1\",\"x\",\"2.5\",\r\n");
}

TEST(TableExport, WorkbookEscapesWhatXmlCannotCarry) {
    // Tab and LF pass through, while CR, NUL and other control characters become _xHHHH_. A
    // literal _xHHHH_ with four hex digits gets its underscore escaped (_x005F_) so it reads back
    // as typed, but shorter or non-hex forms stay. U+FFFE and U+FFFF are escaped, and an invalid
    // byte becomes U+FFFD.
    const std::pair<std::string, std::string> cases[] = {
        {"plain \xE2\x82\xAC", "plain \xE2\x82\xAC"},
        {"tab\there\nnext", "tab\there\nnext"},
        {"cr\r\n", "cr_x000D_\n"},
        {std::string("nul\0x", 5), "nul_x0000_x"},
        {"\x01\x1F", "_x0001__x001F_"},
        {"_x0041_ stays", "_x005F_x0041_ stays"},
        {"_x41_ _xZZZZ_", "_x41_ _xZZZZ_"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF", "_xFFFE__xFFFF_"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(EscapeWorkbookText(in), want) << in;
}

// The workbook as openpyxl reads it: every value back with its type, a
// text longer than a cell continued on "Long values", rows beyond a
// sheet's end on the next sheet.
TEST(TableExport, WorkbookReadsBackExactlyInOpenpyxl) {
    VT_NEED_OPENPYXL(python);
    TrickyDb t;
    std::string longText;
    for (int i = 0; i < 9000; ++i) longText += "ab\xE2\x82\xAC\xF0\x9F\x98\x80\x01";  // 45000 chars, escapes
    t.Add(int64_t{1}, "plain", db::Null{}, "");
    t.Add(int64_t{-5}, "say \"hi\", ok", 0.1, Bytes({0x00, 0xFF}));
    t.Add(int64_t{9007199254740993}, "line1\r\nline2", 1e300, "_x0041_ and \x01");
    t.Add("007", "=1+2", 0.1 + 0.2, int64_t{-9007199254740992});
    t.Add(int64_t{5}, longText, 1.0 / 3, "\xEF\xBF\xBE");
    t.Add(db::Null{}, longText + "tail", db::Null{}, Bytes({}));
    // A text of 32767 characters is not counted as long: LongValues is 2, coming from the two rows
    // built on longText.
    t.Add(int64_t{7}, std::string(32767, 'x'), 2.5, "last");
    const uint32_t saved = TableFileWriter::RowsPerSheet;
    TableFileWriter::RowsPerSheet = 4;  // a header and three rows per sheet
    const std::string out = t.dir / "t.xlsx";
    ExportResult r;
    // RowsPerSheet is shared by every export, so it is restored on every path, throwing or not,
    // before later tests run.
    try {
        r = ExportTable(t.conn, ExportSpec{"t", {{"a"}, {"b", "B"}, {"c"}, {"d"}}, "Tricky"}, ExportFormat::Xlsx, out);
    } catch (...) {
        TableFileWriter::RowsPerSheet = saved;
        throw;
    }
    TableFileWriter::RowsPerSheet = saved;
    EXPECT_EQ(r.Rows, 7);
    EXPECT_EQ(r.LongValues, 2);
    test::WriteFile(t.dir / "spec.json",
                    R"([{"file": ")" + out + R"(", "table": "t", "fields": ["a","b","c","d"], "captions": ["a","B","c","d"]}])");
    const auto cmp = test::CompareExport(python, t.path, t.dir / "spec.json");
    EXPECT_EQ(cmp.ExitCode, 0) << cmp.Out;
    const auto sheets = test::Run({python, "-c",
                                   "import openpyxl,sys; print(openpyxl.load_workbook(sys.argv[1]).sheetnames)", out});
    // Seven rows at three per sheet make three "Tricky" sheets, each repeat named with " (n)", and
    // the expected order puts both "Long values" sheets before "Tricky (3)".
    EXPECT_EQ(sheets.Out, "['Tricky', 'Tricky (2)', 'Long values', 'Long values (2)', 'Tricky (3)']\n");
}

// Selected rows in their order, read back by the real readers: the CSV
// file keeps an empty text ("") apart from NULL (nothing), the workbook
// holds both as an empty cell.
TEST(TableExport, SelectedRowsInTheirOrder) {
    VT_NEED_OPENPYXL(python);
    TrickyDb t;
    for (int i = 1; i <= 4; ++i)
        t.Add(int64_t{i}, "row " + std::to_string(i), i * 1.5, i % 2 ? db::Value(db::Null{}) : db::Value(""));
    ExportSpec spec{"t", {{"b"}, {"a"}, {"d"}}};
    spec.OnlyRowIds = true;
    // Row id 99 does not exist and is skipped, so three rows are written, in the listed order 3,
    // 2, 1, not in table order.
    spec.RowIds = {3, 99, 2, 1};
    for (ExportFormat f : {ExportFormat::Csv, ExportFormat::Xlsx}) {
        const std::string out = t.dir / (std::string("sel.") + ExportExtension(f));
        EXPECT_EQ(ExportTable(t.conn, spec, f, out).Rows, 3);
        test::WriteFile(t.dir / "spec.json", R"([{"file": ")" + out + R"(", "table": "t", "fields": ["b","a","d"], )"
                                                 R"("captions": ["b","a","d"], "rowids": [3,99,2,1]}])");
        const auto cmp = test::CompareExport(python, t.path, t.dir / "spec.json");
        EXPECT_EQ(cmp.ExitCode, 0) << cmp.Out;
    }
}

// A file that cannot be made names itself; a cancelled export leaves the
// earlier file of that name as it was and no partial file behind.
TEST(TableExport, FailureNamesTheFileAndLeavesNothingHalfWritten) {
    TrickyDb t;
    // 600 rows make the export call the progress callback more than once, so the cancel on the
    // second call comes before the end.
    for (int i = 0; i < 600; ++i) t.Add(int64_t{i}, "x", db::Null{}, db::Null{});
    for (ExportFormat f : {ExportFormat::Csv, ExportFormat::Xlsx}) {
        const std::string ext = ExportExtension(f);
        const std::string missing = t.dir / ("no/such/folder/t." + ext);
        try {
            ExportTable(t.conn, ExportSpec{"t"}, f, missing);
            ADD_FAILURE() << "no error for " << missing;
        } catch (const ExportError& e) {
            EXPECT_EQ(e.Path, missing);
            EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
        }

        const std::string out = t.dir / ("kept." + ext);
        ExportTable(t.conn, ExportSpec{"t"}, f, out);  // an earlier export of the program's
        const std::string earlier = test::ReadFile(out);
        int calls = 0;
        EXPECT_THROW(ExportTable(t.conn, ExportSpec{"t"}, f, out, [&](int64_t done, int64_t total) {
            EXPECT_EQ(total, 600);
            return ++calls < 2;
        }), ExportCancelled);
        EXPECT_EQ(test::ReadFile(out), earlier);
    }
    // Neither the failed nor the cancelled runs may leave a temporary ".part" file in the folder.
    for (const auto& e : fs::directory_iterator(t.dir.Path()))
        EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace vt
