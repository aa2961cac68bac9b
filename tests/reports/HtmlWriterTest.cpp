#include <gtest/gtest.h>

#include <filesystem>

#include <QString>

#include "reports/HtmlWriter.h"
#include "reports/OutputList.h"
#include "support/TestSupport.h"

namespace vt {
namespace {

using test::ReadFile;
using test::TempDir;

TEST(HtmlEscape, ValuesShowAsTextWhateverTheyHold) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"<script>document.title='x'</script>", "&lt;script&gt;document.title=&#39;x&#39;&lt;/script&gt;"},
        {"</pre><img src=x onerror=alert(1)>", "&lt;/pre&gt;&lt;img src=x onerror=alert(1)&gt;"},
        {"\" onmouseover=\"x", "&quot; onmouseover=&quot;x"},
        {"AT&T &amp;", "AT&amp;T &amp;amp;"},
        {std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},               // NUL: replaced, nothing cut
        {"M\xC3\xBCller \xE6\x97\xA5\xF0\x9F\x98\x80", "M\xC3\xBCller \xE6\x97\xA5\xF0\x9F\x98\x80"},
        {"bad \xC3 end", "bad \xEF\xBF\xBD end"},                    // truncated sequence
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},    // encoded surrogate
        {"\xC0\xBC", "\xEF\xBF\xBD\xEF\xBF\xBD"},                    // overlong "<"
        {"tab\tline\r\nbreak", "tab\tline\r\nbreak"},
    };
    for (const Case& c : cases) EXPECT_EQ(HtmlEscape(c.in), c.out) << c.in;
}

// Arbitrary bytes (carved text can hold anything): the result is valid
// UTF-8 (Qt's decoder agrees) and holds no character that could open or
// close markup or an attribute.
TEST(HtmlEscape, ArbitraryBytesGiveSafeValidText) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        const std::vector<uint8_t> bytes = test::RandomBytes(1 + seed % 97, seed);
        const std::string out = HtmlEscape(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        ASSERT_EQ(out.find_first_of(std::string("<>\"'\0", 5)), std::string::npos) << seed;
        const QByteArray utf8(out.data(), static_cast<qsizetype>(out.size()));
        ASSERT_EQ(QString::fromUtf8(utf8).toUtf8(), utf8) << seed;
    }
}

TEST(HtmlEscape, LongValuesAreWrittenWhole) {
    std::string big(200000, 'x');
    big += "<end>";
    const std::string escaped = HtmlEscape(big);
    EXPECT_EQ(escaped.size(), 200000u + 11u);
    EXPECT_EQ(escaped.substr(escaped.size() - 11), "&lt;end&gt;");
}

TEST(HtmlWriter, CaseTextGetsBreaksFixedFragmentsKeepTheirBytes) {
    TempDir dir;
    HtmlWriter w;
    ASSERT_TRUE(w.Open(dir / "r.htm"));
    w.Write("fixed\r\n");
    w.WriteText("a\r\nb\n\rc\rd\ne\r\n\r");
    ASSERT_TRUE(w.Close());
    // LF+CR pairs are replaced first, then CR+LF pairs; lone CR and LF stay.
    EXPECT_EQ(ReadFile(dir / "r.htm"), "fixed\r\na<br>b<br>c\rd\ne\r<br>");
}

TEST(HtmlWriter, CreatesMissingFoldersAndReplacesAnOldFile) {
    TempDir dir;
    const std::string path = dir / "new/deeper/report.htm";
    HtmlWriter w;
    ASSERT_TRUE(w.Open(path)) << w.ErrorText();
    w.Write(std::string(kReportMark) + " first run, longer text");
    ASSERT_TRUE(w.Close());
    // An earlier report of the program's (its mark) is replaced.
    ASSERT_TRUE(w.Open(path)) << w.ErrorText();
    w.Write("second");
    ASSERT_TRUE(w.Close());
    EXPECT_EQ(ReadFile(path), "second");
    // Anything else at the name is not: nothing is written.
    EXPECT_FALSE(w.Open(path));
    EXPECT_NE(w.ErrorText().find("did not write"), std::string::npos) << w.ErrorText();
    EXPECT_EQ(ReadFile(path), "second");
}

