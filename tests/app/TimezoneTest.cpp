#include <gtest/gtest.h>

#include <thread>

#include "support/FakeTimeZones.h"
#include "app/Timezone.h"
#include "platform/Log.h"
#include "util/Datemod.h"

using vt::TTZdlg;
using vt::test::FakeTimeZones;

namespace {

struct Loaded {
    FakeTimeZones zones;
    TTZdlg dlg{&zones};
    Loaded() {
        vt::DateTimeLocale::Default() = vt::DateTimeLocale::Fixed();
        dlg.FormCreate();
    }
    void Select(const std::string& key, bool dst) {
        ASSERT_TRUE(dlg.SelectTimeZoneByKey(key)) << key;
        dlg.DstAdjust = dst;
        dlg.OkBtnClick();
    }
};

}  // namespace

TEST(TimeZoneTable, LoadBuildsRowsInDisplayOrderWithLoadIndexes) {
    Loaded t;
    const auto& rows = t.dlg.Tztab.Rows;
    ASSERT_EQ(rows.size(), 7u) << "the zone without a display name is skipped";
    ASSERT_EQ(t.dlg.Zones.size(), 7u);
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].TimeZone, rows[i].TimeZone);
    for (const auto& row : rows) {
        const auto& zone = t.dlg.Zones[static_cast<std::size_t>(row.idx)];
        EXPECT_EQ(zone.Base.Key, row.key);
        EXPECT_EQ(zone.Base.Bias, row.Bias);
        EXPECT_EQ(zone.Base.DaylightBias, row.DSTBias);
    }
    const auto& dyn = t.dlg.Zones[3];
    EXPECT_EQ(dyn.Base.Key, "Test/Dynamic");
    ASSERT_EQ(dyn.RuleCount, 1);
    EXPECT_EQ(dyn.YearRules[0].Year, 2015);
    EXPECT_EQ(dyn.YearRules[0].Start.wMonth, 6);
    EXPECT_EQ(t.dlg.SelectedZone, -1);
    EXPECT_FALSE(t.dlg.ApplyDst);
    ASSERT_NE(t.dlg.Tztab.CurrentRow(), nullptr);
    EXPECT_EQ(t.dlg.Tztab.CurrentRow()->key, "Europe/Berlin") << "after a load the last zone added is current";

    // A database that cannot be read leaves the table as it was.
    t.zones.Available = false;
    t.dlg.LoadTimeZones();
    EXPECT_EQ(t.dlg.Tztab.Rows.size(), 7u);
}

