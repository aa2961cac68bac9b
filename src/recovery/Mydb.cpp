/*
 * Sets up the working SQLite connection for a recovery and keeps the list of tables built into it.
 * The constructor picks a connection: its own in-memory one for any app name other than
 * "Vantrelle", or the given dataset for that name. It then sets the page size, opens a transaction
 * and marks the object Active. AddTable creates each TsqlTable, keeps ownership in owned_ and
 * lists it in Tables, and for created tables of a non-recovery model writes a row to the
 * catalogue's tables table. DoQuery and IncErrorCount share Active and the failure counters, so
 * once too many errors pile up, every later query is refused.
 */
#include "recovery/Mydb.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "platform/Log.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

namespace fs = std::filesystem;

// The file-name part of a path written with "/" or "\" separators.
std::string FileNamePart(const std::string& path) {
    // Either separator counts, so "a/b\c.db" gives "c.db"; a path with no separator is returned
    // whole.
    std::size_t p = path.find_last_of("/\\");
    return p == std::string::npos ? path : path.substr(p + 1);
}

// UTF-8 to UTF-16 code units; a malformed byte becomes U+FFFD.
std::u16string Utf16(const std::string& s) {
    std::u16string out;
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        auto cont = [&](std::size_t k) {
            return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        };
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0 && cont(1)) {
            cp = ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
            len = cp >= 0x80 ? 2 : 1;
            if (len == 1) cp = 0xFFFD;
        } else if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
            cp = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
            len = 3;
            // Overlong three-byte forms and UTF-16 surrogate code points are refused the same way.
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD, len = 1;
        } else if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
            cp = ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
            len = 4;
            if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD, len = 1;
        }
        // Supplementary code points become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return out;
}

}  // namespace

TDb::TDb(const std::string& appName, int32_t reserved, int32_t dbNo, db::Connection* dataset,
         const std::string& sourceName, const std::string& destFolder, const std::string& clientLibrary,
         int32_t pageSize, bool deleteExisting)
    : Reserved(reserved) {
    (void)clientLibrary;
    // Every failure is logged and not rethrown, and Active is set only after all steps pass, so
    // callers must check Active rather than expect an exception.
    try {
        Log::Send("appname " + appName + "   Source name " + sourceName + "   Dest folder " + destFolder);
        AppName = appName;

        std::string path;
        if (!destFolder.empty()) {
            // The model writes only into a connection it is given or one in
            // memory: it makes no folder and no database file of its own.
            throw db::Error("no output database is made in " + destFolder + ": the model writes only to its working database", -1);
        } else if (appName != "Vantrelle") {
            ownConnection_ = std::make_unique<db::Connection>();
            path = ":memory:";
            Connection = ownConnection_.get();
        } else {
            if (!dataset) throw db::Error("no working database", -1);
            Connection = dataset;
        }

        (void)deleteExisting;  // nothing of its own is ever on disk to delete

        // An empty source name becomes "dummy", which is what later log lines show.
        SourceName = sourceName.empty() ? "dummy" : FileNamePart(sourceName);

        if (ownConnection_) ownConnection_->OpenReadWrite(path, true);
        if (!Connection->IsOpen()) throw db::Error("working database not open", -1);

        try {
            Log::Send("TDb setting page size to " + std::to_string(pageSize));
            // The size must be a power of two from 512 to 65536: 4096 passes, while 3000 fails
            // because 3000 & 2999 is nonzero. A failure here is only logged and construction goes
            // on.
            if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0)
                throw db::Error("page size out of range", -1);
            Connection->Exec("PRAGMA page_size = " + std::to_string(pageSize));
            // The read-back logs the size actually in effect, which can differ from the request.
            db::Value v = Connection->Scalar("PRAGMA page_size");
            std::string shown = std::holds_alternative<int64_t>(v) ? std::to_string(std::get<int64_t>(v)) : "";
            Log::Send("TDb page size = " + shown);
        } catch (const std::exception& e) {
            Log::Exception("TDb unable to set page size " + std::to_string(pageSize), e);
        }

        {
            // This runs outside the inner handler, so a failure to query the schema table aborts
            // construction with Active unset.
            db::Statement s(*Connection, "select * from sqlite_master where type = 'table'");
            s.Step();
        }

        MD5Init(&Md5Context);
        PageSize = pageSize;
        DbNo = dbNo;
        Dataset = dataset;

        // The transaction is begun before Active is set, so queries start inside it.
        StartTransaction();
        Active = true;
        Log::Send("DB created");
    } catch (const std::exception& e) {
        Log::Exception("The working database cannot be opened:", e);
    }
}

