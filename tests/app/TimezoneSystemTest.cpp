// The zone service over the machine's own IANA data, checked against GNU
// date (wall-clock texts) and zdump (the moments of change).
//
// The conversion's daylight-saving window is built from the rule's
// wall-clock moments but compared with the instant in UTC. Near each change
// it therefore switches at the wall-clock time of the change read as UTC:
// that is, offset-before-the-change later than the real change (east of
// UTC) or earlier (west of UTC). Europe/Berlin: 1 hour after the spring
// change, 2 hours after the autumn one; America/New_York: 5 hours before the
// spring change, 4 hours before the autumn one; Australia/Sydney: 10 hours
// after the October change, 11 hours after the April one. Asia/Kolkata and
// UTC have no changes. Inside those windows the text is one hour off; the
// tests below check the exact windows and that every other instant agrees
// with date.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <random>
#include <sstream>

#include "app/Timezone.h"
#include "support/TestSupport.h"
#include "util/Datemod.h"

namespace {

using vt::test::Run;

struct Change {
    int64_t at;  // first second of the new offset, UTC
    int offsetBefore, offsetAfter;
    bool dstBefore, dstAfter;
};

// zdump -v prints each change as two lines, the last second before and the
// first second after.
std::vector<Change> ChangesOf(const std::string& zone) {
    auto r = Run({"zdump", "-v", "-c", "2000,2031", zone});
    struct Line { int64_t t; bool dst; int off; };
    std::vector<Line> lines;
    std::istringstream in(r.Out);
    std::string line;
    while (std::getline(in, line)) {
        const auto ut = line.find(" UT = ");
        const auto dst = line.find("isdst=");
        const auto off = line.find("gmtoff=");
        if (ut == std::string::npos || dst == std::string::npos || off == std::string::npos) continue;
        std::string stamp = line.substr(zone.size(), ut - zone.size());
        std::tm tm{};
        if (!strptime(stamp.c_str(), " %a %b %d %H:%M:%S %Y", &tm)) continue;
        lines.push_back({static_cast<int64_t>(timegm(&tm)), line[dst + 6] == '1', std::atoi(line.c_str() + off + 7)});
    }
    std::vector<Change> out;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].t + 1 == lines[i + 1].t)
            out.push_back({lines[i + 1].t, lines[i].off, lines[i + 1].off, lines[i].dst, lines[i + 1].dst});
    return out;
}

// GNU date's texts of the instants in zone, in the decoder's layout (the
// date alone at midnight).
std::vector<std::string> DateTexts(const std::string& zone, const std::vector<int64_t>& instants) {
    vt::test::TempDir dir;
    std::string list;
    for (int64_t t : instants) list += "@" + std::to_string(t) + "\n";
    vt::test::WriteFile(dir / "list", list);
    auto r = Run({"env", "TZ=" + zone, "date", "-f", dir / "list", "+%Y-%m-%d %H:%M:%S"});
    std::vector<std::string> out;
    std::istringstream in(r.Out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > 9 && line.compare(line.size() - 9, 9, " 00:00:00") == 0) line.resize(line.size() - 9);
        out.push_back(line);
    }
    return out;
}

class SystemZones : public ::testing::Test {
protected:
    static vt::TTZdlg* dlg;
    static void SetUpTestSuite() {
        vt::DateTimeLocale::Default() = vt::DateTimeLocale::Fixed();
        dlg = new vt::TTZdlg();
        dlg->FormCreate();
    }
    static void TearDownTestSuite() {
        delete dlg;
        dlg = nullptr;
    }
    void SetUp() override {
        VT_SKIP_IF(!vt::test::HaveTool("date") || !vt::test::HaveTool("zdump"), "GNU date and zdump needed");
    }
    int32_t Select(const std::string& zone, bool dst) {
        EXPECT_TRUE(dlg->SelectTimeZoneByKey(zone)) << zone;
        dlg->DstAdjust = dst;
        dlg->OkBtnClick();
        return dlg->Tztab.CurrentRow()->Bias;
    }
};
vt::TTZdlg* SystemZones::dlg = nullptr;

const char* const kZones[] = {"Europe/Berlin", "America/New_York", "Australia/Sydney", "Asia/Kolkata", "UTC", "Europe/Dublin", "Australia/Lord_Howe", "America/St_Johns", "Asia/Kathmandu", "America/Sao_Paulo"};

std::vector<int64_t> Samples() {
    std::mt19937_64 rng(20240229);
    std::uniform_int_distribution<int64_t> pick(946684800, 1924991999);  // 2000-01-01 .. 2030-12-31
    std::vector<int64_t> out(1000);
    for (auto& t : out) t = pick(rng);
    return out;
}

}  // namespace

TEST_F(SystemZones, AgreesWithDateAwayFromChanges) {
    const auto samples = Samples();
    for (const std::string zone : kZones) {
        const auto changes = ChangesOf(zone);
        const auto want = DateTexts(zone, samples);
        ASSERT_EQ(want.size(), samples.size()) << zone;
        const int32_t bias = Select(zone, true);
        int compared = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const int64_t t = samples[i];
            const bool near = std::any_of(changes.begin(), changes.end(),
                                          [t](const Change& c) { return t > c.at - 15 * 3600 && t < c.at + 15 * 3600; });
            if (near) continue;  // checked exactly below
            ++compared;
            EXPECT_EQ(dlg->AdjustForTZ(static_cast<int32_t>(t), bias), want[i]) << zone << " @" << t;
        }
        EXPECT_GE(compared, 950) << zone;
    }
}

