// The temporaries of reports and exports: never written through a link or
// into a file somebody else put at a name, left by a killed run only until
// the next run of the same output, which removes what the program marked
// and nothing else.
#include "reports/PartFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>

#include "reports/GridExport.h"
#include "reports/HtmlWriter.h"
#include "reports/TableExport.h"
#include "support/SpreadsheetReader.h"
#include "support/TestSupport.h"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

void MakeTable(db::Connection& conn, const std::string& path) {
    conn.OpenReadWrite(path);
    conn.Exec("create table t (a, b); insert into t values (1, 'one'), (2, 'two')");
}

std::set<std::string> NamesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// A link planted where an export used to put its temporary (".<name>.<pid>.part")
// leads to a file of the examiner's: the export neither writes through it
// nor puts it in place of the export.
TEST(PartFile, AnExportNeverWritesThroughALinkAtItsTemporaryName) {
    VT_NEED_OPENPYXL(python);
    TempDir dir;
    db::Connection conn;
    MakeTable(conn, dir / "t.db");
    const std::string target = dir / "examiner.txt";
    test::WriteFile(target, "the examiner's notes");
    for (const ExportFormat f : {ExportFormat::Csv, ExportFormat::Xlsx}) {
        const std::string name = std::string("out.") + ExportExtension(f);
        const std::string out = dir / name;
        const std::string planted = dir / ("." + name + "." + std::to_string(::getpid()) + ".part");
        fs::create_symlink(target, planted);
        EXPECT_EQ(ExportTable(conn, ExportSpec{"t"}, f, out).Rows, 2) << name;
        EXPECT_EQ(test::ReadFile(target), "the examiner's notes") << name;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(planted))) << name;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out))) << name;
        if (f == ExportFormat::Xlsx) {
            const test::CommandResult r = test::Run(
                {python, "-c", "import openpyxl, sys\nws = openpyxl.load_workbook(sys.argv[1]).active\n"
                               "print([c.value for c in ws[3]])",
                 out});
            EXPECT_EQ(r.ExitCode, 0);
            EXPECT_EQ(r.Out, "[2, 'two']\n");
        } else {
            EXPECT_EQ(test::ReadFile(out), "\xEF\xBB\xBF\"a\",\"b\"\r\n\"1\",\"one\"\r\n\"2\",\"two\"\r\n");
        }
    }
}

// A run killed while writing leaves its temporary; the next run of the same
// output removes it. What the examiner keeps at such names (a file, a folder
// of their own) stays as it is.
TEST(PartFile, TheNextRunRemovesWhatAKilledRunLeftAndNothingElse) {
    TempDir dir;
    db::Connection conn;
    MakeTable(conn, dir / "t.db");
    const std::string csv = dir / "out.csv", xlsx = dir / "out.xlsx", page = dir / "page.htm";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ends in the middle of writing, as a killed run does: no clean-up.
        auto a = TableFileWriter::Create(ExportFormat::Csv, csv, "t");
        a->WriteHeader({"a"});
        auto b = TableFileWriter::Create(ExportFormat::Xlsx, xlsx, "t");
        b->WriteHeader({"a"});
        HtmlWriter w;
        w.Open(page);
        w.Write("<html>");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::set<std::string> before{"t.db"};
    ASSERT_GT(NamesIn(dir.Path()).size(), before.size() + 2) << "the killed run left nothing";

    // The examiner's own things at the names the temporaries take.
    test::WriteFile(dir / ".out.csv.part-abcdef", "kept");
    fs::create_directory(dir / ".page.htm.part-ghijkl");
    test::WriteFile(dir / ".page.htm.part-ghijkl/.vantrelle-working", "not the mark\n");

    ExportTable(conn, ExportSpec{"t"}, ExportFormat::Csv, csv);
    ExportTable(conn, ExportSpec{"t"}, ExportFormat::Xlsx, xlsx);
    HtmlWriter w;
    ASSERT_TRUE(w.Open(page));
    w.Write("<html>");
    ASSERT_TRUE(w.Close());

    EXPECT_EQ(NamesIn(dir.Path()), (std::set<std::string>{"t.db", "out.csv", "out.xlsx", "page.htm", ".vantrelle-exports",
                                                          ".vantrelle-reports", ".out.csv.part-abcdef",
                                                          ".page.htm.part-ghijkl"}));
    EXPECT_EQ(test::ReadFile(dir / ".out.csv.part-abcdef"), "kept");
    EXPECT_EQ(test::ReadFile(dir / ".page.htm.part-ghijkl/.vantrelle-working"), "not the mark\n");
}