TDb::~TDb() {
    try {
        // Only an open transaction needs committing; waiting for one that
        // is not there would only delay the shutdown.
        if (Connection && Connection->InTransaction()) Commit();
    } catch (const std::exception& e) {
        Log::Exception("TDb::~TDb ", e);
    }
}

TsqlTable* TDb::AddSchemaTable(db::Connection* sourceQuery, const std::string& createSql, int32_t tableNo,
                               bool probeNotNull, int32_t probeMinRows) {
    // These settings persist in members and are read by every later AddTable call made while
    // RecoveryTables is set.
    SourceQuery = sourceQuery;
    ProbeNotNull = probeNotNull;
    ProbeMinRows = probeMinRows;
    return AddTable(createSql, true, tableNo, nullptr);
}

TsqlTable* TDb::AddTable(const std::string& createSql, bool create, int32_t tableNo, db::Connection* templateSet) {
    TsqlTable* table = nullptr;
    try {
        std::string sql = createSql;
        // One leading and one trailing single quote are stripped independently, so "'create table
        // t(a)'" loses both.
        if (!sql.empty() && sql.front() == '\'') sql.erase(0, 1);
        if (!sql.empty() && sql.back() == '\'') sql.pop_back();

        std::unique_ptr<TsqlTable> t;
        if (RecoveryTables) {
            t = std::make_unique<TsqlTable>(sql, Connection, create, tableNo, Dataset, SourceQuery, ProbeNotNull,
                                            ProbeMinRows, true);
        } else {
            t = std::make_unique<TsqlTable>(sql, Connection, create, tableNo, Dataset, templateSet);
        }
        table = t.get();
        // An invalid table is destroyed when t goes out of scope and never reaches the list.
        if (!t->Valid) return nullptr;

        // owned_ holds ownership; Tables holds the same pointer, which stays usable while owned_
        // keeps it.
        t->TableList = &Tables;
        t->TableFlag = TableFlag;
        owned_.push_back(std::move(t));
        Tables.push_back(table);

        // Only a created table of a non-recovery model gets a catalogue row, starting with count
        // 0.
        if (create && !RecoveryTables) {
            if (!Dataset) throw db::Error("no catalogue database", -1);
            auto s = Dataset->Prepare(
                "insert into tables (tableno, tablename, dbno, origsql, count, ptr) values(?1, ?2, ?3, ?4, 0, 0)");
            s.Bind(1, int64_t(tableNo)).Bind(2, table->Name).Bind(3, int64_t(DbNo)).Bind(4, sql);
            s.Run();
        }
        // A missing catalogue row gives RowCount 0.
        if (!create) {
            if (!Dataset) throw db::Error("no catalogue database", -1);
            auto s = Dataset->Prepare("select count from tables where tableno = ?1");
            s.Bind(1, int64_t(tableNo));
            table->RowCount = s.Step() ? static_cast<int32_t>(s.Int64(0)) : 0;
        }
        return table;
    } catch (const std::exception& e) {
        Log::Exception("A table cannot be set up for the recovery: ", e);
        // A table that did not reach the list is not kept.
        if (table && std::find(Tables.begin(), Tables.end(), table) == Tables.end()) return nullptr;
        return table;
    }
}

void TDb::SortTables() {
    // Tables with more type codes come first; ties keep their order.
    std::stable_sort(Tables.begin(), Tables.end(),
                     [](const TsqlTable* a, const TsqlTable* b) { return a->TypeCodes.size() > b->TypeCodes.size(); });
}

