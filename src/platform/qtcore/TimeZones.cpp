#include "platform/qtcore/TimeZones.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>

#include <QDateTime>
#include <QTimeZone>

#include "platform/Log.h"

namespace vt {

namespace {

constexpr int kFirstYear = 1970;
constexpr int kLastYear = 2037;

// Qt marks an offset it cannot give with the smallest int.
int Known(int offset) { return offset == std::numeric_limits<int>::min() ? 0 : offset; }

QDateTime Utc(int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(0, 0), Qt::UTC); }

// A rule moment for the wall-clock time `wall` (seconds, read as if UTC).
SystemTime MomentFromWall(qint64 wall) {
    const QDateTime dt = QDateTime::fromSecsSinceEpoch(wall, Qt::UTC);
    const QDate d = dt.date();
    SystemTime st;
    st.wMonth = static_cast<uint16_t>(d.month());
    st.wDayOfWeek = static_cast<uint16_t>(d.dayOfWeek() % 7);  // Qt: Monday 1 .. Sunday 7
    st.wDay = static_cast<uint16_t>(d.day() + 7 > d.daysInMonth() ? 5 : (d.day() - 1) / 7 + 1);
    st.wHour = static_cast<uint16_t>(dt.time().hour());
    st.wMinute = static_cast<uint16_t>(dt.time().minute());
    return st;
}

SystemTime FirstMomentOfYear(int y) { return MomentFromWall(Utc(y, 1, 1).toSecsSinceEpoch()); }
SystemTime LastMomentOfYear(int y) { return MomentFromWall(Utc(y, 12, 31).toSecsSinceEpoch() + 23 * 3600 + 59 * 60); }

// One period of constant offset, from its first second on.
struct Period {
    qint64 from;      // UTC seconds; the first period starts before the range
    int offset;       // seconds east of UTC
    int stdOffset;    // standard part of it
    int dstOffset;    // daylight part of it (0: standard time)
    QString abbreviation;
};

// The period in force at UTC second t.
const Period& PeriodAt(const std::vector<Period>& periods, qint64 t) {
    auto it = std::upper_bound(periods.begin(), periods.end(), t,
                               [](qint64 v, const Period& p) { return v < p.from; });
    return it == periods.begin() ? periods.front() : *(it - 1);
}

// A change into or out of daylight saving, with the wall-clock time before it.
struct Edge { qint64 at; qint64 wall; int dst; };
// The changes of one year; kept from year to year so that the lists of the
// whole table are allocated once.
struct YearEdges { std::vector<Edge> starts, ends; };

// The rule of year y: daylight saving from the first change into it to the
// first change out of it. A year that begins inside daylight saving gets a
// window that wraps the turn of the year (start after end), as southern zones
// have. Changes of the standard offset alone are no daylight saving.
TzInfo RuleOfYear(const std::vector<Period>& periods, int y, YearEdges& edges) {
    TzInfo r;
    const qint64 from = Utc(y, 1, 1).toSecsSinceEpoch();
    const qint64 to = Utc(y + 1, 1, 1).toSecsSinceEpoch();
    const Period& atStart = PeriodAt(periods, from);
    r.Bias = -atStart.stdOffset / 60;

    // Changes into (starts) and out of (ends) daylight saving within the year
    // (the periods are in order of their start).
    std::vector<Edge>& starts = edges.starts;
    std::vector<Edge>& ends = edges.ends;
    starts.clear();
    ends.clear();
    const auto first = std::lower_bound(periods.begin(), periods.end(), from,
                                        [](const Period& p, qint64 v) { return p.from < v; });
    for (std::size_t i = std::max<std::size_t>(1, static_cast<std::size_t>(first - periods.begin()));
         i < periods.size() && periods[i].from < to; ++i) {
        const Period& p = periods[i];
        const Period& before = periods[i - 1];
        if (before.dstOffset == 0 && p.dstOffset != 0) starts.push_back({p.from, p.from + before.offset, p.dstOffset});
        if (before.dstOffset != 0 && p.dstOffset == 0) ends.push_back({p.from, p.from + before.offset, 0});
    }

    int amount = 0;
    if (atStart.dstOffset != 0) {
        amount = atStart.dstOffset;
        if (ends.empty()) {  // daylight saving the whole year
            r.DaylightDate = FirstMomentOfYear(y);
            r.StandardDate = LastMomentOfYear(y);
        } else {
            r.StandardDate = MomentFromWall(ends.front().wall);
            const Edge* restart = nullptr;
            for (const Edge& s : starts)
                if (s.at > ends.front().at) restart = &s;
            r.DaylightDate = restart ? MomentFromWall(restart->wall) : FirstMomentOfYear(y);
        }
    } else if (!starts.empty()) {
        amount = starts.front().dst;
        r.DaylightDate = MomentFromWall(starts.front().wall);
        const Edge* end = nullptr;
        for (const Edge& e : ends)
            if (e.at > starts.front().at) { end = &e; break; }
        r.StandardDate = end ? MomentFromWall(end->wall) : LastMomentOfYear(y);
    }
    r.DaylightBias = -amount / 60;
    return r;
}

// The IANA data may call the lower of a zone's two offsets its daylight
// time, saved by a negative amount (Irish winter time: standard UTC+1,
// daylight UTC+0). The time-zone table knows daylight saving only as an
// offset added in summer, as Windows describes such zones (standard UTC+0,
// summer UTC+1). So a period with a negative daylight part becomes standard
// time at its own offset, and the periods beside it that the data calls
// standard but that lie above it become daylight time over it.
void PresentNegativeDaylightSaving(std::vector<Period>& periods) {
    std::vector<bool> negative(periods.size());
    std::vector<int> formerStandard(periods.size());
    for (std::size_t i = 0; i < periods.size(); ++i) {
        negative[i] = periods[i].dstOffset < 0;
        formerStandard[i] = periods[i].stdOffset;
    }
    for (std::size_t i = 0; i < periods.size(); ++i) {
        if (!negative[i]) continue;
        Period& low = periods[i];
        low.stdOffset = low.offset;
        low.dstOffset = 0;
        for (std::size_t j : {i - 1, i + 1}) {
            if (j >= periods.size() || negative[j]) continue;  // i - 1 wraps below 0
            Period& high = periods[j];
            if (high.dstOffset == 0 && high.offset == formerStandard[i] && high.offset > low.offset) {
                high.stdOffset = low.offset;
                high.dstOffset = high.offset - low.offset;
            }
        }
    }
}

std::string OffsetText(int bias) {
    const int east = -bias;
    const int a = east < 0 ? -east : east;
    char buf[32];
    std::snprintf(buf, sizeof buf, "(UTC%c%02d:%02d)", east < 0 ? '-' : '+', a / 60, a % 60);
    return buf;
}

// The zone table's text columns hold at most 60 characters.
std::string Cut60(const QString& s) { return s.left(60).toStdString(); }

class SystemSource : public TimeZoneSource {
public:
    bool Zones(std::vector<TimeZoneEntry>& out) override {
        std::call_once(once_, [this] { Build(); });
        if (zones_.empty()) return false;
        out = zones_;
        return true;
    }
    bool LocalZone(std::string& key, int32_t& daylightBias) override {
        std::call_once(once_, [this] { Build(); });
        key = localKey_;
        for (const auto& z : zones_)
            if (z.Key == key) {
                daylightBias = z.Tzi.DaylightBias;
                return true;
            }
        return false;
    }
    bool YearRules(const std::string& key, std::vector<std::pair<int32_t, TzInfo>>& out) override {
        out.clear();
        TimeZoneEntry whole;
        if (!BuildTimeZoneEntry(key, whole)) return false;
        out = std::move(whole.YearRules);
        return true;
    }

private:
    std::once_flag once_;
    std::vector<TimeZoneEntry> zones_;
    std::string localKey_;

