// One table of a source SQLite database in the schema model: its cleaned
// CREATE statement, name, column names and type codes, the column objects
// that recovered records are tested against, and its working table (the
// source columns plus the program-added columns) in the working database.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recovery/Mycolumns.h"
#include "recovery/RecordHeader.h"
#include "recovery/TemplateCatalogue.h"

namespace vt {

namespace db {
class Connection;
}
class DateMod;
class TsqlTable;

// Program-added columns of a recovery table and of a plain (viewing) table.
extern const char* const RecoveryColumnSet;
extern const char* const ViewColumnSet;

// Serial type, flag and size expected for column 0 of a partial record.
struct MissingKeyInfo {
    std::string TypeCode;
    bool Missing = false;
    int32_t Reserved = 0;
    int32_t SerialType = 0;
    int32_t One = 1;
    int32_t Size = 0;
};

class TsqlTable {
public:
    // Plain table: working table with the viewing columns. Without a
    // connection the statement is only parsed.
    TsqlTable(const std::string& createSql, db::Connection* connection, bool create, int32_t tableNo,
              db::Connection* resultsSet, db::Connection* templateSet);
    // Summary table: no working table; the own query is the results set.
    TsqlTable(const std::string& createSql, db::Connection* connection, bool create, int32_t tableNo,
              db::Connection* resultsSet, db::Connection* templateSet, bool summary);
    // Recovery table: probes the live source table through sourceQuery and
    // creates a working table with the recovery columns.
    TsqlTable(const std::string& createSql, db::Connection* connection, bool create, int32_t tableNo,
              db::Connection* resultsSet, db::Connection* sourceQuery, bool probeNotNull, int32_t probeMinRows,
              bool recovery);
    ~TsqlTable();
    TsqlTable(const TsqlTable&) = delete;
    TsqlTable& operator=(const TsqlTable&) = delete;

    int32_t ProbeMinRows = 0;
    int32_t ColumnCount = 0;
    int32_t RowCount = 0;
    bool Valid = false;
    uint8_t TableFlag = 0;
    bool HasGrid = false;
    bool SummaryMode = false;
    std::string CleanSql;
    std::string WorkSql;
    std::string CreateSql;
    std::string AffinityList;
    std::string Name;
    bool HasName = false;  // the statement names the table (the name may be the empty text)
    std::string MatchToken;
    std::string MatchTypeCode;
    std::vector<std::string> ColumnNames;
    std::vector<std::string> TypeCodes;
    std::vector<std::unique_ptr<TsqlColumn>> Columns;
    std::vector<TsqlTable*>* TableList = nullptr;
    db::Connection* Connection = nullptr;
    int32_t TableNo = 0;
    std::string OwnQuerySql;  // the own query's text on the working database
    db::Connection* SourceQuery = nullptr;
    MissingKeyInfo MissingKey;
    db::Connection* ResultsSet = nullptr;
    db::Connection* TemplateSet = nullptr;
    // The application tab sheets that the template import files the
    // table's database under (none for a recovery table).
    TApplicationTabs* Tab = nullptr;
    std::string Preamble;
    std::string MenuColumn;
    bool ProbeNotNull = false;
    bool RecoveryTable = false;
    std::unique_ptr<DateMod> DateDecoder;
    // Rows the source probe counted (-1 when it did not run or failed).
    int64_t SourceRows = -1;
    // The rows SQLite lists in the table: those the probe read, or, where it
    // could not read them all, SQLite's count of the table's b-tree (-1 when
    // SQLite cannot count them either).
    int64_t ListedRows = -1;
    // Live rows the recovery wrote into the working table.
    int64_t LiveRowsWritten = 0;
    // The fewest fields a live record of the table holds when that is fewer
    // than its columns (rows written before ALTER TABLE ADD COLUMN), else 0:
    // deleted records of that many fields or more are then taken too.
    int32_t FewestLiveFields = 0;
    // The fewest fields a record of the table may hold.
    int32_t FewestFields() const {
        return FewestLiveFields > 0 ? FewestLiveFields : static_cast<int32_t>(Columns.size());
    }

    // The working table's name as an SQL identifier.
    std::string QuotedName() const;

    std::string ParseCreateStatement(const std::string& sql);
    std::string StripComments(const std::string& sql);
    bool ParenthesesBalanced(const std::string& sql) const;
    std::string SplitPreamble(std::string& sql) const;
    std::string TrimBlanks(const std::string& text) const;
    TsqlColumn* FindColumn(const std::string& name) const;
    bool ColumnAccepts(const std::string& column, const std::string& value) const;

