#include "recovery/LiveRowCopies.h"

#include <exception>
#include <string>
#include <variant>

#include "platform/Log.h"
#include "platform/db.h"
#include "recovery/Mycolumns.h"
#include "recovery/Mytables.h"

namespace vt {

const char* const LiveRowCopySource = "DB-Copy of live row";

int64_t MarkLiveRowCopies(TsqlTable& table) {
    if (!table.Valid || !table.RecoveryTable || !table.Connection) return 0;
    const TsqlColumn* key = nullptr;
    for (const auto& c : table.Columns)
        if (c->IsRowidAlias()) key = c.get();
    // A source table that brings its own program columns keeps its rows as they stand.
    if (!key || (table.FindColumn("OXCMD5") && table.FindColumn("OXRECNO"))) return 0;
    db::Connection& conn = *table.Connection;
    const std::string t = table.QuotedName();
    const std::string id = db::QuoteIdent(key->Name);
    std::string same;
    for (const auto& c : table.Columns) {
        const std::string q = db::QuoteIdent(c->Name);
        same += " AND d." + q + " IS l." + q;
    }
    try {
        // The non-live rows that carry an id, indexed by it; the live rows
        // are read once and each looks its id up there. The copies found are
        // labelled in batches: the working database keeps its undo journal
        // in memory, and one statement over the whole table would hold every
        // page it touched there.
        conn.Exec("DROP TABLE IF EXISTS temp.ox_copy_candidates");
        conn.Exec("DROP TABLE IF EXISTS temp.ox_copies");
        conn.Exec("CREATE TEMP TABLE ox_copy_candidates AS SELECT oxpk AS pk, " + id + " AS id FROM " + t +
                  " WHERE oxIsLive IS NOT 'True' AND " + id + " IS NOT NULL");
        int64_t labelled = 0;
        const db::Value n = conn.Scalar("SELECT count(*) FROM temp.ox_copy_candidates");
        if (std::holds_alternative<int64_t>(n) && std::get<int64_t>(n) > 0) {
            conn.Exec("CREATE INDEX temp.ox_copy_candidates_id ON ox_copy_candidates (id)");
            conn.Exec("CREATE TEMP TABLE ox_copies AS SELECT c.pk AS pk FROM " + t +
                      " AS l CROSS JOIN temp.ox_copy_candidates AS c CROSS JOIN " + t +
                      " AS d WHERE l.oxIsLive = 'True' AND c.id = l." + id + " AND d.oxpk = c.pk" + same +
                      " ORDER BY c.pk");
            const db::Value found = conn.Scalar("SELECT max(rowid) FROM temp.ox_copies");
            const int64_t last = std::holds_alternative<int64_t>(found) ? std::get<int64_t>(found) : 0;
            db::Statement s(conn, "UPDATE " + t +
                                      " SET oxSource = ?1 WHERE oxpk IN (SELECT pk FROM temp.ox_copies WHERE rowid "
                                      "BETWEEN ?2 AND ?3)");
            constexpr int64_t kBatch = 20000;
            for (int64_t from = 1; from <= last; from += kBatch) {
                db::Transaction tx(conn);
                s.Bind(1, LiveRowCopySource);
                s.Bind(2, from);
                s.Bind(3, from + kBatch - 1);
                s.Step();
                labelled += conn.Changes();
                s.Reset();
                tx.Commit();
            }
            conn.Exec("DROP TABLE temp.ox_copies");
        }
        conn.Exec("DROP TABLE temp.ox_copy_candidates");
        if (labelled > 0)
            Log::Send(table.Name + ": " + std::to_string(labelled) + " recovered rows are copies of live rows");
        return labelled;
    } catch (const std::exception& e) {
        Log::Exception("MarkLiveRowCopies " + table.Name, e);
        return -1;
    }
}

}  // namespace vt
