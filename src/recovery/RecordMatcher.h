// Matching a record header to a table of a schema model: a table accepts a
// record whose field count equals its column count and whose every field's
// storage class fits the column (TsqlColumn::FitsFieldType). Tables are asked
// in the model's order (most columns first); callers that want every
// accepting table ask again from the returned start index until it is -1.
#pragma once

#include <cstdint>
#include <string>

#include "recovery/RecordHeader.h"

namespace vt {

class TDb;
class TsqlTable;

// The table's column count when it accepts the header, else -1.
int32_t TableAcceptsHeader(TsqlTable& table, const RecordHeader& header);

// Whether the table is a WITHOUT ROWID one: its rows are index cells, so no
// record that is no longer live becomes one of its rows (only its live rows
// and copies of them are read).
bool IsWithoutRowidTable(const TsqlTable& table);

// The first accepting valid table at or after startIndex; matchResult gets
// its column count and startIndex the index after it. No table: nullptr and
// startIndex -1 (also for an inactive model or one without tables).
TsqlTable* MatchRecordToTable(TDb& db, const RecordHeader& header, int32_t& matchResult, int32_t& startIndex);

// The valid table whose name equals name, ASCII case-insensitively (never by
// prefix), or nullptr.
TsqlTable* FindTableByName(TDb& db, const std::string& name);

}  // namespace vt
