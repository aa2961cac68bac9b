// SchemaRecordBytes: where the bytes of a page hold a record of the
// schema table (type, name, tbl_name, rootpage, sql), live or freed. The
// schema's pages keep such records in their free space, and the free-list
// hands them on: their bytes read, out of step, as rows of a table of four
// or five columns (its type word, 'table' or 'index', a text field, the
// serial types before it an integer's). A record read over them is no
// table's row.
#pragma once

#include <cstdint>
#include <vector>

namespace vt {

// Whether a schema record's type word ("table", "index", "view",
// "trigger", in the database's text encoding) begins in [from, to), right
// behind the record's five serial types: a text of the word's length, two
// texts (name, table name), an integer or constant (root page), a text or
// NULL (the statement). `length` bounds every read. A word at one of
// `ownFieldsAt` (where the record being read has its first field's bytes,
// its own header read in step) is that record's own value, not a schema
// record read out of step: a table of that shape keeps its rows.
bool SchemaRecordWordIn(const uint8_t* page, int32_t length, int32_t from, int32_t to, bool utf16, bool bigEndian,
                        const std::vector<int32_t>& ownFieldsAt = {});

}  // namespace vt
