#include <gtest/gtest.h>

#include <filesystem>

#include <sqlite3.h>

#include "acquisition/MainDbRecovery.h"
#include "platform/Log.h"
#include "platform/UiHost.h"
#include "platform/WindowMessages.h"
#include "platform/db.h"
#include "recovery/Mycolumns.h"
#include "recovery/Mydb.h"
#include "recovery/Mysearcher.h"
#include "recovery/Mytables.h"
#include "support/TestSupport.h"

using namespace vt;

namespace {
bool HasKind(const TsqlColumn& c, int kind) {
    for (const auto& k : c.Constraints)
        if (k.Kind == kind) return true;
    return false;
}
}  // namespace

TEST(MainDbRecovery, RecoversIntoTheCaseFolderWithProgress) {
    test::TempDir dir;
    const std::string src = dir / "main.db";
    {
        db::Connection c;
        c.OpenReadWrite(src);
        c.Exec("PRAGMA secure_delete=OFF; PRAGMA page_size=1024;"
               "CREATE TABLE Messages (id INTEGER PRIMARY KEY, body TEXT, n NUMERIC, t BLOB);"
               "INSERT INTO Messages VALUES (1, 'a', 5, 42), (2, 'b', 'x', 'y'), (3, 'it''s', 1.5, 'z');"
               "DELETE FROM Messages WHERE id = 2;");
    }
    std::filesystem::create_directories(dir / "case");
    ScriptedUiHost host;
    ScopedUiHost scope(host);
    Log::Capture cap;
    MainDbRecovery run;
    run.DbPath = src;
    run.WorkFolder = dir / "case";
    ASSERT_TRUE(RecoverMainDb(run));
    EXPECT_EQ(run.WorkPath, dir / "case/main.db.temp");
    EXPECT_FALSE(std::filesystem::exists(src + ".temp"));
    // The probes: a BLOB column holding integers and texts admits both, and
    // is not probed for its own class; a NUMERIC column is never probed.
    TsqlTable* t = run.Model->Tables.front();
    EXPECT_TRUE(HasKind(*t->Columns[3], 14));
    EXPECT_TRUE(HasKind(*t->Columns[3], 13));
    EXPECT_FALSE(HasKind(*t->Columns[3], 15));
    EXPECT_TRUE(t->Columns[2]->Constraints.empty());
    EXPECT_TRUE(cap.Contains("DoColumnAffinities ALLOWINTEGER T"));
    EXPECT_TRUE(cap.Contains("Searching DB"));
    EXPECT_FALSE(cap.Contains("Searching journal"));
    bool kind0 = false, kind1 = false, kind4 = false;
    for (const auto& m : host.Messages) {
        EXPECT_EQ(m.Msg, WM_SEARCHPROGRESS);
        kind0 |= m.WParam == 0;
        kind1 |= m.WParam == 1;
        kind4 |= m.WParam == 4;
    }
    EXPECT_TRUE(kind0 && kind1 && kind4) << host.Messages.size() << " " << kind0 << kind1 << kind4;
    db::Connection w;
    w.OpenReadWrite(run.WorkPath, false);
    EXPECT_EQ(std::get<int64_t>(w.Scalar("SELECT count(*) FROM MESSAGES WHERE oxIsLive = 'True'")), 2);
    EXPECT_EQ(std::get<std::string>(w.Scalar("SELECT BODY FROM MESSAGES WHERE ID = 3 AND oxIsLive = 'True'")), "it's");
    EXPECT_EQ(std::get<std::string>(w.Scalar("SELECT oxSource FROM MESSAGES WHERE ID = 1")), "DB (Live)");
}

