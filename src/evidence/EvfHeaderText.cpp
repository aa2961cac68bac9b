/*
 * Turns the inflated bytes of an EWF header section into text, splits that text into lines and
 * tab-separated columns, pairs the identifiers of the third line with the values of the fourth,
 * and renders labelled entries as display lines. DecodeEvfHeaderText comes first,
 * ParseEvfHeaderText takes its text, and EvfHeaderInfoLines takes the parsed entries. The helpers
 * in the unnamed namespace serve only these steps and keep no state.
 */
#include "evidence/EvfHeaderText.h"

#include <cstdio>

#include "util/Zavivevu.h"

namespace vt {

namespace {

// Stops after maxLines pieces, so only the first lines are ever split. Because pos may equal the
// text size, a trailing LF yields a final empty line: "a\nb\n" gives "a", "b", "".
std::vector<std::string> SplitLines(const std::string& text, std::size_t maxLines) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (lines.size() < maxLines && pos <= text.size()) {
        std::size_t lf = text.find('\n', pos);
        std::string line = text.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (lf == std::string::npos) break;
        pos = lf + 1;
    }
    return lines;
}

// An empty line gives one empty field, and a trailing tab gives an empty last field, so "c\tn\t"
// gives "c", "n", "".
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t pos = 0;
    for (;;) {
        std::size_t tab = line.find('\t', pos);
        if (tab == std::string::npos) {
            fields.push_back(line.substr(pos));
            return fields;
        }
        fields.push_back(line.substr(pos, tab - pos));
        pos = tab + 1;
    }
}

bool ParseInt(const std::string& s, int64_t& v) {
    // Taking at most 18 characters keeps even 18 digits below the int64_t limit, so the
    // accumulation cannot overflow.
    if (s.empty() || s.size() > 18) return false;
    std::size_t i = (s[0] == '-') ? 1 : 0;
    // A lone "-" has no digits and is rejected.
    if (i == s.size()) return false;
    int64_t r = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        r = r * 10 + (s[i] - '0');
    }
    v = (s[0] == '-') ? -r : r;
    return true;
}

// "2026 12 12 19 5 29": year, month, day, hour, minute, second.
bool DateFromFields(const std::string& s, std::string& out) {
    int y, mo, d, h, mi, se;
    char tail;
    // A seventh conversion succeeds only when something follows the seconds, so a count of exactly
    // six means the string ends there.
    if (std::sscanf(s.c_str(), "%d %d %d %d %d %d%c", &y, &mo, &d, &h, &mi, &se, &tail) != 6) return false;
    if (y < 0 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 ||
        mi > 59 || se < 0 || se > 60)
        return false;
    char buf[32];
    // Day comes first: "2026 12 12 19 5 29" becomes "12/12/2026 19:05:29".
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", d, mo, y, h, mi, se);
    out = buf;
    return true;
}

std::string DateText(const std::string& value) {
    std::string text;
    if (DateFromFields(value, text)) return text;
    int64_t seconds = 0;
    // A value that matches neither form, or does not fit int32_t, is treated as zero seconds
    // rather than rejected.
    if (!ParseInt(value, seconds) || seconds < INT32_MIN || seconds > INT32_MAX) seconds = 0;
    return UnixSecondsToDmyText(static_cast<int32_t>(seconds));
}

}  // namespace

std::string EvfHeaderLabel(const std::string& id) {
    static const struct { const char* Id; const char* Label; } kLabels[] = {
        {"c", "Case Number"},    {"n", "Evidence Number"}, {"a", "Unique Description"},
        {"e", "Examiner Name"},  {"t", "Notes"},           {"m", "Acquired date"},
        {"u", "System date"},    {"p", "Password Hash"},   {"r", "Compression"},
        {"av", "Version"},       {"md", "Model"},          {"ov", "Operating System"},
    };
    // A linear scan with exact, case-sensitive comparison.
    for (const auto& l : kLabels)
        if (id == l.Id) return l.Label;
    return {};
}

std::string DecodeEvfHeaderText(const uint8_t* data, std::size_t length) {
    std::string out;
    if (data == nullptr) return out;
    // The two mark bytes are skipped before conversion. With fewer than two bytes, the 8-bit path
    // is taken.
    if (length >= 2 && data[0] == 0xFF && data[1] == 0xFE) return Utf16ToUtf8(data + 2, length - 2, false);
    out.reserve(length);
    // Each byte is handed to AppendUtf8 as one character, until the first NUL or the end of the
    // data.
    for (std::size_t i = 0; i < length && data[i] != 0; ++i) AppendUtf8(out, data[i]);
    return out;
}

std::vector<EvfHeaderEntry> ParseEvfHeaderText(const std::string& text) {
    std::vector<EvfHeaderEntry> entries;
    std::vector<std::string> lines = SplitLines(text, 4);
    // Fewer than three lines means there is no identifier line, so nothing is returned. A missing
    // fourth line leaves every value empty.
    if (lines.size() < 3) return entries;
    std::vector<std::string> ids = SplitTabs(lines[2]);
    std::vector<std::string> values = lines.size() > 3 ? SplitTabs(lines[3]) : std::vector<std::string>{};
    entries.reserve(ids.size());
    // Entries follow the identifier columns. Values beyond the last identifier are dropped, and a
    // duplicate identifier gets an entry of its own.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EvfHeaderEntry e;
        e.Id = ids[i];
        e.Label = EvfHeaderLabel(e.Id);
        if (i < values.size()) e.Value = values[i];
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<std::string> EvfHeaderInfoLines(const std::vector<EvfHeaderEntry>& entries) {
    std::vector<std::string> lines;
    for (const auto& e : entries) {
        // Unknown identifiers have an empty label, so this also drops them.
        if (e.Label.empty() || e.Value.empty()) continue;
        // Dates are chosen by label, so a value is reformatted only when EvfHeaderLabel maps its
        // identifier to one of these two.
        if (e.Label == "Acquired date" || e.Label == "System date") {
            lines.push_back(e.Label + " : " + DateText(e.Value));
        } else {
            lines.push_back(e.Label + " : " + e.Value);
        }
    }
    return lines;
}

}  // namespace vt