// An output is put where nothing is, or over an earlier output the program
// proves its own: a report by the mark in its head, an export by its
// folder's list. An examiner's file at the name, or an export changed
// since, is refused with the reason and nothing is written (an
// export folder gets none of its files).
TEST(PartFile, OnlyAnEarlierOutputOfTheProgramsIsReplaced) {
    struct Output {
        const char* Name;
        const char* File;  // the file the runs put at (or into the folder of) the work folder
        std::function<void(db::Connection&, const std::string& dir)> Run;  // throws or returns false on refusal
    };
    const Output outputs[] = {
        {"report", "r.htm",
         [](db::Connection&, const std::string& d) {
             HtmlWriter w;
             if (!w.Open(d + "/r.htm")) throw std::runtime_error(w.ErrorText());
             WriteReportHead(w, ReportHeadInfo{});
             WriteReportTail(w);
             if (!w.Close()) throw std::runtime_error(w.ErrorText());
         }},
        {"table export", "out.csv",
         [](db::Connection& c, const std::string& d) { ExportTable(c, ExportSpec{"t"}, ExportFormat::Csv, d + "/out.csv"); }},
        {"grid export", "Messages.csv",
         [](db::Connection& c, const std::string& d) {
             GridExportCallbacks cb;
             cb.Spec = [](const GridExportEntry&) { return ExportSpec{"t"}; };
             ExportAllGrids(c, d, ExportFormat::Csv, cb);
         }},
    };
    enum class Before { Nothing, Own, Examiners, OwnChanged };
    const std::pair<Before, const char*> befores[] = {{Before::Nothing, "nothing"},
                                                      {Before::Own, "the program's earlier output"},
                                                      {Before::Examiners, "an examiner's file"},
                                                      {Before::OwnChanged, "the program's output changed since"}};
    for (const Output& o : outputs)
        for (const auto& [before, what] : befores) {
            TempDir dir;
            db::Connection conn;
            MakeTable(conn, dir / "t.db");
            fs::create_directory(dir / "out");
            const std::string out = dir / "out", file = out + "/" + o.File;
            if (before == Before::Own || before == Before::OwnChanged) o.Run(conn, out);
            if (before == Before::OwnChanged) test::WriteFile(file, test::ReadFile(file) + "changed");
            if (before == Before::Examiners) test::WriteFile(file, "the examiner's notes");
            const std::string was = fs::exists(file) ? test::ReadFile(file) : "";
            struct stat st {};
            const ino_t inodeWas = ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
            const std::set<std::string> namesWere = NamesIn(out);
            std::string refusal;
            try {
                o.Run(conn, out);
            } catch (const std::exception& e) {
                refusal = e.what();
            }
            const std::string label = std::string(o.Name) + " over " + what;
            // A report edited since still carries its mark, but its folder's
            // list proves it changed: refused as an edited export is.
            if (before == Before::Nothing || before == Before::Own) {
                EXPECT_EQ(refusal, "") << label;
                ASSERT_EQ(::stat(file.c_str(), &st), 0) << label;
                EXPECT_NE(st.st_ino, inodeWas) << label << ": not put in place";
            } else {
                EXPECT_TRUE(refusal.find("the program did not write") != std::string::npos ||
                            refusal.find("changed since it was written") != std::string::npos)
                    << label << ": " << refusal;
                EXPECT_EQ(test::ReadFile(file), was) << label;
                EXPECT_EQ(NamesIn(out), namesWere) << label;
            }
        }
}

// A temporary whose run still writes is not taken for a leftover, also
// when the same process writes the same output twice at once.
TEST(PartFile, ATemporaryStillBeingWrittenStays) {
    TempDir dir;
    const std::string out = dir / "r.htm";
    PartFile first;
    std::string error;
    ASSERT_TRUE(first.Make(out, error)) << error;
    test::WriteFile(first.Path(), "first");
    PartFile second;
    ASSERT_TRUE(second.Make(out, error)) << error;
    RemoveLeftoverParts(out);
    ASSERT_TRUE(fs::exists(first.Path()));
    ASSERT_TRUE(first.PutInPlace(error, nullptr)) << error;
    EXPECT_EQ(test::ReadFile(out), "first");
    second.Abandon();
    EXPECT_EQ(NamesIn(dir.Path()), (std::set<std::string>{"r.htm"}));
}

// A killed run's leftovers belong to the output they were written for,
// by its whole name: a run of another output whose name starts the same
// (long names share the start of their private folders' names) leaves
// them, and the pictures folder in them, alone; the next run of the same
// output still removes them.
TEST(PartFile, LeftoversBelongToTheOutputOfTheirWholeName) {
    TempDir dir;
    const std::string common(220, 'r');
    const std::string first = dir / (common + "1.htm"), second = dir / (common + "2.htm");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HtmlWriter w;
        w.Open(first, true);
        w.Write("<html>");
        ::_exit(w.Pictures() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::set<std::string> left = NamesIn(dir.Path());
    ASSERT_EQ(left.size(), 1u);
    const std::string leftover = dir / *left.begin();
    const std::set<std::string> inside = NamesIn(leftover);
    ASSERT_EQ(inside.count(ReportPictures::FolderName(first)), 1u);

    HtmlWriter w;
    ASSERT_TRUE(w.Open(second, true)) << w.ErrorText();
    w.Write("<html>");
    ASSERT_TRUE(w.Close()) << w.ErrorText();
    EXPECT_EQ(NamesIn(leftover), inside);
    EXPECT_TRUE(fs::exists(leftover + "/" + ReportPictures::FolderName(first) + "/" + ReportPictures::kPictureListName));

    ASSERT_TRUE(w.Open(first, true)) << w.ErrorText();
    w.Write("<html>");
    ASSERT_TRUE(w.Close()) << w.ErrorText();
    EXPECT_FALSE(fs::exists(leftover));
}

}  // namespace
}  // namespace vt
