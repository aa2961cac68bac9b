#include "acquisition/TableRowReader.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "platform/Log.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// a + d without passing the int64 range.
int64_t Plus(int64_t a, int64_t d) { return a > kMax - d ? kMax : a + d; }
int64_t Minus(int64_t a, int64_t d) { return a < kMin + d ? kMin : a - d; }

}  // namespace

bool IsDamageError(const db::Error& e) { return (e.Code & 0xff) == SQLITE_CORRUPT; }

bool RowidSet::Has(int64_t r) const {
    auto it = std::upper_bound(runs_.begin(), runs_.end(), r,
                               [](int64_t v, const std::pair<int64_t, int64_t>& run) { return v < run.first; });
    return it != runs_.begin() && r <= std::prev(it)->second;
}

std::optional<int64_t> RowidSet::Below(int64_t r) const {
    auto it = std::lower_bound(runs_.begin(), runs_.end(), r,
                               [](const std::pair<int64_t, int64_t>& run, int64_t v) { return run.first < v; });
    if (it == runs_.begin()) return std::nullopt;
    const auto& run = *std::prev(it);
    return std::min(run.second, r - 1);
}

std::optional<int64_t> RowidSet::Above(int64_t r) const {
    auto it = std::upper_bound(runs_.begin(), runs_.end(), r,
                               [](int64_t v, const std::pair<int64_t, int64_t>& run) { return v < run.first; });
    if (it != runs_.begin() && r < std::prev(it)->second) return r + 1;
    if (it == runs_.end()) return std::nullopt;
    return it->first;
}

bool RowidSet::Add(int64_t r) {
    // Rows mostly come in order: the last run grows, or a new one follows it.
    if (runs_.empty() || r > runs_.back().second) {
        if (!runs_.empty() && r == runs_.back().second + 1) runs_.back().second = r;
        else runs_.push_back({r, r});
        return true;
    }
    auto it = std::upper_bound(runs_.begin(), runs_.end(), r,
                               [](int64_t v, const std::pair<int64_t, int64_t>& run) { return v < run.first; });
    const bool afterRun = it != runs_.begin();
    if (afterRun && r <= std::prev(it)->second) return false;
    const bool joinPrev = afterRun && std::prev(it)->second + 1 == r;
    const bool joinNext = it != runs_.end() && it->first - 1 == r;
    if (joinPrev && joinNext) {
        std::prev(it)->second = it->second;
        runs_.erase(it);
    } else if (joinPrev) {
        std::prev(it)->second = r;
    } else if (joinNext) {
        it->first = r;
    } else {
        runs_.insert(it, {r, r});
    }
    return true;
}

TableRowReader::TableRowReader(db::Connection& source, std::string table, std::vector<std::string> columns,
                               std::string filter)
    : source_(source), table_(std::move(table)), filtered_(!filter.empty()), columns_(columns) {
    std::string list;
    for (const std::string& c : columns) list += (list.empty() ? "" : ", ") + db::QuoteIdent(c);
    // A table whose named columns are all missing still yields its rows.
    if (list.empty()) list = "NULL";
    const std::string from = " from " + db::QuoteIdent(table_) + " not indexed";
    const std::string select = "select rowid, " + list + from;
    const std::string where = filter.empty() ? std::string() : "(" + filter + ") and ";
    from_ = from;
    where_ = where;
    try {
        scan_ = source_.Prepare(select + " where " + where + "rowid >= ? order by rowid");
        look_ = source_.Prepare(select + " where " + where + "rowid = ?");
        keys_ = source_.Prepare("select rowid" + from + " where rowid >= ? order by rowid");
        exists_ = source_.Prepare("select rowid" + from + " where rowid = ?");
        // The column that is the rowid (an INTEGER PRIMARY KEY), if chosen.
        std::vector<std::string> keyColumns;
        bool integerKey = false;
        db::Statement info = source_.Prepare("PRAGMA table_info(" + db::QuoteIdent(table_) + ")");
        while (info.Step()) {
            if (info.Int64(5) == 0) continue;
            keyColumns.push_back(info.Text(1));
            integerKey = UpperAscii(info.Text(2)) == "INTEGER";
        }
        for (std::size_t i = 0; keyColumns.size() == 1 && integerKey && i < columns.size(); ++i)
            if (UpperAscii(columns[i]) == UpperAscii(keyColumns[0])) aliasColumn_ = static_cast<int>(i) + 1;
        byRowid_ = true;
    } catch (const db::Error&) {
        // No rowid (a table without one, a view): one pass as SQLite gives it.
        scan_ = source_.Prepare("select " + list + " from " + db::QuoteIdent(table_) +
                                (filter.empty() ? std::string() : " where " + filter));
    }
}

