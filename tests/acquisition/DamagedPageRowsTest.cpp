// The marking of case rows read from pages SQLite's check names: only the
// rows of the import that read them, matched by the source's rowid (plain
// import) or by their offset in the evidence (recovery).
#include <gtest/gtest.h>

#include "acquisition/DamagedPageRows.h"
#include "platform/db.h"

namespace {

using vt::db::Connection;

struct Fixture {
    Connection Case, Source;
    Fixture() {
        Case.OpenReadWrite(":memory:");
        Case.Exec("create table Messages (recid integer primary key autoincrement, id int, ofs BIGINT, source text);"
                  "create table CallHistory (recid integer primary key, id int, ofs BIGINT, source text)");
        Source.OpenReadWrite(":memory:");
        Source.Exec("create table Messages (id INTEGER NOT NULL PRIMARY KEY, body_xml TEXT);"
                    "create table CallMembers (id TEXT PRIMARY KEY, identity TEXT)");
    }
    std::string Sources(const std::string& table) {
        vt::db::Statement q = Case.Prepare("select group_concat(recid || ':' || coalesce(source, '-'), '|') from (select * from " +
                                           table + " order by recid)");
        return q.Step() ? q.Text(0) : "";
    }
    static vt::SkypeImportResult Result(const std::string& caseTable, const std::string& sourceTable) {
        vt::SkypeImportResult r;
        r.CaseTable = caseTable;
        r.SourceTable = sourceTable;
        r.Rows = 2;
        return r;
    }
};

TEST(DamagedPageRows, PlainImportMarksOnlyItsOwnRowsWhoseIdIsTheRowid) {
    Fixture f;
    // An earlier import's row with the same id stays as it is.
    f.Case.Exec("insert into Messages (id) values (7)");
    vt::DamagedPageRows rows(f.Case);
    f.Case.Exec("insert into Messages (id) values (7), (8), (0);"
                "insert into CallHistory (recid, id) values (1, 3)");
    vt::db::CheckFindings found;
    found.Rows = {{"Messages", {{7, 12}, {0, 12}}}, {"CallMembers", {{3, 40}}}};
    const int64_t marked = rows.MarkImported(
        f.Source, {Fixture::Result("Messages", "messages"), Fixture::Result("CallHistory", "CallMembers")}, found,
        "/ev/main.db");
    EXPECT_EQ(marked, 2);
    const std::string doubt = vt::DamagedPageDoubt("/ev/main.db", "12");
    EXPECT_EQ(doubt, "in doubt: read from page(s) 12 of /ev/main.db, which SQLite's check names as damaged");
    EXPECT_EQ(f.Sources("Messages"), "1:-|2:" + doubt + "|3:-|4:" + doubt);
    // CallMembers' id is no rowid: its rows cannot be matched, and say so.
    EXPECT_EQ(f.Sources("CallHistory"), "1:-");
    EXPECT_EQ(rows.Unmatched, std::vector<std::string>{"CallMembers"});
}

TEST(DamagedPageRows, RecoveryMarksTheRowsReadFromTheNamedPagesOfTheFile) {
    Fixture f;
    f.Case.Exec("insert into Messages (ofs, source) values (4096 * 11 + 100, 'DB (Live)')");
    vt::DamagedPageRows rows(f.Case);
    // Page 12 of the file (offsets 45056..49151), another page, a journal's
    // row at an offset inside page 12 of the journal, a row without offset.
    f.Case.Exec("insert into Messages (ofs, source) values (4096 * 11 + 100, 'DB (Live)'), (4096 * 12, 'DB (Not Live)'),"
                "(4096 * 11 + 200, 'Journal-12 (Not Live)'), (null, 'DB (Live)'), (4096 * 12 - 1, 'DB (Not Live)')");
    vt::db::CheckFindings found;
    found.Pages = {12};
    EXPECT_EQ(rows.MarkRecovered({Fixture::Result("Messages", "messages")}, found, "/ev/main.db", 4096), 2);
    const std::string doubt = " (" + vt::DamagedPageDoubt("/ev/main.db", "12") + ")";
    EXPECT_EQ(f.Sources("Messages"), "1:DB (Live)|2:DB (Live)" + doubt +
                                         "|3:DB (Not Live)|4:Journal-12 (Not Live)|5:DB (Live)|6:DB (Not Live)" + doubt);
}

}  // namespace
