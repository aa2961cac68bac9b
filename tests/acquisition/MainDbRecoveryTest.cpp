#include <gtest/gtest.h>

#include <filesystem>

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