bool TableRowReader::Next() {
    if (!byRowid_) return scan_.Step();
    if (phase_ == Phase::Rows) {
        if (NextInRows()) return true;
        TellWalkEnd(rows_, "rows");
        if (!rows_.Damaged && !rows_.Disordered) {
            phase_ = Phase::Done;
            return false;
        }
        Log::Send("Reading table " + table_ + " met damage; its keys are listed to find every row SQLite still gives");
        phase_ = Phase::Keys;
    }
    if (phase_ == Phase::Keys) {
        if (NextInKeys()) return true;
        TellWalkEnd(keyWalk_, "keys");
        phase_ = Phase::Done;
    }
    return false;
}

bool TableRowReader::NextInRows() {
    // The walk took row r: where a probe after damage starts from.
    auto took = [this](int64_t r) {
        rows_.Reached = r;
        rows_.Fresh = true;
        return true;
    };
    for (;;) {
        std::string why;
        if (!StepWalk(rows_, scan_, &why)) return false;
        on_ = On::Scan;
        const int64_t r = scan_.Int64(0);
        const bool inOrder = !rows_.HavePrev || r > rows_.Prev;
        if (inOrder && r == 0 && !handed_.Has(0) && EmptyRecord()) {
            // Zeroed bytes read as a cell: key 0 and no record. Key 0 lies
            // in key order only by chance (the first cell, or among negative
            // keys): the row is SQLite's only if its look-up by rowid 0
            // gives it; else the cell is damage, named by the key walk.
            if (LookUp(0) == 1) {
                rows_.Prev = 0;
                rows_.HavePrev = true;
                return took(0);
            }
            rows_.Disordered = true;
            continue;
        }
        rows_.Prev = r;
        rows_.HavePrev = true;
        if (!inOrder) rows_.Disordered = true;
        if (handed_.Has(r)) {
            // A key met again: a damaged cell, or a page the walk reaches
            // by more than one path; the key walk names it. A walk that
            // only goes round again ends.
            rows_.Disordered = true;
            if (++rows_.Repeats > kRepeatsToStop) return false;
            continue;
        }
        rows_.Repeats = 0;
        if (inOrder) {
            handed_.Add(r);
            return took(r);
        }
        // A key out of order may be a cell whose rowid bytes were hit: the
        // row is the one SQLite finds by that rowid, if any.
        if (LookUp(r) == 1) return took(r);
    }
}

bool TableRowReader::EmptyRecord() const {
    // Every column NULL but the one that is the rowid itself.
    for (int i = 1; i < scan_.ColumnCount(); ++i)
        if (i != aliasColumn_ && !scan_.IsNull(i)) return false;
    return true;
}

