#include "reports/MessageParticipants.h"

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

void MessageParticipants::Apply(const db::Value& convoId, std::string& text) {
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
