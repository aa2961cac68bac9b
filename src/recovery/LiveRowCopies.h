// Copies of live rows among the recovered ones: SQLite leaves the bytes of a
// cell behind when it moves the cell (page splits, balancing, a record
// rewritten elsewhere on its page), so the search finds records equal in
// every field, id included, to the live row with that id. Such a record is
// no deleted row; it keeps its own label in the working table and the case
// import passes over it. A record of that id that differs in any field is an
// older version and stays a deleted row.
#pragma once

#include <cstdint>

namespace vt {

class TsqlTable;

// oxSource of a recovered row that is a byte copy of a live row.
extern const char* const LiveRowCopySource;

// Labels the non-live rows of table's working table that equal, in every
// source column, the live row with the same rowid alias value. Tables
// without a rowid alias are left as they are. Returns the rows labelled
// (-1 when the statement failed; logged).
int64_t MarkLiveRowCopies(TsqlTable& table);

}  // namespace vt
