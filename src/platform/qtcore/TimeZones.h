// The machine's time-zone database in the shape the time-zone service reads:
// per zone its key, display name, names of standard and daylight time, the
// current rule (bias, standard and daylight bias, the wall-clock moments at
// which daylight saving starts and ends) and one rule per calendar year.
// Built from the system's IANA data. Keys are IANA names ("Europe/Berlin").
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vt {

// A transition moment as a rule states it: month 1-12 (0: no daylight
// saving), weekday 0 (Sunday) to 6, occurrence 1-5 in wDay (5: the last in
// the month), and the local wall-clock hour and minute before the change.
struct SystemTime {
    uint16_t wYear = 0, wMonth = 0, wDayOfWeek = 0, wDay = 0;
    uint16_t wHour = 0, wMinute = 0, wSecond = 0, wMilliseconds = 0;
};

// One rule. Biases are minutes with UTC = local time + bias.
struct TzInfo {
    int32_t Bias = 0;
    int32_t StandardBias = 0;
    int32_t DaylightBias = 0;
    SystemTime StandardDate;  // end of daylight saving, in daylight wall-clock time
    SystemTime DaylightDate;  // start of daylight saving, in standard wall-clock time
};

struct TimeZoneEntry {
    std::string Key;      // IANA name
    std::string Display;  // "(UTC+01:00) Europe/Berlin"
    std::string Std;      // name of standard time
    std::string Dlt;      // name of daylight time
    TzInfo Tzi;           // the rule in force now
    std::vector<std::pair<int32_t, TzInfo>> YearRules;  // (year, rule), ascending years
    // The year rules are not filled in: the source gives them on request
    // (TimeZoneSource::YearRules), as a zone's are needed only once chosen.
    bool YearRulesLater = false;
};

// Where the time-zone service takes its zones from (the system, or a test's
// own table).
class TimeZoneSource {
public:
    virtual ~TimeZoneSource() = default;
    // False when no database can be read (the zone table is then left as it is).
    virtual bool Zones(std::vector<TimeZoneEntry>& out) = 0;
    // The machine's zone key and its daylight bias (0 when it has no
    // daylight saving); false when unknown.
    virtual bool LocalZone(std::string& key, int32_t& daylightBias) = 0;
    // The year rules of a zone Zones gave with YearRulesLater; false when
    // the source has none for the key.
    virtual bool YearRules(const std::string& key, std::vector<std::pair<int32_t, TzInfo>>& out) {
        (void)key;
        out.clear();
        return false;
    }
};

// The system's IANA zones: every zone the machine lists, plus the machine's
// own zone when the list lacks it. Years 1970-2037 get rules of their own,
// given on request (the list's entries come with YearRulesLater).
TimeZoneSource& SystemTimeZones();

// Builds one zone from the system's IANA data; false when the id is unknown.
// Without yearRules only the rule in force now is worked out, and the entry
// says YearRulesLater; everything else is as the whole build gives it.
bool BuildTimeZoneEntry(const std::string& ianaId, TimeZoneEntry& out, bool yearRules = true);

// The machine's IANA zone: $TZ when it names a zone, else the system's
// setting, else "UTC".
std::string LocalTimeZoneKey();

// The IANA zone for a Windows zone key ("W. Europe Standard Time" ->
// "Europe/Berlin"); "" when there is none.
std::string WindowsKeyToIana(const std::string& windowsKey);

// True when the system knows the IANA zone.
bool IsKnownTimeZone(const std::string& ianaId);

}  // namespace vt