TEST(MainDbRecovery, SchemasSQLiteRefusesOrNamesOddlyAreStillRecovered) {
    // Each source: its statements; then the table and the live value to find.
    struct Case { const char* what; const char* script; const char* table; const char* column; const char* value; };
    const Case cases[] = {
        {"untyped columns keep each value's class", "CREATE TABLE u (a, b NONE, c TEXT);"
         "INSERT INTO u VALUES ('007', '+34600', 'x'), ('008', 1, 'y'); DELETE FROM u WHERE a = '008';",
         "U", "A", "007"},
        {"a table named by the empty text", "CREATE TABLE '' (x TEXT, y INTEGER);"
         "INSERT INTO \"\" VALUES ('a', 1), ('b', 2);", "", "X", "b"},
        {"a schema SQLite refuses as malformed",
         "CREATE TABLE m (x TEXT, y INTEGER); INSERT INTO m VALUES ('kept', 1);"
         "PRAGMA writable_schema=ON;"
         "INSERT INTO sqlite_master VALUES ('table', 'bad', 'bad', 0, 'CREATE TABLE bad(');",
         "M", "X", "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string src = dir / "main.db";
        {
            db::Connection conn;
            conn.OpenReadWrite(src);
            conn.Exec(std::string("PRAGMA secure_delete=OFF;") + c.script);
        }
        std::filesystem::create_directory(dir / "case");
        ScriptedUiHost host;
        ScopedUiHost scope(host);
        MainDbRecovery run;
        run.DbPath = src;
        run.WorkFolder = dir / "case";
        ASSERT_TRUE(RecoverMainDb(run)) << run.Error;
        ASSERT_NE(run.Model->FindTable(c.table), nullptr);
        db::Statement q = run.Work->Prepare("SELECT typeof(" + db::QuoteIdent(c.column) + ") FROM " +
                                            db::QuoteIdent(c.table) + " WHERE oxIsLive = 'True' AND " +
                                            db::QuoteIdent(c.column) + " = ?1");
        q.Bind(1, std::string(c.value));
        ASSERT_TRUE(q.Step()) << "live value " << c.value;
        EXPECT_EQ(q.Text(0), "text");
    }
}

TEST(MainDbRecovery, NoSchemaAtAllIsAFailure) {
    // Every table dropped: nothing to match records against.
    test::TempDir dir;
    const std::string src = dir / "main.db";
    {
        db::Connection conn;
        conn.OpenReadWrite(src);
        conn.Exec("PRAGMA secure_delete=OFF; CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('x'); DROP TABLE t;");
    }
    std::filesystem::create_directory(dir / "case");
    ScriptedUiHost host;
    ScopedUiHost scope(host);
    MainDbRecovery run;
    run.DbPath = src;
    run.WorkFolder = dir / "case";
    EXPECT_FALSE(RecoverMainDb(run));
    EXPECT_NE(run.Error.find("no table definition can be read"), std::string::npos) << run.Error;
}

// A file that is no SQLite database is said to be none, and a run that fails
// leaves nothing in the case folder (no working database).
TEST(MainDbRecovery, AFailedRunLeavesNothingInTheCaseFolder) {
    std::string pageSize4096(100, '\x07');
    pageSize4096[16] = '\x10';
    pageSize4096[17] = '\0';
    struct Case {
        const char* what;
        std::string bytes;  // empty: an SQLite file whose only table was dropped
        const char* error;
    } cases[] = {
        {"junk", std::string(10000, '\x07'), "is not an SQLite database"},
        {"a few bytes", "hello\n", "is not an SQLite database"},
        {"an empty file", std::string("\0", 0), "is not an SQLite database"},
        {"junk with a page size field", pageSize4096 + std::string(8092, '\0'), "is not an SQLite database"},
        {"SQLite without a table", "", "no table definition can be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string src = dir / "main.db";
        if (std::string(c.error).find("no table") != std::string::npos) {
            db::Connection conn;
            conn.OpenReadWrite(src);
            conn.Exec("CREATE TABLE t (a TEXT); DROP TABLE t;");
        } else {
            test::WriteFile(src, c.bytes);
        }
        std::filesystem::create_directory(dir / "case");
        ScriptedUiHost host;
        ScopedUiHost scope(host);
        MainDbRecovery run;
        run.DbPath = src;
        run.WorkFolder = dir / "case";
        EXPECT_FALSE(RecoverMainDb(run));
        EXPECT_NE(run.Error.find(c.error), std::string::npos) << run.Error;
        EXPECT_TRUE(std::filesystem::is_empty(dir / "case"));
    }
}

// A failure on the calling thread while decoding threads run (a callback, a
// commit on a full disk) must end the run as an error, never take the
// program down with threads still running.
TEST(MainDbRecovery, AFailureWhileThreadsRunEndsTheRunNotTheProgram) {
    test::TempDir dir;
    const std::string src = dir / "main.db";
    {
        db::Connection c;
        c.OpenReadWrite(src);
        c.Exec("PRAGMA page_size=1024; CREATE TABLE Messages (id INTEGER PRIMARY KEY, body TEXT); BEGIN;");
        for (int i = 0; i < 3000; ++i)
            c.Exec("INSERT INTO Messages (body) VALUES ('message number " + std::to_string(i) + "')");
        c.Exec("COMMIT;");
    }
    struct Case {
        const char* what;
        bool failWhileTablesAreAdded;  // else while the pages are written
    };
    for (const Case& k : {Case{"status bar while the page map is read", true},
                          Case{"progress while decoders run", false}}) {
        SCOPED_TRACE(k.what);
        ScriptedUiHost host;
        ScopedUiHost scope(host);
        std::filesystem::remove_all(dir / "case");
        std::filesystem::create_directories(dir / "case");
        MainDbRecovery run;
        run.DbPath = src;
        run.WorkFolder = dir / "case";
        run.Workers = 4;
        int progress = 0;
        if (k.failWhileTablesAreAdded)
            run.StatusBar = [](const std::string&) { throw std::runtime_error("status bar gone"); };
        else
            host.Sink = [&progress](int, int64_t kind, int64_t) {
                if (kind == 1 && ++progress == 3) throw std::runtime_error("progress display gone");
            };
        // The failure is either passed on or logged by the engine's own
        // guards; what matters is that the run comes back.
        try {
            RecoverMainDb(run);
        } catch (const std::runtime_error&) {
        }
        if (!k.failWhileTablesAreAdded) {
            EXPECT_GE(progress, 3);
        }
    }
}

// What the map of the live structures draws depends on the usable page size
// (a cell's local part, hence where its overflow chain begins) and on the
// file's layout (pointer-map pages of an auto-vacuum file): both are settled
// before the map is drawn. Freed messages whose overflow pages a later
// message took must not read that live message's bytes, and the pointer-map
// pages are owned.
TEST(MainDbRecovery, TheMapIsDrawnWithTheFilesUsableSize) {
    struct Case {
        const char* what;
        int reserved;      // reserved bytes at each page's end
        bool autoVacuum;
    } cases[] = {
        {"32 reserved bytes", 32, false},
        {"no reserved bytes, auto-vacuum", 0, true},
        {"8 reserved bytes, auto-vacuum", 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string src = dir / "main.db";
        {
            db::Connection conn;
            conn.OpenReadWrite(src);
            conn.Exec("PRAGMA page_size=1024");
            // Set before the first page is written: SQLite keeps it.
            int reserved = c.reserved;
            ASSERT_EQ(sqlite3_file_control(conn.Handle(), "main", SQLITE_FCNTL_RESERVE_BYTES, &reserved), SQLITE_OK);
            conn.Exec(std::string("PRAGMA auto_vacuum=") + (c.autoVacuum ? "FULL" : "NONE"));
            // A freed message whose one overflow page a later message of
            // the same length took: the freed cell names the live chain.
            conn.Exec("PRAGMA secure_delete=OFF;"
                      "CREATE TABLE Messages (id INTEGER PRIMARY KEY, author TEXT, body TEXT);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120)"
                      " INSERT INTO Messages SELECT i, 'author' || (i % 10), CASE WHEN i = 5 THEN"
                      " printf('%.1480c', 'A') ELSE printf('short %.30c', 's') || i END FROM n;");
            conn.Exec("DELETE FROM Messages WHERE id = 5;");
            conn.Exec("INSERT INTO Messages VALUES (1000, 'author5', printf('%.1480c', 'B'));");
        }
        const std::string header = test::ReadFile(src).substr(0, 100);
        ASSERT_EQ(static_cast<uint8_t>(header[20]), c.reserved);
        std::filesystem::create_directories(dir / "case");
        ScriptedUiHost host;
        ScopedUiHost scope(host);
        MainDbRecovery run;
        run.DbPath = src;
        run.WorkFolder = dir / "case";
        ASSERT_TRUE(RecoverMainDb(run)) << run.Error;
        if (c.autoVacuum) EXPECT_TRUE(run.Engine->IsOwnedPage(2)) << "the first pointer-map page";
        db::Connection w;
        w.OpenReadWrite(run.WorkPath, false);
        EXPECT_EQ(std::get<int64_t>(w.Scalar("SELECT count(*) FROM MESSAGES WHERE oxIsLive = 'True'")), 120);
        EXPECT_EQ(std::get<int64_t>(w.Scalar("SELECT count(*) FROM MESSAGES WHERE oxIsLive <> 'True' AND "
                                             "instr(BODY, 'BBBB') > 0")),
                  0);
    }
}
