/*
 * Wraps the SQLite C API: Statement prepares one SQL statement, binds values, steps it and reads
 * columns, and Connection opens databases through the program's VFS, runs SQL and keeps an LRU
 * cache of prepared statements. Every failure is thrown as Error with SQLite's code, with the
 * system cause appended for I/O errors, and storage failures are also recorded per handle in a map
 * shared by all connections under a mutex. While Connection holds a whole transaction, Begin,
 * Commit and Rollback become a single savepoint, vt_step, inside it, and commit and rollback hooks
 * notice when SQLite ends the outer transaction on its own, which marks the hold lost.
 */
#include "platform/db.h"

#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>
#include <unordered_map>

#include "platform/SqliteGateVfs.h"
#include "platform/devices.h"

namespace vt::db {

namespace {

// The first storage failure (disk full, I/O error) met on each open
// connection, whoever caught the exception: a caller that goes on after a
// failed row still learns at the end that the file was not written.
std::mutex gStorageMu;
// Keyed by the raw handle; Close erases the entry before closing, so a later connection given the
// same address starts with no failure.
std::unordered_map<sqlite3*, std::string> gStorageFailures;

// The system's error number behind the last I/O error of db: SQLite's own
// note of it, else what the database file or its rollback journal kept of
// their last failed call; 0 when none is known.
int LastSystemError(sqlite3* db) {
    // Looked up in order: SQLite's own errno, then the main file's last error, then the rollback
    // journal's, which exists only while a journal is open.
    if (const int err = sqlite3_system_errno(db); err != 0) return err;
    int err = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &err) == SQLITE_OK && err != 0) return err;
    sqlite3_file* journal = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) == SQLITE_OK && journal &&
        journal->pMethods && journal->pMethods->xFileControl) {
        err = 0;
        if (journal->pMethods->xFileControl(journal, SQLITE_FCNTL_LAST_ERRNO, &err) == SQLITE_OK) return err;
    }
    return 0;
}

// A write or read that failed below SQLite keeps its system cause ("disk
// I/O error: File too large"): SQLite's own text alone does not say which.
// (A full disk already says what it is.)
std::string WithSystemCause(sqlite3* db, int rc, std::string msg) {
    // A file the program's VFS refused says which and why.
    if (const std::string why = TakeVfsRefusal(); !why.empty()) msg += " (" + why + ")";
    // rc & 0xFF keeps the primary code, so an extended I/O code is also treated as SQLITE_IOERR;
    // any VFS refusal above is appended whatever rc is.
    if (!db || (rc & 0xFF) != SQLITE_IOERR) return msg;
    if (const int err = LastSystemError(db); err != 0) msg += std::string(": ") + std::strerror(err);
    return msg;
}

void NoteStorageFailure(sqlite3* db, int rc, const std::string& msg) {
    if (!db || !IsStorageFailure(rc)) return;
    std::lock_guard<std::mutex> lock(gStorageMu);
    // emplace does not replace an existing entry, so the first failure on a handle is the one
    // kept.
    gStorageFailures.emplace(db, msg);
}

}  // namespace

bool IsStorageFailure(int code) {
    // Masking to the primary code makes extended codes (a write I/O error, say) count as their
    // primary kind.
    switch (code & 0xFF) {
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_NOLFS:
        case SQLITE_NOMEM: return true;
        default: return false;
    }
}

// Failures of one row's values (a constraint, a type, a size), as opposed to failures of the
// storage.
bool IsRowRefusal(int code) {
    switch (code & 0xFF) {
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
        case SQLITE_TOOBIG: return true;
        default: return false;
    }
}

namespace {
// text between two q characters, every q inside doubled.
std::string Enclose(std::string_view text, char q) {
    // Example: Enclose(a"b, '"') gives "a""b", which SQL reads back as the name a"b.
    std::string out;
    out.reserve(text.size() + 2);
    out += q;
    for (char c : text) {
        if (c == q) out += q;
        out += c;
    }
    out += q;
    return out;
}
}  // namespace

std::string QuoteIdent(std::string_view name) { return Enclose(name, '"'); }

std::string QuoteLiteral(std::string_view text) { return Enclose(text, '\''); }

