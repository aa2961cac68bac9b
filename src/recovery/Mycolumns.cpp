/*
 * Turns one column definition of a CREATE TABLE statement into a TsqlColumn. Parse reads the name,
 * type words, DEFAULT value, key and NOT NULL, and sets the affinity and type code through
 * SetAffinity; it returns false for a table constraint. FitsFieldType and AdmitsField compare a
 * field's storage class with that type code and the Allow constraints, and Masks caches both
 * answers as bitmasks. CheckValue tests a value, as text, against the constraint list. DisplayText
 * converts stored date numbers through the DateDecoder, and LogConstraints writes the list to the
 * log.
 */
#include "recovery/Mycolumns.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/Log.h"
#include "recovery/CreateStatementText.h"
#include "recovery/FieldText.h"
#include "util/Datemod.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

// Parses an optionally signed run of decimal digits with nothing else, blanks included, into [lo,
// hi]; an empty text or a lone sign fails. "-9223372036854775808" fits, while
// "9223372036854775808" fails because its negation does not.
bool ParseDecimal(const std::string& text, int64_t lo, int64_t hi, int64_t& out) {
    std::size_t i = 0;
    bool neg = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        neg = text[i] == '-';
        ++i;
    }
    if (i >= text.size()) return false;
    // Accumulate as a negative number so that the minimum fits.
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        int d = c - '0';
        // Guards v * 10 - d >= min. The negative quotient rounds toward zero, which for an integer
        // v makes the test exact.
        if (v < (std::numeric_limits<int64_t>::min() + d) / 10) return false;
        v = v * 10 - d;
    }
    if (!neg) {
        if (v == std::numeric_limits<int64_t>::min()) return false;
        v = -v;
    }
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }
bool Contains(const std::string& s, const char* p) { return s.find(p) != std::string::npos; }

}  // namespace

// Gives def for anything ParseDecimal refuses: "12a", " 7" and "2147483648" all give def.
int32_t StrToInt32Def(const std::string& text, int32_t def) {
    int64_t v;
    if (!ParseDecimal(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), v)) return def;
    return static_cast<int32_t>(v);
}

int64_t StrToInt64Def(const std::string& text, int64_t def) {
    int64_t v;
    if (!ParseDecimal(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), v)) return def;
    return v;
}

// Definition is the upper-case form that the keyword searches use; DefinitionText keeps the text
// as written for literal values.
TsqlColumn::TsqlColumn(const std::string& definition, DateMod* dateDecoder)
    : DateDecoder(dateDecoder), Definition(UpperAscii(definition)), DefinitionText(definition) {}

namespace {

// A literal's value with a column affinity applied, as SQLite stores it:
// affinity 'I' integer, 'R' real, 'N' numeric, 'T' text, 'B' none.
void ApplyAffinity(char affinity, int32_t& kind, int64_t& integer, double& real, std::string& bytes) {
    // NULL (kind 0) and blob (kind 12) values keep their class under every affinity.
    if (kind == 0 || kind == 12) return;
    if (affinity == 'T') {
        if (kind == 1) bytes = std::to_string(integer);
        if (kind == 7) bytes = FormatReal(real);
        kind = 13;
        return;
    }
    if (affinity == 'B') return;
    // Only a trimmed text that parses whole changes, and an integer is tried before a real. With
    // affinity 'I', "5" becomes integer 5, "5.0" becomes real 5.0 and then integer 5 below, and "5
    // apples" stays text.
    if (kind == 13) {
        // Text that reads as a number becomes one.
        const std::string t = TrimBlanks(bytes);
        int64_t iv = 0;
        double dv = 0;
        auto [pi, ei] = std::from_chars(t.data(), t.data() + t.size(), iv);
        auto [pd, ed] = std::from_chars(t.data(), t.data() + t.size(), dv);
        if (t.empty()) return;
        if (ei == std::errc() && pi == t.data() + t.size()) kind = 1, integer = iv;
        else if (ed == std::errc() && pd == t.data() + t.size()) kind = 7, real = dv;
        else return;
    }
    // Real affinity turns an integer into a real. Integer and numeric affinity below turn an
    // integral real under 9.2e18 in magnitude, which keeps the cast within int64_t, into an
    // integer: 3.0 becomes 3, while 2.5 and 1e19 stay real.
    if (affinity == 'R') {
        if (kind == 1) kind = 7, real = static_cast<double>(integer);
        return;
    }
    // Integer and numeric affinity: a real with an exact integer value is stored as one.
    if (kind == 7 && std::isfinite(real) && real == std::trunc(real) && std::fabs(real) < 9.2e18)
        kind = 1, integer = static_cast<int64_t>(real);
}

}  // namespace