bool TableRowReader::NextInKeys() {
    for (;;) {
        while (!lookups_.empty() && lookupsLeft_ > 0) {
            auto& [next, last] = lookups_.front();
            const int64_t rowid = next;
            if (next == last) lookups_.erase(lookups_.begin());
            else ++next;
            --lookupsLeft_;
            if (handed_.Has(rowid)) continue;
            if (LookUp(rowid) == 1) {
                if (stretch_.Open) ++stretch_.Gap.LookedUp;
                return true;
            }
        }
        lookups_.clear();
        if (!keyPending_) {
            if (keysEnded_) {
                CloseStretch(std::nullopt);
                return false;
            }
            std::string why;
            const bool got = StepWalk(keyWalk_, keys_, &why);
            if (!why.empty()) {
                // The keys of a stretch cannot be listed: its rows are asked
                // for by rowid from either end.
                OpenStretch();
                if (stretch_.WalkWhy.empty()) stretch_.WalkWhy = why;
                QueueLookups(lastGoodKey_, got ? std::optional<int64_t>(keys_.Int64(0)) : std::nullopt);
            }
            if (!got) keysEnded_ = true;
            else keyPending_ = true;
            continue;
        }
        keyPending_ = false;
        const int64_t k = keys_.Int64(0);
        keyWalk_.Prev = k;
        keyWalk_.HavePrev = true;
        if (!listed_.Add(k)) {
            // Listed a second time: a cell whose key was hit, its row not
            // the one read under that key (or a page reached twice).
            OpenStretch();
            if (stretch_.Twice++ == 0 && stretch_.Keys == 0) stretch_.LowKey = stretch_.HighKey = k;
            stretch_.LowKey = std::min(stretch_.LowKey, k);
            stretch_.HighKey = std::max(stretch_.HighKey, k);
            if (++keyWalk_.Repeats > kRepeatsToStop) {
                // The walk goes round: what lies past the keys met is asked
                // for by rowid.
                if (stretch_.WalkWhy.empty())
                    stretch_.WalkWhy = "SQLite's walk of its keys meets the same keys again and again (a page reached "
                                       "by more than one path)";
                QueueLookups(lastGoodKey_, std::nullopt);
                keysEnded_ = true;
            }
            continue;
        }
        keyWalk_.Repeats = 0;
        keyWalk_.Fresh = true;
        if (handed_.Has(k)) {
            keyWalk_.Reached = k;
            CloseStretch(k);
            continue;
        }
        std::string why;
        const int got = LookUp(k, &why);
        if (got != 0) {
            keyWalk_.Reached = k;
            CloseStretch(k);
            if (got == 1) return true;
            continue;
        }
        // SQLite lists the key but gives no row by it.
        OpenStretch();
        if (stretch_.Keys++ == 0) {
            stretch_.KeyWhy = why;
            if (stretch_.Twice == 0) stretch_.LowKey = stretch_.HighKey = k;
        }
        stretch_.LowKey = std::min(stretch_.LowKey, k);
        stretch_.HighKey = std::max(stretch_.HighKey, k);
    }
}

bool TableRowReader::TryAt(db::Statement& s, int64_t from, bool* row) {
    ++probes_;
    s.Reset();
    s.Bind(1, from);
    try {
        const bool got = s.Step();
        if (row) *row = got;
        return true;
    } catch (const db::Error& e) {
        if (!IsDamageError(e)) throw;
        return false;
    }
}

bool TableRowReader::StepWalk(Walk& w, db::Statement& s, std::string* why) {
    if (!w.Started) {
        w.Started = true;
        s.Reset();
        s.Bind(1, kMin);
    }
    if (w.EndedRound) return false;
    try {
        return s.Step();
    } catch (const db::Error& e) {
        if (!IsDamageError(e)) throw;
        w.Damaged = true;
        *why = e.what();
    }
    // Gone on past damage before and met damage again with nothing new
    // taken: going on again would only walk the same keys once more. The
    // walk ends; the key walk (or the look-ups at either end of what it
    // cannot list) reads what lies further.
    if (w.Floor && !w.Fresh) {
        w.EndedRound = true;
        Log::Warning("SQLite cannot read on in table " + table_ + " (" + *why +
                     ") where it went on past damage without a new row; the walk ends there");
        return false;
    }
    // The search starts past the last key taken, the last key stepped on and
    // the last place the walk went on from, so every probe moves forward and
    // none walks again over rows already taken in order (cells out of key
    // order, such as zeroed cells read as key 0, never move it back).
    int64_t from = w.HavePrev ? w.Prev : kMin;
    if (w.Reached) from = std::max(from, *w.Reached);
    if (w.Floor) from = std::max(from, *w.Floor);
    // Forward in growing steps to a rowid SQLite reads from again, then back
    // to the first such rowid.
    std::optional<int64_t> found;
    int64_t failed = from;
    for (__int128 step = 1; failed < kMax; step *= 2) {
        const int64_t at = static_cast<int64_t>(std::min<__int128>(__int128{from} + step, kMax));
        if (TryAt(s, at)) {
            found = at;
            break;
        }
        failed = at;
    }
    bool row = false;
    if (found) {
        while (*found - failed > 1) {
            const int64_t mid = failed + (*found - failed) / 2;
            if (TryAt(s, mid)) found = mid;
            else failed = mid;
        }
        w.Floor = found;
        if (!TryAt(s, *found, &row)) row = false;
    }
    ++w.Restarts;
    w.Fresh = false;
    // Damage a whole table shares would put a line per damaged place here:
    // the first are told one by one, the rest counted at the walk's end.
    if (w.Restarts <= kRestartsTold) {
        Log::Warning("SQLite cannot read on in table " + table_ +
                     (from != kMin ? " after rowid " + std::to_string(from) : std::string(" from its start")) + " (" +
                     *why + "); " +
                     (row ? "it reads again from rowid " + std::to_string(s.Int64(0))
                          : std::string("it reads nothing further")));
    } else {
        ++w.Untold;
    }
    return row;
}

