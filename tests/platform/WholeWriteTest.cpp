// The picture a whole write compares after a rollback: every row's values,
// not only how many rows there are.
#include <gtest/gtest.h>

#include "platform/WholeWrite.h"
#include "platform/db.h"

using vt::TableStates;
using vt::db::Connection;

namespace {

struct Picture : ::testing::Test {
    Connection c;
    void SetUp() override {
        c.OpenReadWrite(":memory:");
        c.Exec("create table t (a, b); create table Logs (Data text); create table k (x primary key, y) without rowid;"
               "insert into t values (1, 'one'), (2, x'00ff'), (3, 2.5), (4, null);"
               "insert into k values ('p', 1), ('q', 2);");
    }
};

}  // namespace

TEST_F(Picture, AnyChangedValueChangesItsTableAndOnlyThat) {
    const auto before = TableStates(c, {"Logs"});
    EXPECT_FALSE(before.count("rows Logs"));
    // Same rows, same highest rowid: only the values differ.
    const char* const changes[] = {
        "update t set b = 'One' where a = 1",          // a text
        "update t set b = '1' where a = 1",            // another storage class, same text
        "update t set b = cast(x'00ff' as text) where a = 2",  // a blob's bytes as text
        "update t set b = 2.5000001 where a = 3",      // a real
        "update t set b = '' where a = 4",             // null to empty
        "update t set a = case a when 1 then 2 when 2 then 1 else a end",  // values swapped between rows
        "update k set y = 3 where x = 'q'",            // a table without rowid
    };
    for (const char* change : changes) {
        SCOPED_TRACE(change);
        c.Exec("savepoint s");
        c.Exec(change);
        const auto after = TableStates(c, {"Logs"});
        c.Exec("rollback to s; release s");
        EXPECT_NE(after, before);
        int differing = 0;
        for (const auto& [key, value] : before) differing += after.at(key) != value;
        EXPECT_EQ(differing, 1);
    }
    c.Exec("insert into Logs values ('a history line')");
    EXPECT_EQ(TableStates(c, {"Logs"}), before);
}

TEST_F(Picture, ARolledBackWriteSaysWhatWasCompared) {
    vt::WholeWrite whole(c);
    c.Exec("update t set b = 'changed'");
    EXPECT_FALSE(whole.Finish(false));
    EXPECT_TRUE(whole.CheckedAsItWas());
    EXPECT_EQ(whole.AsItWasText(), std::string(vt::kAsItWasRowsText));
    EXPECT_NE(whole.AsItWasText().find("every row's values"), std::string::npos);
}