std::string EvidenceUri(const std::string& path) {
    // Everything outside the unreserved set and "/" is percent-escaped, so
    // '?', '#', '%', blanks and non-ASCII bytes cannot end the path early or
    // be read as URI syntax.
    static const char* hex = "0123456789ABCDEF";
    // Example: /cases/a b#1.db becomes file:/cases/a%20b%231.db?mode=ro&immutable=1.
    std::string out = "file:";
    for (unsigned char c : path) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    // A relative path that starts with "//" would read as an authority.
    if (path.rfind("//", 0) == 0) out.insert(5, "//");
    out += "?mode=ro&immutable=1";
    return out;
}

// ---------------------------------------------------------------- Statement

Statement::Statement(Connection& conn, const std::string& sql) : db_(conn.Handle()), sql_(sql) {
    if (!db_) throw Error("database not open: " + sql, SQLITE_MISUSE);
    const char* tail = nullptr;
    // Only the first statement of sql is prepared; tail is not looked at.
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt_, &tail);
    if (rc != SQLITE_OK) {
        std::string msg = WithSystemCause(db_, rc, sqlite3_errmsg(db_));
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw Error(msg, rc);
    }
    // SQL holding only blanks or comments prepares with SQLITE_OK but yields no statement.
    if (!stmt_) throw Error("empty statement", SQLITE_MISUSE);
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& o) noexcept
    : stmt_(o.stmt_), db_(o.db_), sql_(std::move(o.sql_)), done_(o.done_) {
    // The moved-from statement keeps no handle, so its destructor finalizes nothing.
    o.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        if (stmt_) sqlite3_finalize(stmt_);
        stmt_ = o.stmt_;
        db_ = o.db_;
        sql_ = std::move(o.sql_);
        done_ = o.done_;
        o.stmt_ = nullptr;
    }
    return *this;
}

void Statement::Check(int rc, const char* what) const {
    if (rc != SQLITE_OK) throw Error(std::string(what) + ": " + sqlite3_errmsg(db_), rc);
}

static void RequireValid(sqlite3_stmt* s) {
    if (!s) throw Error("statement not prepared", SQLITE_MISUSE);
}

Statement& Statement::Bind(int index, int64_t v) {
    RequireValid(stmt_);
    Check(sqlite3_bind_int64(stmt_, index, v), "bind");
    return *this;
}

Statement& Statement::Bind(int index, double v) {
    RequireValid(stmt_);
    Check(sqlite3_bind_double(stmt_, index, v), "bind");
    return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
    RequireValid(stmt_);
    // SQLITE_TRANSIENT makes SQLite copy the text before returning, so text need not outlive the
    // call.
    Check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8), "bind");
    return *this;
}

Statement& Statement::BindBlob(int index, const void* data, std::size_t n) {
    RequireValid(stmt_);
    static const char empty = 0;
    // With a null pointer SQLite would bind NULL; pointing at a byte binds an empty blob for n ==
    // 0.
    Check(sqlite3_bind_blob64(stmt_, index, n ? data : &empty, n, SQLITE_TRANSIENT), "bind");
    return *this;
}

// SQLITE_STATIC: SQLite keeps the pointer, so text must stay alive and unchanged until it is
// rebound, its bindings are cleared or the statement is finalized. An empty view may have a null
// data(), hence &empty, which binds '' rather than NULL.
Statement& Statement::BindStatic(int index, std::string_view text) {
    RequireValid(stmt_);
    static const char empty = 0;
    Check(sqlite3_bind_text64(stmt_, index, text.empty() ? &empty : text.data(), text.size(), SQLITE_STATIC,
                              SQLITE_UTF8),
          "bind");
    return *this;
}

Statement& Statement::BindBlobStatic(int index, const void* data, std::size_t n) {
    RequireValid(stmt_);
    static const char empty = 0;
    Check(sqlite3_bind_blob64(stmt_, index, n ? data : &empty, n, SQLITE_STATIC), "bind");
    return *this;
}

Statement& Statement::BindNull(int index) {
    RequireValid(stmt_);
    Check(sqlite3_bind_null(stmt_, index), "bind");
    return *this;
}

Statement& Statement::Bind(int index, const Value& v) {
    // The variant's order: 0 null, 1 integer, 2 real, 3 text, anything else a blob.
    switch (v.index()) {
        case 0: return BindNull(index);
        case 1: return Bind(index, std::get<int64_t>(v));
        case 2: return Bind(index, std::get<double>(v));
        case 3: return Bind(index, std::string_view(std::get<std::string>(v)));
        default: {
            const auto& b = std::get<Blob>(v);
            return BindBlob(index, b.data(), b.size());
        }
    }
}

