#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/qtcore/TimeZones.h"

using vt::TimeZoneEntry;

namespace {
const TimeZoneEntry* Find(const std::vector<TimeZoneEntry>& zones, const std::string& key) {
    for (const auto& z : zones)
        if (z.Key == key) return &z;
    return nullptr;
}

// The zone of the list with the year rules the source gives on request.
const TimeZoneEntry* WithYearRules(std::vector<TimeZoneEntry>& zones, const std::string& key) {
    for (auto& z : zones)
        if (z.Key == key) {
            if (z.YearRulesLater && vt::SystemTimeZones().YearRules(key, z.YearRules)) z.YearRulesLater = false;
            return &z;
        }
    return nullptr;
}

std::vector<int> Fields(const vt::TzInfo& t) {
    std::vector<int> v = {t.Bias, t.StandardBias, t.DaylightBias};
    for (const vt::SystemTime* m : {&t.StandardDate, &t.DaylightDate})
        v.insert(v.end(), {m->wYear, m->wMonth, m->wDayOfWeek, m->wDay, m->wHour, m->wMinute, m->wSecond, m->wMilliseconds});
    return v;
}
}  // namespace

// The list gives every zone as the whole build of that zone does, its year
// rules left to a request, which gives the whole build's.
TEST(SystemTimeZones, TheListAndItsRulesOnRequestAreTheWholeBuild) {
    std::vector<TimeZoneEntry> zones;
    ASSERT_TRUE(vt::SystemTimeZones().Zones(zones));
    ASSERT_GT(zones.size(), 300u);
    for (const auto& z : zones) {
        EXPECT_TRUE(z.YearRulesLater) << z.Key;
        EXPECT_TRUE(z.YearRules.empty()) << z.Key;
        TimeZoneEntry whole;
        ASSERT_TRUE(vt::BuildTimeZoneEntry(z.Key, whole)) << z.Key;
        EXPECT_FALSE(whole.YearRulesLater);
        EXPECT_EQ(std::vector<std::string>({z.Display, z.Std, z.Dlt}),
                  std::vector<std::string>({whole.Display, whole.Std, whole.Dlt}));
        EXPECT_EQ(Fields(z.Tzi), Fields(whole.Tzi)) << z.Key;
        std::vector<std::pair<int32_t, vt::TzInfo>> rules;
        ASSERT_TRUE(vt::SystemTimeZones().YearRules(z.Key, rules)) << z.Key;
        ASSERT_EQ(rules.size(), whole.YearRules.size()) << z.Key;
        for (std::size_t i = 0; i < rules.size(); ++i) {
            EXPECT_EQ(rules[i].first, whole.YearRules[i].first) << z.Key;
            EXPECT_EQ(Fields(rules[i].second), Fields(whole.YearRules[i].second)) << z.Key << " " << rules[i].first;
        }
    }
    std::vector<std::pair<int32_t, vt::TzInfo>> none;
    EXPECT_FALSE(vt::SystemTimeZones().YearRules("No/Such_Zone", none));
}

