/*
 * Copies each contact's colour into six participant columns across the case's tables.
 * UpdateParticipantColours reads Contacts in rowid order, turns each colour into a number with
 * ColourNumber and fills a temporary name-to-colour table. It then runs one UPDATE per target
 * table that exists, and drops the temporary table before the single transaction commits.
 */
#include "app/ColourUpdate.h"

#include <optional>
#include <string>

#include "app/GridDisplay.h"
#include "platform/Log.h"
#include "platform/UiHost.h"

namespace vt {

namespace {

// The six participant columns, in the order the command writes them.
struct Target {
    const char* Table;
    const char* ColourColumn;
    const char* NameColumn;
};
// A target whose table the case lacks is passed over, so the Rows count covers only the tables
// present.
constexpr Target kTargets[] = {
    {"messages", "acolour", "author"},          {"messages", "dcolour", "dialogpartner"},
    {"transfer", "dcolour", "partnerskypename"}, {"callhistory", "dcolour", "identity"},
    {"chats", "dcolour", "DialogPartner"},      {"decodedchatsync", "dcolour", "username"},
};

// The contact's colour as the statement's number: an integer, or text that
// reads as one. Nothing for anything else.
std::optional<int64_t> ColourNumber(db::Statement& st, int col) {
    switch (st.ColumnType(col)) {
        case db::Type::Integer: return st.Int64(col);
        case db::Type::Real: {
            const double d = st.Double(col);
            const std::optional<int64_t> n = RealToInt64(d);
            // A real is taken only when it converts back exactly: 3.0 gives 3, while 3.5 gives
            // nothing and the contact is counted as skipped.
            if (n && static_cast<double>(*n) == d) return n;
            return std::nullopt;
        }
        case db::Type::Text: {
            const std::string t = st.Text(col);
            if (auto v = ReadInt32(t)) return *v;
            return std::nullopt;
        }
        default: return std::nullopt;
    }
}

}  // namespace

ColourUpdateResult UpdateParticipantColours(db::Connection& conn) {
    ColourUpdateResult r;
    db::Transaction tx(conn);
    // One name-to-colour table instead of six statements per contact: each
    // participant column is then written in one pass over its table.
    conn.Exec("DROP TABLE IF EXISTS temp.vt_contact_colours");
    // With name as the primary key, INSERT OR REPLACE lets the later contact in rowid order win
    // for a repeated name.
    conn.Exec("CREATE TEMP TABLE vt_contact_colours (name TEXT PRIMARY KEY, colour INTEGER)");
    {
        db::Statement put = conn.Prepare("INSERT OR REPLACE INTO temp.vt_contact_colours (name, colour) VALUES (?, ?)");
        db::Statement st = conn.Prepare("SELECT colour, skypename FROM Contacts ORDER BY rowid");
        while (st.Step()) {
            // Null and empty text count neither as contacts nor as skipped, and nothing is logged
            // for them.
            if (st.IsNull(0) || (st.ColumnType(0) == db::Type::Text && st.Text(0).empty())) continue;
            const std::optional<int64_t> colour = ColourNumber(st, 0);
            if (!colour) {
                ++r.Skipped;
                Log::Warning("The colour " + st.Text(0) + " of " + st.Text(1) +
                             " is no number; passed over");
                continue;
            }
            ++r.Contacts;
            put.Reset();
            put.Bind(1, st.Text(1)).Bind(2, *colour);
            put.Run();
        }
    }
    for (const Target& t : kTargets) {
        if (!conn.TableExists(t.Table)) continue;
        const std::string table = db::QuoteIdent(t.Table), colour = db::QuoteIdent(t.ColourColumn),
                          name = db::QuoteIdent(t.NameColumn);
        // The IN clause keeps rows whose name has no colour untouched; without it their colour
        // would become NULL.
        conn.Exec("UPDATE " + table + " SET " + colour +
                  " = (SELECT c.colour FROM temp.vt_contact_colours c WHERE c.name = " + table + "." + name +
                  ") WHERE " + name + " IN (SELECT name FROM temp.vt_contact_colours)");
        // Changes gives the rows this UPDATE touched, and these are summed over the targets.
        r.Rows += conn.Changes();
        PumpEvents();
    }
    conn.Exec("DROP TABLE temp.vt_contact_colours");
    tx.Commit();
    return r;
}

}  // namespace vt
