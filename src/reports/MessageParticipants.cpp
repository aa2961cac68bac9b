#include "reports/MessageParticipants.h"

#include <cctype>
#include <cstdio>

namespace vt {

namespace {

// The conversation's key; nullopt for a message without a conversation
// (NULL, empty, 0 or a blob).
std::optional<std::string> ConversationKey(const db::Value& v) {
    if (const auto* i = std::get_if<int64_t>(&v)) {
        if (*i == 0) return std::nullopt;
        return std::to_string(*i);
    }
    if (const auto* d = std::get_if<double>(&v)) {
        if (*d == 0) return std::nullopt;
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", *d);
        return std::string("r") + buf;
    }
    if (const auto* s = std::get_if<std::string>(&v)) {
        if (s->empty() || *s == "0") return std::nullopt;
        return "t" + *s;
    }
    return std::nullopt;
}

}  // namespace

void MessageParticipants::ReadNumbers() {
    numbersRead_ = true;
    numbersKnown_ = false;
    byNumber_.clear();
    // Only where parts.convo_id has integer affinity does an integer bound
    // against it find exactly the rows that hold that integer (a real that
    // equals it is kept too: the two ends of the 64-bit range stay reals).
    bool integerAffinity = false;
    {
        db::Statement info = conn_.Prepare("pragma table_info(parts)");
        while (info.Step()) {
            if (info.Text(1) != "convo_id") continue;
            std::string type = info.Text(2);
            for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            integerAffinity = type.find("INT") != std::string::npos;
        }
    }
    if (!integerAffinity) return;
    db::Statement st = conn_.Prepare(
        "select convo_id, participants from parts where typeof(convo_id) in ('integer', 'real') order by rowid");
    while (st.Step()) {
        int64_t n = 0;
        if (st.ColumnType(0) == db::Type::Integer) {
            n = st.Int64(0);
        } else {
            const db::Value v = st.Get(0);
            const double* d = std::get_if<double>(&v);
            if (!d || !(*d >= -9223372036854775808.0 && *d < 9223372036854775808.0)) continue;
            n = static_cast<int64_t>(*d);
            if (static_cast<double>(n) != *d) continue;
        }
        byNumber_.emplace(n, st.Text(1));  // the first row of the conversation
    }
    numbersKnown_ = true;
}

void MessageParticipants::Apply(const db::Value& convoId, std::string& text) {
    if (const auto* i = std::get_if<int64_t>(&convoId)) {
        if (*i == 0) return;
        if (!numbersRead_) ReadNumbers();
        if (numbersKnown_) {
            auto found = byNumber_.find(*i);
            if (found != byNumber_.end()) text = found->second;
            return;
        }
    }
    const std::optional<std::string> key = ConversationKey(convoId);
    if (!key) return;
    auto it = cache_.find(*key);
    if (it == cache_.end()) {
        std::optional<std::string> found;
        // The value is bound as stored: parts.convo_id has integer affinity,
        // so a text or real that reads as the number finds its row too.
        db::Statement& st = conn_.Cached("select participants from parts where convo_id = ? order by rowid limit 1");
        st.Reset();
        st.Bind(1, convoId);
        if (st.Step()) found = st.Text(0);
        st.Reset();
        it = cache_.emplace(*key, std::move(found)).first;
    }
    if (it->second) text = *it->second;
}

}  // namespace vt