TEST(SystemTimeZones, RulesInTheRegistryShape) {
    std::vector<TimeZoneEntry> zones;
    ASSERT_TRUE(vt::SystemTimeZones().Zones(zones));
    struct Case {
        const char* key;
        const char* display;
        int bias, daylightBias;
        // month, occurrence, weekday, hour of the start and of the end (current rule)
        int sm, so, sw, sh, em, eo, ew, eh;
    } cases[] = {
        {"Europe/Berlin", "(UTC+01:00) Europe/Berlin", -60, -60, 3, 5, 0, 2, 10, 5, 0, 3},
        {"America/New_York", "(UTC-05:00) America/New_York", 300, -60, 3, 2, 0, 2, 11, 1, 0, 2},
        {"Australia/Sydney", "(UTC+10:00) Australia/Sydney", -600, -60, 10, 1, 0, 2, 4, 1, 0, 3},
        {"Asia/Kolkata", "(UTC+05:30) Asia/Kolkata", -330, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"UTC", "(UTC+00:00) UTC", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        // The IANA data calls Irish winter time the daylight period (a
        // negative saving); the table shows the zone as Windows does: standard
        // UTC+0, summer UTC+1 from the last Sunday of March 01:00 to the last
        // Sunday of October 02:00.
        {"Europe/Dublin", "(UTC+00:00) Europe/Dublin", 0, -60, 3, 5, 0, 1, 10, 5, 0, 2},
    };
    for (const auto& c : cases) {
        const TimeZoneEntry* z = WithYearRules(zones, c.key);
        ASSERT_NE(z, nullptr) << c.key;
        EXPECT_EQ(z->Display, c.display);
        EXPECT_FALSE(z->Std.empty()) << c.key;
        EXPECT_EQ(z->Tzi.Bias, c.bias) << c.key;
        EXPECT_EQ(z->Tzi.DaylightBias, c.daylightBias) << c.key;
        const auto& s = z->Tzi.DaylightDate;
        const auto& e = z->Tzi.StandardDate;
        EXPECT_EQ(std::vector<int>({s.wMonth, s.wDay, s.wDayOfWeek, s.wHour, e.wMonth, e.wDay, e.wDayOfWeek, e.wHour}),
                  std::vector<int>({c.sm, c.so, c.sw, c.sh, c.em, c.eo, c.ew, c.eh}))
            << c.key;
        ASSERT_EQ(z->YearRules.size(), 68u) << c.key;  // 1970..2037
        EXPECT_EQ(z->YearRules.front().first, 1970);
    }
    // Years with their own rule: New York before 2007 (first Sunday of April
    // to last Sunday of October); Sydney in 2000 (Olympic start on 27 August).
    const auto& ny2006 = Find(zones, "America/New_York")->YearRules[2006 - 1970].second;
    EXPECT_EQ(ny2006.DaylightDate.wMonth, 4);
    EXPECT_EQ(ny2006.DaylightDate.wDay, 1);
    EXPECT_EQ(ny2006.StandardDate.wMonth, 10);
    EXPECT_EQ(ny2006.StandardDate.wDay, 5);
    const auto& syd2000 = Find(zones, "Australia/Sydney")->YearRules[2000 - 1970].second;
    EXPECT_EQ(syd2000.DaylightDate.wMonth, 8);
    EXPECT_EQ(syd2000.DaylightDate.wDay, 5);
    // Irish standard and summer time keep their own names.
    const TimeZoneEntry* dublin = Find(zones, "Europe/Dublin");
    EXPECT_EQ(dublin->Std, "GMT");
    EXPECT_EQ(dublin->Dlt, "IST");
    EXPECT_EQ(dublin->YearRules[2014 - 1970].second.Bias, 0);
}

TEST(SystemTimeZones, MachineZoneIsListedAndWindowsKeysMap) {
    std::vector<TimeZoneEntry> zones;
    ASSERT_TRUE(vt::SystemTimeZones().Zones(zones));
    std::string key;
    int32_t daylightBias = 99;
    ASSERT_TRUE(vt::SystemTimeZones().LocalZone(key, daylightBias));
    EXPECT_NE(Find(zones, key), nullptr) << key;
    EXPECT_EQ(daylightBias, Find(zones, key)->Tzi.DaylightBias);

    EXPECT_EQ(vt::WindowsKeyToIana("W. Europe Standard Time"), "Europe/Berlin");
    EXPECT_EQ(vt::WindowsKeyToIana("Eastern Standard Time"), "America/New_York");
    EXPECT_EQ(vt::WindowsKeyToIana("No Such Standard Time"), "");
}

TEST(SystemTimeZones, LocalKeyFollowsTZ) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    struct Case { const char* tz; const char* want; } cases[] = {
        {"Asia/Kolkata", "Asia/Kolkata"},
        {":Australia/Sydney", "Australia/Sydney"},
        {"/usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"},
    };
    for (const auto& c : cases) {
        setenv("TZ", c.tz, 1);
        EXPECT_EQ(vt::LocalTimeZoneKey(), c.want) << c.tz;
    }
    setenv("TZ", "Not/AZone", 1);
    EXPECT_FALSE(vt::LocalTimeZoneKey().empty());
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
}