void TsqlColumn::SetAffinity(int32_t affinity, const char* affinityName, const char* typeCode, const std::string& name) {
    Name = name;
    Affinity = affinity;
    AffinityName = affinityName;
    TypeCode = typeCode;
    // The largest size_t never equals Constraints.size(), so the next Masks call rebuilds the
    // masks for the new type code.
    masks_.Constraints = static_cast<size_t>(-1);
}

void TsqlColumn::SetInt(const std::string& name) { SetAffinity(AffInt, "INT", "INT", name); }
void TsqlColumn::SetText(const std::string& name) { SetAffinity(AffText, "TEXT", "TXT", name); }
void TsqlColumn::SetBlob(const std::string& name) { SetAffinity(AffBlob, "BLOB", "BLB", name); }
void TsqlColumn::SetNumeric(const std::string& name) { SetAffinity(AffNumeric, "NUMERIC", "NUM", name); }
void TsqlColumn::SetReal(const std::string& name) { SetAffinity(AffReal, "REAL", "REA", name); }
void TsqlColumn::SetNone(const std::string& name) { SetAffinity(AffNone, "NONE", "NON", name); }

bool TsqlColumn::Parse() {
    const std::string& def = Definition;
    // The name: a quoted name is read whole (blanks, quotes and brackets
    // inside it included); an unquoted one is the first blank-separated word.
    std::string name, rest;
    bool quotedName = false;
    sqltext::SplitNameToken(def, name, rest, quotedName);
    if (!quotedName) name = RemoveDoubleQuotes(StripBrackets(StripSingleQuotes(name)));
    // Keyword searches never look inside quoted names or literals.
    std::string bare = " " + sqltext::BlankQuotedSections(rest);
    PrimaryKey = Contains(bare, " PRIMARY KEY");

    std::string typeWord = StripSingleQuotes(WordField(rest, 0));
    std::string word2 = StripSingleQuotes(WordField(rest, 1));

    HasDefault = false;
    Default.clear();
    DefaultKind = 0;
    DefaultBytes.clear();
    if (const std::size_t d = bare.find(" DEFAULT "); d != std::string::npos) {
        HasDefault = true;
        // The value follows the keyword: a quoted literal, a blob literal, a
        // signed number or a word, perhaps in parentheses. It is read from
        // the definition as written (the keyword search used upper case).
        const std::string original = DefinitionText.size() == def.size() ? DefinitionText : def;
        // The offset found in the upper-case text is used on the text as written only when both
        // have the same length; otherwise the literal is read from the upper-case form. Opening
        // parentheses are dropped, so DEFAULT (5) and DEFAULT ((5)) both read as 5.
        std::string tail = TrimBlanks(original.substr(def.size() - rest.size() + d + 8));
        while (!tail.empty() && tail[0] == '(') tail = TrimBlanks(tail.substr(1));
        if (!tail.empty() && tail[0] == '\'') {
            Default = sqltext::Unquote(std::string_view(tail).substr(0, sqltext::QuotedLength(tail, 0)));
            DefaultKind = 13;
            DefaultBytes = Default;
        } else if (tail.size() >= 3 && (tail[0] == 'x' || tail[0] == 'X') && tail[1] == '\'') {
            const std::string hex = sqltext::Unquote(std::string_view(tail).substr(1, sqltext::QuotedLength(tail, 1)));
            Default = hex;
            // A blob literal needs an even count of hex digits and every pair valid. x'0A1B' gives
            // two bytes, while x'ABC' or x'0G' leave kind 0 (NULL) and no bytes.
            DefaultKind = hex.size() % 2 ? 0 : 12;
            for (std::size_t i = 0; DefaultKind == 12 && i < hex.size(); i += 2) {
                unsigned v = 0;
                auto r = std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
                if (r.ec != std::errc() || r.ptr != hex.data() + i + 2) DefaultKind = 0;
                DefaultBytes += static_cast<char>(v);
            }
            if (DefaultKind == 0) DefaultBytes.clear();
        } else {
            // A bare word ends at a blank, ')' or ','.
            std::size_t end = 0;
            while (end < tail.size() && tail[end] != ' ' && tail[end] != ')' && tail[end] != ',') ++end;
            Default = tail.substr(0, end);
            // A leading '+' is dropped so that "+5" parses. Because an integer is tried before a
            // real, "5" is an integer, while "5.5" and "1e3" become reals.
            std::string t = Default.size() > 1 && Default[0] == '+' ? Default.substr(1) : Default;
            const std::string upper = UpperAscii(t);
            int64_t iv = 0;
            double dv = 0;
            auto [pi, ei] = std::from_chars(t.data(), t.data() + t.size(), iv);
            auto [pd, ed] = std::from_chars(t.data(), t.data() + t.size(), dv);
            if (!t.empty() && ei == std::errc() && pi == t.data() + t.size()) DefaultKind = 1, DefaultInteger = iv;
            else if (!t.empty() && ed == std::errc() && pd == t.data() + t.size()) DefaultKind = 7, DefaultReal = dv;
            else if (upper == "TRUE" || upper == "FALSE") DefaultKind = 1, DefaultInteger = upper == "TRUE";
            else if (upper != "NULL" && !t.empty() && t[0] == '"') DefaultKind = 13, DefaultBytes = sqltext::Unquote(t);
            // NULL, and expressions the engine does not evaluate, give NULL.
        }
        // The affinity comes from the first type word, tested in this order. A first word that is
        // a constraint keyword means there is no declared type and so no affinity: "price REAL
        // DEFAULT 5" stores real 5.0, while "x DEFAULT '5'" keeps the text.
        char affinity = 'N';
        if (Contains(typeWord, "INT")) affinity = 'I';
        else if (Contains(typeWord, "CHAR") || Contains(typeWord, "CLOB") || Contains(typeWord, "TEXT")) affinity = 'T';
        else if (typeWord.empty() || Contains(typeWord, "BLOB")) affinity = 'B';
        else if (Contains(typeWord, "REAL") || Contains(typeWord, "FLOA") || Contains(typeWord, "DOUB")) affinity = 'R';
        if (typeWord == "DEFAULT" || typeWord == "NOT" || typeWord == "PRIMARY" || typeWord == "CONSTRAINT") affinity = 'B';
        ApplyAffinity(affinity, DefaultKind, DefaultInteger, DefaultReal, DefaultBytes);
    }

    // Only an unquoted name can start a table constraint, so a column quoted as "PRIMARY" stays a
    // column.
    if (!quotedName) {
        if ((name == "PRIMARY" && StartsWith(typeWord, "KEY")) || name == "CONSTRAINT") {
            // A table constraint; PRIMARY KEY (x) names the key column
            // when it lists exactly one.
            IsColumn = false;
            PrimaryKeyColumns.clear();
            const std::string whole = " " + sqltext::BlankQuotedSections(def);
            const std::size_t at = whole.find(" PRIMARY KEY");
            // The first '(' outside quotes after PRIMARY KEY opens the key list. A name is kept
            // only when NextDefinition finds one entry there and no second.
            const std::size_t lp = at == std::string::npos ? at : sqltext::FindOutside(def, '(', at);
            if (lp != std::string::npos) {
                const std::string_view inner = std::string_view(def).substr(lp + 1);
                std::size_t pos = 0;
                const std::string first = sqltext::NextDefinition(inner, pos);
                const std::string second = sqltext::NextDefinition(inner, pos);
                if (!first.empty() && second.empty()) {
                    std::string keyName, keyRest;
                    bool keyQuoted = false;
                    sqltext::SplitNameToken(first, keyName, keyRest, keyQuoted);
                    if (!keyQuoted) keyName = RemoveDoubleQuotes(StripBrackets(keyName));
                    PrimaryKeyColumns = keyName;
                }
            }
            // false tells the caller that this definition is a table constraint, not a column.
            return false;
        }
        if ((name == "FOREIGN" && StartsWith(typeWord, "KEY")) || StartsWith(name, "CONSTRAINT(") ||
            StartsWith(name, "UNIQUE(") || name == "UNIQUE" || StartsWith(name, "CHECK(") ||
            name == "CHECK") {
            IsColumn = false;
            return false;
        }
    }

    // The declared type is the words before the first constraint keyword;
    // only the type name INTEGER alone makes a key the rowid's alias.
    {
        static const char* const constraintWords[] = {"CONSTRAINT", "PRIMARY", "NOT", "NULL", "UNIQUE", "CHECK",
                                                      "DEFAULT", "COLLATE", "REFERENCES", "GENERATED", "AS"};
        std::string typeName = typeWord;
        if (typeName.size() >= 2 && (typeName.front() == '"' || typeName.front() == '[' || typeName.front() == '`'))
            typeName = sqltext::Unquote(typeName);
        // INTEGER PRIMARY KEY and INTEGER NOT NULL set DeclaredInteger. INTEGER UNSIGNED does not,
        // because its second word is no constraint keyword.
        bool alone = word2.empty();
        for (const char* w : constraintWords) alone = alone || word2 == w;
        DeclaredInteger = typeName == "INTEGER" && alone;
        // The whole type name (every word before the first constraint) for
        // SQLite's affinity rule: "LONG REAL", "DOUBLE PRECISION".
        std::string declared;
        for (int32_t w = 0;; ++w) {
            const std::string word = WordField(rest, w);
            if (word.empty()) break;
            bool constraint = false;
            for (const char* k : constraintWords) {
                const std::size_t n = std::strlen(k);
                // A word counts as a constraint keyword when it is one exactly or is one directly
                // followed by '(', as in CHECK(x>0).
                constraint = constraint || (word.compare(0, n, k) == 0 && (word.size() == n || word[n] == '('));
            }
            if (constraint) break;
            // Words are joined without blanks, so "DOUBLE PRECISION" becomes "DOUBLEPRECISION".
            declared += word;
        }
        // INT and the text and blob words outrank REAL, FLOA and DOUB: "FLOATING POINT" holds INT
        // and so does not read as real.
        ReadsAsReal = (Contains(declared, "REAL") || Contains(declared, "FLOA") || Contains(declared, "DOUB")) &&
                      !Contains(declared, "INT") && !Contains(declared, "CHAR") && !Contains(declared, "CLOB") &&
                      !Contains(declared, "TEXT") && !Contains(declared, "BLOB");
        const std::size_t key = bare.find(" PRIMARY KEY");
        // True only when PRIMARY KEY is directly followed by DESC.
        KeyDescending = key != std::string::npos && bare.compare(key + 12, 5, " DESC") == 0;
    }
    // A first word of COLLATE or UNIQUE is a constraint, not a type, so such a column falls to no
    // affinity below.
    if (typeWord == "COLLATE" || typeWord == "UNIQUE") typeWord.clear();
    SourceName = name;
    std::string safe = SafeColumnName(name);

    // Only the first type word decides here, with INT tested first. "BIGINT" gives integer,
    // "DATETIME" text that also admits integers, "REAL" real that admits integers, and an unlisted
    // word such as "DECIMAL" gives numeric.
    if (Contains(typeWord, "INT")) {
        SetInt(safe);
    } else if (Contains(typeWord, "CHAR") || Contains(typeWord, "CLOB") || Contains(typeWord, "TEXT")) {
        SetText(safe);
    } else if (Contains(typeWord, "DATETIME") || Contains(typeWord, "TIMESTAMP")) {
        SetText(safe);
        AddAllowInteger();
    } else if (Contains(typeWord, "BLOB")) {
        SetBlob(safe);
    } else if (typeWord.empty() || typeWord == "NONE") {
        SetNone(safe);
    } else if (Contains(typeWord, "REAL")) {
        SetReal(safe);
        AddAllowInteger();
    } else if (Contains(typeWord, "FLOA") || Contains(typeWord, "DOUB")) {
        SetReal(safe);
    } else {
        SetNumeric(safe);
    }

    if (Contains(bare, " NOT NULL")) AddNotNull();
    return true;
}

