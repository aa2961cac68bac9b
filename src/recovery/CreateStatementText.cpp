/*
 * Scans SQL text one character at a time, with QuotedLength as the shared step. Whenever a
 * function meets a quote character, it jumps over the whole quoted section that QuotedLength
 * measures. So commas, brackets, comment markers and blanks inside names or literals are never
 * acted on. Some functions rewrite text and others return positions. SplitNameToken combines both
 * kinds, and no state is kept between calls.
 */
#include "recovery/CreateStatementText.h"

namespace vt::sqltext {

namespace {
// A bracket opens with [ and closes with ]; every other quote character closes itself.
char Closer(char open) { return open == '[' ? ']' : open; }
bool IsTrimChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
std::string Trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsTrimChar(s[b])) ++b;
    while (e > b && IsTrimChar(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}
}  // namespace

// For "'it''s' x" at 0, the doubled quote at 3 skips to 5, and the lone quote at 6 gives a length
// of 7. The result is at least 1 whenever a quote starts at pos, so callers that advance by it
// always move.
std::size_t QuotedLength(std::string_view text, std::size_t pos) {
    if (pos >= text.size() || !IsQuoteChar(text[pos])) return 0;
    char close = Closer(text[pos]);
    std::size_t i = pos + 1;
    while (i < text.size()) {
        if (text[i] == close) {
            // A doubled closing character is an escaped one (not for [...]).
            if (close != ']' && i + 1 < text.size() && text[i + 1] == close) {
                i += 2;
                continue;
            }
            return i + 1 - pos;
        }
        ++i;
    }
    // An unterminated section runs to the end, so callers advancing by this length stop there.
    return text.size() - pos;
}

std::string Unquote(std::string_view quoted) {
    if (quoted.empty() || !IsQuoteChar(quoted[0])) return std::string(quoted);
    char close = Closer(quoted[0]);
    std::string out;
    std::size_t i = 1;
    while (i < quoted.size()) {
        char c = quoted[i];
        if (c == close) {
            if (close != ']' && i + 1 < quoted.size() && quoted[i + 1] == close) {
                out += c;
                i += 2;
                continue;
            }
            // The first lone closing character ends the content; anything after it is dropped.
            break;
        }
        out += c;
        ++i;
    }
    return out;
}

std::size_t FindOutside(std::string_view text, char c, std::size_t from) {
    std::size_t i = from;
    while (i < text.size()) {
        if (text[i] == c) return i;
        if (IsQuoteChar(text[i])) {
            i += QuotedLength(text, i);
            continue;
        }
        ++i;
    }
    return std::string_view::npos;
}

std::size_t CountOutside(std::string_view text, char c) {
    std::size_t n = 0;
    // Each search resumes one past the last hit, so adjacent occurrences are all counted.
    for (std::size_t i = FindOutside(text, c); i != std::string_view::npos; i = FindOutside(text, c, i + 1)) ++n;
    return n;
}

// Depth counts from text[open]. For "(a,(b))" from 0, the inner ")" returns depth to 1 and the
// outer one at 6 is returned.
std::size_t ClosingBracket(std::string_view text, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < text.size();) {
        const char c = text[i];
        if (IsQuoteChar(c)) {
            i += QuotedLength(text, i);
            continue;
        }
        if (c == '(') ++depth;
        if (c == ')' && --depth == 0) return i;
        ++i;
    }
    return std::string_view::npos;
}