void TableRowReader::TellWalkEnd(Walk& w, const char* what) {
    if (w.Untold == 0) return;
    Log::Warning("SQLite cannot read on in table " + table_ + " at " + std::to_string(w.Untold) +
                 " more place(s) of its " + what + " (damaged pages); the walk read on past each");
    w.Untold = 0;
}

int TableRowReader::LookUp(int64_t r, std::string* why) {
    look_.Reset();
    look_.Bind(1, r);
    try {
        if (look_.Step()) {
            if (!handed_.Add(r)) return -1;
            on_ = On::Look;
            return 1;
        }
    } catch (const db::Error& e) {
        if (!IsDamageError(e)) throw;
        if (why) *why = e.what();
        if (handed_.Has(r) || !LookUpColumns(r, e.what())) return 0;
        handed_.Add(r);
        on_ = On::Pieces;
        return 1;
    }
    if (!filtered_) return 0;
    // No row: the caller's condition may leave it out.
    exists_.Reset();
    exists_.Bind(1, r);
    try {
        if (exists_.Step()) return -1;
    } catch (const db::Error& e) {
        if (!IsDamageError(e)) throw;
        if (why) *why = e.what();
    }
    return 0;
}

bool TableRowReader::FoundByRowid(int64_t r) {
    if (!byRowid_) return true;
    exists_.Reset();
    exists_.Bind(1, r);
    try {
        return exists_.Step();
    } catch (const db::Error& e) {
        if (!IsDamageError(e)) throw;
        return false;
    }
}

bool TableRowReader::LookUpColumns(int64_t r, const std::string& why) {
    if (columns_.empty()) return false;
    // A key SQLite cannot reach gives no column either: asked once.
    exists_.Reset();
    exists_.Bind(1, r);
    try {
        if (!exists_.Step()) return false;
    } catch (const db::Error& e) {
        if (!IsDamageError(e)) throw;
        return false;
    }
    if (columnLooks_.empty())
        for (const std::string& c : columns_)
            columnLooks_.push_back(source_.Prepare("select " + db::QuoteIdent(c) + from_ + " where " + where_ +
                                                   "rowid = ?"));
    std::vector<db::Value> values;
    RowReadInPart part{r, {}, why};
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        db::Statement& s = columnLooks_[i];
        s.Reset();
        s.Bind(1, r);
        try {
            if (!s.Step()) return false;
            values.push_back(s.Get(0));
        } catch (const db::Error& e) {
            if (!IsDamageError(e)) throw;
            values.push_back(db::Null{});
            part.Columns.push_back(columns_[i]);
        }
    }
    if (part.Columns.size() == columns_.size()) return false;
    if (!pieces_.Valid()) {
        std::string list = "?";
        for (std::size_t i = 0; i < columns_.size(); ++i) list += ", ?";
        pieces_ = source_.Prepare("select " + list);
    }
    pieces_.Reset();
    pieces_.Bind(1, r);
    for (std::size_t i = 0; i < values.size(); ++i) pieces_.Bind(static_cast<int>(i) + 2, values[i]);
    if (!pieces_.Step()) return false;
    currentInPart_ = part;
    // Damage repeated over a table (a header byte every cell shares) can put
    // every row here: the first are named one by one, the rest counted, and
    // each row's own source says what it lacks.
    if (inPart_.size() < kRowsInPartNamed) {
        Log::Warning("SQLite gives the row of rowid " + std::to_string(r) + " of table " + table_ +
                     " only column by column (" + why + "); " + std::to_string(part.Columns.size()) +
                     " column(s) cannot be read and are left empty");
        inPart_.push_back(std::move(part));
    } else {
        ++inPartMore_;
    }
    return true;
}

