/*
 * Writes and reads the tag column of one case table, its name quoted with db::QuoteIdent. Each
 * writer runs inside a db::Transaction, takes its count from conn.Changes() before Commit and
 * returns that count.
 */
#include "app/GridTagging.h"

#include "platform/UiHost.h"

namespace vt {

int64_t TagWholeTable(db::Connection& conn, const std::string& table, int value) {
    db::Transaction tx(conn);
    db::Statement st = conn.Prepare("UPDATE " + db::QuoteIdent(table) + " SET tag = ?");
    st.Bind(1, value);
    st.Run();
    const int64_t changed = conn.Changes();
    tx.Commit();
    return changed;
}

int64_t TagRows(db::Connection& conn, const std::string& table, const std::vector<int64_t>& rowids, int value) {
    db::Transaction tx(conn);
    db::Statement st = conn.Prepare("UPDATE " + db::QuoteIdent(table) + " SET tag = ? WHERE rowid = ?");
    int64_t changed = 0;
    for (int64_t id : rowids) {
        // Reset lets the one prepared statement run again for the next rowid. A rowid that matches
        // no row adds 0 to the count, and PumpEvents after each row keeps the window answering
        // during a long list.
        st.Reset();
        st.Bind(1, value).Bind(2, id);
        st.Run();
        changed += conn.Changes();
        PumpEvents();
    }
    tx.Commit();
    return changed;
}

int64_t InvertTags(db::Connection& conn, const std::string& table) {
    db::Transaction tx(conn);
    conn.Exec("UPDATE " + db::QuoteIdent(table) +
              " SET tag = CASE WHEN coalesce(tag, 0) = 0 THEN 1 ELSE 0 END");
    const int64_t changed = conn.Changes();
    tx.Commit();
    return changed;
}

int64_t ReadTag(db::Connection& conn, const std::string& table, int64_t rowid) {
    db::Statement st = conn.Prepare("SELECT tag FROM " + db::QuoteIdent(table) + " WHERE rowid = ?");
    st.Bind(1, rowid);
    // A missing row and a Null tag both read as 0. A Real is truncated toward zero, so 2.7 reads
    // as 2.
    if (!st.Step() || st.IsNull(0)) return 0;
    if (st.ColumnType(0) == db::Type::Integer) return st.Int64(0);
    if (st.ColumnType(0) == db::Type::Real) return static_cast<int64_t>(st.Double(0));
    return 0;
}

}  // namespace vt
