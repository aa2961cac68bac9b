// Field order of the records of a WITHOUT ROWID table: its PRIMARY KEY
// columns come first, in key order, then the other columns in declared order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt {

// For each record field, the index in columnNames (declared order) of the
// column it holds. Empty when the statement names no usable primary key.
// Key columns are matched by name, case-insensitively; a column named twice
// in the key is stored once.
std::vector<int32_t> KeyFirstFieldOrder(const std::string& createSql, const std::vector<std::string>& columnNames);

}  // namespace vt