TEST(TimeZoneTable, LocalAndKeyedSelection) {
    Loaded t;
    t.dlg.SelectLocalTimeZone();
    ASSERT_NE(t.dlg.Tztab.CurrentRow(), nullptr);
    EXPECT_EQ(t.dlg.Tztab.CurrentRow()->key, "Test/South");
    EXPECT_EQ(t.dlg.Zones[static_cast<std::size_t>(t.dlg.SelectedZone)].Base.Key, "Test/South");
    EXPECT_TRUE(t.dlg.DstAdjust) << "a machine zone with a daylight bias checks the box";
    EXPECT_FALSE(t.dlg.ApplyDst) << "the adjustment waits for the examiner";

    const int south = t.dlg.SelectedZone;
    vt::Log::Capture log;
    struct Case { const char* key; bool found; const char* selected; } cases[] = {
        {"Test/Plus1", true, "Test/Plus1"},
        {"W. Europe Standard Time", true, "Europe/Berlin"},  // a Windows key goes through its IANA zone
        {"test/plus1", false, "Europe/Berlin"},               // keys are exact
        {"Nowhere/Zone", false, "Europe/Berlin"},
        {"", false, "Europe/Berlin"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(t.dlg.SelectTimeZoneByKey(c.key), c.found) << c.key;
        EXPECT_EQ(t.dlg.Zones[static_cast<std::size_t>(t.dlg.SelectedZone)].Base.Key, c.selected) << c.key;
        EXPECT_EQ(t.dlg.Tztab.CurrentRow()->key, c.selected) << c.key;
    }
    EXPECT_TRUE(log.Contains("The time zone is not known here and is not selected: Nowhere/Zone"));
    EXPECT_NE(t.dlg.SelectedZone, south);

    // A machine zone missing from the table leaves the selection alone.
    t.zones.LocalKey = "Gone/Zone";
    const int before = t.dlg.SelectedZone;
    t.dlg.SelectLocalTimeZone();
    EXPECT_EQ(t.dlg.SelectedZone, before);
    EXPECT_TRUE(log.Contains("Gone/Zone"));
}

TEST(TimeZoneTable, UnattendedAnswerConfirmsTheSelection) {
    Loaded t;
    t.dlg.SelectLocalTimeZone();
    const int selected = t.dlg.SelectedZone;
    t.dlg.Tztab.LocateKey("Test/Plus1");  // cursor moved elsewhere, not confirmed
    vt::HeadlessUiHost headless;
    EXPECT_EQ(headless.ShowModal(t.dlg), vt::mrOk);
    EXPECT_EQ(t.dlg.SelectedZone, selected);
    EXPECT_TRUE(t.dlg.ApplyDst) << "confirming takes the check box";
}

TEST(AdjustForTZ, RulesBiasesAndRange) {
    Loaded t;
    struct Case {
        const char* zone;  // nullptr: no zone selected
        bool dst;
        int32_t seconds, bias;
        const char* want;
    } cases[] = {
        {"Test/Plus1", true, 0, -60, ""},
        {"Test/Plus1", true, 1404216000, -60, "2014-07-01 14:00:00"},   // summer: two hours after UTC
        {"Test/Plus1", true, 1389787200, -60, "2014-01-15 13:00:00"},   // winter: one hour
        {"Test/Plus1", false, 1404216000, -60, "2014-07-01 13:00:00"},  // no adjustment: standard time
        {"Test/Plus1", true, 1404165600, -60, "2014-07-01"},            // midnight shows the date alone
        {"Test/South", true, 1389787200, -600, "2014-01-15 23:00:00"},  // southern summer
        {"Test/South", true, 1404216000, -600, "2014-07-01 22:00:00"},
        {"Test/NoDst", true, 1404216000, -330, "2014-07-01 17:30:00"},  // month 0: never adjusted
        {"Test/Dynamic", true, 1434369600, -60, "2015-06-15 14:00:00"}, // the year's own rule
        {"Test/Dynamic", true, 1429099200, -60, "2015-04-15 13:00:00"}, // outside it, though inside the base rule
        {"Test/Dynamic", true, 1460721600, -60, "2016-04-15 14:00:00"}, // a year without a rule takes the base rule
        {"Test/Late", true, 1399766370, 0, "2014-05-11 00:59:30"},      // 23:59 start placed at 23:59 of its day
        {"Test/Late", true, 1399766339, 0, "2014-05-10 23:58:59"},
        {nullptr, true, 1404216000, -60, "2014-07-01 13:00:00"},        // no zone: no daylight saving
        {"Test/NoDst", false, 100000000, 0, ""},
        {"Test/NoDst", false, 100000001, 0, "1973-03-03 09:46:41"},
        {"Test/NoDst", false, 1999999999, 0, "2033-05-18 03:33:19"},
        {"Test/NoDst", false, 2000000000, 0, ""},
        {"Test/NoDst", false, 99996400, -60, ""},                        // shifted onto the lower bound
        {"Test/NoDst", false, 1000, 60, ""},                             // shifted below zero
        {"Test/NoDst", false, -5, 0, ""},
    };
    for (const auto& c : cases) {
        if (c.zone) t.Select(c.zone, c.dst);
        else {
            t.dlg.SelectedZone = -1;
            t.dlg.ApplyDst = c.dst;
        }
        EXPECT_EQ(t.dlg.AdjustForTZ(c.seconds, c.bias), c.want) << (c.zone ? c.zone : "none") << " " << c.seconds;
    }
}

// A source that gives a zone's year rules on request: asked once, for the
// zone in use, whichever thread shows a time first; the times are those of
// the rules given with the list.
TEST(AdjustForTZ, YearRulesAskedOnceForTheZoneInUse) {
    FakeTimeZones zones;
    zones.RulesOnRequest = true;
    TTZdlg dlg{&zones};
    vt::DateTimeLocale::Default() = vt::DateTimeLocale::Fixed();
    dlg.FormCreate();
    EXPECT_TRUE(zones.RuleRequests.empty());
    ASSERT_TRUE(dlg.SelectTimeZoneByKey("Test/Dynamic"));
    dlg.DstAdjust = true;
    dlg.OkBtnClick();
    std::vector<std::thread> shown;
    std::vector<std::string> texts(4);
    for (std::size_t i = 0; i < texts.size(); ++i)
        shown.emplace_back([&dlg, &texts, i] { texts[i] = dlg.AdjustForTZ(1434369600, -60); });
    for (auto& th : shown) th.join();
    for (const auto& text : texts) EXPECT_EQ(text, "2015-06-15 14:00:00") << "the year's own rule";
    EXPECT_EQ(dlg.AdjustForTZ(1429099200, -60), "2015-04-15 13:00:00");
    EXPECT_EQ(zones.RuleRequests, std::vector<std::string>{"Test/Dynamic"});
}

// Reports and the timeline: 64-bit seconds, no 2033 or 2038 end; the same
// zone rules and lower bound as the grids.
TEST(AdjustForTZ, WideSecondsShowTheirOwnDate) {
    Loaded t;
    struct Case {
        const char* zone;
        bool dst;
        int64_t seconds;
        int32_t bias;
        const char* want;
    } cases[] = {
        {"Test/Plus1", true, 2210241600, -60, "2040-01-15 13:00:00"},      // past 2038: winter
        {"Test/Plus1", true, 2224756800, -60, "2040-07-01 14:00:00"},      // summer, the zone's base rule
        {"Test/Plus1", true, 1404216000, -60, "2014-07-01 14:00:00"},      // as the grids show it
        {"Test/NoDst", false, 2000000000, 0, "2033-05-18 03:33:20"},       // the grids' end is none here
        {"Test/NoDst", false, 4296882030, 0, "2106-03-01 10:20:30"},       // past 32 bits
        {"Test/NoDst", false, 253402300799, 0, "9999-12-31 23:59:59"},
        {"Test/NoDst", false, 253402300800, 0, ""},
        {"Test/NoDst", false, 253402300799, -60, ""},                      // shifted past the year 9999
        {"Test/NoDst", false, 100000000, 0, ""},
        {"Test/NoDst", false, 100000001, 0, "1973-03-03 09:46:41"},
        {"Test/NoDst", false, 0, 0, ""},
        {"Test/NoDst", false, -5, 0, ""},
        {"Test/Plus1", true, INT64_MAX, -60, ""},
        {"Test/Plus1", true, INT64_MIN, -60, ""},
    };
    for (const auto& c : cases) {
        t.Select(c.zone, c.dst);
        EXPECT_EQ(t.dlg.AdjustForTZ64(c.seconds, c.bias), c.want) << c.zone << " " << c.seconds;
    }
}

TEST(AdjustForTZ, ABrokenRuleIsLoggedAndCountsAsStandardTime) {
    Loaded t;
    t.Select("Test/Bad", true);
    vt::Log::Capture log;
    EXPECT_EQ(t.dlg.AdjustForTZ(1404216000, -60), "2014-07-01 13:00:00");
    EXPECT_TRUE(log.Contains("The time zone's offset cannot be worked out for 13 5 0    10 5 0")) << "the rule's month, occurrence and weekday";
}

TEST(GetBias, StrictWindowEdges) {
    Loaded t;
    // Last Sunday of March 2021 is the 28th, of October the 31st.
    const vt::SystemTime start = vt::test::Rule(3, 5, 0, 2), end = vt::test::Rule(10, 5, 0, 3);
    struct Case { int64_t instant; bool in; } cases[] = {
        {1616896800, false},  // 2021-03-28 02:00:00 exactly: not yet
        {1616896801, true},
        {1635649199, true},   // 2021-10-31 02:59:59
        {1635649200, false},  // 03:00:00 exactly: over
    };
    for (const auto& c : cases) EXPECT_EQ(t.dlg.GetBias(start, end, c.instant), c.in) << c.instant;
    // Occurrence 5 in a month with four of that weekday is the fourth: February 2021 has four Mondays.
    const vt::SystemTime feb = vt::test::Rule(2, 5, 1, 0), later = vt::test::Rule(3, 1, 1, 0);
    EXPECT_FALSE(t.dlg.GetBias(feb, later, 1613951999));  // 2021-02-21 23:59:59
    EXPECT_TRUE(t.dlg.GetBias(feb, later, 1614038401));   // 2021-02-22 00:00:01
}