    // "Add database to templates": runs DoDb.
    void AddDB1Click();
    // Asks "Import as template" (TemplateDialogs().NewAppAndDb), records the
    // table's database in the template store TemplateSet, then moves it
    // from the case's "Carved Databases" folder into a folder named after
    // the application, updates the case catalogue in ResultsSet and
    // reconnects Connection to the moved file. Every failure is logged and
    // shown; what failed leaves the store, the file and the catalogue as
    // they were.
    TemplateImportOutcome DoDb();

    void DisconnectFromSource();
    void ReconnectToSource();
    void SetUniDirectional(bool on);
    void Refresh();
    void LogCount() const;
    void LogConstraints() const;

    // Working table.
    bool InitialiseTable(bool create);
    bool CheckForAffinity(const std::string& typeName, const std::string& column);
    std::string NextColumnDefinition(std::string& text);

    // Column rules.
    void AddColumnRule(const std::string& column, const std::string& keyword, const std::string& value1,
                       const std::string& value2);
    void AddContains(const std::string& column, const std::string& text);
    void AddStartsWith(const std::string& column, const std::string& text);
    void AddNotNull(const std::string& column);
    void AddOneOrZero(const std::string& column);
    void AddOneOrNull(const std::string& column);
    void AddAllowNull(const std::string& column);
    void AddAllowText(const std::string& column);
    void AddAllowReal(const std::string& column);
    void AddAllowInteger(const std::string& column);
    void AddAllowBlob(const std::string& column);
    void AddGreaterThan(const std::string& column, const std::string& text);
    void AddLessThan(const std::string& column, const std::string& text);
    void AddBetween(const std::string& column, const std::string& text1, const std::string& text2);
    // The storage-class probe of the acquisition command: every column that
    // is not NUMERIC gets an allow rule for each further storage class its
    // live rows were seen to hold (integer, blob, real, text, in that order),
    // from the one pass over the source table made at construction.
    // onColumn, when given, is called before each column (status text).
    void AddStorageClassRules(const std::function<void(const TsqlColumn&)>& onColumn = {});
    // The first error SQLite gave while the source table was read for its
    // storage classes ("" when it read whole): a damaged page of the table.
    std::string SourceReadError;

    // Looser matching of a partial record: a deleted record whose leading
    // varints (payload length, rowid, header length) were overwritten when
    // SQLite made its cell a freeblock. p is taken as the record's first
    // serial type; end bounds every read. 0 when the serial types fit this
    // table's columns (serialTypeBytes and contentLength then give the
    // header's serial-type bytes and the content they declare), else -1.
    // MissingKey tells whether the first serial type was overwritten.
    int32_t MatchRecordHeader(const uint8_t* p, const uint8_t* end, int32_t& serialTypeBytes,
                              int32_t& contentLength);
    // The same with the first-column findings written to key instead.
    int32_t MatchRecordHeader(const uint8_t* p, const uint8_t* end, int32_t& serialTypeBytes,
                              int32_t& contentLength, MissingKeyInfo& key) const;
    // Class of the serial type at p for the looser matcher (texts below 500
    // and blobs below 5000 bytes only; UNK otherwise or when unreadable).
    static TypeClass SerialTypeClass(const uint8_t* p, const uint8_t* end, int32_t& varintLength,
                                     int32_t& contentLength);
    // Fills MissingKey for a record whose first column has this type code.
    void FirstColumnSerialType(const uint8_t* p, const std::string& typeCode, int32_t serialTypeBytes);
    // Whether a whole record (its header) is one SQLite writes for this
    // table: NULL in the INTEGER PRIMARY KEY field (the rowid holds the
    // value), no NULL in a NOT NULL column the record reaches, no more
    // fields than columns (a record written before ALTER TABLE ADD COLUMN
    // has fewer).
    bool TakesWholeRecord(const RecordHeader& header) const;

private:
    void Construct(const std::string& createSql, db::Connection* connection, bool create, int32_t tableNo,
                   db::Connection* resultsSet, db::Connection* templateSet);
    void RunOwnQuery();
    // The live source data in one pass: row count and, per column, the
    // storage classes present. Falls back to one statement per column when
    // the single pass fails. Returns the row count, -1 when it is unknown.
    int64_t ProbeSource();
    bool ProbeClass(const TsqlColumn& c, const char* storageClass);
    // Gives a column whose name an earlier column or a program-added column
    // already has "_" and its position (1-based), so the working table can
    // be created and each column takes its own values.
    void MakeColumnNamesUnique(const char* programSet);
};

}  // namespace vt