void TableRowReader::QueueLookups(std::optional<int64_t> after, std::optional<int64_t> before) {
    const int64_t n = kLookupsPerEnd;
    if (after && before) {
        if (*after >= *before) return;
        const int64_t lo = Plus(*after, 1), hi = Minus(*before, 1);
        if (lo > hi) return;
        if (static_cast<__int128>(hi) - lo < 2 * n) lookups_.push_back({lo, hi});
        else {
            lookups_.push_back({lo, Plus(lo, n - 1)});
            lookups_.push_back({Minus(hi, n - 1), hi});
        }
    } else if (after) {
        if (*after < kMax) lookups_.push_back({Plus(*after, 1), Plus(*after, n)});
    } else if (before) {
        if (*before > kMin) lookups_.push_back({Minus(*before, n), Minus(*before, 1)});
    } else {
        lookups_.push_back({1, n});
    }
}

void TableRowReader::OpenStretch() {
    if (stretch_.Open) return;
    stretch_ = Stretch{};
    stretch_.Open = true;
    stretch_.Gap.After = lastGoodKey_;
}

void TableRowReader::CloseStretch(std::optional<int64_t> before) {
    if (before) lastGoodKey_ = before;
    if (!stretch_.Open) return;
    stretch_.Open = false;
    RowReadGap gap = std::move(stretch_.Gap);
    gap.Before = before;
    // Where a key out of order stands next to the stretch, its place in the
    // walk says nothing of the rowids: the stretch is named by the rowids
    // read on either side of the keys that gave no row.
    if (gap.After && gap.Before && *gap.After >= *gap.Before) {
        if (stretch_.Keys > 0 || stretch_.Twice > 0) {
            gap.After = handed_.Below(stretch_.LowKey);
            gap.Before = handed_.Above(stretch_.HighKey);
        } else {
            gap.After = handed_.Below(*gap.Before);
        }
    }
    std::string why = stretch_.WalkWhy;
    if (stretch_.Twice > 0)
        why += (why.empty() ? "" : "; ") + std::string("SQLite lists ") + std::to_string(stretch_.Twice) +
               " key(s) there a second time (damaged cells): only the first row under each key is read";
    if (stretch_.Keys > 0) {
        why += (why.empty() ? "" : "; ") + std::string("SQLite lists ") + std::to_string(stretch_.Keys) +
               " key(s) there but gives no row by them";
        const bool outside = (gap.After && stretch_.LowKey <= *gap.After) || (gap.Before && stretch_.HighKey >= *gap.Before);
        if (outside)
            why += stretch_.LowKey == stretch_.HighKey
                       ? " (rowid " + std::to_string(stretch_.LowKey) + ", out of key order)"
                       : " (rowids " + std::to_string(stretch_.LowKey) + " to " + std::to_string(stretch_.HighKey) +
                             ", out of key order)";
        if (!stretch_.KeyWhy.empty()) why += ": " + stretch_.KeyWhy;
    }
    gap.Why = why;
    gaps_.push_back(std::move(gap));
}

namespace {

std::string ColumnList(const std::vector<std::string>& columns) {
    std::string names;
    for (const std::string& c : columns) names += (names.empty() ? "" : ", ") + c;
    return names;
}

}  // namespace

std::string TableRowReader::CurrentRowDoubt() const {
    if (on_ != On::Pieces) return "";
    return "in doubt: SQLite gives this row only column by column; its column(s) " +
           ColumnList(currentInPart_.Columns) + " cannot be read (" + currentInPart_.Why +
           ") and are left empty; the record's header is damaged, so the columns read may hold other columns' bytes";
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
    for (const RowReadInPart& p : inPart_) {
        text += (text.empty() ? "" : "; ") + std::string("the row of ") + table_ + " of rowid " +
                std::to_string(p.Rowid) + " is read in part (SQLite cannot read its column(s) " + ColumnList(p.Columns) + ": " +
                p.Why + "): they are left empty";
    }
    if (inPartMore_ > 0)
        text += "; " + std::to_string(inPartMore_) + " more row(s) of " + table_ +
                " are read in part the same way (each case row's source names the columns it lacks)";
    return text;
}

}  // namespace vt
