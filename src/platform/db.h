// A thin layer over the sqlite3 C API: connections, prepared statements with
// typed binds, row cursors, transactions and a small statement cache.
//
// Every connection opens, removes and looks at its files through the
// program's VFS (platform/SqliteGateVfs.h), which passes them through the
// file gate (platform/FileGate.h).
//
// Evidence is always opened read-only and immutable, so that SQLite never
// rolls back (and deletes) a hot journal beside it or writes anything at all.
// Values taken from evidence are bound, never spliced into SQL text; names
// taken from evidence reach SQL text only through QuoteIdent.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vt::db {

// Every failure of this layer. Code is the SQLite result code (or -1).
class Error : public std::runtime_error {
public:
    Error(const std::string& what, int code) : std::runtime_error(what), Code(code) {}
    int Code;
};

// Whether a result code says the file could not be written or read (disk
// full, file too large, I/O error, a journal or other file that cannot be
// made or opened, a file or folder that is read-only) rather than that a
// statement was refused.
bool IsStorageFailure(int code);
// Whether a statement writing one row was refused for that row's own
// values (a constraint of the table, a value of the wrong type for a rowid,
// a value too long): the row may be passed over and the run goes on. Every
// other error of a statement on the case is a failure of the case itself.
bool IsRowRefusal(int code);

// A statement writing the case failed for the case, not for the row it
// wrote (not IsRowRefusal): no later row would fare better, and the
// command has failed whole. Thrown by the writers of found rows so that a
// step that passes over bad records lets it through.
class CaseWriteError : public Error {
public:
    CaseWriteError(const std::string& what, int code) : Error(what, code) {}
};

// Storage classes as SQLite reports them.
enum class Type { Integer = 1, Real = 2, Text = 3, Blob = 4, Null = 5 };

using Blob = std::vector<uint8_t>;
struct Null {
    bool operator==(const Null&) const { return true; }
};
// One value to bind (or read back as a whole).
using Value = std::variant<Null, int64_t, double, std::string, Blob>;

// "name" with every embedded double quote doubled: a safe SQL identifier.
std::string QuoteIdent(std::string_view name);
// 'text' with every single quote doubled (for fixed texts in tests and tools;
// values from evidence are bound instead).
std::string QuoteLiteral(std::string_view text);
// The URI that opens a file read-only and immutable:
// "file:<escaped path>?mode=ro&immutable=1".
std::string EvidenceUri(const std::string& path);

class Connection;

// A prepared statement and its row cursor. Bind indexes are 1-based, column
// indexes 0-based (as in SQLite). Moving is allowed, copying is not.
class Statement {
public:
    Statement() = default;
    Statement(Connection& conn, const std::string& sql);
    ~Statement();
    Statement(Statement&& o) noexcept;
    Statement& operator=(Statement&& o) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Valid() const { return stmt_ != nullptr; }
    const std::string& Sql() const { return sql_; }

    Statement& Bind(int index, int64_t v);
    Statement& Bind(int index, int v) { return Bind(index, static_cast<int64_t>(v)); }
    Statement& Bind(int index, double v);
    Statement& Bind(int index, std::string_view text);
    Statement& Bind(int index, const char* text) { return Bind(index, std::string_view(text)); }
    Statement& Bind(int index, const std::string& text) { return Bind(index, std::string_view(text)); }
    Statement& BindBlob(int index, const void* data, std::size_t n);
    // Without a copy: the bytes must stay as they are until the statement
    // is stepped and reset (or bound again).
    Statement& BindStatic(int index, std::string_view text);
    Statement& BindBlobStatic(int index, const void* data, std::size_t n);
    Statement& BindNull(int index);
    Statement& Bind(int index, const Value& v);
    // Binds values 1..n in order.
    Statement& BindAll(const std::vector<Value>& values);
    // As BindAll, but texts and blobs are not copied: values must stay
    // unchanged until the run is over, and the statement is rewound right
    // after it and bound afresh before its next run (a bulk insert's loop).
    Statement& BindAllInPlace(const std::vector<Value>& values);
    int ParameterCount() const;

    // Advances the cursor: true when a row is ready, false when done.
    // Throws Error on failure.
    bool Step();
    // Runs to completion, discarding rows.
    void Run();
    // Rewinds the cursor and clears the bindings.
    void Reset();
    // Rewinds the cursor and keeps the bindings.
    void Rewind();

    int ColumnCount() const;
    std::string ColumnName(int i) const;
    int ColumnIndex(std::string_view name) const;  // -1 when absent (ASCII case-insensitive)
    Type ColumnType(int i) const;
    bool IsNull(int i) const { return ColumnType(i) == Type::Null; }
    int64_t Int64(int i) const;
    double Double(int i) const;
    std::string Text(int i) const;   // UTF-8; "" for NULL
    // The text without a copy; valid until the next Step, Reset or read of the column.
    std::string_view TextView(int i) const;
    Blob BlobValue(int i) const;
    // The blob's bytes without a copy; valid as TextView's.
    std::string_view BlobView(int i) const;
    Value Get(int i) const;

private:
    void Check(int rc, const char* what) const;
    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
    std::string sql_;
    bool done_ = false;
};

