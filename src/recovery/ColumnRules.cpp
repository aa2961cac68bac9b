// Column rules: keywords with up to two values that tighten or widen what a
// column of a table model accepts, and the storage-class rules learned from
// the live rows of the source table.
#include <algorithm>
#include <limits>

#include "platform/Log.h"
#include "platform/db.h"
#include "recovery/Mytables.h"
#include "util/Zavivevu.h"

namespace vt {

void TsqlTable::AddColumnRule(const std::string& column, const std::string& keyword, const std::string& value1,
                              const std::string& value2) {
    // Keywords match without regard to case, and an unknown keyword changes nothing. Only BETWEEN
    // reads value2. Each Add* below looks the column up by its upper-cased name and does nothing
    // when no column matches.
    std::string k = UpperAscii(keyword);
    if (k == "CONTAINS") AddContains(column, value1);
    if (k == "STARTSWITH") AddStartsWith(column, value1);
    if (k == "NOTNULL") AddNotNull(column);
    if (k == "GREATERTHAN") AddGreaterThan(column, value1);
    if (k == "LESSTHAN") AddLessThan(column, value1);
    if (k == "BETWEEN") AddBetween(column, value1, value2);
    if (k == "1OR0") AddOneOrZero(column);
    if (k == "1ORNULL") AddOneOrNull(column);
    if (k == "ALLOWNULL") AddAllowNull(column);
    if (k == "ALLOWTEXT") AddAllowText(column);
    if (k == "ALLOWREAL") AddAllowReal(column);
    if (k == "ALLOWBLOB") AddAllowBlob(column);
    if (k == "ALLOWINTEGER") AddAllowInteger(column);
}

void TsqlTable::AddContains(const std::string& column, const std::string& text) {
    if (auto* c = FindColumn(UpperAscii(column))) c->AddContains(text);
}
void TsqlTable::AddStartsWith(const std::string& column, const std::string& text) {
    if (auto* c = FindColumn(UpperAscii(column))) c->AddStartsWith(text);
}
void TsqlTable::AddNotNull(const std::string& column) {
    if (auto* c = FindColumn(UpperAscii(column))) c->AddNotNull();
}
void TsqlTable::AddOneOrZero(const std::string& column) {
    if (auto* c = FindColumn(UpperAscii(column))) c->AddOneOrZero();
}
void TsqlTable::AddOneOrNull(const std::string& column) {
    if (auto* c = FindColumn(UpperAscii(column))) c->AddOneOrNull();
}
void TsqlTable::AddAllowNull(const std::string& column) {
    if (auto* c = FindColumn(UpperAscii(column))) c->AddAllowNull();
}
void TsqlTable::AddAllowText(const std::string& column) {
    if (auto* c = FindColumn(UpperAscii(column))) c->AddAllowText();
}
void TsqlTable::AddAllowReal(const std::string& column) {
    if (auto* c = FindColumn(UpperAscii(column))) c->AddAllowReal();
}
void TsqlTable::AddAllowInteger(const std::string& column) {
    if (auto* c = FindColumn(UpperAscii(column))) c->AddAllowInteger();
}
void TsqlTable::AddAllowBlob(const std::string& column) {
    if (auto* c = FindColumn(UpperAscii(column))) c->AddAllowBlob();
}
void TsqlTable::AddGreaterThan(const std::string& column, const std::string& text) {
    if (auto* c = FindColumn(UpperAscii(column))) c->AddGreaterThan(StrToInt32Def(text, -2147483647));
}
void TsqlTable::AddLessThan(const std::string& column, const std::string& text) {
    if (auto* c = FindColumn(UpperAscii(column))) c->AddLessThan(StrToInt32Def(text, 2147483647));
}
void TsqlTable::AddBetween(const std::string& column, const std::string& text1, const std::string& text2) {
    auto* c = FindColumn(UpperAscii(column));
    if (!c) return;
    int64_t v2 = StrToInt32Def(text2, 0);
    int64_t v1 = StrToInt32Def(text1, 0);
    c->AddBetween(v1, v2);
}

// A record fits only when it has no more fields than the table has columns and a type token exists
// for each field. Only the first FieldCount columns are checked, and a negative count checks none.
// A column that keeps its key in the rowid must hold NULL in the record. Any other column fails
// only on a NULL it refuses.
bool TsqlTable::TakesWholeRecord(const RecordHeader& header) const {
    const size_t columns = Columns.size();
    const size_t fields = static_cast<size_t>(std::max(header.FieldCount, 0));
    if (fields > columns || header.Tokens.size() < fields) return false;
    for (size_t i = 0; i < fields; ++i) {
        const TsqlColumn& c = *Columns[i];
        const bool null = header.Tokens[i].Class == TypeClass::NUL;
        // The conditional binds last, so the else branch is null && RefusesNull().
        if (c.StoresKeyInRowid() ? !null : null && c.RefusesNull()) return false;
    }
    return true;
}

// Asks the source database whether any row holds a value of the given storage class in this
// column. The class is bound as a parameter and the column name is quoted. Throws when no source
// query handle exists.
bool TsqlTable::ProbeClass(const TsqlColumn& c, const char* storageClass) {
    if (!SourceQuery) throw db::Error("no source database", -1);
    std::string q = db::QuoteIdent(c.SourceName);
    db::Statement s(*SourceQuery, "SELECT " + q + " FROM " + QuotedName() + " WHERE typeof(" + q + ") = ?1 LIMIT 1");
    s.Bind(1, storageClass);
    return s.Step();
}

// For each column that is not NUMERIC, adds an ALLOW rule for every other storage class it is seen
// to hold. onColumn is called for every column before its probes, NUMERIC ones included. A failure
// on one column is logged and the walk goes on with the next.
void TsqlTable::AddStorageClassRules(const std::function<void(const TsqlColumn&)>& onColumn) {
    if (!Valid) return;
    try {
        Log::Send("DoColumnAffinities " + Name);
        struct Probe {
            uint8_t bit;
            int32_t affinity;
            const char* keyword;
            const char* storageClass;
        };
        static const Probe probes[] = {
            {scInteger, AffInt, "ALLOWINTEGER", "integer"},
            {scBlob, AffBlob, "ALLOWBLOB", "blob"},
            {scReal, AffReal, "ALLOWREAL", "real"},
            {scText, AffText, "ALLOWTEXT", "text"},
        };
        // Rules are added to the columns as they stand now; the list does
        // not change while it is walked.
        std::vector<TsqlColumn*> cols;
        for (auto& c : Columns) cols.push_back(c.get());
        for (TsqlColumn* c : cols) {
            if (onColumn) onColumn(*c);
            if (c->Affinity == AffNumeric) continue;
            try {
                for (const Probe& p : probes) {
                    // The class that matches the column's own affinity is not probed: an INTEGER
                    // column is probed only for blob, real and text.
                    if (c->Affinity == p.affinity) continue;
                    // Columns already probed answer from their SeenClasses bits without running a
                    // query.
                    bool seen = c->Probed ? (c->SeenClasses & p.bit) != 0 : ProbeClass(*c, p.storageClass);
                    if (!seen) continue;
                    AddColumnRule(c->Name, p.keyword, "", "");
                    Log::Send(std::string("DoColumnAffinities ") + p.keyword + " " + c->Name);
                }
            } catch (const std::exception& e) {
                // Said once for the table, after the walk (a damaged page
                // fails every probe alike).
                Log::Send("DoColumnAffinities - skipping " + c->Name + ": " + e.what());
                // Only the first error message is kept. When there is no source query the message
                // is not kept, so no warning follows.
                if (SourceQuery && SourceReadError.empty()) SourceReadError = e.what();
            }
        }
    } catch (const std::exception& e) {
        Log::Send(std::string("DoColumnAffinities ") + e.what());
        // The outer catch covers failures outside the per-column loop, such as the log call or
        // building the column list.
        if (SourceQuery && SourceReadError.empty()) SourceReadError = e.what();
    }
    // A message left in SourceReadError before this call also raises the warning.
    if (!SourceReadError.empty())
        Log::Warning("The storage classes of the table " + Name + " could not all be read through SQLite (" +
                     SourceReadError + "): its columns keep their declared types");
}

}  // namespace vt