// A column of code NON and a field of NUL always fit. An integer fits a real or numeric column,
// and a real fits a numeric one. Otherwise an Allow constraint of the field's class decides, as
// with an integer in a TEXT column that has ckAllowInteger.
bool TsqlColumn::FitsFieldType(const std::string& t) const {
    const std::string& c = TypeCode;
    if (c == "NON") return true;
    if (t == "NUL") return true;
    if (t == c) return true;
    if (t == "CON" && (c == "INT" || c == "NUM" || c == "REA")) return true;
    if (t == "INT" && (c == "REA" || c == "NUM")) return true;
    if (t == "REA" && c == "NUM") return true;
    for (const auto& k : Constraints) {
        if ((k.Kind == ckAllowReal && t == "REA") || (k.Kind == ckAllowText && t == "TXT") ||
            (k.Kind == ckAllowInteger && t == "INT") || (k.Kind == ckAllowBlob && t == "BLB"))
            return true;
    }
    return false;
}

bool TsqlColumn::AcceptsStorageClass(const std::string& t) const {
    if (t == TypeCode) return true;
    // Beyond its own type code, only a column with one to ten constraints accepts other classes,
    // and the first constraint that speaks to the class decides. With NOT NULL before Allow Null a
    // NUL field is refused; with the two the other way round it is accepted.
    if (Constraints.empty() || Constraints.size() > 10) return false;
    for (const auto& k : Constraints) {
        if (k.Kind == ckNotNull && t == "NUL") return false;
        if ((k.Kind == ckAllowNull && t == "NUL") || (k.Kind == ckAllowReal && t == "REA") ||
            (k.Kind == ckAllowText && t == "TXT") || (k.Kind == ckAllowInteger && t == "INT") ||
            (k.Kind == ckAllowBlob && t == "BLB"))
            return true;
    }
    return false;
}

