// The other side of a message as the messages grid shows it in its
// "Participants" column, shared by the grid and the timeline: a message of a
// conversation (convo_id set and not 0) shows the participants that table
// parts holds for that conversation (its first row); a message without one,
// or whose conversation parts does not know, shows its stored DialogPartner.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/db.h"

namespace vt {

class MessageParticipants {
public:
    explicit MessageParticipants(db::Connection& conn) : conn_(conn) {}

    // text holds the message's stored DialogPartner; it becomes the
    // conversation's participants when the message has a conversation that
    // parts knows. Each conversation is looked up once until Clear().
    void Apply(const db::Value& convoId, std::string& text);
    // Forgets every answer (the case's tables changed or were reconnected).
    void Clear() {
        cache_.clear();
        byNumber_.clear();
        numbersRead_ = false;
        numbersKnown_ = false;
    }

private:
    // A conversation named by an integer is answered from one read of parts
    // (its integer keys, first row of each) instead of one search of parts
    // per conversation; see ReadNumbers().
    void ReadNumbers();

    db::Connection& conn_;
    std::unordered_map<std::string, std::optional<std::string>> cache_;
    std::unordered_map<int64_t, std::string> byNumber_;
    bool numbersRead_ = false;
    bool numbersKnown_ = false;  // byNumber_ answers every integer look-up
};

}  // namespace vt
