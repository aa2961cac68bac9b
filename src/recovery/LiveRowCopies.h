// Copies of live rows among the recovered ones: SQLite leaves the bytes of a
// cell behind when it moves the cell (page splits, balancing, a record
// rewritten elsewhere on its page), so the search finds records equal in
// every field, id included, to the live row with that id. Such a record is
// no deleted row; it keeps its own label in the working table and the case
// import passes over it. A record of that id that differs in any field is an
// older version and stays a deleted row.
//
// The check runs as the rows are written: every row of a recovered table
// leaves a fingerprint of its values (the id among them where a rowid alias
// or a WITHOUT ROWID key holds it; equal for rows SQL's IS finds equal in
// every column; a table without a rowid alias keeps its rowid out of the
// record, so a row equal in every column to a live row is its copy). Once the live pass has written
// the live rows, a non-live row whose fingerprint a live row of its table
// has is written as a copy at once; the few written before (free space of
// live pages) are labelled then, and rows a live row written later matches
// at the end.
// Once no live row can be written any more, no non-live row is kept for that
// match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "recovery/HashSort.h"

namespace vt {

class TsqlTable;

// oxSource of a recovered row that is a byte copy of a live row.
extern const char* const LiveRowCopySource;
// oxSource of a partial row (a record that lost bytes, "-Partial") equal in
// every value to a live row: a copy all the same, the bytes it lost not
// compared. It begins with LiveRowCopySource.
extern const char* const LiveRowPartialCopySource;

// Fingerprint of one row's values, fed value by value in column order
// (kind as the record decoder gives it: 0 NULL, 1 integer, 7 real, 12 blob,
// 13 text). An integral real hashes as the integer it equals, as SQL
// compares them; text and blob differ.
class RowFingerprint {
public:
    // realColumn: the column reads as REAL, where SQLite keeps an integral
    // real as the integer it equals; elsewhere 5 and 5.0 are other bytes.
    void Add(int32_t kind, int64_t integer, double real, const uint8_t* bytes, int64_t length, bool realColumn);
    uint64_t Value() const;

private:
    void Mix(uint64_t v);
    uint64_t h_ = 0x6A09E667F3BCC908ull;
    uint64_t count_ = 0;
};

class LiveRowCopies {
public:
    // The column that holds a table's rowid alias (a WITHOUT ROWID table's
    // key column), which a non-live row must know to be looked up; kWholeRow
    // for a table without either (a row is looked up when no field of it was
    // lost); -1 when its copies are not looked for (a source table with its
    // own program columns).
    static constexpr int32_t kWholeRow = INT32_MAX;
    int32_t KeyColumn(const TsqlTable& table) { return Of(table).Key; }
    // Whether a non-live row with this fingerprint is a copy known now (the
    // live pass is over and a live row of the table has it): the caller
    // writes it with LiveRowCopySource and tells Written nothing of it.
    bool IsKnownCopy(const TsqlTable& table, uint64_t fingerprint);
    // Starts reading where IsKnownCopy will look this fingerprint up (the
    // writer asks for a row or two ahead of the one it writes: the live
    // rows' fingerprints are megabytes, looked up at random).
    void Prefetch(const TsqlTable& table, uint64_t fingerprint) const {
        if (liveDone_ && lastTable_ == &table) lastRows_->Brackets.PrefetchKeys(lastRows_->Live, fingerprint);
    }
    // A row written to table's working table as oxpk, with its fingerprint.
    // (A live row's oxpk is not kept.)
    void Written(const TsqlTable& table, bool live, int64_t oxpk, uint64_t fingerprint) {
        Rows& rows = Of(table);
        if (rows.Key < 0) return;
        if (live)
            (liveDone_ ? rows.LateLive : rows.Live).push_back(fingerprint);
        else if (!liveRowsOver_)
            rows.Other.emplace_back(fingerprint, oxpk);
    }
    // The live pass is over: the non-live rows written so far that copy a
    // live row are labelled; later ones are written as copies at once.
    // Returns the rows labelled.
    int64_t LivePassDone();
    // No live row is written from now on (the searches left read no page as
    // live): the non-live rows a live row written after the live pass
    // matches are labelled, and no non-live row is kept for a match at the
    // end from now on. Returns the rows labelled (-1 when a statement
    // failed; logged).
    int64_t LiveRowsOver();
    // The end of the search: rows that a live row written after the live
    // pass matches are labelled too. Returns the rows labelled (-1 when a
    // statement failed; logged).
    int64_t Finish();
    // Rows written as copies at once (for the log).
    int64_t CopiesAtWrite = 0;

private:
    struct Rows {
        int32_t Key = -2;                                 // -2: not worked out yet
        std::vector<uint64_t> Live;                       // sorted once the live pass is over
        HashBrackets Brackets;                            // over Live, while sorted
        std::vector<uint64_t> LateLive;                   // live rows written after it
        std::vector<std::pair<uint64_t, int64_t>> Other;  // non-live rows: fingerprint, oxpk
    };
    // Rows come in runs of one table: the last one's are at hand.
    Rows& Of(const TsqlTable& table) { return lastTable_ == &table ? *lastRows_ : Find(table); }
    Rows& Find(const TsqlTable& table);
    int64_t Label(const TsqlTable& table, Rows& rows, bool keepUnmatched);
    // Moves the live rows written after the live pass into the sorted Live.
    static void AddLateLive(Rows& rows);
    std::unordered_map<const TsqlTable*, Rows> tables_;  // node-based: a Rows stays put
    const TsqlTable* lastTable_ = nullptr;
    Rows* lastRows_ = nullptr;
    bool liveDone_ = false;
    bool liveRowsOver_ = false;
};

}  // namespace vt
