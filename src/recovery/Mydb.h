// The schema model of one source SQLite database together with the output
// (working) database that recovered rows are written into: its tables in
// match order, the transaction kept open during a recovery, failure counters
// and the schema digest.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/db.h"
#include "recovery/Mytables.h"
#include "util/MD5.h"

namespace vt {

// One candidate of the looser (partial-record) matcher.
struct mpt {
    int32_t TableIndex = 0;
    int32_t SerialTypeBytes = 0;
    int32_t ContentLength = 0;
    bool KeyMissing = false;  // the table's MissingKey.Missing for this match
};

class TDb {
public:
    // dataset: the working-database connection, borrowed when appName is the
    // product name; another name works in memory. A destFolder is refused
    // (the model makes no folder or file of its own) and deleteExisting has
    // nothing to delete. clientLibrary is accepted for callers' sake; the
    // SQLite library is linked in.
    TDb(const std::string& appName, int32_t reserved, int32_t dbNo, db::Connection* dataset,
        const std::string& sourceName, const std::string& destFolder, const std::string& clientLibrary,
        int32_t pageSize, bool deleteExisting);
    ~TDb();
    TDb(const TDb&) = delete;
    TDb& operator=(const TDb&) = delete;

    db::Connection* SourceQuery = nullptr;
    int32_t ErrorThreshold = 30;
    int32_t QueryFailures = 0;
    int32_t QueryLogLimit = 30;
    int32_t ProbeMinRows = 0;
    int32_t InsertErrors = 0;
    std::string SourceName;
    std::string AppName;
    std::string SchemaDigest;
    std::string DbPath;
    std::vector<TsqlTable*> Tables;
    std::vector<mpt> Matches;
    int32_t PageSize = 0;
    int32_t DbNo = 0;
    // Read by decoding threads while the writer may switch the model off.
    std::atomic<bool> Active{false};
    uint8_t TableFlag = 0;
    bool ProbeNotNull = false;
    bool RecoveryTables = false;
    db::Connection* Connection = nullptr;
    db::Connection* Dataset = nullptr;
    MD5_CTX Md5Context{};
    int32_t Reserved = 0;
    // The pause of a commit attempt that finds no transaction open.
    std::chrono::milliseconds CommitPause{1000};

    TsqlTable* AddSchemaTable(db::Connection* sourceQuery, const std::string& createSql, int32_t tableNo,
                              bool probeNotNull, int32_t probeMinRows);
    TsqlTable* AddTable(const std::string& createSql, bool create, int32_t tableNo,
                        db::Connection* templateSet = nullptr);
    void SortTables();
    std::string SchemaMD5();
    void StartTransaction();
    void Commit();
    // Runs one statement on the output database; values are bound in order.
    // Never throws; returns whether the statement ran.
    bool DoQuery(const std::string& sql, const std::vector<db::Value>& params = {});
    void IncErrorCount();
    void RefreshTables();
    void ReconnectTables();
    void SetTablesUniDirectional(bool on);
    void LogTableCounts();
    void LogConstraints();
    // Every table whose TsqlTable::MatchRecordHeader accepts the bytes at p
    // (reads stay below end) as a partial record, into Matches.
    bool MatchAll(const uint8_t* p, const uint8_t* end);
    // The same into out, leaving Matches and the tables' MissingKey alone
    // (safe while other threads match).
    bool MatchAll(const uint8_t* p, const uint8_t* end, std::vector<mpt>& out) const;
    // The valid table whose name equals name (ASCII case-insensitive), or null.
    TsqlTable* FindTable(const std::string& name) const;

private:
    std::unique_ptr<db::Connection> ownConnection_;
    std::vector<std::unique_ptr<TsqlTable>> owned_;
};

}  // namespace vt
