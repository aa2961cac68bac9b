// Writing tags into the case: a whole table, chosen rows, one row. Each call
// that changes more than one row is one transaction: either every row is
// written or, on failure, none (the error is thrown after the rollback).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db.h"

namespace vt {

// UPDATE table SET tag = value; returns the rows changed.
int64_t TagWholeTable(db::Connection& conn, const std::string& table, int value);
// Sets the tag of each rowid; returns the rows changed.
int64_t TagRows(db::Connection& conn, const std::string& table, const std::vector<int64_t>& rowids, int value);
// Tag 1 when it reads as 0 (or Null), else 0, on every row.
int64_t InvertTags(db::Connection& conn, const std::string& table);
// The row's tag as a number (Null, text and other values read as 0 unless they are a number).
int64_t ReadTag(db::Connection& conn, const std::string& table, int64_t rowid);

}  // namespace vt
