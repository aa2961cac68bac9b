// A small hand-made time-zone database for tests of the zone service.
#pragma once

#include <string>
#include <vector>

#include "platform/qtcore/TimeZones.h"

namespace vt::test {

inline SystemTime Rule(uint16_t month, uint16_t occurrence, uint16_t weekday, uint16_t hour, uint16_t minute = 0) {
    SystemTime t;
    t.wMonth = month;
    t.wDay = occurrence;
    t.wDayOfWeek = weekday;
    t.wHour = hour;
    t.wMinute = minute;
    return t;
}

inline TimeZoneEntry Zone(std::string key, std::string display, int32_t bias, int32_t daylightBias,
                          SystemTime start, SystemTime end) {
    TimeZoneEntry e;
    e.Key = std::move(key);
    e.Display = std::move(display);
    e.Std = e.Key + " standard";
    e.Dlt = e.Key + " daylight";
    e.Tzi.Bias = bias;
    e.Tzi.DaylightBias = daylightBias;
    e.Tzi.DaylightDate = start;
    e.Tzi.StandardDate = end;
    return e;
}

class FakeTimeZones : public TimeZoneSource {
public:
    std::vector<TimeZoneEntry> Entries;
    std::string LocalKey;
    int32_t LocalDaylightBias = 0;
    bool Available = true;

    FakeTimeZones() {
        // UTC+1 with daylight saving from the last Sunday of March 02:00 to
        // the last Sunday of October 03:00.
        Entries.push_back(Zone("Test/Plus1", "(UTC+01:00) Plus One", -60, -60, Rule(3, 5, 0, 2), Rule(10, 5, 0, 3)));
        // Southern: first Sunday of October to first Sunday of April.
        Entries.push_back(Zone("Test/South", "(UTC+10:00) South", -600, -60, Rule(10, 1, 0, 2), Rule(4, 1, 0, 3)));
        Entries.push_back(Zone("Test/NoDst", "(UTC+05:30) No Daylight", -330, 0, SystemTime{}, SystemTime{}));
        // Plus1's rule, except in 2015: first Sunday of June to first Sunday of July.
        TimeZoneEntry dyn = Zone("Test/Dynamic", "(UTC+01:00) Dynamic", -60, -60, Rule(3, 5, 0, 2), Rule(10, 5, 0, 3));
        TzInfo y2015 = dyn.Tzi;
        y2015.DaylightDate = Rule(6, 1, 0, 2);
        y2015.StandardDate = Rule(7, 1, 0, 3);
        dyn.YearRules.emplace_back(2015, y2015);
        Entries.push_back(dyn);
        Entries.push_back(Zone("Test/Bad", "(UTC+01:00) Bad Rule", -60, -60, Rule(13, 5, 0, 2), Rule(10, 5, 0, 3)));
        // Starts at 23:59 on the second Saturday of May.
        Entries.push_back(Zone("Test/Late", "(UTC) Late Start", 0, -60, Rule(5, 2, 6, 23, 59), Rule(9, 1, 0, 0)));
        Entries.push_back(Zone("Europe/Berlin", "(UTC+01:00) Europe/Berlin", -60, -60, Rule(3, 5, 0, 2), Rule(10, 5, 0, 3)));
        Entries.push_back(Zone("Test/Hidden", "", 0, 0, SystemTime{}, SystemTime{}));  // no display name: skipped
        LocalKey = "Test/South";
        LocalDaylightBias = -60;
    }

    // Year rules given on request, as the system's source gives them; each
    // request counted by key.
    bool RulesOnRequest = false;
    std::vector<std::string> RuleRequests;

    bool Zones(std::vector<TimeZoneEntry>& out) override {
        if (!Available) return false;
        out = Entries;
        if (RulesOnRequest)
            for (auto& e : out) {
                e.YearRules.clear();
                e.YearRulesLater = true;
            }
        return true;
    }
    bool YearRules(const std::string& key, std::vector<std::pair<int32_t, TzInfo>>& out) override {
        RuleRequests.push_back(key);
        out.clear();
        for (const auto& e : Entries)
            if (e.Key == key) {
                out = e.YearRules;
                return true;
            }
        return false;
    }
    bool LocalZone(std::string& key, int32_t& daylightBias) override {
        key = LocalKey;
        daylightBias = LocalDaylightBias;
        for (const auto& e : Entries)
            if (e.Key == key) return true;
        return false;
    }
};

}  // namespace vt::test
