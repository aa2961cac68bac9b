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
        db::Transaction tx(conn);
        // The non-live rows that carry an id, indexed by it; the live rows
        // are read once and each looks its id up there.
        conn.Exec("DROP TABLE IF EXISTS temp.ox_copy_candidates");
        conn.Exec("CREATE TEMP TABLE ox_copy_candidates AS SELECT oxpk AS pk, " + id + " AS id FROM " + t +
                  " WHERE oxIsLive IS NOT 'True' AND " + id + " IS NOT NULL");
        int64_t labelled = 0;
        const db::Value n = conn.Scalar("SELECT count(*) FROM temp.ox_copy_candidates");
        if (std::holds_alternative<int64_t>(n) && std::get<int64_t>(n) > 0) {
            conn.Exec("CREATE INDEX temp.ox_copy_candidates_id ON ox_copy_candidates (id)");
            db::Statement s(conn, "UPDATE " + t + " SET oxSource = ?1 WHERE oxpk IN (SELECT c.pk FROM " + t +
                                      " AS l CROSS JOIN temp.ox_copy_candidates AS c CROSS JOIN " + t +
                                      " AS d WHERE l.oxIsLive = 'True' AND c.id = l." + id +
                                      " AND d.oxpk = c.pk" + same + ")");
            s.Bind(1, LiveRowCopySource);
            s.Step();
            labelled = conn.Changes();
        }
        conn.Exec("DROP TABLE temp.ox_copy_candidates");
        tx.Commit();
        if (labelled > 0)
            Log::Send(table.Name + ": " + std::to_string(labelled) + " recovered rows are copies of live rows");
        return labelled;
    } catch (const std::exception& e) {
        Log::Exception("MarkLiveRowCopies " + table.Name, e);
        return -1;
    }
}

}  // namespace vt
