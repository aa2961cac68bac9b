#include "acquisition/TableRowReader.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "platform/Log.h"

namespace vt {

namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// a + d without passing the int64 range.
int64_t Plus(int64_t a, int64_t d) { return a > kMax - d ? kMax : a + d; }
int64_t Minus(int64_t a, int64_t d) { return a < kMin + d ? kMin : a - d; }

}  // namespace

bool IsDamageError(const db::Error& e) { return (e.Code & 0xff) == SQLITE_CORRUPT; }

TableRowReader::TableRowReader(db::Connection& source, std::string table, std::vector<std::string> columns,
                               std::string filter)
    : source_(source), table_(std::move(table)) {
    std::string list;
    for (const std::string& c : columns) list += (list.empty() ? "" : ", ") + db::QuoteIdent(c);
    // A table whose named columns are all missing still yields its rows.
    if (list.empty()) list = "NULL";
    select_ = "select rowid, " + list + " from " + db::QuoteIdent(table_) + " not indexed";
    where_ = filter.empty() ? std::string() : "(" + filter + ") and ";
    try {
        scan_ = source_.Prepare(select_ + " where " + where_ + "rowid >= ? order by rowid");
        look_ = source_.Prepare(select_ + " where " + where_ + "rowid = ?");
        byRowid_ = true;
    } catch (const db::Error&) {
        // No rowid (a table without one, a view): one pass as SQLite gives it.
        scan_ = source_.Prepare("select " + list + " from " + db::QuoteIdent(table_) +
                                (filter.empty() ? std::string() : " where " + filter));
    }
}

bool TableRowReader::Next() {
    if (!byRowid_) return scan_.Step();
    if (ended_) return false;
    if (!started_) {
        started_ = true;
        scan_.Bind(1, kMin);
    }
    for (;;) {
        if (lookingUp_) {
            if (NextLookup()) return true;
            lookingUp_ = false;
            if (!resumeAt_) {
                ended_ = true;
                return false;
            }
            scan_.Reset();
            scan_.Bind(1, *resumeAt_);
            continue;
        }
        try {
            if (!scan_.Step()) {
                ended_ = true;
                return false;
            }
        } catch (const db::Error& e) {
            if (!IsDamageError(e)) throw;
            ReadPast(e.what());
            continue;
        }
        if (Accept()) return true;
    }
}

bool TableRowReader::Accept() {
    const int64_t rowid = Row().Int64(0);
    // Once read on past damage, a row at or below one handed over already
    // is no new row.
    if (!gaps_.empty() && haveHigh_ && rowid <= high_) return false;
    high_ = haveHigh_ ? std::max(high_, rowid) : rowid;
    haveHigh_ = true;
    return true;
}

bool TableRowReader::TryScanAt(int64_t from, bool* row) {
    scan_.Reset();
    scan_.Bind(1, from);
    try {
        const bool got = scan_.Step();
        if (row) *row = got;
        return true;
    } catch (const db::Error& e) {
        if (!IsDamageError(e)) throw;
        return false;
    }
}

void TableRowReader::ReadPast(const std::string& why) {
    RowReadGap gap;
    if (haveHigh_) gap.After = high_;
    gap.Why = why;
    // The search starts past the last row read and past the last place the
    // scan went on from, so every gap moves forward.
    int64_t from = haveHigh_ ? high_ : kMin;
    if (floor_) from = std::max(from, *floor_);
    // Forward in growing steps to a rowid SQLite reads from again, then back
    // to the first such rowid.
    std::optional<int64_t> found;
    int64_t failed = from;
    for (__int128 step = 1; failed < kMax; step *= 2) {
        const int64_t at = static_cast<int64_t>(std::min<__int128>(__int128{from} + step, kMax));
        if (TryScanAt(at)) {
            found = at;
            break;
        }
        failed = at;
    }
    if (found) {
        while (*found - failed > 1) {
            const int64_t mid = failed + (*found - failed) / 2;
            if (TryScanAt(mid)) found = mid;
            else failed = mid;
        }
        // Where the scan goes on, and the first row it reads there.
        bool row = false;
        if (TryScanAt(*found, &row) && row) gap.Before = scan_.Int64(0);
        floor_ = found;
    }
    resumeAt_ = found;
    Log::Warning("SQLite cannot read on in table " + table_ + (gap.After ? " after rowid " + std::to_string(*gap.After) : std::string(" from its start")) +
                 " (" + why + "); " +
                 (found ? "it reads again from rowid " + (gap.Before ? std::to_string(*gap.Before) : std::to_string(*found))
                        : std::string("it reads nothing further")));
    // The rowids of the gap are asked for one by one: a damaged page may
    // still give some of its rows by look-up.
    lookups_.clear();
    const int64_t n = kLookupsPerEnd;
    if (gap.After && gap.Before) {
        const int64_t lo = Plus(*gap.After, 1), hi = Minus(*gap.Before, 1);
        if (lo <= hi) {
            if (hi - lo < 2 * n) lookups_.push_back({lo, hi});
            else {
                lookups_.push_back({lo, Plus(lo, n - 1)});
                lookups_.push_back({Minus(hi, n - 1), hi});
            }
        }
    } else if (gap.After) {
        if (*gap.After < kMax) lookups_.push_back({Plus(*gap.After, 1), Plus(*gap.After, n)});
    } else if (gap.Before) {
        if (*gap.Before > kMin) lookups_.push_back({Minus(*gap.Before, n), Minus(*gap.Before, 1)});
    } else {
        lookups_.push_back({1, n});
    }
    gaps_.push_back(std::move(gap));
    lookingUp_ = true;
}

bool TableRowReader::NextLookup() {
    while (!lookups_.empty() && lookupsLeft_ > 0) {
        auto& [next, last] = lookups_.front();
        const int64_t rowid = next;
        if (next == last) lookups_.erase(lookups_.begin());
        else ++next;
        --lookupsLeft_;
        look_.Reset();
        look_.Bind(1, rowid);
        try {
            if (look_.Step() && Accept()) {
                ++gaps_.back().LookedUp;
                return true;
            }
        } catch (const db::Error& e) {
            if (!IsDamageError(e)) throw;
        }
    }
    lookups_.clear();
    return false;
}

std::string TableRowReader::GapsText() const {
    std::string text;
    for (const RowReadGap& g : gaps_) {
        std::string range;
        if (g.After && g.Before)
            range = " between rowid " + std::to_string(*g.After) + " and rowid " + std::to_string(*g.Before);
        else if (g.After)
            range = " after rowid " + std::to_string(*g.After);
        else if (g.Before)
            range = " before rowid " + std::to_string(*g.Before);
        text += (text.empty() ? "" : "; ") + std::string("the rows of ") + table_ + range + " could not be read (" +
                g.Why + ")";
        if (g.LookedUp > 0) text += ", but for " + std::to_string(g.LookedUp) + " SQLite still gave by rowid";
    }
    return text;
}

}  // namespace vt