Statement& Statement::BindAll(const std::vector<Value>& values) {
    // SQL parameters count from 1: values[0] goes to ?1.
    for (std::size_t i = 0; i < values.size(); ++i) Bind(static_cast<int>(i + 1), values[i]);
    return *this;
}

// Text and blobs are bound without a copy, so values must outlive every Step of this binding;
// other kinds go through Bind.
Statement& Statement::BindAllInPlace(const std::vector<Value>& values) {
    RequireValid(stmt_);
    static const char empty = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int index = static_cast<int>(i + 1);
        const Value& v = values[i];
        if (const auto* t = std::get_if<std::string>(&v)) {
            Check(sqlite3_bind_text64(stmt_, index, t->data(), t->size(), SQLITE_STATIC, SQLITE_UTF8), "bind");
        } else if (const auto* b = std::get_if<Blob>(&v)) {
            Check(sqlite3_bind_blob64(stmt_, index, b->empty() ? &empty : static_cast<const void*>(b->data()),
                                      b->size(), SQLITE_STATIC),
                  "bind");
        } else {
            Bind(index, v);
        }
    }
    return *this;
}

int Statement::ParameterCount() const { return stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0; }

bool Statement::Step() {
    RequireValid(stmt_);
    // Once SQLITE_DONE was seen, later calls return false without stepping until Reset or Rewind.
    if (done_) return false;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) {
        done_ = true;
        return false;
    }
    // The message is taken before sqlite3_reset, so it describes this failure; the reset lets the
    // statement be run again.
    std::string msg = WithSystemCause(db_, rc, sqlite3_errmsg(db_));
    sqlite3_reset(stmt_);
    done_ = false;
    NoteStorageFailure(db_, rc, msg);
    throw Error(msg, rc);
}

void Statement::Run() {
    while (Step()) {
    }
}

void Statement::Reset() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    // Reset drops the bindings as well; Rewind below keeps them, which lets RunControl rerun its
    // fixed statements.
    sqlite3_clear_bindings(stmt_);
    done_ = false;
}

void Statement::Rewind() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    done_ = false;
}

int Statement::ColumnCount() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

static void RequireColumn(sqlite3_stmt* s, int i) {
    RequireValid(s);
    if (i < 0 || i >= sqlite3_column_count(s)) throw Error("column index out of range", SQLITE_RANGE);
}

std::string Statement::ColumnName(int i) const {
    RequireColumn(stmt_, i);
    const char* n = sqlite3_column_name(stmt_, i);
    return n ? n : "";
}

int Statement::ColumnIndex(std::string_view name) const {
    int n = ColumnCount();
    for (int i = 0; i < n; ++i) {
        const char* c = sqlite3_column_name(stmt_, i);
        // Compares name.size() + 1 bytes, so the terminating NUL must match too: "id" finds "ID"
        // but not "idx".
        if (c && sqlite3_strnicmp(c, std::string(name).c_str(), static_cast<int>(name.size()) + 1) == 0)
            return i;
    }
    return -1;
}

Type Statement::ColumnType(int i) const {
    RequireColumn(stmt_, i);
    return static_cast<Type>(sqlite3_column_type(stmt_, i));
}

int64_t Statement::Int64(int i) const {
    RequireColumn(stmt_, i);
    return sqlite3_column_int64(stmt_, i);
}

double Statement::Double(int i) const {
    RequireColumn(stmt_, i);
    return sqlite3_column_double(stmt_, i);
}

std::string Statement::Text(int i) const {
    RequireColumn(stmt_, i);
    // The text pointer is taken before the byte count, so the count is that of the text
    // conversion; a NULL column gives "".
    const unsigned char* p = sqlite3_column_text(stmt_, i);
    int n = sqlite3_column_bytes(stmt_, i);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

std::string_view Statement::TextView(int i) const {
    RequireColumn(stmt_, i);
    const unsigned char* p = sqlite3_column_text(stmt_, i);
    int n = sqlite3_column_bytes(stmt_, i);
    // The view points into SQLite's memory and is valid only until the next step, reset or
    // finalize of the statement.
    return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string_view();
}

std::string_view Statement::BlobView(int i) const {
    RequireColumn(stmt_, i);
    const void* p = sqlite3_column_blob(stmt_, i);
    int n = sqlite3_column_bytes(stmt_, i);
    return p ? std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string_view();
}

Blob Statement::BlobValue(int i) const {
    RequireColumn(stmt_, i);
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, i));
    int n = sqlite3_column_bytes(stmt_, i);
    return p ? Blob(p, p + n) : Blob();
}