std::string TDb::SchemaMD5() {
    // This sort replaces any order set by SortTables. It compares the names as written, by UTF-16
    // code units, while the hash below uses the upper-cased names.
    std::stable_sort(Tables.begin(), Tables.end(),
                     [](const TsqlTable* a, const TsqlTable* b) { return Utf16(a->Name) < Utf16(b->Name); });
    MD5Init(&Md5Context);
    for (const TsqlTable* t : Tables) {
        std::u16string name = Utf16(UpperAscii(t->Name));
        std::string bytes;
        bytes.reserve(name.size() * 2);
        // Each code unit is hashed low byte first, so "A" contributes 0x41 0x00.
        for (char16_t c : name) {
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>(c >> 8);
        }
        MD5Update(&Md5Context, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    }
    uint8_t digest[16];
    MD5Final(digest, &Md5Context);
    SchemaDigest = DigestToHex(digest);
    Log::Send("DB table MD5 " + SchemaDigest);
    return SchemaDigest;
}

void TDb::StartTransaction() {
    // Begin is tried at most ten times. A closed or missing connection returns at once without the
    // warning.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (Connection && Connection->InTransaction()) break;
        if (!Connection || !Connection->IsOpen()) return;
        Connection->Begin();
        if (Connection->InTransaction()) break;
    }
    if (!Connection || !Connection->InTransaction()) Log::Warning("Unable to start transaction");
}

void TDb::Commit() {
    // With no transaction open, one CommitPause passes and the method returns; otherwise commit is
    // retried up to ten times.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (Connection && Connection->InTransaction()) {
            Connection->Commit();
        } else {
            std::this_thread::sleep_for(CommitPause);
        }
        if (!Connection || !Connection->InTransaction()) return;
    }
    Log::Warning("Unable to commit");
}

bool TDb::DoQuery(const std::string& sql, const std::vector<db::Value>& params) {
    // An inactive object refuses every query, including after IncErrorCount has tripped.
    if (!Active) return false;
    try {
        // Statements are cached per SQL text and reset after running, so the next call with the
        // same text can bind fresh values.
        db::Statement& s = Connection->Cached(sql);
        s.BindAll(params);
        s.Run();
        s.Reset();
        return true;
    } catch (const std::exception& e) {
        ++QueryFailures;
        // Only failures below QueryLogLimit are logged; counting goes on past it.
        if (QueryFailures < QueryLogLimit) {
            Log::Exception("A query of the recovery failed: " + sql, e);
            Log::Send("DB=" + (Connection ? Connection->Path() : std::string()));
        }
        return false;
    }
}

void TDb::IncErrorCount() {
    ++InsertErrors;
    // Because the test is >=, each error at or past the threshold logs again.
    if (InsertErrors >= ErrorThreshold) {
        Active = false;
        Log::Error("Too many errors; the recovery stops: " + SourceName);
    }
}

void TDb::RefreshTables() {
    for (TsqlTable* t : Tables)
        if (t->Valid) t->Refresh();
}

void TDb::ReconnectTables() {
    for (TsqlTable* t : Tables) {
        if (!t->Valid) continue;
        // Every valid table is disconnected and then reconnected, one table at a time.
        t->DisconnectFromSource();
        t->ReconnectToSource();
    }
}

void TDb::SetTablesUniDirectional(bool on) {
    for (TsqlTable* t : Tables)
        if (t->Valid) t->SetUniDirectional(on);
}

void TDb::LogTableCounts() {
    Log::Send(SourceName);
    for (TsqlTable* t : Tables)
        if (t->Valid) t->LogCount();
}

void TDb::LogConstraints() {
    Log::Send("DB " + SourceName);
    for (TsqlTable* t : Tables) t->LogConstraints();
}

TsqlTable* TDb::FindTable(const std::string& name) const {
    // Names match case-insensitively in ASCII, and the first valid match in list order wins.
    std::string up = UpperAscii(name);
    for (TsqlTable* t : Tables)
        if (t->Valid && UpperAscii(t->Name) == up) return t;
    return nullptr;
}

}  // namespace vt