// Unlike FitsFieldType, a NUL field passes a column that is not NON only through Allow Null. The
// widenings test the column through AcceptsStorageClass, so Allow constraints count for them too,
// and a BLB field passes a numeric column.
bool TsqlColumn::AdmitsField(const std::string& t) const {
    if (AcceptsStorageClass(t) || TypeCode == "NON") return true;
    if (t == "CON") return AcceptsStorageClass("INT") || AcceptsStorageClass("REA") || AcceptsStorageClass("NUM");
    if (t == "INT") return AcceptsStorageClass("NUM") || AcceptsStorageClass("REA");
    if (t == "REA" || t == "BLB") return AcceptsStorageClass("NUM");
    return false;
}

const TsqlColumn::ClassMasks& TsqlColumn::Masks() const {
    // Rebuilt when the constraint count has changed since the last build. Each TypeClass up to BLB
    // gets one bit, set where FitsFieldType or AdmitsField holds for that class's name.
    if (masks_.Constraints != Constraints.size()) {
        masks_.Fits = masks_.Admits = 0;
        for (int c = 0; c <= static_cast<int>(TypeClass::BLB); ++c) {
            const std::string& name = TypeClassName(static_cast<TypeClass>(c));
            if (FitsFieldType(name)) masks_.Fits |= uint8_t(1u << c);
            if (AdmitsField(name)) masks_.Admits |= uint8_t(1u << c);
        }
        masks_.Constraints = Constraints.size();
    }
    return masks_;
}