Value Statement::Get(int i) const {
    switch (ColumnType(i)) {
        case Type::Integer: return Int64(i);
        case Type::Real: return Double(i);
        case Type::Text: return Text(i);
        case Type::Blob: return BlobValue(i);
        default: return Null{};
    }
}

// --------------------------------------------------------------- Connection

Connection::~Connection() { Close(); }

namespace {
// SQLite's allocation statistics take a global lock around every allocation;
// nothing here reads them. Switched off once, before the library is first
// initialised (later it would be refused, harmlessly).
void ConfigureLibraryOnce() {
    // A function-local static runs its initializer once, even when several threads reach it first.
    static const bool done = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)done;
}
}  // namespace

void Connection::OpenWith(const std::string& name, int flags, const std::string& path, bool readOnly,
                          bool confined) {
    // Opening again first closes whatever this connection had open, rolling back a held
    // transaction.
    Close();
    ConfigureLibraryOnce();
    RegisterGateVfs();
    TakeVfsRefusal();
    // The confinement is set before the open and released again when the open fails; on success
    // confinedTo_ keeps it for Close.
    if (confined) ConfineTo(path);
    sqlite3* db = nullptr;
    // One thread uses a connection: SQLite's own locking is not needed.
    int rc = sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, confined ? kConfinedVfs : kGateVfs);
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        if (const std::string why = TakeVfsRefusal(); !why.empty()) msg += " (" + why + ")";
        // A failed open may still return a handle, which must be closed; closing a null handle
        // does nothing.
        sqlite3_close_v2(db);
        if (confined) ReleaseConfinement(path);
        throw Error("cannot open " + path + ": " + msg, rc);
    }
    if (confined) confinedTo_ = path;
    // Codes come back as primary codes; the 0xFF masks elsewhere hold either way.
    sqlite3_extended_result_codes(db, 0);
    // A double-quoted name that names no column must be an error, never a
    // string literal: names from evidence are quoted that way.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    db_ = db;
    path_ = path;
    readOnly_ = readOnly;
}

void Connection::OpenEvidence(const std::string& path) {
    // A FIFO or socket would hold SQLite's open for ever; a missing file
    // still gets SQLite's own error below.
    std::error_code ec;
    if (const std::string why = EvidenceFileRefusal(path); !why.empty() && std::filesystem::exists(path, ec))
        throw Error("cannot open " + path + ": " + why, SQLITE_CANTOPEN);
    OpenWith(EvidenceUri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, path, true);
    // An immutable open does not look at the file until the first read:
    // read the header now so that a missing or foreign file fails here.
    try {
        Statement s(*this, "PRAGMA schema_version");
        s.Step();
    } catch (const Error& e) {
        Close();
        // The rethrown error keeps SQLite's code from the failed read.
        throw Error("cannot open " + path + ": " + e.what(), e.Code);
    }
}

void Connection::OpenReadWrite(const std::string& path, bool create, Reach reach) {
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    // ":memory:" has no file: it gets no NOFOLLOW and is never confined.
    if (path != ":memory:") flags |= SQLITE_OPEN_NOFOLLOW;
    OpenWith(path, flags, path, false, reach == Reach::PrivateFolder && path != ":memory:");
}

void Connection::Close() {
    if (held_) RollbackWhole();
    // The index holds iterators into cache_, so it is emptied first; the statements must be
    // finalized before sqlite3_close_v2, which otherwise leaves the handle open until they are.
    cacheIndex_.clear();
    cache_.clear();  // finalizes the cached statements first
    begin_.reset();
    commit_.reset();
    rollback_.reset();
    if (db_) {
        // The handle's storage failure is forgotten before the handle is closed.
        ClearStorageFailure();
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    if (!confinedTo_.empty()) ReleaseConfinement(std::exchange(confinedTo_, std::string()));
    path_.clear();
    readOnly_ = false;
}

void Connection::Exec(const std::string& sql) {
    if (!db_) throw Error("database not open: " + sql, SQLITE_MISUSE);
    char* err = nullptr;
    // sqlite3_exec runs every statement in sql in turn, which lets Rollback pass two at once.
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = WithSystemCause(db_, rc, err ? err : sqlite3_errstr(rc));
        sqlite3_free(err);
        NoteStorageFailure(db_, rc, msg);
        throw Error(msg, rc);
    }
}

