/*
 * Converts Unix seconds into display text for a chosen time zone. TTZdlg loads the zones of a
 * TimeZoneSource into two parallel structures: Tztab, whose rows are sorted by display name, and
 * Zones, which holds the rules and is reached from each row through its idx. SelectLocalTimeZone,
 * SelectTimeZoneByKey and OkBtnClick set SelectedZone, and only OkBtnClick copies the check box
 * into ApplyDst. ShiftForTZ then subtracts the bias and, when daylight saving applies, the
 * daylight bias of the selected zone. It takes a year's rule when one exists and the zone's base
 * rule otherwise. LoadTimeZones must run before the year rules can be fetched, because it makes
 * the per-zone once flags that the conversion uses.
 */
#include "app/Timezone.h"

#include <algorithm>
#include <stdexcept>

#include "platform/Log.h"

namespace vt {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// days_from_civil).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year is made to start in March, so the leap day is the last day of a year; January and
    // February count toward the year before.
    y -= m <= 2;
    // Floor division for negative years, so every era spans 400 whole years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from 1 March: March 1 gives (153*0+2)/5 = 0, and January 1 gives
    // (153*10+2)/5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Trace for 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080; 4*146097+135080 = 719468,
    // minus 719468 gives 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Same arithmetic run in reverse: day count to civil date, but only the year is returned. Day 0
// gives doe=135080, yoe=369, doy=306, m=1, so 369+1600+1 = 1970.
int64_t YearOfDays(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// Truncating division corrected toward minus infinity: FloorDiv(-1, 86400) is 0-1 = -1, so the
// last second of 1969 falls on day -1 and not on day 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// m must be 1 to 12. RuleMoment checks this before it calls.
unsigned DaysInMonth(int64_t y, unsigned m) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// The rule moment of year y, as seconds of wall-clock time read as UTC: the
// occurrence-th weekday of the month (the fourth when the month has fewer),
// plus hour and minute.
int64_t RuleMoment(const SystemTime& t, int64_t y) {
    // wDay is the occurrence of the weekday (1 to 5, where 5 reaches the last one). Anything
    // outside these ranges throws, and GetBias turns that into "no daylight saving".
    if (t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 || t.wDay > 5 || t.wDayOfWeek > 6 ||
        t.wHour > 23 || t.wMinute > 59)
        throw std::out_of_range("rule moment out of range");
    const int64_t first = DaysFromCivil(y, t.wMonth, 1);
    // For a date before 1970, first % 7 lies in -6..0, so adding 7 keeps the sum from going
    // negative.
    const int64_t firstWeekday = ((first % 7) + 7 + 4) % 7;  // 1970-01-01 was a Thursday (4)
    // Example: the month starts on a Thursday (4) and the rule wants Sunday (0), first occurrence:
    // 1+(0+7-4)%7 = 4, the 4th. With occurrence 5 the day is 4+28 = 32.
    int64_t day = 1 + (t.wDayOfWeek + 7 - firstWeekday) % 7 + 7 * (t.wDay - 1);
    // A day past the month's end (32 above) falls back to the fourth occurrence, 4+21 = 25.
    if (day > DaysInMonth(y, t.wMonth)) day = 1 + (t.wDayOfWeek + 7 - firstWeekday) % 7 + 7 * 3;
    // No bias is applied, so the result is wall-clock time read as UTC, the same scale GetBias
    // compares against.
    return (first + day - 1) * 86400 + t.wHour * 3600 + t.wMinute * 60;
}

ZoneRule RuleFrom(const TzInfo& tzi, int32_t bias, int32_t year, const std::string& key) {
    ZoneRule r;
    r.Start = tzi.DaylightDate;
    r.End = tzi.StandardDate;
    r.DaylightBias = tzi.DaylightBias;
    r.Bias = bias;
    r.Year = year;
    r.Key = key;
    return r;
}

}  // namespace

// ---- TzTable ----

void TzTable::Append(TzRow row) {
    // upper_bound puts a new row after rows with an equal name, so equal names keep their load
    // order.
    auto pos = std::upper_bound(Rows.begin(), Rows.end(), row, [](const TzRow& a, const TzRow& b) {
        return a.TimeZone < b.TimeZone;
    });
    // Each insert can move earlier rows along, so a row's position in Rows is not its idx. Current
    // always points at the row just inserted.
    Current = static_cast<int>(Rows.insert(pos, std::move(row)) - Rows.begin());
}

// Linear scan taking the first match. On a miss Current keeps its old value.
bool TzTable::LocateKey(const std::string& key) {
    for (std::size_t i = 0; i < Rows.size(); ++i)
        if (Rows[i].key == key) { Current = static_cast<int>(i); return true; }
    return false;
}

bool TzTable::LocateIdx(int32_t idx) {
    for (std::size_t i = 0; i < Rows.size(); ++i)
        if (Rows[i].idx == idx) { Current = static_cast<int>(i); return true; }
    return false;
}

// Null for any out-of-range Current, including -1 after Clear.
const TzRow* TzTable::CurrentRow() const {
    if (Current < 0 || Current >= static_cast<int>(Rows.size())) return nullptr;
    return &Rows[static_cast<std::size_t>(Current)];
}

// ---- TTZdlg ----

TTZdlg::TTZdlg(TimeZoneSource* source) : source_(source ? source : &SystemTimeZones()) {}

TTZdlg::~TTZdlg() { FormDestroy(); }

// Places the current row on the selected zone and confirms it. Unattended runs therefore keep the
// selection, and DstAdjust becomes ApplyDst.
int TTZdlg::DefaultAnswer() {
    FormShow();
    OkBtnClick();
    return mrOk;
}

void TTZdlg::FormCreate() { LoadTimeZones(); }

void TTZdlg::FormShow() { LocateSelectedZone(); }

void TTZdlg::FormDestroy() {
    Zones.clear();
    rulesOnce_.reset();
    Decoder.reset();
}

// The conversion follows the check box only from here. When no row is current, SelectedZone stays
// as it was.
void TTZdlg::OkBtnClick() {
    ApplyDst = DstAdjust;
    if (const TzRow* row = Tztab.CurrentRow()) SelectedZone = row->idx;
}

void TTZdlg::LoadTimeZones() {
    Decoder = std::make_unique<DateMod>();
    ApplyDst = false;
    SelectedZone = -1;

    std::vector<TimeZoneEntry> entries;
    // When the source fails, the earlier table and zones stay. The selection and daylight switch
    // are still reset, and the decoder is still remade.
    if (!source_->Zones(entries)) return;

    Tztab.Clear();
    Zones.clear();
    Zones.reserve(entries.size());
    Tztab.Rows.reserve(entries.size());
    int32_t i = 0;
    for (const TimeZoneEntry& e : entries) {
        // Entries without a display name are skipped. i counts only kept entries, so each row's
        // idx equals its zone's position in Zones.
        if (e.Display.empty()) continue;
        Tztab.Append({e.Display, e.Std, e.Dlt, e.Tzi.Bias, e.Tzi.DaylightBias, e.Key, i});
        TZ zone;
        zone.Base = RuleFrom(e.Tzi, e.Tzi.Bias, 0, e.Key);
        zone.YearRules.reserve(e.YearRules.size());
        for (const auto& [year, tzi] : e.YearRules) zone.YearRules.push_back(RuleFrom(tzi, tzi.StandardBias, year, ""));
        zone.RuleCount = static_cast<int32_t>(zone.YearRules.size());
        zone.RulesLater = e.YearRulesLater;
        Zones.push_back(std::move(zone));
        ++i;
    }
    // A once_flag cannot be reset, so every load makes a fresh array sized to the new Zones.
    rulesOnce_ = std::make_unique<std::once_flag[]>(Zones.size());
}

void TTZdlg::TakeYearRules(TZ& zone) {
    // RulesLater is cleared before the source is asked. A failed lookup is not retried, and the
    // base rule then serves every year.
    if (!zone.RulesLater) return;
    zone.RulesLater = false;
    std::vector<std::pair<int32_t, TzInfo>> rules;
    if (!source_->YearRules(zone.Base.Key, rules)) {
        Log::Warning("The time zone " + zone.Base.Key + " has no rules per year here: its rule of today serves every year");
        return;
    }
    zone.YearRules.reserve(rules.size());
    for (const auto& [year, tzi] : rules) zone.YearRules.push_back(RuleFrom(tzi, tzi.StandardBias, year, ""));
    zone.RuleCount = static_cast<int32_t>(zone.YearRules.size());
}

void TTZdlg::SelectLocalTimeZone() {
    std::string key;
    int32_t daylightBias = 0;
    // When LocalZone fails, DstAdjust is left unchanged and a warning is logged only if a key came
    // back.
    if (!source_->LocalZone(key, daylightBias)) {
        if (!key.empty()) Log::Warning("The machine's time zone " + key + " is not in the table");
        return;
    }
    if (Tztab.LocateKey(key)) SelectedZone = Tztab.CurrentRow()->idx;
    else Log::Warning("The machine's time zone " + key + " is not in the table");
    // The switch follows the machine's daylight bias even when its zone is not in the table.
    DstAdjust = daylightBias != 0;
}

bool TTZdlg::SelectTimeZoneByKey(const std::string& key) {
    if (!key.empty()) {
        if (Tztab.LocateKey(key)) {
            SelectedZone = Tztab.CurrentRow()->idx;
            return true;
        }
        const std::string iana = WindowsKeyToIana(key);
        if (!iana.empty() && Tztab.LocateKey(iana)) {
            SelectedZone = Tztab.CurrentRow()->idx;
            Log::Send("TTZdlg::SelectTimeZoneByKey " + key + " taken as " + iana);
            return true;
        }
        Log::Warning("The time zone is not known here and is not selected: " + key);
    }
    // On a miss or an empty key, the current row goes back to the zone already selected.
    LocateSelectedZone();
    return false;
}

void TTZdlg::LocateSelectedZone() {
    // LocateIdx leaves Current unchanged when no row has that idx.
    if (SelectedZone >= 0) Tztab.LocateIdx(SelectedZone);
}

bool TTZdlg::GetBias(const SystemTime& start, const SystemTime& end, int64_t instant) {
    try {
        // A month of 0 in either moment means the rule has no daylight saving.
        if (start.wMonth == 0 || end.wMonth == 0) return false;
        // The window is worked out for the year the instant falls in.
        const int64_t y = YearOfDays(FloorDiv(instant, 86400));
        const int64_t s = RuleMoment(start, y);
        const int64_t e = RuleMoment(end, y);
        // Start before end (for example, March to October): the instant must lie strictly between
        // them, and both boundaries count as standard time.
        if (s < e) return s < instant && instant < e;
        // Start after end (for example, October to April): the window spans the turn of the year.
        // An instant in December is after s, so it is inside.
        return instant > s || instant < e;
    } catch (const std::exception& ex) {
        Log::Exception("The time zone's offset cannot be worked out for " + std::to_string(start.wMonth) + " " + std::to_string(start.wDay) + " " +
                           std::to_string(start.wDayOfWeek) + "    " + std::to_string(end.wMonth) + " " +
                           std::to_string(end.wDay) + " " + std::to_string(end.wDayOfWeek),
                       ex);
        return false;
    }
}

int64_t TTZdlg::ShiftForTZ(int64_t seconds, int32_t bias) {
    const int64_t y = YearOfDays(FloorDiv(seconds, 86400));
    int64_t dst = 0;
    // Daylight saving is looked up only after OK has set ApplyDst and when SelectedZone indexes a
    // loaded zone.
    if (ApplyDst && SelectedZone >= 0 && SelectedZone < static_cast<int32_t>(Zones.size())) {
        TZ& z = Zones[static_cast<std::size_t>(SelectedZone)];
        // The first time a zone is used, its year rules are fetched exactly once, even when
        // several threads convert times at once.
        if (rulesOnce_) std::call_once(rulesOnce_[static_cast<std::size_t>(SelectedZone)], [this, &z] { TakeYearRules(z); });
        bool found = false;
        // Every rule for the instant's year is checked, and each one whose window holds the
        // instant adds its daylight bias.
        for (auto it = z.YearRules.rbegin(); it != z.YearRules.rend(); ++it) {
            if (it->Year != y) continue;
            found = true;
            if (GetBias(it->Start, it->End, seconds)) dst += it->DaylightBias;
        }
        // The base rule is used only when no rule exists for that year.
        if (!found && GetBias(z.Base.Start, z.Base.End, seconds)) dst = z.Base.DaylightBias;
    }
    // Biases are minutes; an instant near the ends of the range is held there.
    int64_t shifted = 0;
    // Example: a bias of 300 with a daylight bias of -60 subtracts (300-60)*60 = 14400 seconds. On
    // overflow the result is clamped to the end of the range nearest to seconds.
    if (__builtin_sub_overflow(seconds, (int64_t{bias} + dst) * 60, &shifted))
        shifted = seconds < 0 ? INT64_MIN : INT64_MAX;
    return shifted;
}

std::string TTZdlg::AdjustForTZ(int32_t seconds, int32_t bias) {
    try {
        if (!Decoder) Decoder = std::make_unique<DateMod>();
        // 0 means there is no time, so it shows as empty text.
        if (seconds == 0) return "";
        // The decoder reads the shifted value as unsigned 32 bits: a negative
        // one is past its range.
        return Decoder->UnixSecondsToText(static_cast<uint32_t>(ShiftForTZ(seconds, bias)));
    } catch (const std::exception& ex) {
        Log::Exception("A time could not be shown in the case time zone:", ex);
        return "";
    }
}

std::string TTZdlg::AdjustForTZ64(int64_t seconds, int32_t bias) {
    try {
        if (!Decoder) Decoder = std::make_unique<DateMod>();
        // Beyond what the decoder shows (a day's margin for any bias) there is
        // no zone rule to look up.
        constexpr int64_t kMargin = 2 * 86400;
        // Example: -172801 lies below -2*86400 and gives "". So does any value more than two days
        // past kLastWideUnixSecond.
        if (seconds == 0 || seconds < -kMargin || seconds > kLastWideUnixSecond + kMargin) return "";
        return Decoder->WideUnixSecondsToText(ShiftForTZ(seconds, bias));
    } catch (const std::exception& ex) {
        Log::Exception("A time could not be shown in the case time zone:", ex);
        return "";
    }
}

}  // namespace vt
