#include "recovery/LiveRowCopies.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>

#include "platform/Log.h"
#include "platform/db.h"
#include "recovery/HashSort.h"
#include "recovery/Mycolumns.h"
#include "recovery/Mytables.h"

namespace vt {

const char* const LiveRowCopySource = "DB-Copy of live row";
const char* const LiveRowPartialCopySource = "DB-Copy of live row (partial record: the bytes it lost not compared)";

namespace {
uint64_t Rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

// Whether sorted holds v, looked up among the fingerprints that share its
// top bits.
bool Holds(const std::vector<uint64_t>& sorted, const HashBrackets& brackets, uint64_t v) {
    if (sorted.empty()) return false;
    const auto [lo, hi] = brackets.Of(v);
    return std::binary_search(sorted.begin() + static_cast<std::ptrdiff_t>(lo),
                              sorted.begin() + static_cast<std::ptrdiff_t>(hi), v);
}
}  // namespace

void RowFingerprint::Mix(uint64_t v) {
    v *= 0x87C37B91114253D5ull;
    v = Rotl(v, 31);
    v *= 0x4CF5AD432745937Full;
    h_ ^= v;
    h_ = Rotl(h_, 27) * 5 + 0x52DCE729;
    ++count_;
}

void RowFingerprint::Add(int32_t kind, int64_t integer, double real, const uint8_t* bytes, int64_t length,
                         bool realColumn) {
    // In a REAL column 5 and 5.0 are one stored value (9007199254740993 and
    // 9007199254740992.0 are not); in any other column they are other bytes.
    if (realColumn && kind == 7 && real == std::trunc(real) && real >= -9223372036854775808.0 && real < 9223372036854775808.0) {
        kind = 1;
        integer = static_cast<int64_t>(real);
    }
    switch (kind) {
        case 1:
            Mix(1);
            Mix(static_cast<uint64_t>(integer));
            return;
        case 7: {
            uint64_t bits = 0;
            std::memcpy(&bits, &real, sizeof bits);
            Mix(7);
            Mix(bits);
            return;
        }
        case 12:
        case 13: {
            Mix(static_cast<uint64_t>(kind));
            Mix(static_cast<uint64_t>(length));
            int64_t i = 0;
            for (; i + 8 <= length; i += 8) {
                uint64_t w;
                std::memcpy(&w, bytes + i, 8);
                Mix(w);
            }
            if (i < length) {
                uint64_t w = 0;
                std::memcpy(&w, bytes + i, static_cast<size_t>(length - i));
                Mix(w);
            }
            return;
        }
        default: Mix(0); return;
    }
}

uint64_t RowFingerprint::Value() const {
    uint64_t h = h_ ^ count_;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

LiveRowCopies::Rows& LiveRowCopies::Find(const TsqlTable& table) {
    Rows& rows = tables_[&table];
    lastTable_ = &table;
    lastRows_ = &rows;
    if (rows.Key == -2) {
        rows.Key = -1;
        // A source table that brings its own program columns keeps its rows as they stand.
        const bool looked = table.Valid && table.RecoveryTable && table.Connection && !table.Columns.empty() &&
                            !(table.FindColumn("OXCMD5") && table.FindColumn("OXRECNO"));
        if (looked) {
            for (size_t i = 0; i < table.Columns.size(); ++i)
                if (table.Columns[i]->IsRowidAlias()) rows.Key = static_cast<int32_t>(i);
            // A WITHOUT ROWID table's rows are told by their key columns, which
            // the record holds: a key column stands for them.
            if (rows.Key < 0 && table.Columns.front()->WithoutRowidTable)
                for (size_t i = table.Columns.size(); i-- > 0;)
                    if (table.Columns[i]->PrimaryKey) rows.Key = static_cast<int32_t>(i);
            // A table without a rowid alias keeps its rowid out of the record:
            // a row equal to a live row in every column is that row's copy
            // (page splits leave such copies behind).
            if (rows.Key < 0) rows.Key = kWholeRow;
        }
        // The live rows the source probe counted: room for them at once.
        if (rows.Key >= 0 && table.SourceRows > 0) rows.Live.reserve(static_cast<size_t>(table.SourceRows));
    }
    return rows;
}

bool LiveRowCopies::IsKnownCopy(const TsqlTable& table, uint64_t fingerprint) {
    if (!liveDone_) return false;
    const Rows& rows = Of(table);
    if (rows.Key < 0 || !Holds(rows.Live, rows.Brackets, fingerprint)) return false;
    ++CopiesAtWrite;
    return true;
}

int64_t LiveRowCopies::Label(const TsqlTable& table, Rows& rows, bool keepUnmatched) {
    std::vector<int64_t> copies;
    std::vector<std::pair<uint64_t, int64_t>> rest;
    // (Read ahead: the bracket entry eight rows on, its keys four on.)
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < rows.Other.size(); ++i) {
        if (i + kAhead < rows.Other.size()) rows.Brackets.Prefetch(rows.Other[i + kAhead].first);
        if (i + kAhead / 2 < rows.Other.size()) rows.Brackets.PrefetchKeys(rows.Live, rows.Other[i + kAhead / 2].first);
        const auto& [fingerprint, oxpk] = rows.Other[i];
        if (Holds(rows.Live, rows.Brackets, fingerprint))
            copies.push_back(oxpk);
        else if (keepUnmatched)
            rest.emplace_back(fingerprint, oxpk);
    }
    rows.Other.swap(rest);
    rows.Other.shrink_to_fit();
    if (copies.empty()) return 0;
    std::sort(copies.begin(), copies.end());
    db::Connection& conn = *table.Connection;
    try {
        // A copy reads as the live row does: an integer of a REAL column as a real.
        // (A partial row keeps that doubt.)
        std::string set = "oxSource = CASE WHEN instr(oxSource, '-Partial') > 0 THEN ?3 ELSE ?1 END";
        for (const auto& c : table.Columns)
            if (c->ReadsAsReal) {
                const std::string q = db::QuoteIdent(c->Name);
                set += ", " + q + " = CASE WHEN typeof(" + q + ") = 'integer' THEN CAST(" + q + " AS REAL) ELSE " + q + " END";
            }
        db::Statement s(conn, "UPDATE " + table.QuotedName() + " SET " + set + " WHERE oxpk = ?2");
        // In batches: the working database keeps its undo journal in memory.
        constexpr size_t kBatch = 20000;
        for (size_t from = 0; from < copies.size(); from += kBatch) {
            const bool own = !conn.InTransaction();
            if (own) conn.Begin();
            for (size_t i = from; i < std::min(copies.size(), from + kBatch); ++i) {
                s.Bind(1, LiveRowCopySource);
                s.Bind(2, copies[i]);
                s.Bind(3, LiveRowPartialCopySource);
                s.Step();
                s.Reset();
            }
            if (own) conn.Commit();
        }
    } catch (const std::exception& e) {
        Log::Exception("MarkLiveRowCopies " + table.Name, e);
        if (conn.InTransaction()) conn.Rollback();
        return -1;
    }
    Log::Send(table.Name + ": " + std::to_string(copies.size()) + " recovered rows are copies of live rows");
    return static_cast<int64_t>(copies.size());
}

void LiveRowCopies::AddLateLive(Rows& rows) {
    // Live is sorted: the few rows after it are sorted and merged in.
    SortHashes(rows.LateLive);
    const auto middle = static_cast<std::ptrdiff_t>(rows.Live.size());
    rows.Live.insert(rows.Live.end(), rows.LateLive.begin(), rows.LateLive.end());
    rows.LateLive.clear();
    std::inplace_merge(rows.Live.begin(), rows.Live.begin() + middle, rows.Live.end());
    rows.Live.erase(std::unique(rows.Live.begin(), rows.Live.end()), rows.Live.end());
    rows.Brackets.Build(rows.Live);
}

int64_t LiveRowCopies::LivePassDone() {
    int64_t labelled = 0;
    for (auto& [table, rows] : tables_) {
        if (rows.Key < 0) continue;
        SortHashes(rows.Live);
        rows.Live.erase(std::unique(rows.Live.begin(), rows.Live.end()), rows.Live.end());
        rows.Brackets.Build(rows.Live);
        const int64_t n = Label(*table, rows, true);
        if (n < 0) return -1;
        labelled += n;
    }
    liveDone_ = true;
    return labelled;
}

int64_t LiveRowCopies::LiveRowsOver() {
    int64_t labelled = liveDone_ ? 0 : LivePassDone();
    if (labelled < 0 || liveRowsOver_) return labelled;
    liveRowsOver_ = true;
    bool failed = false;
    for (auto& [table, rows] : tables_) {
        if (rows.Key < 0 || rows.LateLive.empty()) {
            rows.Other.clear();
            rows.Other.shrink_to_fit();
            continue;
        }
        AddLateLive(rows);
        rows.LateLive.shrink_to_fit();
        const int64_t n = Label(*table, rows, false);
        failed = failed || n < 0;
        labelled += std::max<int64_t>(n, 0);
    }
    return failed ? -1 : labelled;
}

int64_t LiveRowCopies::Finish() {
    if (!liveDone_) return LivePassDone();
    int64_t labelled = 0;
    bool failed = false;
    for (auto& [table, rows] : tables_) {
        if (rows.Key < 0 || rows.LateLive.empty()) {
            rows.Other.clear();
            continue;
        }
        AddLateLive(rows);
        const int64_t n = Label(*table, rows, false);
        failed = failed || n < 0;
        labelled += std::max<int64_t>(n, 0);
    }
    if (CopiesAtWrite > 0)
        Log::Send(std::to_string(CopiesAtWrite) + " recovered rows written as copies of live rows");
    return failed ? -1 : labelled;
}

}  // namespace vt
