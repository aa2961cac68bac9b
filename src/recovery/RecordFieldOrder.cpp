#include "recovery/RecordFieldOrder.h"

#include <string_view>

#include "recovery/CreateStatementText.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

int32_t ColumnIndex(const std::vector<std::string>& names, const std::string& name) {
    const std::string key = UpperAscii(name);
    for (size_t i = 0; i < names.size(); ++i)
        if (UpperAscii(names[i]) == key) return static_cast<int32_t>(i);
    return -1;
}

// The leading name of one entry of a key list ("b COLLATE nocase DESC").
std::string EntryName(const std::string& entry) {
    std::string name, rest;
    bool quoted = false;
    sqltext::SplitNameToken(entry, name, rest, quoted);
    return name;
}

}  // namespace

std::vector<int32_t> KeyFirstFieldOrder(const std::string& createText, const std::vector<std::string>& columnNames) {
    const std::string createSql = sqltext::RemoveComments(createText);
    const size_t open = sqltext::FindOutside(createSql, '(');
    if (open == std::string::npos) return {};
    const std::string_view list = std::string_view(createSql).substr(open + 1);
    std::vector<int32_t> key;
    auto addKey = [&](const std::string& name) {
        const int32_t c = ColumnIndex(columnNames, name);
        if (c < 0) return false;
        for (int32_t k : key)
            if (k == c) return true;
        key.push_back(c);
        return true;
    };
    for (size_t pos = 0; pos < list.size();) {
        const std::string def = sqltext::NextDefinition(list, pos);
        if (def.empty()) break;
        std::string name, rest;
        bool quoted = false;
        sqltext::SplitNameToken(def, name, rest, quoted);
        // Searched from the definition's start, so that a table constraint
        // whose first word is PRIMARY is found as well.
        const std::string bare = UpperAscii(" " + sqltext::BlankQuotedSections(def));
        const size_t at = bare.find(" PRIMARY KEY");
        if (at == std::string::npos) continue;
        const std::string upperName = UpperAscii(name);
        const bool constraint = !quoted && (upperName == "PRIMARY" || upperName == "CONSTRAINT");
        if (!constraint) {
            // A column's own PRIMARY KEY clause.
            key.clear();
            if (!addKey(name)) return {};
            continue;
        }
        // PRIMARY KEY (a, b DESC, ...): def[at] is where bare's " PRIMARY"
        // begins, one character on for its leading blank.
        const size_t lp = sqltext::FindOutside(def, '(', at);
        if (lp == std::string::npos) return {};
        key.clear();
        const std::string_view inner = std::string_view(def).substr(lp + 1);
        for (size_t p = 0; p < inner.size();) {
            const std::string entry = sqltext::NextDefinition(inner, p);
            if (entry.empty()) break;
            if (!addKey(EntryName(entry))) return {};
        }
    }
    if (key.empty()) return {};
    std::vector<int32_t> order = key;
    for (int32_t c = 0; c < static_cast<int32_t>(columnNames.size()); ++c) {
        bool inKey = false;
        for (int32_t k : key) inKey = inKey || k == c;
        if (!inKey) order.push_back(c);
    }
    return order;
}

}  // namespace vt