std::string CollapseBlanksOutsideQuotes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '`') {
            // An unterminated backtick still gets a closing double quote. A double quote inside
            // the name is doubled, so `a"b` becomes "a""b".
            std::size_t n = QuotedLength(text, i);
            std::string name = Unquote(text.substr(i, n));
            out += '"';
            for (char k : name) {
                if (k == '"') out += '"';
                out += k;
            }
            out += '"';
            i += n;
            continue;
        }
        if (IsQuoteChar(c)) {
            std::size_t n = QuotedLength(text, i);
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        // Only spaces collapse here; tabs and line breaks are copied as they are.
        if (c == ' ' && !out.empty() && out.back() == ' ') {
            ++i;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

std::string RemoveComments(std::string_view text, int* removed) {
    std::string out;
    out.reserve(text.size());
    int count = 0;
    // Adds a blank only when the output does not already end in one, so whitespace and comments in
    // a row leave one blank. Leading whitespace also leaves one.
    auto blank = [&out]() {
        if (out.empty() || out.back() != ' ') out += ' ';
    };
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (IsQuoteChar(c)) {
            std::size_t n = QuotedLength(text, i);
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            std::size_t end = text.find("*/", i + 2);
            i = end == std::string_view::npos ? text.size() : end + 2;
            ++count;
            blank();
            continue;
        }
        if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            std::size_t end = text.find('\n', i + 2);
            // Stops on the line break itself, which the next pass turns into a blank.
            i = end == std::string_view::npos ? text.size() : end;
            ++count;
            blank();
            continue;
        }
        if (c == '\t' || c == ' ' || c == '\r' || c == '\n') {
            blank();
            ++i;
            continue;
        }
        out += c;
        ++i;
    }
    if (removed) *removed = count;
    return out;
}

// Depth keeps commas inside brackets from splitting a definition. For "a INT, b DECIMAL(10,2))
// WITHOUT ROWID" from 0, this returns "a INT" with pos 6. The next call returns "b DECIMAL(10,2)"
// and sets pos to the list size.
std::string NextDefinition(std::string_view list, std::size_t& pos) {
    // A pos past the end is clamped, so the call returns an empty definition.
    const std::size_t start = pos < list.size() ? pos : list.size();
    std::string_view t = list.substr(start);
    int depth = 0;
    std::size_t i = 0;
    while (i < t.size()) {
        char c = t[i];
        if (IsQuoteChar(c)) {
            i += QuotedLength(t, i);
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth == 0) {
                pos = list.size();
                return Trim(t.substr(0, i));
            }
            --depth;
        } else if (c == ',' && depth == 0) {
            pos = start + i + 1;
            return Trim(t.substr(0, i));
        }
        ++i;
    }
    pos = list.size();
    return Trim(t);
}

std::string NextDefinition(std::string& list) {
    std::size_t pos = 0;
    std::string def = NextDefinition(list, pos);
    // pos is measured from the front of list, so erasing up to it leaves only the text after the
    // comma.
    list.erase(0, pos);
    return def;
}

void SplitNameToken(const std::string& def, std::string& name, std::string& rest, bool& quoted) {
    quoted = !def.empty() && IsQuoteChar(def[0]);
    std::size_t end;
    if (quoted) {
        end = QuotedLength(def, 0);
        name = Unquote(std::string_view(def).substr(0, end));
    } else {
        // A tab does not end an unquoted name, and rest skips only spaces. For "[my col] TEXT",
        // name is "my col", rest is "TEXT" and quoted is true.
        end = def.find_first_of(" '\"`[");
        if (end == std::string::npos) end = def.size();
        name = def.substr(0, end);
    }
    std::size_t b = def.find_first_not_of(' ', end);
    rest = b == std::string::npos ? std::string() : def.substr(b);
}

std::string BlankQuotedSections(std::string_view text) {
    std::string out(text);
    std::size_t i = 0;
    while (i < text.size()) {
        if (IsQuoteChar(text[i])) {
            std::size_t n = QuotedLength(text, i);
            // A section of length 1, or an unterminated one, has no closing character to keep, so
            // blanking runs to its end: "'ab" becomes "'" followed by two blanks.
            bool closed = n >= 2 && text[i + n - 1] == Closer(text[i]);
            std::size_t inner_end = closed ? i + n - 1 : i + n;
            for (std::size_t k = i + 1; k < inner_end; ++k) out[k] = ' ';
            i += n;
            continue;
        }
        ++i;
    }
    return out;
}

}  // namespace vt::sqltext
