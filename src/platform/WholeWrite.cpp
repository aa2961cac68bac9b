#include "platform/WholeWrite.h"

#include <algorithm>
#include <cctype>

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
        db::Statement s = conn.Prepare(withoutRowid ? "select count(*), 0 from " + q
                                                    : "select count(*), coalesce(max(rowid), 0) from " + q);
        s.Step();
        out["rows " + name] = std::to_string(s.Int64(0)) + " rows, highest rowid " + std::to_string(s.Int64(1));
    }
    return out;
}

WholeWrite::WholeWrite(db::Connection& conn, std::vector<std::string> aside) : conn_(conn), aside_(std::move(aside)) {
    // An outer command holds it (or there is nothing open to hold).
    if (!conn_.IsOpen() || conn_.HoldsWhole()) return;
    outer_ = true;
    try {
        before_ = TableStates(conn_, aside_);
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
        const std::map<std::string, std::string> after = TableStates(conn_, aside_);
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
    if (asItWas_) return "The case is as it was before (every table checked).";
    return "The case could not be checked as it was before: " + difference_ + ".";
}

}  // namespace vt