bool TsqlColumn::RefusesNull() const {
    for (const auto& k : Constraints)
        if (k.Kind == ckNotNull) return true;
    return false;
}

// Text rules (StartsWith, Contains, NotNull, 1 or 0, 1 or Null) only clear the verdict and go on,
// while number rules refuse at once. Allow Null accepts an empty value as soon as it is reached,
// even after a text rule has failed. Number rules read any text that is not a 32-bit integer as 0,
// so "abc" passes Less than 5.
bool TsqlColumn::CheckValue(const std::string& value) const {
    bool verdict = true;
    std::string upper;
    bool haveUpper = false;
    // The value is upper-cased once, and only when a text rule first needs it.
    auto up = [&]() -> const std::string& {
        if (!haveUpper) {
            upper = UpperAscii(value);
            haveUpper = true;
        }
        return upper;
    };
    for (const auto& k : Constraints) {
        switch (k.Kind) {
            case ckStartsWith:
                if (!StartsWith(up(), k.Text)) verdict = false;
                break;
            case ckContains:
                // An empty text is never "contained": such a rule refuses everything.
                if (k.Text.empty() || up().find(k.Text) == std::string::npos) verdict = false;
                break;
            case ckNotNull:
                if (value.empty()) verdict = false;
                break;
            case ckOneOrZero:
                if (value != "1" && value != "0") verdict = false;
                break;
            case ckOneOrNull:
                if (!value.empty() && value[0] != '1') verdict = false;
                break;
            case ckLessThan:
                if (!(StrToInt32Def(value, 0) < k.Value1)) return false;
                break;
            case ckGreaterThan:
                if (!(StrToInt32Def(value, 0) > k.Value1)) return false;
                break;
            case ckBetween: {
                int64_t n = StrToInt32Def(value, 0);
                if (n < k.Value1 || n > k.Value2) return false;
                break;
            }
            case ckEquals:
                if (StrToInt32Def(value, 0) != k.Value1) return false;
                break;
            case ckAllowNull:
                if (value.empty()) return true;
                break;
            default:
                break;
        }
    }
    return verdict;
}