    void Build() {
        localKey_ = LocalTimeZoneKey();
        bool haveLocal = false;
        for (const QByteArray& id : QTimeZone::availableTimeZoneIds()) {
            TimeZoneEntry e;
            if (!BuildTimeZoneEntry(id.toStdString(), e, false)) continue;
            haveLocal = haveLocal || e.Key == localKey_;
            zones_.push_back(std::move(e));
        }
        if (!haveLocal) {
            TimeZoneEntry e;
            if (BuildTimeZoneEntry(localKey_, e, false)) zones_.push_back(std::move(e));
            else Log::Warning("TimeZones: the machine's zone " + localKey_ + " is unknown");
        }
    }
};

}  // namespace

bool BuildTimeZoneEntry(const std::string& ianaId, TimeZoneEntry& out, bool yearRules) {
    const QTimeZone tz(QByteArray::fromStdString(ianaId));
    if (!tz.isValid()) return false;

    const QDateTime first = Utc(kFirstYear, 1, 1);
    const QTimeZone::OffsetData initial = tz.offsetData(first);
    const QTimeZone::OffsetDataList transitions = tz.transitions(first, Utc(kLastYear + 1, 1, 1));
    std::vector<Period> periods;
    periods.reserve(static_cast<std::size_t>(transitions.size()) + 1);
    periods.push_back({first.toSecsSinceEpoch(), Known(initial.offsetFromUtc), Known(initial.standardTimeOffset),
                       Known(initial.daylightTimeOffset), initial.abbreviation});
    for (const auto& t : transitions) {
        const qint64 at = t.atUtc.toSecsSinceEpoch();
        if (at <= periods.back().from) continue;
        periods.push_back({at, Known(t.offsetFromUtc), Known(t.standardTimeOffset), Known(t.daylightTimeOffset),
                           t.abbreviation});
    }

    PresentNegativeDaylightSaving(periods);

    out = TimeZoneEntry{};
    out.Key = ianaId;
    YearEdges edges;
    const int nowYear = std::clamp(QDateTime::currentDateTimeUtc().date().year(), kFirstYear, kLastYear);
    if (yearRules) {
        out.YearRules.reserve(kLastYear - kFirstYear + 1);
        for (int y = kFirstYear; y <= kLastYear; ++y) out.YearRules.emplace_back(y, RuleOfYear(periods, y, edges));
        out.Tzi = out.YearRules[nowYear - kFirstYear].second;
        for (auto& yr : out.YearRules) yr.second.StandardBias = yr.second.Bias - out.Tzi.Bias;
    } else {
        out.Tzi = RuleOfYear(periods, nowYear, edges);
        out.YearRulesLater = true;
    }

    out.Display = Cut60(QString::fromStdString(OffsetText(out.Tzi.Bias) + " " + ianaId));
    // Names of standard and daylight time: the zone's own abbreviations as
    // last used up to the rule's year ("CET", "CEST"); a zone without
    // daylight saving names its standard time in both.
    const qint64 upTo = Utc(nowYear + 1, 1, 1).toSecsSinceEpoch();
    QString stdName, dltName;
    for (const Period& p : periods) {
        if (p.from >= upTo) break;
        (p.dstOffset == 0 ? stdName : dltName) = p.abbreviation;
    }
    if (stdName.isEmpty()) stdName = periods.front().abbreviation;
    if (stdName.isEmpty()) stdName = tz.abbreviation(QDateTime::currentDateTimeUtc());
    if (stdName.isEmpty()) stdName = QString::fromStdString(ianaId);
    out.Std = Cut60(stdName);
    out.Dlt = Cut60(dltName.isEmpty() || out.Tzi.DaylightDate.wMonth == 0 ? stdName : dltName);
    return true;
}

std::string LocalTimeZoneKey() {
    if (const char* env = std::getenv("TZ"); env && *env) {
        std::string id = env[0] == ':' ? std::string(env + 1) : std::string(env);
        const std::string prefix = "/usr/share/zoneinfo/";
        if (id.rfind(prefix, 0) == 0) id = id.substr(prefix.size());
        if (IsKnownTimeZone(id)) return id;
    }
    const QByteArray sys = QTimeZone::systemTimeZoneId();
    if (!sys.isEmpty() && QTimeZone(sys).isValid()) return sys.toStdString();
    return "UTC";
}

std::string WindowsKeyToIana(const std::string& windowsKey) {
    return QTimeZone::windowsIdToDefaultIanaId(QByteArray::fromStdString(windowsKey)).toStdString();
}

bool IsKnownTimeZone(const std::string& ianaId) {
    if (ianaId.empty()) return false;
    return QTimeZone(QByteArray::fromStdString(ianaId)).isValid();
}

TimeZoneSource& SystemTimeZones() {
    static SystemSource source;
    return source;
}

}  // namespace vt
