#include "platform/WholeWrite.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <sqlite3.h>
#include <sys/stat.h>

#include "platform/Log.h"

namespace vt {

namespace {

bool IsAside(const std::vector<std::string>& aside, const std::string& name) {
    return std::any_of(aside.begin(), aside.end(), [&](const std::string& a) {
        return a.size() == name.size() && std::equal(a.begin(), a.end(), name.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    });
}

std::string Describe(const std::string& table, const std::string* before, const std::string* after) {
    const auto text = [](const std::string* s) { return s ? *s : std::string("no table"); };
    return table + " (before: " + text(before) + "; after: " + text(after) + ")";
}

// A 64-bit sum of a sequence of values (FNV-1a over 8-byte words, then
// mixed): not for an adversary, only to see whether a table changed.
class RowSum {
public:
    void Add(uint64_t v) { h_ = (h_ ^ v) * 0x100000001b3ULL; }
    void Add(std::string_view bytes) {
        Add(static_cast<uint64_t>(bytes.size()));
        std::size_t i = 0;
        for (; i + 8 <= bytes.size(); i += 8) {
            uint64_t w = 0;
            std::memcpy(&w, bytes.data() + i, 8);
            Add(w);
        }
        uint64_t tail = 0;
        std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
        Add(tail);
    }
    uint64_t Value() const {
        uint64_t x = h_;
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        return x;
    }

private:
    uint64_t h_ = 0xcbf29ce484222325ULL;
};

// The state of a database file SQLite's rollback restores: the header's
// change counter (bytes 24-27, changed by every commit), its size in pages
// (28-31) and schema cookie (40-43), read through SQLite's own descriptor,
// the file's size, the schema, and whether a journal is left beside it.
// Empty when the database has no file (in memory, temporary), or keeps its
// commits in a write-ahead log (the header does not change with them).
std::map<std::string, std::string> FileState(db::Connection& conn, const std::vector<std::string>& aside) {
    std::map<std::string, std::string> out;
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(conn.Handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods || conn.Path().empty() || conn.Path() == ":memory:")
        return out;
    sqlite3_int64 size = 0;
    if (file->pMethods->xFileSize(file, &size) != SQLITE_OK || size < 100) return out;
    unsigned char header[100] = {};
    if (file->pMethods->xRead(file, header, sizeof header, 0) != SQLITE_OK)
        throw db::Error("the case file's header cannot be read", -1);
    if (header[18] == 2 || header[19] == 2) return out;
    const auto word = [&](int at) {
        return std::to_string((uint32_t(header[at]) << 24) | (uint32_t(header[at + 1]) << 16) |
                              (uint32_t(header[at + 2]) << 8) | uint32_t(header[at + 3]));
    };
    out["file change counter"] = word(24);
    out["file pages"] = word(28);
    out["file schema cookie"] = word(40);
    out["file bytes"] = std::to_string(size);
    struct stat st {};
    out["journal beside it"] = ::lstat((conn.Path() + "-journal").c_str(), &st) == 0 ? "yes" : "no";
    db::Statement q = conn.Prepare("select type, name, coalesce(sql, '') from sqlite_master order by name");
    while (q.Step()) {
        const std::string name = q.Text(1);
        if (!IsAside(aside, name)) out["schema " + q.Text(0) + " " + name] = q.Text(2);
    }
    return out;
}

}  // namespace

std::map<std::string, std::string> TableStates(db::Connection& conn, const std::vector<std::string>& aside) {
    std::map<std::string, std::string> out;
    std::vector<std::pair<std::string, bool>> tables;  // name, without rowid
    {
        db::Statement q = conn.Prepare("select type, name, coalesce(sql, '') from sqlite_master order by name");
        while (q.Step()) {
            const std::string type = q.Text(0), name = q.Text(1), sql = q.Text(2);
            if (IsAside(aside, name)) continue;
            out["schema " + type + " " + name] = sql;
            if (type != "table" || name.rfind("sqlite_", 0) == 0) continue;
            std::string upper = sql;
            std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
            tables.emplace_back(name, upper.find("WITHOUT ROWID") != std::string::npos);
        }
    }
    for (const auto& [name, withoutRowid] : tables) {
        const std::string q = db::QuoteIdent(name);
        // Every value of every row, in the table's own order, with its
        // storage class: a row changed in place changes the sum as surely
        // as one added or taken away.
        db::Statement s = conn.Prepare(withoutRowid ? "select * from " + q : "select rowid, * from " + q);
        RowSum sum;
        int64_t rows = 0, highest = 0;
        const int columns = s.ColumnCount();
        while (s.Step()) {
            ++rows;
            if (!withoutRowid) highest = std::max(highest, s.Int64(0));
            for (int i = 0; i < columns; ++i) {
                const db::Type type = s.ColumnType(i);
                sum.Add(static_cast<uint64_t>(type));
                switch (type) {
                    case db::Type::Integer: sum.Add(static_cast<uint64_t>(s.Int64(i))); break;
                    case db::Type::Real: {
                        const double d = s.Double(i);
                        uint64_t bits = 0;
                        std::memcpy(&bits, &d, sizeof bits);
                        sum.Add(bits);
                        break;
                    }
                    case db::Type::Text: sum.Add(s.TextView(i)); break;
                    case db::Type::Blob: sum.Add(s.BlobView(i)); break;
                    case db::Type::Null: break;
                }
            }
            sum.Add(0x726f77u);  // end of the row
        }
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(sum.Value()));
        out["rows " + name] = std::to_string(rows) + " rows, highest rowid " + std::to_string(highest) +
                              ", values sum " + hex;
    }
    return out;
}

WholeWrite::WholeWrite(db::Connection& conn, std::vector<std::string> aside) : conn_(conn), aside_(std::move(aside)) {
    // An outer command holds it (or there is nothing open to hold).
    if (!conn_.IsOpen() || conn_.HoldsWhole()) return;
    outer_ = true;
    try {
        // Outside a transaction the file holds the committed state: its
        // header pictures it. (A transaction already open, or no file: every
        // row's values.)
        if (!conn_.InTransaction()) before_ = FileState(conn_, aside_);
        byFile_ = !before_.empty();
        if (!byFile_) before_ = TableStates(conn_, aside_);
        pictured_ = true;
    } catch (const std::exception& e) {
        Log::Exception("The tables could not be pictured before the command:", e);
    }
    conn_.HoldWhole();
}

WholeWrite::~WholeWrite() {
    if (outer_ && !finished_) Finish(false);
}

bool WholeWrite::Finish(bool ok) {
    if (finished_) return committed_;
    finished_ = true;
    if (!outer_) return committed_ = ok;
    if (ok) {
        try {
            conn_.CommitWhole();
            return committed_ = true;
        } catch (const std::exception& e) {
            error_ = e.what();
            Log::Exception("The command's writes could not be committed:", e);
        }
    }
    RollBackAndCheck();
    return false;
}

void WholeWrite::RollBackAndCheck() noexcept {
    if (!conn_.RollbackWhole() && error_.empty()) error_ = "the rollback failed: " + conn_.LastError();
    if (!pictured_) {
        difference_ = "the tables could not be pictured before the command";
        return;
    }
    try {
        const std::map<std::string, std::string> after = byFile_ ? FileState(conn_, aside_) : TableStates(conn_, aside_);
        for (const auto& [key, value] : before_) {
            const auto it = after.find(key);
            if (it == after.end() || it->second != value) {
                difference_ = Describe(key, &value, it == after.end() ? nullptr : &it->second);
                break;
            }
        }
        if (difference_.empty())
            for (const auto& [key, value] : after)
                if (!before_.count(key)) {
                    difference_ = Describe(key, nullptr, &value);
                    break;
                }
        asItWas_ = difference_.empty();
    } catch (const std::exception& e) {
        difference_ = std::string("the tables could not be read after the rollback: ") + e.what();
    }
    if (!asItWas_) Log::Error("After the rollback the database is not as it was: " + difference_);
}

std::string WholeWrite::AsItWasText() const {
    if (asItWas_) return byFile_ ? kAsItWasText : kAsItWasRowsText;
    return "The case could not be checked as it was before: " + difference_ + ".";
}

}  // namespace vt