// A report (or a timeline) at the name of an export the program wrote is
// refused, the export named for what it is, and the other way round.
TEST(HtmlWriter, AnotherKindOfOutputIsNamedForWhatItIs) {
    TempDir dir;
    const std::string path = dir / "grid.csv";
    test::WriteFile(path, "a,b\r\n");
    std::string error;
    ASSERT_TRUE(outputs::kExports.Record(dir.Path().string(), {{"grid.csv", path}}, error)) << error;
    ASSERT_TRUE(outputs::kExports.Listed(path));
    const std::string why = ReportReplaceRefusal(path);
    EXPECT_NE(why.find("is an export the program wrote"), std::string::npos) << why;
    EXPECT_EQ(why.find("did not write"), std::string::npos) << why;
    const std::string page = dir / "page.htm";
    test::WriteFile(page, "page");
    ASSERT_TRUE(outputs::kReports.Record(dir.Path().string(), {{"page.htm", page}}, error)) << error;
    const std::string back = outputs::kExports.ReplaceRefusal(page);
    EXPECT_NE(back.find("is a report the program wrote"), std::string::npos) << back;
}

TEST(HtmlWriter, FailuresAreReportedNotHidden) {
    TempDir dir;
    HtmlWriter w;
    // A folder where the file should be: not creatable.
    std::filesystem::create_directories(dir / "taken.htm");
    EXPECT_FALSE(w.Open(dir / "taken.htm"));
    EXPECT_FALSE(w.IsOpen());
    EXPECT_FALSE(w.ErrorText().empty());
    w.Write("dropped");  // no file: nothing happens

    // A device is never replaced by a report.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(w.Open("/dev/full"));
        EXPECT_FALSE(w.ErrorText().empty());
    }
}

TEST(ReportFrame, HeadAndTailAsEveryReportHasThem) {
    TempDir dir;
    HtmlWriter w;
    ASSERT_TRUE(w.Open(dir / "r.htm"));
    WriteReportHead(w, {"Vantrelle 1.4.1", "2014-05-13 16:53:20", "(UTC+01:00) Z\xC3\xBCrich <x>", true});
    WriteReportTail(w);
    ASSERT_TRUE(w.Close());
    const std::string expected =
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n"
        "<HTML>\r\n<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\" />\r\n<head>\r\n"
        "<meta name=\"generator\" content=\"Vantrelle report\" />\r\n<title>\r\n"
        "</title>\r\n</head>\r\n<body>\r\n"
        "<table width = \"900\" style=\"cellspacing=\"1\" cellpadding=\"1\" border=\"1\">\r\n"
        "<tr bgcolor=#345ABC\" align=\"center\">\r\n"
        "<td>Vantrelle 1.4.1</td>\r\n"
        "</tr></table><p><p>\r\n"
        "<table width = \"900\"  style=\"cellspacing=\"0\" cellpadding=\"0\" border=\"1\">\r\n"
        "<tr align=\"center\">\r\n"
        "<tr><td>Report Date</td><td colspan=3>2014-05-13 16:53:20</td>\r\n"
        "</tr>\r\n"
        "</TABLE>\r\n"
        "<table width = \"900\" style=\"cellspacing=\"1\" cellpadding=\"1\" border=\"1\">\r\n"
        "<tr bgcolor=#345ABC\" align=\"center\">\r\n"
        "<td>Case timezone = (UTC+01:00) Z\xC3\xBCrich &lt;x&gt;, DST adjusted</td>\r\n"
        "</tr></table><p><p>\r\n"
        "</P>\r\n"
        "</TABLE>\r\n</P>\r\n</BODY>\r\n</HTML>\r\n";
    EXPECT_EQ(ReadFile(dir / "r.htm"), expected);

    // Without daylight-saving adjustment the zone line ends at its name.
    ASSERT_TRUE(w.Open(dir / "r2.htm"));
    WriteReportHead(w, {"B", "D", "UTC", false});
    ASSERT_TRUE(w.Close());
    EXPECT_NE(ReadFile(dir / "r2.htm").find("<td>Case timezone = UTC</td>\r\n"), std::string::npos);
}

TEST(ReportFrame, FolderOfAPath) {
    EXPECT_EQ(ReportFolderOf("/a/b/report.htm"), "/a/b/");
    EXPECT_EQ(ReportFolderOf("/report.htm"), "/");
    EXPECT_EQ(ReportFolderOf("report.htm"), "");
}

}  // namespace
}  // namespace vt
