#include "recovery/RecordMatcher.h"

#include <exception>

#include "platform/Log.h"
#include "recovery/Mycolumns.h"
#include "recovery/Mydb.h"
#include "recovery/Mytables.h"

namespace vt {

int32_t TableAcceptsHeader(TsqlTable& table, const RecordHeader& header) {
    if (!table.Valid || !header.Accepted()) return -1;
    const int32_t columns = static_cast<int32_t>(table.Columns.size());
    if (header.FieldCount != columns || static_cast<int32_t>(header.Tokens.size()) < columns) return -1;
    for (int32_t i = 0; i < columns; ++i) {
        if (!table.Columns[i]->FitsFieldType(TypeClassName(header.Tokens[i].Class))) return -1;
    }
    return columns;
}

TsqlTable* MatchRecordToTable(TDb& db, const RecordHeader& header, int32_t& matchResult, int32_t& startIndex) {
    if (!db.Active) {
        startIndex = -1;
        return nullptr;
    }
    const int32_t n = static_cast<int32_t>(db.Tables.size());
    if (n == 0) {
        Log::Warning("TDb::IsItHere no tables ");
        startIndex = -1;
        return nullptr;
    }
    for (int32_t i = startIndex < 0 ? 0 : startIndex; i < n; ++i) {
        TsqlTable* t = db.Tables[i];
        if (!t || !t->Valid) continue;
        try {
            const int32_t r = TableAcceptsHeader(*t, header);
            if (r >= 0) {
                matchResult = r;
                startIndex = i + 1;
                return t;
            }
        } catch (const std::exception& e) {
            Log::Exception("TDb::IsItHere " + std::to_string(i) + "  " + std::to_string(n) + "  " +
                               std::to_string(startIndex),
                           e);
        }
    }
    startIndex = -1;
    return nullptr;
}

static bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

TsqlTable* FindTableByName(TDb& db, const std::string& name) {
    for (TsqlTable* t : db.Tables) {
        if (t && t->Valid && SameName(t->Name, name)) return t;
    }
    return nullptr;
}

}  // namespace vt
