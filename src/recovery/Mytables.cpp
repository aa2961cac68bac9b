/*
 * Turns a table's CREATE statement into a working table for recovered or viewed rows. The
 * statement is checked and its name and column list parsed; the columns are then built, renamed
 * apart from the program-added columns and created in the working database without declared types.
 * When a source connection is given, the live table is read once for the storage classes each
 * column holds, in parallel rowid ranges where the table is large. What that read sees decides the
 * displayed affinity and which columns learn a NOT NULL rule. Construct runs first: it calls
 * ParseCreateStatement and then InitialiseTable, and RunOwnQuery and the reconnect calls depend on
 * the Name, Connection and ResultsSet it sets.
 */
#include "recovery/Mytables.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <unordered_set>

#include "platform/Log.h"
#include "platform/UiHost.h"
#include "platform/db.h"
#include "recovery/CreateStatementText.h"
#include "util/AtScopeExit.h"
#include "util/Datemod.h"
#include "util/Zavivevu.h"

namespace vt {

// Appended after the source columns of a recovery table; it opens with ", " so it follows the last
// column directly. The unique constraint makes SQLite drop, without error, a second row with the
// same oxoffset and oxcmd5.
const char* const RecoveryColumnSet =
    ", oxcmd5 text, oxrecno integer, oxIsLive text default 'True', oxSource text default 'db', oxPage int, "
    "oxSalt int, oxCommit int, oxoffset int, oxlen int, oxpk integer primary key, unique (oxoffset, oxcmd5) on "
    "conflict ignore";
// The program-added columns for a table that is neither a recovery table nor a summary. Like
// RecoveryColumnSet it opens with ", ", but it carries no uniqueness rule.
const char* const ViewColumnSet =
    ", oxcmd5 text, oxrecno integer, oxsel int, oxIsLive text default 'True', oxpk integer primary key";

namespace {
// True only when p matches at position 0: an rfind that starts at 0 can match nowhere else, so no
// later occurrence is searched for.
bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Maps a typeof() result to its storage-class bit by its first letter, since "integer", "real",
// "text" and "blob" differ there; "null", an empty view or anything else falls to scNull.
uint8_t ClassBit(std::string_view typeName) {
    switch (typeName.empty() ? 0 : typeName[0]) {
        case 'i': return scInteger;
        case 'r': return scReal;
        case 't': return scText;
        case 'b': return scBlob;
        default: return scNull;
    }
}

// The storage classes of a large rowid table, read in rowid ranges on
// connections of their own, one thread each. Returns the rows read, or -1
// when the table cannot be split (no rowid, a column named like the rowid,
// too few rows to gain anything) or a range fails: the caller then reads
// the table in one pass.
int64_t ProbeInRanges(db::Connection& source, const std::string& select, const std::string& table,
                      const std::vector<std::string>& columnNames, std::vector<uint8_t>& seen) {
    // A column named like the rowid would shadow it, and "rowid BETWEEN" would then range over
    // that column instead.
    for (const std::string& n : columnNames) {
        const std::string u = UpperAscii(n);
        if (u == "ROWID" || u == "_ROWID_" || u == "OID") return -1;
    }
    // hardware_concurrency may report 0. The clamp makes that 1 and caps the pool at 8, and a
    // count of 1 makes the next check give up.
    const int32_t threads = static_cast<int32_t>(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
    // The ranges need fresh connections opened on the same file, so a connection without a path
    // cannot be split.
    if (threads < 2 || source.Path().empty()) return -1;
    int64_t low = 0, high = 0;
    try {
        db::Statement q(source, "SELECT min(rowid), max(rowid) FROM " + table);
        // An empty table yields NULL for min(rowid), leaving nothing to split.
        if (!q.Step() || q.IsNull(0)) return -1;
        low = q.Int64(0);
        high = q.Int64(1);
    } catch (const std::exception&) {
        return -1;  // a WITHOUT ROWID table
    }
    // Unsigned arithmetic: rowids may span the whole 64-bit range.
    const uint64_t width = static_cast<uint64_t>(high) - static_cast<uint64_t>(low);
    if (high < low || width < 200000) return -1;
    // Example: rowids 1 to 1,000,001 on 4 threads give width 1,000,000 and span 250,001, so the
    // ranges are 1–250,001, 250,002–500,002, 500,003–750,003 and 750,004–1,000,001.
    const uint64_t span = width / static_cast<uint64_t>(threads) + 1;
    // Adds steps to low in unsigned arithmetic and casts back, so a bound near the top of the
    // 64-bit range wraps instead of overflowing a signed value.
    auto bound = [low](uint64_t steps) { return static_cast<int64_t>(static_cast<uint64_t>(low) + steps); };
    // Each thread ORs into its own vector and writes its own counts slot, so the threads share no
    // writable data. The results are merged only after every thread has been joined.
    std::vector<std::vector<uint8_t>> parts(static_cast<size_t>(threads), std::vector<uint8_t>(seen.size(), 0));
    std::vector<int64_t> counts(static_cast<size_t>(threads), 0);
    // Set by any thread that throws. finished counts threads done, failed or not, so the wait loop
    // ends even when one throws.
    std::atomic<bool> failed{false};
    std::atomic<int32_t> finished{0};
    std::vector<std::thread> pool;
    // Joined on every way out (a display callback that throws while the
    // ranges are read must not leave them running over this frame).
    AtScopeExit joinAll{[&pool] {
        for (std::thread& t : pool)
            if (t.joinable()) t.join();
    }};
    for (int32_t k = 0; k < threads; ++k) {
        // Captures by reference: the pool, parts, counts and flags outlive the threads because
        // every path out of the function joins them first.
        pool.emplace_back([&, k] {
            try {
                db::Connection c;
                // Each thread reads through its own connection to the same file, so no statement
                // is shared between threads.
                c.OpenEvidence(source.Path());
                // One pass in rowid order reads each page once: a small
                // cache serves it (eight connections at SQLite's default
                // cache would hold megabytes each).
                c.Exec("PRAGMA cache_size=-256");
                db::Statement s(c, select + " WHERE rowid BETWEEN ?1 AND ?2");
                s.Bind(1, bound(static_cast<uint64_t>(k) * span));
                // The last range ends at high itself rather than at a computed bound, so it takes
                // whatever remainder the division leaves.
                s.Bind(2, k == threads - 1 ? high : bound(static_cast<uint64_t>(k + 1) * span - 1));
                std::vector<uint8_t>& part = parts[static_cast<size_t>(k)];
                int64_t rows = 0;
                while (s.Step()) {
                    ++rows;
                    // Column i of the select is the typeof() of source column i, so the bit lands
                    // in that column's slot.
                    for (size_t i = 0; i < part.size(); ++i) part[i] |= ClassBit(s.TextView(static_cast<int>(i)));
                }
                counts[static_cast<size_t>(k)] = rows;
            } catch (const std::exception&) {
                // One failing range fails the whole probe; the other threads still run to their
                // end.
                failed = true;
            }
            // Counted after the catch, so a failed thread still counts as finished.
            ++finished;
        });
    }
    // The calling thread polls instead of joining at once, pumping UI events every 20 ms while the
    // ranges are read.
    while (finished.load() < threads) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        PumpEvents();
    }
    // After this join the scope guard finds no joinable thread left.
    for (std::thread& t : pool) t.join();
    // seen is not touched on failure, since merging happens only below.
    if (failed) return -1;
    int64_t rows = 0;
    for (int32_t k = 0; k < threads; ++k) {
        rows += counts[static_cast<size_t>(k)];
        // A class seen in any range counts as seen for the column.
        for (size_t i = 0; i < seen.size(); ++i) seen[i] |= parts[static_cast<size_t>(k)][i];
    }
    return rows;
}
}  // namespace

// ------------------------------------------------------------ construction

TsqlTable::TsqlTable(const std::string& createSql, db::Connection* connection, bool create, int32_t tableNo,
                     db::Connection* resultsSet, db::Connection* templateSet) {
    // Neither the summary nor the recovery fields are set here, so both keep their defaults.
    Construct(createSql, connection, create, tableNo, resultsSet, templateSet);
}

// The create argument is ignored: a summary table is always set up as if create were true, though
// InitialiseTable never executes the CREATE in summary mode.
TsqlTable::TsqlTable(const std::string& createSql, db::Connection* connection, bool create, int32_t tableNo,
                     db::Connection* resultsSet, db::Connection* templateSet, bool summary) {
    SummaryMode = summary;
    Construct(createSql, connection, true, tableNo, resultsSet, templateSet);
}

// The probe settings are stored before Construct because InitialiseTable reads them; no template
// set is passed.
TsqlTable::TsqlTable(const std::string& createSql, db::Connection* connection, bool create, int32_t tableNo,
                     db::Connection* resultsSet, db::Connection* sourceQuery, bool probeNotNull,
                     int32_t probeMinRows, bool recovery) {
    RecoveryTable = recovery;
    ProbeMinRows = probeMinRows;
    ProbeNotNull = probeNotNull;
    SourceQuery = sourceQuery;
    Construct(createSql, connection, create, tableNo, resultsSet, nullptr);
}

TsqlTable::~TsqlTable() = default;

// Name is upper-cased by ParseCreateStatement, so the working table and every query here use the
// upper-cased name.
std::string TsqlTable::QuotedName() const { return db::QuoteIdent(Name); }

void TsqlTable::Construct(const std::string& createSql, db::Connection* connection, bool create, int32_t tableNo,
                          db::Connection* resultsSet, db::Connection* templateSet) {
    // WorkSql keeps its comments; InitialiseTable strips them again from this text.
    WorkSql = sqltext::CollapseBlanksOutsideQuotes(createSql);
    Log::Send("*** " + std::to_string(tableNo) + "  " + WorkSql);

    std::string stripped = StripComments(WorkSql);
    // Compares only the counts of '(' and ')' outside quotes, not their order.
    if (!ParenthesesBalanced(stripped)) {
        Log::Warning("A table's CREATE statement cannot be read and the table is passed over: " + stripped);
        Valid = false;
        return;
    }
    HasGrid = true;

    // The preamble is split off a copy, leaving stripped whole for ParseCreateStatement.
    std::string columnPart = stripped;
    std::string preamble = SplitPreamble(columnPart) + " ";
    Log::Send("Preamble " + preamble);
    std::string upper = UpperAscii(preamble);
    if (StartsWith(upper, "CREATE TABLE SQLITE_")) {
        Log::Warning("InitialiseTable Reserved Table " + columnPart);
        Valid = false;
        return;
    }
    if (StartsWith(upper, "CREATE VIRTUAL")) {
        Log::Warning("InitialiseTable Virtual Table " + columnPart);
        Valid = false;
        return;
    }

    // CleanSql keeps the collapsed text; InitialiseTable later looks past its last ')' for WITHOUT
    // ROWID.
    CleanSql = WorkSql;
    Connection = connection;
    TableNo = tableNo;
    TemplateSet = templateSet;
    CreateSql.clear();
    // Set before parsing, because ParseCreateStatement returns empty at once while Valid is false.
    Valid = true;

    // The statement is parsed without its comments, so that the parsed lists
    // and the column objects come from the same text.
    if (!WorkSql.empty() && ParseCreateStatement(stripped).empty()) {
        Valid = false;
        return;
    }

    // Stays false unless InitialiseTable succeeds, so a table parsed without a connection or
    // without a name is never valid.
    Valid = false;
    if (!connection) return;  // parsed only
    if (!HasName) return;

    RowCount = 0;
    // One decoder, owned here, is lent to every column InitialiseTable builds.
    DateDecoder = std::make_unique<DateMod>();
    DateDecoder->KeepRawText = true;
    ResultsSet = resultsSet;

    try {
        Valid = InitialiseTable(create);
        if (Valid) {
            if (!SummaryMode) Connection->Exec("create index if not exists oxrecno_index on " + QuotedName() + " (oxrecno)");
            OwnQuerySql = "select * from " + QuotedName() + " limit 1";
            if (SummaryMode) RunOwnQuery();
        }
        // In summary mode a failed InitialiseTable still goes on to set the query and try it, with
        // any failure swallowed.
        if (!Valid && !SummaryMode) return;
        OwnQuerySql = "select * from " + QuotedName() + " limit 1";
        if (SummaryMode) {
            try {
                RunOwnQuery();
            } catch (const std::exception&) {
            }
        }
    } catch (const std::exception& e) {
        Log::Exception("A table cannot be set up for the recovery: " + createSql, e);
        Valid = false;
    }
}

// -------------------------------------------------------- statement text

std::string TsqlTable::StripComments(const std::string& sql) {
    int removed = 0;
    std::string out = sqltext::RemoveComments(sql, &removed);
    // Logs the text before and after only when at least one comment was removed.
    if (removed > 0) {
        Log::Send("TsqlTable::StripComments " + sql);
        Log::Send("TsqlTable::StripComments " + out);
    }
    return out;
}

bool TsqlTable::ParenthesesBalanced(const std::string& sql) const {
    return sqltext::CountOutside(sql, '(') == sqltext::CountOutside(sql, ')');
}

// Example: "CREATE TABLE t (a int, b)" returns "CREATE TABLE t" and leaves "a int, b)" in sql.
// With no '(' outside quotes it returns empty and leaves sql untouched.
std::string TsqlTable::SplitPreamble(std::string& sql) const {
    std::size_t p = sqltext::FindOutside(sql, '(');
    if (p == std::string::npos) return std::string();
    std::string before = TrimBlanks(sql.substr(0, p));
    sql.erase(0, p + 1);
    return before;
}

std::string TsqlTable::TrimBlanks(const std::string& text) const { return vt::TrimBlanks(text); }

std::string TsqlTable::ParseCreateStatement(const std::string& sql) {
    if (!Valid) return std::string();
    ColumnNames.clear();
    TypeCodes.clear();
    AffinityList.clear();

    std::size_t open = sqltext::FindOutside(sql, '(');
    std::string raw;
    // Offset 12 is the length of "CREATE TABLE", so raw is the text from there up to the first '('
    // outside quotes.
    if (open != std::string::npos && open > 12) raw = TrimControls(sql.substr(12, open - 12));
    std::string name;
    // A name that is one whole quoted token is unquoted as such; otherwise brackets and double
    // quotes are stripped from it.
    if (!raw.empty() && sqltext::IsQuoteChar(raw[0]) && sqltext::QuotedLength(raw, 0) == raw.size()) {
        name = sqltext::Unquote(raw);
    } else {
        name = RemoveDoubleQuotes(StripBrackets(raw));
    }
    Name = UpperAscii(name);
    // A quoted empty name ('' or "") is a name like any other.
    HasName = !raw.empty();

    // Internal sqlite_ tables are passed over, except the schema and sequence tables; in summary
    // mode none is passed over.
    if (!SummaryMode && StartsWith(Name, "SQLITE_") && Name != "SQLITE_MASTER" && Name != "SQLITE_SEQUENCE") {
        Name.clear();
        HasName = false;
        return std::string();
    }
    // A name with no column list yields no codes.
    if (open == std::string::npos) return std::string();

    const std::string_view list = std::string_view(sql).substr(open + 1);
    std::size_t at = 0;
    while (true) {
        std::string def = sqltext::NextDefinition(list, at);
        if (def.empty()) break;
        std::string colName, rest;
        bool quoted = false;
        sqltext::SplitNameToken(def, colName, rest, quoted);
        if (!quoted) colName = RemoveDoubleQuotes(colName);
        // "NON" marks a definition with nothing after its name. The tests run in SQLite's affinity
        // order, so INT wins over the others: "POINT" and "CHARINT" both give INT, "DOUBLE" gives
        // REA, and an unknown word gives NUM.
        std::string code = "NON";
        if (!rest.empty()) {
            std::string type = UpperAscii(TrimControls(WordField(rest, 0)));
            auto has = [&type](const char* p) { return type.find(p) != std::string::npos; };
            if (has("INT")) code = "INT";
            else if (has("CHAR") || has("CLOB") || has("TEXT")) code = "TXT";
            else if (has("BLOB")) code = "BLB";
            else if (has("REAL") || has("FLOA") || has("DOUB")) code = "REA";
            else code = "NUM";
        }
        std::string upperName = UpperAscii(colName);
        // Table constraints are told apart from columns by their first word when it is unquoted;
        // they add no column and no code.
        bool constraintLine = !quoted && (StartsWith(upperName, "UNIQUE") || StartsWith(upperName, "CONSTRAINT") ||
                                          StartsWith(upperName, "PRIMARY") || StartsWith(upperName, "FOREIGN"));
        if (!constraintLine) {
            TypeCodes.push_back(code);
            if (!AffinityList.empty()) AffinityList += ", ";
            AffinityList += code;
            ColumnNames.push_back(colName);
        }
    }
    // Empty when no column definition was found, which Construct takes as an unreadable statement.
    return AffinityList;
}

// --------------------------------------------------------- column lookup

TsqlColumn* TsqlTable::FindColumn(const std::string& name) const {
    // A case-insensitive ASCII linear search; returns null when no column has the name.
    std::string up = UpperAscii(name);
    for (const auto& c : Columns)
        if (UpperAscii(c->Name) == up) return c.get();
    return nullptr;
}

bool TsqlTable::ColumnAccepts(const std::string& column, const std::string& value) const {
    TsqlColumn* c = FindColumn(column);
    // A name with no matching column accepts any value.
    return c ? c->CheckValue(value) : true;
}

// -------------------------------------------------------------- own query

void TsqlTable::RunOwnQuery() {
    // A summary table lives in the results set, and any other table in the working connection.
    db::Connection* db = SummaryMode ? ResultsSet : Connection;
    if (!db || OwnQuerySql.empty()) return;
    db::Statement s(*db, OwnQuerySql);
    // Steps once and discards the row; exceptions from preparing or stepping reach the caller.
    s.Step();
}

void TsqlTable::DisconnectFromSource() {
    try {
        // Disconnecting and reconnecting both only rerun the table's own query with a 20-row
        // limit; a failure is logged, not thrown.
        OwnQuerySql = "select * from " + QuotedName() + " limit 20";
        RunOwnQuery();
    } catch (const std::exception& e) {
        Log::Exception("The source database could not be closed:", e);
    }
}

void TsqlTable::ReconnectToSource() {
    try {
        OwnQuerySql = "select * from " + QuotedName() + " limit 20";
        RunOwnQuery();
    } catch (const std::exception& e) {
        Log::Exception("The source database could not be opened again:", e);
    }
}

// The argument is not used.
void TsqlTable::SetUniDirectional(bool) { RunOwnQuery(); }

void TsqlTable::Refresh() { RunOwnQuery(); }

void TsqlTable::LogCount() const {
    Log::Send(Name + ",  " + AffinityList);
    Log::Send(IntToStrThousands(RowCount));
}

void TsqlTable::LogConstraints() const {
    Log::Send("Table " + Name);
    for (const auto& c : Columns) c->LogConstraints();
}

// ---------------------------------------------------------- working table

void TsqlTable::MakeColumnNamesUnique(const char* programSet) {
    // Names are compared as SQLite compares them (ASCII case folded). The
    // program-added columns' names are taken first.
    std::unordered_set<std::string> taken;
    // Example: with RecoveryColumnSet, a source column "oxpk" at index 1 becomes "oxpk_2". Columns
    // "a", "A" and "A_2" become "a", "A_2" and "A_2_3", because each name is added to the set
    // before the next column is checked.
    auto isTaken = [&taken](const std::string& upper) { return taken.count(upper) != 0; };
    if (programSet) {
        std::string_view set(programSet);
        // The set is split at ", " and the first word of each item kept; "unique" opens the
        // constraint and is not a column name.
        for (std::size_t at = 0; at < set.size();) {
            std::size_t next = set.find(", ", at);
            std::string_view item = set.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
            at = next == std::string_view::npos ? set.size() : next + 2;
            std::string word = UpperAscii(std::string(item.substr(0, item.find(' '))));
            if (!word.empty() && word != "UNIQUE") taken.insert(word);
        }
    }
    for (std::size_t i = 0; i < Columns.size(); ++i) {
        TsqlColumn& c = *Columns[i];
        std::string upper = UpperAscii(c.Name);
        if (isTaken(upper)) {
            const std::string was = c.Name;
            const std::string suffix = "_" + std::to_string(i + 1);
            do {
                c.Name += suffix;
                upper = UpperAscii(c.Name);
            } while (isTaken(upper));
            Log::Warning("InitialiseTable - renaming column " + was + " to " + c.Name + " in " + Name);
        }
        taken.insert(upper);
    }
}

std::string TsqlTable::NextColumnDefinition(std::string& text) { return sqltext::NextDefinition(text); }

bool TsqlTable::CheckForAffinity(const std::string& typeName, const std::string& column) {
    // With no source to read, or for a summary table, no class is reported present.
    if (!SourceQuery || SummaryMode) return false;
    // The alias t filters on each row's own storage class, so a row comes back only if the column
    // holds the class asked for somewhere.
    std::string sql = "SELECT typeof(" + db::QuoteIdent(column) + ") as t FROM " + QuotedName() +
                      " WHERE t = ?1 LIMIT 1";
    try {
        std::string lower = typeName;
        // typeof() returns lower-case names, so the type is folded to match them.
        for (auto& ch : lower)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        db::Statement s(*SourceQuery, sql);
        s.Bind(1, lower);
        return s.Step();
    } catch (const std::exception& e) {
        Log::Send("CheckForAffinity " + sql + ": " + e.what());
        // Only the first source read error is kept.
        if (SourceReadError.empty()) SourceReadError = e.what();
        return false;
    }
}

int64_t TsqlTable::ProbeSource() {
    // Reset first, so a failed probe leaves every column unprobed and the callers fall back to
    // per-column queries.
    for (auto& c : Columns) {
        c->Probed = false;
        c->SeenClasses = 0;
    }
    if (!SourceQuery) return -1;
    std::string sql = "SELECT ";
    if (Columns.empty()) {
        // With no columns, the select still counts rows.
        sql += "1";
    } else {
        for (std::size_t i = 0; i < Columns.size(); ++i) {
            if (i) sql += ", ";
            sql += "typeof(" + db::QuoteIdent(Columns[i]->SourceName) + ")";
        }
    }
    sql += " FROM " + QuotedName();
    std::vector<uint8_t> seen(Columns.size(), 0);
    std::vector<std::string> names;
    for (const auto& c : Columns) names.push_back(c->SourceName);
    int64_t rows = ProbeInRanges(*SourceQuery, sql, QuotedName(), names, seen);
    // -1 means the table could not be split or a range failed, so the whole table is read in one
    // pass.
    if (rows < 0) {
        rows = 0;
        std::fill(seen.begin(), seen.end(), 0);
        try {
            db::Statement s(*SourceQuery, sql);
            while (s.Step()) {
                ++rows;
                for (std::size_t i = 0; i < Columns.size(); ++i) seen[i] |= ClassBit(s.TextView(static_cast<int>(i)));
                // Pumps events every 4,096 rows, when the low twelve bits of the count are zero.
                if ((rows & 0xFFF) == 0) PumpEvents();
            }
        } catch (const std::exception& e) {
            if (SourceReadError.empty()) SourceReadError = e.what();
            return -1;
        }
    }
    for (std::size_t i = 0; i < Columns.size(); ++i) {
        Columns[i]->SeenClasses = seen[i];
        Columns[i]->Probed = true;
    }
    return rows;
}

bool TsqlTable::InitialiseTable(bool create) {
    bool created = false;
    try {
        Log::Send("InitialiseTable " + WorkSql);
        // WorkSql still holds the comments that Construct kept in it.
        WorkSql = StripComments(WorkSql);
        if (!ParenthesesBalanced(WorkSql)) {
            Log::Warning("A table's CREATE statement cannot be read and the table is passed over: " + WorkSql);
            return false;
        }
        // SplitPreamble leaves WorkSql holding the text after the first '(', which the loop below
        // splits into definitions.
        Preamble = SplitPreamble(WorkSql) + " ";
        Log::Send("Preamble " + Preamble);
        std::string upper = UpperAscii(Preamble);
        if (StartsWith(upper, "CREATE TABLE SQLITE_")) {
            Log::Warning("InitialiseTable Reserved Table " + WorkSql);
            return false;
        }
        if (StartsWith(upper, "CREATE VIRTUAL")) {
            Log::Warning("InitialiseTable Virtual Table " + WorkSql);
            return false;
        }

        Columns.clear();
        // One pass over the column list, however many definitions it holds.
        for (std::size_t at = 0;;) {
            std::string def = sqltext::NextDefinition(WorkSql, at);
            if (def.empty()) break;
            Columns.push_back(std::make_unique<TsqlColumn>(def, DateDecoder.get()));
        }
        WorkSql.clear();
        CreateSql.clear();
        AffinityList.clear();

        for (std::size_t i = 0; i < Columns.size(); ++i) {
            TsqlColumn& c = *Columns[i];
            c.Parse();
            // A table constraint whose key list equals, case folded, the SourceName of a column
            // defined before it marks that column as primary key.
            if (!c.IsColumn && !c.PrimaryKeyColumns.empty()) {
                std::string key = UpperAscii(c.PrimaryKeyColumns);
                for (std::size_t k = 0; k < i; ++k)
                    if (Columns[k]->IsColumn && UpperAscii(Columns[k]->SourceName) == key) Columns[k]->PrimaryKey = true;
            }
            if (i) AffinityList += ", ";
            AffinityList += c.AffinityName;
        }
        // Table constraints are dropped once their keys have been marked.
        std::erase_if(Columns, [](const std::unique_ptr<TsqlColumn>& c) { return !c->IsColumn; });
        {
            // Options after the column list: a WITHOUT ROWID table has no rowid to alias.
            const std::string bare = UpperAscii(sqltext::BlankQuotedSections(CleanSql));
            // Example: in "CREATE TABLE t(a PRIMARY KEY) WITHOUT ROWID" the word follows the last
            // ')'. Quoted sections are blanked first, so parentheses or words inside quotes are
            // not seen.
            const std::size_t close = bare.rfind(')');
            const bool withoutRowid = close != std::string::npos && bare.find("WITHOUT", close) != std::string::npos;
            for (auto& c : Columns) c->WithoutRowidTable = withoutRowid;
        }

        // The program-added columns, unless the source table already carries
        // them (its rows are then written as they stand).
        auto hasColumn = [this](const char* name) {
            return std::any_of(Columns.begin(), Columns.end(),
                               [name](const auto& c) { return UpperAscii(c->Name) == name; });
        };
        const char* programSet = nullptr;
        // A table that already holds both oxcmd5 and oxrecno gets no second set.
        if (!(hasColumn("OXCMD5") && hasColumn("OXRECNO")))
            programSet = RecoveryTable ? RecoveryColumnSet : SummaryMode ? nullptr : ViewColumnSet;
        MakeColumnNamesUnique(programSet);

        // The live source data, read once for every probe below.
        bool probe = SourceQuery && !SummaryMode;
        int64_t rows = 0;
        // Both stay -1 unless a read succeeds, which tells "not read" apart from zero rows.
        SourceRows = -1;
        ListedRows = -1;
        if (probe) {
            SourceRows = ProbeSource();
            if (RecoveryTable) {
                if (SourceRows >= 0) {
                    rows = ListedRows = SourceRows;
                } else {
                    // The keys of the table's own b-tree (an index may list
                    // other keys than the table holds).
                    try {
                        // "not indexed" makes SQLite count from the table's own b-tree instead of
                        // choosing an index.
                        db::Statement s(*SourceQuery, "select count(*) as c from " + QuotedName() + " not indexed");
                        if (s.Step()) rows = ListedRows = s.Int64(0);
                    } catch (const std::exception&) {
                        // rows stays 0 here, so no NOT NULL rule is learnt below.
                        rows = 0;
                    }
                }
            }
        }

        for (auto& cp : Columns) {
            TsqlColumn& c = *cp;
            if (!CreateSql.empty()) CreateSql += ", ";
            // The type the live rows show (an INT column holding text or
            // reals shows as TEXT or REAL), logged and kept for display only.
            if (probe && c.AffinityName == "INT") {
                // A probed column answers from its seen bits; an unprobed one costs a query per
                // class. TEXT is checked first, so a column holding both text and reals shows as
                // TEXT.
                bool hasText = c.Probed ? (c.SeenClasses & scText) != 0 : CheckForAffinity("text", c.SourceName);
                if (hasText) {
                    c.AffinityName = "TEXT";
                    Log::Warning("InitialiseTable - changing column affinity from INT to TEXT " + c.Name);
                }
            }
            if (probe && c.AffinityName == "INT") {
                bool hasReal = c.Probed ? (c.SeenClasses & scReal) != 0 : CheckForAffinity("real", c.SourceName);
                if (hasReal) {
                    c.AffinityName = "REAL";
                    Log::Warning("InitialiseTable - changing column affinity from INT to REAL " + c.Name);
                }
            }
            // The very name the row writer inserts under, and no type: a
            // column without one keeps every value in the storage class it
            // is bound with, as the record stored it (a type would convert
            // 7 to '7' in a TEXT column, 9007199254740993 to a real in a
            // REAL one, '007' to 7 under NUMERIC affinity). The row writer
            // itself reads a REAL column's integers as reals, as SQLite does.
            CreateSql += db::QuoteIdent(c.Name);
            // A rowid alias never holds NULL in a live row, but a partial
            // record (whose rowid was overwritten) keeps it NULL.
            if (RecoveryTable && ProbeNotNull && rows > ProbeMinRows && !c.IsRowidAlias()) {
                // hasNull starts true, so a query that fails leaves the column without the rule.
                bool hasNull = true;
                bool known = false;
                if (c.Probed) {
                    hasNull = (c.SeenClasses & scNull) != 0;
                    known = true;
                } else {
                    try {
                        std::string q = db::QuoteIdent(c.SourceName);
                        db::Statement s(*SourceQuery, "SELECT " + q + " FROM " + QuotedName() + " WHERE typeof(" + q +
                                                          ") = 'null' LIMIT 10000");
                        hasNull = s.Step();
                        known = true;
                    } catch (const std::exception& e) {
                        Log::Send(std::string("Checking for NULLs: ") + e.what());
                        if (SourceReadError.empty()) SourceReadError = e.what();
                    }
                }
                // Learnt, not declared: the row writer refuses a row whose
                // NULL there stands for a field lost; a NULL the record
                // holds is a value the working table takes.
                if (known && !hasNull) {
                    c.LearntNotNull = true;
                    Log::Send("NOT NULL = " + Name + "  " + c.Name);
                }
            }
        }

        // programSet opens with ", ", so it follows the last column; the loop put separators only
        // between columns.
        if (programSet) CreateSql += programSet;
        Log::Send("sql2 " + CreateSql);

        if (create) {
            try {
                // Preamble has its double quotes removed here but plays no part in the statement
                // built next.
                Preamble = RemoveDoubleQuotes(Preamble);
                Log::Send("new = " + CreateSql);
                CreateSql = "CREATE TABLE " + QuotedName() + " (" + CreateSql + ")";
                if (!SummaryMode) {
                    // Throwing lands in the catch below, which returns false.
                    if (!Connection) throw db::Error("no working database", -1);
                    Connection->Exec(CreateSql);
                }
                // In summary mode the statement is only built, yet the table counts as created.
                created = true;
            } catch (const std::exception& e) {
                Log::Exception("A table cannot be set up for the recovery: ", e);
                return false;
            }
        }
        ColumnCount = static_cast<int32_t>(Columns.size());
        return true;
    } catch (const std::exception& e) {
        Log::Exception("A table cannot be set up for the recovery:", e);
        // ColumnCount still records the columns built before the failure.
        ColumnCount = static_cast<int32_t>(Columns.size());
        // Only a table whose working table exists (or was not asked for) can
        // take rows.
        return create ? created : true;
    }
}

}  // namespace vt
