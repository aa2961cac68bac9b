// Writes rows into one case table: the importers name the case columns they
// fill once, then hand over one value per column for each row. The INSERT is
// prepared once (cached on the connection) and every value is bound, so text
// from evidence never becomes SQL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db.h"

namespace vt {

class CaseRowWriter {
public:
    // columns: the case columns in the order values are given.
    CaseRowWriter(db::Connection& conn, std::string table, std::vector<std::string> columns,
                  std::string verb = "insert");

    const std::string& Table() const { return table_; }
    const std::vector<std::string>& Columns() const { return columns_; }
    const std::string& Sql() const { return sql_; }

    // Inserts one row (values.size() must equal the column count). Returns
    // false when SQLite refuses it; the error text is in LastError() and
    // nothing of the row is stored. Throws only on a programming error
    // (wrong value count).
    bool Insert(const std::vector<db::Value>& values);
    const std::string& LastError() const { return lastError_; }

    // A row of NULLs, one per column, to fill by name with Set.
    std::vector<db::Value> EmptyRow() const { return std::vector<db::Value>(columns_.size(), db::Null{}); }
    // Puts value into the named column of row (names compared without
    // regard to ASCII case). Throws on a column the writer does not have.
    void Set(std::vector<db::Value>& row, std::string_view column, db::Value value) const;

    int64_t Written = 0;
    int64_t Failed = 0;

private:
    db::Connection& conn_;
    std::string table_;
    std::vector<std::string> columns_;
    std::string sql_;
    std::string lastError_;
};

}  // namespace vt
