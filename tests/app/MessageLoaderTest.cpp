// The messages bulk loader: every queued message lands exactly once, a row
// that cannot be written leaves no trace, and the caller's transaction is
// committed and reopened.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <set>

#include "app/CaseSchema.h"
#include "app/MessageLoader.h"
#include "platform/Log.h"

namespace vt {
namespace {

msgstruct Msg(int64_t i) {
    msgstruct m;
    m.tag = 0;
    m.acolour = static_cast<int32_t>(i % 7);
    m.dcolour = 0x00FF00;
    m.ofs = i * 4096;
    m.author = "author" + std::to_string(i % 13);
    m.authordisplayname = "Author " + std::to_string(i % 13);
    m.dialogpartner = "partner";
    m.message = "message number " + std::to_string(i);
    m.time = 1300000000.0 + static_cast<double>(i);
    return m;
}

struct LoaderFixture : ::testing::Test {
    db::Connection c;
    void SetUp() override {
        c.OpenReadWrite(":memory:");
        CreateCaseSchema(c);
    }
    int64_t Count(const std::string& where = "1") {
        return std::get<int64_t>(c.Scalar("select count(*) from Messages where " + where));
    }
};

TEST_F(LoaderFixture, EveryRowLandsOnceAndAFailedRowLeavesNoTrace) {
    // Texts longer than the engine's limit fail to bind: such a row must not
    // be written at all, not with the columns bound before it.
    sqlite3_limit(c.Handle(), SQLITE_LIMIT_LENGTH, 1000);
    std::vector<msgstruct> q;
    for (int64_t i = 0; i < 2000; ++i) q.push_back(Msg(i));
    q[1234].message.assign(5000, 'x');

    MessageLoader loader(c);
    loader.DefineColumns();
    Log::Capture cap;
    EXPECT_EQ(loader.Load(q), 1999);
    EXPECT_TRUE(cap.Contains("FileLoader inner putColumnData 1234"));
    EXPECT_FALSE(cap.Contains("FileLoader putColumnData"));

    EXPECT_EQ(Count(), 1999);
    EXPECT_EQ(Count("ofs = " + std::to_string(1234 * 4096)), 0);
    EXPECT_EQ(std::get<int64_t>(c.Scalar("select count(distinct ofs) from Messages")), 1999);
    // Rows keep queue order; recid comes from the engine.
    EXPECT_EQ(std::get<int64_t>(c.Scalar("select ofs from Messages where recid = 1")), 0);
    EXPECT_EQ(std::get<std::string>(c.Scalar("select message from Messages order by recid limit 1 offset 1234")),
              "message number 1235");
    EXPECT_FALSE(c.InTransaction());
}

TEST_F(LoaderFixture, ValuesLandInTheirColumnsAndTheRestStaysNull) {
    msgstruct m = Msg(1);
    m.ofs = (int64_t{1} << 40) + 17;  // beyond 32 bits
    m.tag = 1;
    m.author = "bob's";
    m.message = "quotes ' \" and ünïcödé";
    m.time = 1400000000.75;
    msgstruct bad = Msg(2);
    bad.time = std::numeric_limits<double>::quiet_NaN();

    MessageLoader loader(c);  // no columns defined: as after opening a case
    EXPECT_EQ(loader.Load({m, bad}), 2);
    db::Statement st = c.Prepare(
        "select tag, acolour, dcolour, ofs, author, authordisplayname, DialogPartner, Message, File, time, "
        "typeof(time), id is null and convo_id is null and type is null and name is null and source is null "
        "from Messages order by recid");
    ASSERT_TRUE(st.Step());
    EXPECT_EQ(st.Int64(0), 1);
    EXPECT_EQ(st.Int64(1), 1);
    EXPECT_EQ(st.Int64(2), 0x00FF00);
    EXPECT_EQ(st.Int64(3), (int64_t{1} << 40) + 17);
    EXPECT_EQ(st.Text(4), "bob's");
    EXPECT_EQ(st.Text(5), "Author 1");
    EXPECT_EQ(st.Text(6), "partner");
    EXPECT_EQ(st.Text(7), "quotes ' \" and ünïcödé");
    EXPECT_EQ(st.Text(8), "");
    EXPECT_FALSE(st.IsNull(8));
    EXPECT_EQ(st.Int64(9), 1400000000);
    EXPECT_EQ(st.Text(10), "integer");
    EXPECT_EQ(st.Int64(11), 1);
    ASSERT_TRUE(st.Step());
    EXPECT_TRUE(st.IsNull(9));  // a time that is no number
}

TEST_F(LoaderFixture, TheCallersTransactionIsCommittedAndOpenAgain) {
    MessageLoader loader(c);
    c.Begin();
    c.Exec("insert into Sms (Message) values ('before')");
    EXPECT_EQ(loader.Load({}), 0);  // an empty queue still commits
    EXPECT_TRUE(c.InTransaction());
    EXPECT_EQ(loader.Load({Msg(1), Msg(2)}), 2);
    EXPECT_TRUE(c.InTransaction());
    c.Rollback();  // what the batch wrote is already committed
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(std::get<int64_t>(c.Scalar("select count(*) from Sms")), 1);
}

TEST_F(LoaderFixture, AFailureThatEndsTheTransactionIsReported) {
    // A trigger that rolls back the whole transaction on one row: the batch
    // stops, the loss is logged, nothing is reported as written.
    c.Exec("create trigger boom before insert on Messages when new.author = 'boom' "
           "begin select raise(rollback, 'boom'); end");
    std::vector<msgstruct> q = {Msg(1), Msg(2), Msg(3)};
    q[1].author = "boom";
    MessageLoader loader(c);
    Log::Capture cap;
    EXPECT_EQ(loader.Load(q), 0);
    EXPECT_TRUE(cap.Contains("FileLoader inner putColumnData 1"));
    EXPECT_TRUE(cap.Contains("FileLoader putColumnData 1"));
    EXPECT_EQ(Count(), 0);
    EXPECT_FALSE(c.InTransaction());
}

}  // namespace
}  // namespace vt