std::string Connection::StorageFailure() const {
    std::lock_guard<std::mutex> lock(gStorageMu);
    const auto it = gStorageFailures.find(db_);
    return it == gStorageFailures.end() ? std::string() : it->second;
}

void Connection::ClearStorageFailure() {
    std::lock_guard<std::mutex> lock(gStorageMu);
    gStorageFailures.erase(db_);
}

Statement Connection::Prepare(const std::string& sql) { return Statement(*this, sql); }

// An LRU cache: a hit is moved to the front and Reset, which clears its old bindings; a miss is
// prepared and put at the front, and the back is dropped while the cache is over capacity.
Statement& Connection::Cached(const std::string& sql) {
    auto it = cacheIndex_.find(sql);
    if (it != cacheIndex_.end()) {
        cache_.splice(cache_.begin(), cache_, it->second);
        Statement& s = *cache_.front().stmt;
        s.Reset();
        return s;
    }
    auto stmt = std::make_unique<Statement>(*this, sql);
    cache_.push_front(CacheEntry{sql, std::move(stmt)});
    cacheIndex_[sql] = cache_.begin();
    // A capacity of 0 counts as 1, so the statement just returned is never dropped. A returned
    // reference lives only until later calls evict it: with capacity 2, Cached(A), Cached(B),
    // Cached(C) finalizes A.
    while (cache_.size() > (CacheCapacity ? CacheCapacity : 1)) {
        cacheIndex_.erase(cache_.back().sql);
        cache_.pop_back();
    }
    return *cache_.front().stmt;
}

bool Connection::InTransaction() const {
    if (!db_) return false;
    // Under a hold only an open, unlost step counts, so a Transaction guard sees its step and not
    // the outer hold.
    if (held_) return !lost_ && stepOpen_ && sqlite3_get_autocommit(db_) == 0;
    return sqlite3_get_autocommit(db_) == 0;
}

void Connection::RunControl(std::unique_ptr<Statement>& stmt, const char* sql) {
    if (!db_) throw Error(std::string("database not open: ") + sql, SQLITE_MISUSE);
    // Each control statement is prepared once and rewound for every later run.
    if (stmt) stmt->Rewind();
    else stmt = std::make_unique<Statement>(*this, sql);
    stmt->Run();
}

namespace {
const char* const kLostWhole = "the command's transaction of the case was ended by SQLite after a failed write";
}  // namespace

void Connection::Begin() {
    if (!held_) return RunControl(begin_, "BEGIN");
    // Under a hold, autocommit being on means SQLite has ended the outer transaction (after a
    // failed write, say); the hold stays lost from then on.
    if (lost_ || sqlite3_get_autocommit(db_)) {
        lost_ = true;
        throw Error(kLostWhole, SQLITE_ABORT);
    }
    if (stepOpen_) throw Error("cannot start a transaction within a transaction", SQLITE_ERROR);
    Exec("SAVEPOINT vt_step");
    stepOpen_ = true;
}

void Connection::Commit() {
    if (!held_) return RunControl(commit_, "COMMIT");
    if (lost_ || sqlite3_get_autocommit(db_)) {
        lost_ = true;
        stepOpen_ = false;
        throw Error(kLostWhole, SQLITE_ABORT);
    }
    if (!stepOpen_) throw Error("cannot commit - no transaction is active", SQLITE_ERROR);
    // Releasing the savepoint keeps the step's writes inside the outer transaction; nothing
    // reaches the file before CommitWhole.
    Exec("RELEASE vt_step");
    stepOpen_ = false;
}

void Connection::Rollback() {
    if (!held_) return RunControl(rollback_, "ROLLBACK");
    if (lost_ || sqlite3_get_autocommit(db_)) {
        lost_ = true;
        stepOpen_ = false;
        return;  // nothing of the step is left to take back
    }
    if (!stepOpen_) throw Error("cannot rollback - no transaction is active", SQLITE_ERROR);
    // stepOpen_ is cleared before Exec, so a failed Exec does not leave a step marked as open.
    // ROLLBACK TO keeps the savepoint, hence the RELEASE after it.
    stepOpen_ = false;
    Exec("ROLLBACK TO vt_step; RELEASE vt_step");
}

