// A command that fails half way leaves every table of the case as it was:
// an importer that breaks in the middle of a main.db import takes back what
// the importers before it wrote, and the case history still tells the
// attempt, after a check of every table.
#include <gtest/gtest.h>

#include "CaseTestSupport.h"
#include "EvidenceHelpers.h"
#include "app/GridViews.h"
#include "app/Unit1.h"
#include "platform/WholeWrite.h"
#include "platform/db.h"

using namespace vt;
using namespace vt::test;

namespace {

// Every row of every table but the history, with the schema: one text.
std::string TablesText(db::Connection& c) {
    std::string out;
    std::vector<std::string> tables;
    db::Statement s = c.Prepare("select type, name, sql from sqlite_master where name <> 'Logs' order by name");
    while (s.Step()) {
        out += s.Text(0) + " " + s.Text(1) + " " + s.Text(2) + "\n";
        if (s.Text(0) == "table") tables.push_back(s.Text(1));
    }
    for (const std::string& t : tables) {
        db::Statement q = c.Prepare("select * from " + db::QuoteIdent(t) + " order by rowid");
        while (q.Step()) {
            out += t + ":";
            for (int i = 0; i < q.ColumnCount(); ++i)
                out += " " + std::to_string(static_cast<int>(q.ColumnType(i))) + "=" + q.Text(i);
            out += "\n";
        }
    }
    return out;
}

std::vector<std::string> History(db::Connection& c) {
    std::vector<std::string> out;
    db::Statement q = c.Prepare("select Data from Logs order by rowid");
    while (q.Step()) out.push_back(q.Text(0));
    return out;
}

// The source's table made a view whose reading fails part way: its first
// row reads, the second ends the statement with an error.
void BreakTable(const std::string& path, const std::string& table) {
    db::Connection w;
    w.OpenReadWrite(path, false);
    const std::string real = db::QuoteIdent(table + "_real");
    w.Exec("alter table " + db::QuoteIdent(table) + " rename to " + real);
    w.Exec("create view " + db::QuoteIdent(table) + " as select * from " + real +
           " where rowid = (select min(rowid) from " + real + ") union all select * from " + real +
           " where abs(-9223372036854775807 - 1) > 0");
}

}  // namespace

class WholeCaseWrite : public NewCaseTest {};

TEST_F(WholeCaseWrite, AnImporterThatBreaksLeavesEveryTableAsItWas) {
    const std::string first = dir / "first.db";
    MakeMainDb(first, {"--messages", "30"});
    ASSERT_TRUE(f.DoTheDB(first));
    // The first importer, one in the middle and the last one.
    for (const char* broken : {"Contacts", "Messages", "Voicemails"}) {
        SCOPED_TRACE(broken);
        const std::string src = dir / (std::string(broken) + ".db");
        MakeMainDb(src, {"--messages", "40"});
        BreakTable(src, broken);
        const std::string before = TablesText(f.Case.Conn);
        const size_t historyBefore = History(f.Case.Conn).size();
        f.SourceConn.Close();
        EXPECT_FALSE(f.DoTheDB(src));
        EXPECT_FALSE(f.Case.Conn.InTransaction());
        EXPECT_FALSE(f.Case.Conn.HoldsWhole());
        EXPECT_EQ(TablesText(f.Case.Conn), before);
        const std::vector<std::string> history = History(f.Case.Conn);
        ASSERT_GT(history.size(), historyBefore + 1);
        // The attempt's own lines come back, then the failure and the check.
        EXPECT_EQ(history[historyBefore], "Processing " + src);
        EXPECT_NE(history.back().find("The import of " + src + " failed"), std::string::npos) << history.back();
        EXPECT_NE(history.back().find(std::string("nothing of it was kept. ") + kAsItWasText),
                  std::string::npos)
            << history.back();
        EXPECT_NE(f.ImportError.find("The case is as it was before"), std::string::npos) << f.ImportError;
        // The grids show the case as it is, not the rows taken back.
        EXPECT_TRUE(f.GridsConnected);
        for (const TGridView* v : f.GridViews)
            if (v->Data && !v->Table.empty() && v->Table != "Logs")
                EXPECT_EQ(v->RowCount(), Count(f.Case.Conn, v->Table)) << v->Table;
    }
    // A sound source afterwards goes in whole.
    const std::string good = dir / "good.db";
    MakeMainDb(good, {"--messages", "20"});
    f.SourceConn.Close();
    const int64_t messages = Count(f.Case.Conn, "Messages");
    EXPECT_TRUE(f.DoTheDB(good)) << f.ImportError;
    EXPECT_EQ(Count(f.Case.Conn, "Messages"), messages + 20);
}