TEST_F(SystemZones, WithoutAdjustmentShowsStandardTimeThroughout) {
    const auto samples = Samples();
    for (const std::string zone : kZones) {
        const int32_t bias = Select(zone, false);
        std::vector<int64_t> shifted;
        for (int64_t t : samples) shifted.push_back(t - int64_t{bias} * 60);
        const auto want = DateTexts("UTC", shifted);
        ASSERT_EQ(want.size(), samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i)
            EXPECT_EQ(dlg->AdjustForTZ(static_cast<int32_t>(samples[i]), bias), want[i]) << zone << " @" << samples[i];
    }
}

TEST_F(SystemZones, NearEachChangeTheWindowMovesByTheOffsetBeforeIt) {
    for (const std::string zone : {"Europe/Berlin", "America/New_York", "Australia/Sydney"}) {
        const int32_t bias = Select(zone, true);
        const auto changes = ChangesOf(zone);
        ASSERT_GE(changes.size(), 60u) << zone << ": two changes a year expected";
        std::vector<int64_t> instants, ruleShifted, trueShifted;
        std::vector<std::size_t> changeOf;
        for (std::size_t ci = 0; ci < changes.size(); ++ci) {
            const Change& c = changes[ci];
            ASSERT_NE(c.dstBefore, c.dstAfter) << zone << " @" << c.at;
            const int stdOffset = c.dstBefore ? c.offsetAfter : c.offsetBefore;
            ASSERT_EQ(stdOffset, -bias * 60) << zone;
            const int64_t wall = c.at + c.offsetBefore;  // the change's wall-clock time read as UTC
            for (int64_t t = c.at - 15 * 3600; t <= c.at + 15 * 3600; t += 600) {
                const bool ruleDst = c.dstAfter ? t > wall : t < wall;
                instants.push_back(t);
                ruleShifted.push_back(t + (ruleDst ? (c.dstAfter ? c.offsetAfter : c.offsetBefore) : stdOffset));
                trueShifted.push_back(t + (t >= c.at ? c.offsetAfter : c.offsetBefore));
                changeOf.push_back(ci);
            }
        }
        const auto rule = DateTexts("UTC", ruleShifted);
        const auto truth = DateTexts("UTC", trueShifted);
        ASSERT_EQ(rule.size(), instants.size());
        ASSERT_EQ(truth.size(), instants.size());
        std::vector<int> differing(changes.size(), 0);
        for (std::size_t i = 0; i < instants.size(); ++i) {
            EXPECT_EQ(dlg->AdjustForTZ(static_cast<int32_t>(instants[i]), bias), rule[i]) << zone << " @" << instants[i];
            if (rule[i] != truth[i]) ++differing[changeOf[i]];
        }
        // The text differs from the real one for exactly |offset before| seconds around each change.
        for (std::size_t ci = 0; ci < changes.size(); ++ci) {
            const int expected = std::abs(changes[ci].offsetBefore) / 600;
            EXPECT_NEAR(differing[ci], expected, 1) << zone << " change @" << changes[ci].at;
        }
    }
}

// Winter and summer instants with and without the daylight-saving
// adjustment. Dublin is shown as Windows showed it (standard UTC+0, summer
// UTC+1), although the IANA data saves its winter time negatively.
TEST_F(SystemZones, StandardTimeWithoutAdjustmentDaylightTimeWithIt) {
    const int64_t winter = 1389787200;  // 2014-01-15 12:00:00 UTC
    const int64_t summer = 1405425600;  // 2014-07-15 12:00:00 UTC
    const struct {
        const char* zone;
        int64_t at;
        bool dst;
        const char* text;
    } cases[] = {
        {"Europe/Dublin", winter, false, "2014-01-15 12:00:00"},
        {"Europe/Dublin", winter, true, "2014-01-15 12:00:00"},
        {"Europe/Dublin", summer, false, "2014-07-15 12:00:00"},
        {"Europe/Dublin", summer, true, "2014-07-15 13:00:00"},
        {"Europe/Berlin", winter, false, "2014-01-15 13:00:00"},
        {"Europe/Berlin", summer, true, "2014-07-15 14:00:00"},
        {"Europe/London", summer, false, "2014-07-15 12:00:00"},
        {"Europe/London", summer, true, "2014-07-15 13:00:00"},
    };
    for (const auto& c : cases) {
        const int32_t bias = Select(c.zone, c.dst);
        EXPECT_EQ(dlg->AdjustForTZ(static_cast<int32_t>(c.at), bias), c.text) << c.zone << " dst=" << c.dst;
    }
}

TEST_F(SystemZones, EveryMachineZoneIsListedWithItsOwnZone) {
    const std::string local = vt::LocalTimeZoneKey();
    EXPECT_TRUE(dlg->Tztab.LocateKey(local)) << local;
    for (const char* zone : kZones) EXPECT_TRUE(dlg->Tztab.LocateKey(zone)) << zone;
    EXPECT_GT(dlg->Tztab.Rows.size(), 300u);
}