void TsqlColumn::Add(int32_t kind, int64_t v1, int64_t v2, const std::string& text) {
    Constraints.push_back(Constraint{kind, v1, v2, text});
}

// The text is stored upper-case, so StartsWith and Contains match without regard to ASCII case.
void TsqlColumn::AddStartsWith(const std::string& text) { Add(ckStartsWith, 0, 0, UpperAscii(text)); }
void TsqlColumn::AddContains(const std::string& text) { Add(ckContains, 0, 0, UpperAscii(text)); }
void TsqlColumn::AddNotNull() { Add(ckNotNull); }
void TsqlColumn::AddAllowNull() { Add(ckAllowNull); }
void TsqlColumn::AddOneOrZero() { Add(ckOneOrZero); }
void TsqlColumn::AddOneOrNull() { Add(ckOneOrNull); }
void TsqlColumn::AddAllowInteger() { Add(ckAllowInteger); }
void TsqlColumn::AddAllowReal() { Add(ckAllowReal); }
void TsqlColumn::AddAllowText() { Add(ckAllowText); }
void TsqlColumn::AddAllowBlob() { Add(ckAllowBlob); }
void TsqlColumn::AddLessThan(int64_t bound) { Add(ckLessThan, bound); }
void TsqlColumn::AddGreaterThan(int64_t bound) { Add(ckGreaterThan, bound); }
// The bounds are put in order, so AddBetween(10, 3) checks 3 to 10 inclusive.
void TsqlColumn::AddBetween(int64_t a, int64_t b) { Add(ckBetween, std::min(a, b), std::max(a, b)); }

std::string TsqlColumn::DisplayText(const std::string& stored) const {
    if (!DateDecoder) return stored;
    // Mac absolute and FILETIME values take only the digits before a '.', so "123.75" reads as
    // 123; text that does not parse gives 0.
    auto integerPart = [&]() { return stored.substr(0, stored.find('.')); };
    switch (Conversion) {
        case cvUnix10: return DateDecoder->Unix10ToText(stored, false);
        case cvUnix13: return DateDecoder->Unix13ToText(stored, false);
        case cvMacAbsolute:
            return DateDecoder->MacAbsoluteToText(static_cast<uint32_t>(StrToInt32Def(integerPart(), 0)));
        case cvFiletime:
            return DateDecoder->FiletimeToText(static_cast<uint64_t>(StrToInt64Def(integerPart(), 0)));
        default: return stored;
    }
}

std::string TsqlColumn::ConstraintLogText(const Constraint& c) {
    switch (c.Kind) {
        case ckStartsWith: return "StartsWith " + c.Text;
        case ckContains: return "Contains " + c.Text;
        case ckNotNull: return "Not Null";
        case ckLessThan: return "Less than " + std::to_string(c.Value1);
        case ckGreaterThan: return "greater Than " + std::to_string(c.Value1);
        case ckEquals: return "Equals " + std::to_string(c.Value1);
        case ckBetween: return "Between " + std::to_string(c.Value1) + " " + std::to_string(c.Value2);
        case ckOneOrZero: return "1 or 0";
        case ckOneOrNull: return "1 or Null";
        case ckAllowNull: return "Allow Null";
        case ckAllowReal: return "Allow Real";
        case ckAllowText: return "Allow Text";
        case ckAllowInteger: return "Allow Integer";
        case ckAllowBlob: return "Allow Blob";
        case ckDefault: return "Default";
        default: return "";
    }
}

void TsqlColumn::LogConstraints() const {
    // Writes one log line per constraint, each prefixed with the column name.
    for (const auto& c : Constraints) Log::Send(Name + " " + ConstraintLogText(c));
}

}  // namespace vt