int Connection::OnCommitHook(void* self) {
    auto* c = static_cast<Connection*>(self);
    // Only the hold's own commit goes through.
    return c->held_ && !c->ending_ ? 1 : 0;
}

void Connection::OnRollbackHook(void* self) {
    auto* c = static_cast<Connection*>(self);
    // Called for any rollback that ends the transaction while held, including SQLite's own after a
    // failed write; rollbacks that CommitWhole and RollbackWhole make themselves set ending_ and
    // do not count.
    if (c->held_ && !c->ending_) c->lost_ = true;
}

void Connection::HoldWhole() {
    if (!db_) throw Error("database not open: hold", SQLITE_MISUSE);
    if (held_) throw Error("a whole transaction is already held", SQLITE_MISUSE);
    // A transaction already open is committed first, so its work is kept and is not swept into the
    // hold.
    if (sqlite3_get_autocommit(db_) == 0) RunControl(commit_, "COMMIT");  // earlier work stays
    RunControl(begin_, "BEGIN");
    held_ = true;
    lost_ = stepOpen_ = ending_ = false;
    // The hooks are set after BEGIN succeeded and are removed only by EndHold.
    sqlite3_commit_hook(db_, &Connection::OnCommitHook, this);
    sqlite3_rollback_hook(db_, &Connection::OnRollbackHook, this);
}

void Connection::EndHold() noexcept {
    if (db_) {
        sqlite3_commit_hook(db_, nullptr, nullptr);
        sqlite3_rollback_hook(db_, nullptr, nullptr);
    }
    held_ = lost_ = stepOpen_ = ending_ = false;
}

void Connection::CommitWhole() {
    if (!held_) throw Error("no whole transaction is held", SQLITE_MISUSE);
    if (lost_ || sqlite3_get_autocommit(db_)) {
        EndHold();
        throw Error(kLostWhole, SQLITE_ABORT);
    }
    // ending_ lets OnCommitHook pass this commit; an open step is released so its writes go with
    // it.
    ending_ = true;
    try {
        if (stepOpen_) Exec("RELEASE vt_step");
        stepOpen_ = false;
        RunControl(commit_, "COMMIT");
    } catch (...) {
        // A commit SQLite could not finish is taken back whole.
        if (sqlite3_get_autocommit(db_) == 0) {
            try {
                RunControl(rollback_, "ROLLBACK");
            } catch (...) {
            }
        }
        EndHold();
        throw;
    }
    EndHold();
}

bool Connection::RollbackWhole() noexcept {
    // Without a hold there is nothing to roll back, which counts as success.
    if (!held_) return true;
    ending_ = true;
    bool ok = true;
    if (db_ && sqlite3_get_autocommit(db_) == 0) {
        try {
            RunControl(rollback_, "ROLLBACK");
        } catch (...) {
            // A failed ROLLBACK still counts as done when SQLite ended the transaction anyway;
            // false only when it remains open.
            ok = sqlite3_get_autocommit(db_) != 0;
        }
    }
    EndHold();
    return ok;
}

int64_t Connection::LastInsertRowid() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }
int Connection::Changes() const { return db_ ? sqlite3_changes(db_) : 0; }
std::string Connection::LastError() const { return db_ ? sqlite3_errmsg(db_) : "database not open"; }

Value Connection::Scalar(const std::string& sql, const std::vector<Value>& params) {
    Statement s(*this, sql);
    s.BindAll(params);
    // Gives the first column of the first row, or Null when there is no row or no column.
    if (!s.Step() || s.ColumnCount() == 0) return Null{};
    return s.Get(0);
}

bool Connection::TableExists(const std::string& name) {
    // Names compare case-insensitively, and only tables match, not views or indexes.
    Statement s(*this, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
    s.Bind(1, name);
    return s.Step();
}

Transaction::~Transaction() {
    // Under a hold, this rolls back only the step savepoint; a destructor must not throw, so a
    // failed rollback is swallowed.
    if (!done_ && c_.InTransaction()) {
        try {
            c_.Rollback();
        } catch (...) {
        }
    }
}

}  // namespace vt::db
