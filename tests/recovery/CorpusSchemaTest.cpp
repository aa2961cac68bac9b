// The schema model over real databases: the forensic corpus (identifiers,
// encodings, triggers, views, virtual tables, long rows, reserved bytes,
// pointer maps) and a real Skype main.db. Every table the model should take
// becomes a working table with all its columns and the program-added ones,
// the working database passes SQLite's own check, and the evidence and any
// journal or WAL beside it are byte-identical afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/Log.h"
#include "recovery/Mydb.h"
#include "sqlitefile/Dbpager.h"
#include "support/TestSupport.h"
#include "util/Zavivevu.h"

namespace {

namespace fs = std::filesystem;

// Gathers every .db file under the nine corpus category folders plus the Skype database, sorted so
// files run in a fixed order. An empty fixtures root gives an empty list, and the error_code keeps
// a missing folder from throwing.
std::vector<std::string> CorpusFiles() {
    std::vector<std::string> out;
    std::string root = vt::test::SharedFixtures();
    if (root.empty()) return out;
    for (const char* cat : {"01", "02", "03", "04", "05", "06", "07", "08", "09"}) {
        fs::path dir = fs::path(root) / "sqlite-corpus" / cat;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (e.path().extension() == ".db") out.push_back(e.path().string());
    }
    fs::path skype = fs::path(root) / "skype" / "plaso_skype_main.db";
    if (fs::exists(skype)) out.push_back(skype.string());
    std::sort(out.begin(), out.end());
    return out;
}

// Keeps each file's whole contents, keyed by path, for the database and whichever journal, WAL or
// shared-memory file exists. Comparing two maps catches a changed byte and a file that appeared or
// vanished.
std::map<std::string, std::string> Hashes(const std::string& db) {
    std::map<std::string, std::string> h;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::string p = db + suffix;
        if (fs::exists(p)) h[p] = vt::test::ReadFile(p);
    }
    return h;
}

TEST(CorpusSchema, EveryAcceptableTableGetsItsWorkingTable) {
    auto files = CorpusFiles();
    VT_SKIP_IF(files.empty(), "shared fixtures absent");
    vt::test::TempDir dir;
    for (const auto& file : files) {
        SCOPED_TRACE(file);
        auto before = Hashes(file);
        std::string workPath = dir / (fs::path(file).filename().string() + ".temp");
        struct SourceTable {
            std::string name, sql;
            int columns;
        };
        std::vector<SourceTable> tables;
        {
            vt::db::Connection src;
            src.OpenEvidence(file);
            // The page size as the pager reads it from the header.
            int32_t pageSize = vt::DBPager(file).PageSize;
            // The pager must read the same page size SQLite reports, because that size is handed
            // to the model and must reappear in the working database.
            EXPECT_EQ(pageSize, std::get<int64_t>(src.Scalar("PRAGMA page_size")));
            {
                auto s = src.Prepare("Select name, sql from sqlite_master where type like 'table'");
                while (s.Step()) tables.push_back({s.Text(0), s.Text(1), 0});
            }
            for (auto& t : tables) {
                auto s = src.Prepare("SELECT count(*) FROM pragma_table_info(?1)");
                s.Bind(1, t.name);
                t.columns = s.Step() ? static_cast<int>(s.Int64(0)) : 0;
            }
            vt::db::Connection work;
            work.OpenReadWrite(workPath);
            vt::Log::Capture quiet;
            // With the app name Vantrelle and no destination, the model writes through the
            // borrowed work connection, as ChoosesTheOutputDatabase shows.
            vt::TDb model("Vantrelle", 0, 0, &work, file, "", "", pageSize, false);
            ASSERT_TRUE(model.Active);
            model.RecoveryTables = true;
            for (std::size_t i = 0; i < tables.size(); ++i) {
                const auto& st = tables[i];
                auto* t = model.AddSchemaTable(&src, st.sql, static_cast<int32_t>(i), true, 0);
                std::string upperSql = vt::UpperAscii(st.sql);
                // Only virtual tables and names beginning with sqlite_ in any case may be refused.
                // Every other table must come back, be found by name and keep the source's column
                // count.
                bool refusable = upperSql.rfind("CREATE VIRTUAL", 0) == 0 ||
                                 vt::UpperAscii(st.name).rfind("SQLITE_", 0) == 0;
                EXPECT_EQ(t != nullptr, !refusable) << st.sql;
                if (!t) continue;
                t->AddStorageClassRules();
                EXPECT_EQ(t, model.FindTable(st.name));
                EXPECT_EQ(t->ColumnCount, st.columns) << st.sql;
            }
            model.SchemaMD5();
            model.SortTables();
            model.Commit();
            EXPECT_EQ(std::get<int64_t>(work.Scalar("PRAGMA page_size")), pageSize);
            // Each working table: the source's columns, then the program's,
            // with the unique constraint on (oxoffset, oxcmd5).
            for (auto* t : model.Tables) {
                auto s = work.Prepare("SELECT name FROM pragma_table_info(?1)");
                s.Bind(1, t->Name);
                std::vector<std::string> cols;
                while (s.Step()) cols.push_back(s.Text(0));
                // Each working table has the source columns followed by ten added ones, the first
                // being oxcmd5 and the last oxpk.
                ASSERT_EQ(cols.size(), static_cast<std::size_t>(t->ColumnCount) + 10) << t->Name;
                EXPECT_EQ(cols[t->ColumnCount], "oxcmd5");
                EXPECT_EQ(cols.back(), "oxpk");
                // Lists each unique index's columns in index order; the first row must be the pair
                // oxoffset, oxcmd5.
                auto u = work.Prepare(
                    "SELECT group_concat(ii.name) FROM pragma_index_list(?1) il, pragma_index_info(il.name) ii "
                    "WHERE il.[unique] = 1 GROUP BY il.name");
                u.Bind(1, t->Name);
                ASSERT_TRUE(u.Step()) << t->Name;
                EXPECT_EQ(u.Text(0), "oxoffset,oxcmd5");
            }
        }
        // Runs only where the sqlite3 tool is installed, after both connections have closed at the
        // end of the block above.
        if (vt::test::HaveTool("sqlite3")) {
            auto r = vt::test::Run({"sqlite3", workPath, "PRAGMA integrity_check"});
            EXPECT_EQ(r.Out, "ok\n");
        }
        // Equal maps mean no evidence file changed, and none was created or removed by opening the
        // source.
        EXPECT_EQ(Hashes(file), before);
    }
}

}  // namespace