// One open database. Not thread-safe; one thread uses a connection.
class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens evidence read-only and immutable (nothing is ever written, no
    // journal is rolled back). Throws Error when the file cannot be opened.
    void OpenEvidence(const std::string& path);
    // Where a writable connection may open and remove files.
    enum class Reach {
        Anywhere,       // the gate's rules only (a case, a template store)
        PrivateFolder,  // only its database's folder: a copy of evidence or a working database
    };
    // Opens a database for writing; create makes the file when missing (a
    // link at path is refused). ":memory:" opens an in-memory database.
    void OpenReadWrite(const std::string& path, bool create = true, Reach reach = Reach::Anywhere);
    void Close();

    bool IsOpen() const { return db_ != nullptr; }
    bool ReadOnly() const { return readOnly_; }
    // The path given to the open call.
    const std::string& Path() const { return path_; }
    sqlite3* Handle() const { return db_; }

    // Runs one or more statements without parameters. Throws on failure.
    void Exec(const std::string& sql);
    // Prepares a fresh statement.
    Statement Prepare(const std::string& sql);
    // A prepared statement from the cache, reset and with cleared bindings.
    // The reference stays valid until the statement falls out of the cache
    // (CacheCapacity most recently used texts are kept) or the connection closes.
    Statement& Cached(const std::string& sql);
    std::size_t CacheCapacity = 32;

    // Transactions. While a whole transaction is held (HoldWhole), Begin,
    // Commit and Rollback work on one step inside it (a savepoint), and
    // InTransaction says whether such a step is open.
    bool InTransaction() const;
    void Begin();
    void Commit();
    void Rollback();

    // One transaction around every write of a command: nothing of it is
    // committed until CommitWhole, and no statement may commit on its own
    // meanwhile (a commit attempted by anything else is refused and rolled
    // back). When SQLite ends the transaction itself (disk full, I/O error)
    // the hold is lost: every later Begin/Commit throws, every write is
    // refused, and CommitWhole throws.
    void HoldWhole();
    bool HoldsWhole() const { return held_; }
    bool WholeLost() const { return held_ && lost_; }
    // Commits the whole transaction; throws (the hold is over either way,
    // and whatever SQLite left open is rolled back) when it cannot.
    void CommitWhole();
    // Rolls back whatever is still open of the whole transaction; false
    // when the rollback itself failed.
    bool RollbackWhole() noexcept;

    int64_t LastInsertRowid() const;
    int Changes() const;
    std::string LastError() const;
    // The first storage failure (IsStorageFailure) a statement or Exec met
    // on this connection since it opened or since ClearStorageFailure, as
    // SQLite worded it; "" when none. Kept even when the caller caught the
    // exception and went on, so a command can tell at its end that the file
    // was not fully written.
    std::string StorageFailure() const;
    void ClearStorageFailure();
    // The first value of the first row of a query (NULL when there is no row).
    Value Scalar(const std::string& sql, const std::vector<Value>& params = {});
    // Whether a table of that name exists (ASCII case-insensitive, exact).
    bool TableExists(const std::string& name);

private:
    void OpenWith(const std::string& name, int flags, const std::string& path, bool readOnly,
                  bool confined = false);
    sqlite3* db_ = nullptr;
    std::string confinedTo_;  // the database whose folder this connection is confined to
    std::string path_;
    bool readOnly_ = false;
    struct CacheEntry {
        std::string sql;
        std::unique_ptr<Statement> stmt;
    };
    std::list<CacheEntry> cache_;  // most recently used first
    std::unordered_map<std::string, std::list<CacheEntry>::iterator> cacheIndex_;
    // BEGIN, COMMIT and ROLLBACK, each prepared once (outside the cache, so
    // they never push out a statement a caller holds).
    void RunControl(std::unique_ptr<Statement>& stmt, const char* sql);
    std::unique_ptr<Statement> begin_, commit_, rollback_;
    bool held_ = false;       // a whole transaction is held
    bool lost_ = false;       // SQLite ended it on its own
    bool stepOpen_ = false;   // a step inside it is open
    bool ending_ = false;     // the hold's own commit or rollback runs
    static int OnCommitHook(void* self);
    static void OnRollbackHook(void* self);
    void EndHold() noexcept;
};

// Rolls back on destruction unless committed.
class Transaction {
public:
    explicit Transaction(Connection& c) : c_(c) { c_.Begin(); }
    ~Transaction();
    void Commit() { c_.Commit(); done_ = true; }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
private:
    Connection& c_;
    bool done_ = false;
};

}  // namespace vt::db
