// Writing found rows into the case tables.
//
// CaseRowWriter writes rows into one case table: the importers name the case
// columns they fill once, then hand over one value per column for each row.
// The INSERT is prepared once (cached on the connection) and every value is
// bound, so text from evidence never becomes SQL.
//
// CaseRowMapping is the row-mapping helper every importer shares: a list of
// case columns, each copied from a named source column or computed by the
// importer, over one source table. It looks up which of the named source
// columns the table really has (a column an older or newer layout lacks reads
// as NULL and is reported once), selects only those, and fills the writer's
// value slots row by row; ofs and source follow from the program-added
// columns oxoffset and oxSource when the source is a recovered working copy.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/TableRowReader.h"
#include "platform/db.h"
#include "util/Zavivevu.h"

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
    // false when SQLite refuses it for its own values (db::IsRowRefusal);
    // the error text is in LastError() and nothing of the row is stored.
    // Throws db::CaseWriteError on any other failure (the case cannot be
    // written: disk full, I/O error, a journal that cannot be made), and
    // std::logic_error on a programming error (wrong value count).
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
    // The INSERT, prepared on first use and kept for the writer's life (one
    // look-up in the connection's cache per row costs more than the bind).
    std::unique_ptr<db::Statement> insert_;
    void* preparedOn_ = nullptr;  // the connection handle insert_ belongs to
    std::string table_;
    std::vector<std::string> columns_;
    std::string sql_;
    std::string lastError_;
};

// The columns a table of a source database has, as declared; look-ups are
// ASCII case-insensitive. Empty when the table does not exist.
std::vector<std::string> SourceTableColumns(db::Connection& source, const std::string& table);

// Which rows of a source table the case takes: SQL text of ours (never
// evidence) to follow "where", or "" for every row. A recovery's working
// table (withOx) also holds byte copies of live rows that page moves left,
// no rows of their own: every importer leaves them out through this one
// condition.
std::string CaseRowsCondition(bool withOx);
// Of those, the rows SQLite holds live (a working table's rows read from its
// live b-tree; every row of a plain source).
std::string LiveCaseRowsCondition(bool withOx);

// One case column and where its value comes from.
struct ColumnMap {
    std::string CaseColumn;
    // The source column copied as stored; empty: the importer computes the
    // value (CaseRowMapping::Set), else it stays NULL.
    std::string SourceColumn;
};

class CaseRowMapping {
public:
    // map: the case columns in writing order. readAlso: further source
    // columns the importer reads for its computed values. withOx: the source
    // carries oxoffset and oxSource, which fill the case's ofs and source.
    // warn receives one line per named source column the table lacks.
    CaseRowMapping(db::Connection& source, db::Connection& caseConn, std::string sourceTable,
                   std::string caseTable, std::vector<ColumnMap> map, std::vector<std::string> readAlso,
                   bool withOx, const std::function<void(const std::string&)>& warn = {});

    // The source table exists (has at least one column).
    bool SourceExists() const { return !declared_.empty(); }
    // Named source columns the table lacks (as the map names them).
    const std::vector<std::string>& MissingColumns() const { return missing_; }

    // Reads every row SQLite gives of the source table, in rowid order and
    // without any index, on past pages SQLite cannot read
    // (acquisition/TableRowReader.h); the rows are read with Next.
    void Open();
    // Steps to the next source row and fills the copied values (computed
    // ones are reset to NULL). False at the end. Throws db::Error when the
    // source cannot be read.
    bool Next();
    // The rowid of the current row (0 for a table without rowids).
    int64_t Rowid() const;
    // Where SQLite could not read the table through: "the rows of messages
    // between rowid 1234 and rowid 1300 could not be read (...)" ("" none).
    std::string NotReadText() const { return reader_ ? reader_->GapsText() : std::string(); }

    // Index of a source column in the current row (a column of the map or
    // of readAlso); -1 when the table lacks it.
    int Src(const std::string& name) const;
    bool IsNull(int src) const { return src < 0 || Row().IsNull(src + Offset()); }
    // The value as SQLite's integer or text conversion gives it; a missing
    // column or NULL reads as 0 or "".
    int64_t Int(int src) const { return src < 0 ? 0 : Row().Int64(src + Offset()); }
    // Texts read from the source are well-formed UTF-8: ill-formed bytes
    // become U+FFFD (the evidence keeps the raw bytes); NUL characters stay,
    // as the source holds them (a report shows them as U+FFFD).
    std::string Text(int src) const { return src < 0 ? std::string() : CaseSafeText(Row().Text(src + Offset())); }
    db::Value Get(int src) const;
    db::Blob Blob(int src) const { return src < 0 ? db::Blob() : Row().BlobValue(src + Offset()); }

    // Index of a case column in the written row; throws when the map lacks it.
    int Dst(const std::string& caseColumn) const;
    void Set(int dst, db::Value v) { values_.at(static_cast<size_t>(dst)) = std::move(v); }
    const db::Value& Current(int dst) const { return values_.at(static_cast<size_t>(dst)); }

    // Inserts the current row; false (with Writer().LastError()) when the
    // case refuses it. A row SQLite gave only column by column gets that
    // doubt as its source.
    bool Write();
    CaseRowWriter& Writer() { return writer_; }
    const std::string& SourceTable() const { return sourceTable_; }

private:
    db::Connection& source_;
    db::Connection& case_;
    std::string sourceTable_;
    std::vector<std::string> declared_;
    std::vector<std::string> selected_;  // declared spellings, in select order
    std::vector<std::string> missing_;
    std::vector<int> copyFrom_;          // per case column: source index or -1
    std::vector<std::string> caseColumns_;
    std::vector<db::Value> values_;
    CaseRowWriter writer_;
    std::optional<TableRowReader> reader_;
    bool withOx_ = false;                // the source is a recovery working table

    int Declared(const std::string& name) const;
    const db::Statement& Row() const;
    int Offset() const { return reader_ ? reader_->Offset() : 0; }
};

}  // namespace vt
