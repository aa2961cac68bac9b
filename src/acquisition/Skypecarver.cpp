/*
 * Decodes candidate SQLite table b-tree pages straight from raw bytes, and stores records that fit
 * a loaded signature as rows of that signature's case table. CandidatePageLength picks how many
 * bytes a candidate is carved with. CarvePage then checks the header and sets the per-page state
 * (page_, PageLength, PageOffset, maxColumns_) that CarveCell, ExtractColumnValue and Populate
 * read, and walks every cell pointer. Each cell's two leading varints are skipped, its record
 * header is decoded into the reused record_ and matched by MatchSignature, and its integer and
 * text values go into one bound INSERT. A refused row is counted and logged; any other write
 * failure is rethrown as db::CaseWriteError.
 */
#include "acquisition/Skypecarver.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "platform/Log.h"
#include "platform/UiHost.h"
#include "recovery/FieldText.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

// The largest SQLite page size; candidate lengths are clamped to it.
constexpr int32_t kMaxPageLength = 65536;

// Positions past any page: huge lengths from hostile headers saturate here.
constexpr int64_t kFar = int64_t{1} << 50;

// Adds by to pos but never past kFar, so a huge varint length cannot overflow int64. Example: pos
// 10 plus 2^62 gives 2^50.
int64_t Advance(int64_t pos, int64_t by) { return std::min(kFar, pos + std::min(by, kFar)); }

// Big-endian, as the fields of an SQLite page header are stored.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The first three characters of a serial type's token: what a signature's
// type class is compared with.
const char* TokenClass(int64_t st) {
    if (st == 0) return "NUL";
    if ((st >= 1 && st <= 6) || st == 8 || st == 9) return "INT";
    if (st == 7) return "flo";
    if (st >= 12) return (st % 2 == 0) ? "BLB" : "TXT";
    return "";
}

// Value byte widths of serial types 1 to 6, indexed by the serial type itself; entry 0 is for
// NULL, which has no bytes.
constexpr int32_t kIntWidth[] = {0, 1, 2, 3, 4, 6, 8};

}  // namespace

std::string Utf8WithReplacement(const uint8_t* p, size_t n) {
    // Well-formed input is copied whole; only other input is decoded byte by byte.
    if (IsWellFormedUtf8(p, static_cast<int64_t>(n))) return std::string(reinterpret_cast<const char*>(p), n);
    std::string out;
    out.reserve(n + 8);
    size_t i = 0;
    while (i < n) {
        const uint8_t b = p[i];
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        int len = 0;
        uint32_t cp = 0, min = 0;
        // Only C2 to DF, E0 to EF and F0 to F4 start a sequence. Other bytes (C0, C1, F5 to FF,
        // stray continuation bytes) keep len 0 and each becomes one U+FFFD.
        if (b >= 0xC2 && b <= 0xDF) { len = 2; cp = b & 0x1F; min = 0x80; }
        else if (b >= 0xE0 && b <= 0xEF) { len = 3; cp = b & 0x0F; min = 0x800; }
        else if (b >= 0xF0 && b <= 0xF4) { len = 4; cp = b & 0x07; min = 0x10000; }
        int k = 1;
        if (len) {
            for (; k < len && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Also rejects overlong forms (cp below min), surrogates and values above 0x10FFFF.
        // Example: E0 80 80 decodes to 0, below 0x800, so it becomes one U+FFFD.
        if (len && k == len && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
            out.append(reinterpret_cast<const char*>(p + i), static_cast<size_t>(len));
            i += static_cast<size_t>(len);
        } else {
            AppendUtf8(out, 0xFFFD);
            // A cut-short sequence consumes only the bytes read: E2 82 followed by 'A' gives
            // U+FFFD, then 'A' is kept.
            i += static_cast<size_t>(std::max(1, len ? k : 1));
        }
    }
    return out;
}

// Reads bytes 1 to 6 of the header: first freeblock, cell count, start of the content area.
// Example: length 4096 and n 10 put the pointer array end at 28, so content must lie in 28..4096;
// a content value of 0 always fails. The type byte is checked by the callers.
int32_t TSkypeCarver::CheckPageHeader(const uint8_t* page, int32_t length) {
    if (length < 8) return 0;
    const int32_t freeblock = Be16(page + 1);
    if (freeblock != 0 && (freeblock < 8 || freeblock > length)) return 0;
    const int32_t n = Be16(page + 3);
    if (n < 1 || n > length / 4 || 8 + 2 * n > length) return 0;
    const int32_t content = Be16(page + 5);
    if (content > length || content < 2 * n + 8) return 0;
    return n;
}

int32_t TSkypeCarver::CandidatePageLength(const uint8_t* page, int32_t available) {
    available = std::min(available, kMaxPageLength);
    if (available < 8 || (page[0] != 13 && page[0] != 5)) return 0;
    const int32_t n = CheckPageHeader(page, available);
    if (n == 0) return 0;
    const int32_t content = Be16(page + 5);
    const uint8_t* end = page + available;
    // Each cell's start and record length. As in any SQLite page, a cell
    // lies in the cell content area: a pointer before it or past the bytes
    // read means this is no page (random bytes rarely get this far).
    struct Cell {
        int32_t At = 0;
        int32_t Prefix = 0;   // the two varints
        int64_t Payload = 0;  // the record's length
    };
    std::vector<Cell> cells;
    cells.reserve(static_cast<size_t>(n));
    int32_t highest = 0;
    for (int32_t i = 0; i < n; ++i) {
        Cell c;
        c.At = Be16(page + 8 + 2 * i);
        if (c.At < content || c.At >= available) return 0;
        int32_t a = 0, b = 0;
        // A zero varint length means the varint could not be read before end; such a cell gets
        // Payload 0, so it cannot force a larger size. The second varint (the rowid) matters only
        // for its length.
        c.Payload = DecodeVarint(page + c.At, end, a);
        if (a > 0) DecodeVarint(page + c.At + a, end, b);
        if (a == 0 || b == 0 || c.Payload < 0) c.Payload = 0;
        c.Prefix = a + b;
        highest = std::max(highest, c.At);
        cells.push_back(c);
    }
    // The smallest page size that holds the header and every cell pointer,
    // and where every cell ends inside the page; else the smallest that
    // holds the pointers (cells running past it are cut there).
    int32_t fallback = 0;
    // Tries 512, 1024, ... up to available. Example: with the highest cell pointer at 1500, sizes
    // 512 and 1024 are skipped and 2048 is the first tried.
    for (int32_t size = 512; size <= available; size *= 2) {
        if (highest >= size || content > size || CheckPageHeader(page, size) == 0) continue;
        if (fallback == 0) fallback = size;
        // A record longer than the page keeps only its local part (and the
        // first overflow page's number) in the cell, as SQLite splits it.
        const int64_t usable = size;
        // The whole page is taken as usable (no reserved bytes). Example at 4096: maxLocal 4061,
        // minLocal 489. A 10000-byte payload keeps 489 + 9511 % 4092 = 1816 bytes locally, plus 4
        // bytes.
        const int64_t maxLocal = usable - 35;
        const int64_t minLocal = (usable - 12) * 32 / 255 - 23;
        bool fits = true;
        for (const Cell& c : cells) {
            int64_t local = c.Payload;
            int64_t tail = 0;
            if (local > maxLocal) {
                const int64_t k = minLocal + (c.Payload - minLocal) % (usable - 4);
                local = k <= maxLocal ? k : minLocal;
                tail = 4;
            }
            if (c.At + c.Prefix + local + tail > size) {
                fits = false;
                break;
            }
        }
        if (fits) return size;
    }
    return fallback != 0 ? fallback : available;
}

int32_t TSkypeCarver::CarvePage(const uint8_t* page, int32_t length, int64_t offset) {
    // The page state is set before validation, so it always describes the last page handed in,
    // even a rejected one.
    PageOffset = offset;
    PageLength = length;
    page_ = page;
    if (length < 8 || (page[0] != 13 && page[0] != 5)) return 0;
    const int32_t n = CheckPageHeader(page, length);
    if (n == 0) return 0;
    // Recomputed per page from signatures with a case table only, so ReadRecordType stops at
    // headers longer than any usable signature.
    maxColumns_ = 0;
    for (const SigArray& sig : Signatures)
        if (!sig.CaseTable.empty()) maxColumns_ = std::max(maxColumns_, static_cast<size_t>(std::max(sig.ColumnCount, 0)));
    int32_t matched = 0;
    // Both page kinds are walked with the leaf header's 8 bytes.
    for (int32_t i = 0; i < n; ++i) {
        const int32_t p = Be16(page + 8 + 2 * i);
        // Pointers at or past length are skipped. matched counts signature matches, including
        // records Populate then stores nothing for.
        if (p < length && CarveCell(p)) ++matched;
    }
    return matched;
}

// Skips the payload-length and rowid varints; the record header follows. valueStart is
// c1+c2+HeaderLength from the cell start, because a record's header length includes its own
// varint.
bool TSkypeCarver::CarveCell(int32_t cellOffset) {
    const uint8_t* cell = page_ + cellOffset;
    const uint8_t* end = page_ + PageLength;
    int32_t c1 = 0, c2 = 0;
    DecodeVarint(cell, end, c1);
    if (c1 == 0) return false;
    DecodeVarint(cell + c1, end, c2);
    if (c2 == 0) return false;
    const uint8_t* header = cell + c1 + c2;
    if (header >= end) return false;
    ReadRecordType(header, end, maxColumns_, record_);
    if (!record_.Valid) return false;
    const int32_t sig = MatchSignature(record_);
    if (sig < 0) return false;
    Populate(record_, c1 + c2 + record_.HeaderLength, cellOffset, sig);
    return true;
}

TSkypeCarver::RecordType TSkypeCarver::ReadRecordType(const uint8_t* header, const uint8_t* end, size_t maxTypes) {
    RecordType r;
    ReadRecordType(header, end, maxTypes, r);
    return r;
}

// Clears r first, so a refused header leaves it invalid with no types. Example: bytes 03 01 0F
// give header length 3 and types 1 and 15 (a one-byte text); pos reaches 3, so r is valid.
void TSkypeCarver::ReadRecordType(const uint8_t* header, const uint8_t* end, size_t maxTypes, RecordType& r) {
    r.SerialTypes.clear();
    r.HeaderLength = 0;
    r.Valid = false;
    int32_t h = 0;
    const int64_t length = DecodeVarint(header, end, h);
    if (h == 0 || length < 1) return;
    int64_t pos = h;
    do {
        if (header + pos >= end) return;  // the header runs past the page
        int32_t n = 0;
        const int64_t st = DecodeVarint(header + pos, end, n);
        // Serial types 10 and 11 are reserved in the record format, and anything past maxTypes
        // cannot match a signature, so decoding stops there.
        if (n == 0 || st == 10 || st == 11 || st < 0 || r.SerialTypes.size() >= maxTypes) return;
        r.SerialTypes.push_back(st);
        pos += n;
    } while (pos < length);
    r.HeaderLength = length;
    r.Valid = true;
}

std::string TSkypeCarver::SerialTypeToken(int64_t st) {
    switch (st) {
        case 0: return "NUL";
        case 1: return "INT8";
        case 2: return "INT16";
        case 3: return "INT24";
        case 4: return "INT32";
        case 5: return "INT48";
        case 6: return "INT64";
        case 7: return "float64";
        case 8: return "INTCON0";
        case 9: return "INTCON1";
        default: break;
    }
    // The number is the value length: 13 gives TXT0, 25 gives TXT6, 12 gives BLB0, 14 gives BLB1.
    // Types 10, 11 and negatives give "".
    if (st >= 12) return (st % 2 == 0 ? "BLB" : "TXT") + std::to_string(st % 2 == 0 ? (st - 12) / 2 : (st - 13) / 2);
    return "";
}

std::string TSkypeCarver::RecordTypeString(const RecordType& r) {
    if (!r.Valid) return "";
    // The count first, then one token per column, which is the form MatchSignature(string) parses
    // back.
    std::string s = std::to_string(r.SerialTypes.size());
    for (int64_t st : r.SerialTypes) s += "," + SerialTypeToken(st);
    return s;
}

int32_t TSkypeCarver::MatchLimit(int32_t c) {
    // c times the single-precision value nearest 0.9, truncated: 9 for 11
    // columns, but 8 (not 9) for 10.
    return static_cast<int32_t>(static_cast<long double>(c) * 0.89999997615814208984375L);
}

// Signatures are tried in order, and the first fit wins. A record needs between MatchLimit(c) and
// c columns, and only the first max(1, lim-1) are compared: for c 11 that means 9 to 11 columns,
// with columns 1 to 8 checked. A NULL fits any class; a class missing from TypeClasses counts as
// "" and so fits only NULL.
int32_t TSkypeCarver::MatchSignature(const RecordType& r) const {
    if (!r.Valid || r.SerialTypes.empty()) return -1;
    const auto n = static_cast<int64_t>(r.SerialTypes.size());
    for (size_t i = 0; i < Signatures.size(); ++i) {
        const SigArray& s = Signatures[i];
        if (s.CaseTable.empty()) continue;
        const int32_t lim = MatchLimit(s.ColumnCount);
        if (n < lim || n > s.ColumnCount) continue;
        const int32_t last = std::max(1, lim - 1);
        bool fits = true;
        for (int32_t j = 1; j <= last && fits; ++j) {
            const std::string& cls = static_cast<size_t>(j) <= s.TypeClasses.size() ? s.TypeClasses[j - 1] : "";
            if (j > n) {
                fits = cls.empty();
                continue;
            }
            const int64_t st = r.SerialTypes[static_cast<size_t>(j - 1)];
            fits = st == 0 || cls == TokenClass(st);
        }
        if (fits) return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t TSkypeCarver::MatchSignature(const std::string& typeString) const {
    // The string form: the count, then the tokens.
    RecordType r;
    // Any unknown token, an unparseable count or an unparseable length gives -1. A count of 0 or
    // less leaves no types, which matches nothing.
    if (typeString.empty()) return -1;
    CsvFieldWalker tokens(typeString, true);
    const std::string count(tokens.Next(false));
    int64_t n = 0;
    try {
        n = std::stoll(count);
    } catch (...) {
        return -1;
    }
    r.Valid = true;
    for (int64_t j = 1; j <= n && j <= 100000; ++j) {
        const std::string t(tokens.Next(false));
        int64_t st = -1;
        if (t == "NUL") st = 0;
        else if (t == "INT8") st = 1;
        else if (t == "INT16") st = 2;
        else if (t == "INT24") st = 3;
        else if (t == "INT32") st = 4;
        else if (t == "INT48") st = 5;
        else if (t == "INT64") st = 6;
        else if (t == "float64") st = 7;
        else if (t == "INTCON0") st = 8;
        else if (t == "INTCON1") st = 9;
        else if (t.size() > 3 && (t.compare(0, 3, "TXT") == 0 || t.compare(0, 3, "BLB") == 0)) {
            try {
                // The inverse of SerialTypeToken: TXTm gives 2m+13, BLBm gives 2m+12.
                st = std::stoll(t.substr(3)) * 2 + (t[0] == 'T' ? 13 : 12);
            } catch (...) {
                return -1;
            }
        }
        if (st < 0) return -1;
        r.SerialTypes.push_back(st);
    }
    return MatchSignature(r);
}

// pos is measured from the cell start. An absent or NULL column leaves pos unchanged; constants 8
// and 9 yield 0 and 1 without consuming bytes.
int32_t TSkypeCarver::ExtractColumnValue(int32_t o, int64_t st, bool present, int64_t& pos, std::string& text,
                                         int64_t& integer) const {
    if (!present || st == 0) return kNoValue;
    if (st >= 1 && st <= 6) {
        const int32_t w = kIntWidth[st];
        const int64_t at = pos;
        pos = Advance(pos, w);
        // Checked after advancing, so all w bytes lie inside the page before they are read.
        if (o + pos > PageLength) return kNoValue;
        integer = ReadRecordInteger(page_ + o + at, w);
        return kIntegerValue;
    }
    if (st == 7) {
        // Floats are stepped over and never stored.
        pos = Advance(pos, 8);
        return kNoValue;
    }
    if (st == 8 || st == 9) {
        integer = st - 8;
        return kIntegerValue;
    }
    if (st < 12) return kNoValue;
    const int64_t m = st % 2 == 0 ? (st - 12) / 2 : (st - 13) / 2;
    const int64_t at = pos;
    // The position always moves past the value, also one longer than the
    // page, so later columns are never read from the wrong bytes.
    pos = Advance(pos, m);
    // Blobs advance pos and are never stored, so they need no bounds check.
    if (st % 2 == 0) return kBlobValue;
    if (o + pos > PageLength) return kNoValue;
    const uint8_t* p = page_ + o + at;
    // Text stops at the first NUL, if any. Example: serial type 19 reads 3 bytes.
    const auto* zero = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(m)));
    text = Utf8WithReplacement(p, zero ? static_cast<size_t>(zero - p) : static_cast<size_t>(m));
    return kTextValue;
}

// Columns past the record's length count as absent. A target name shorter than 2 characters marks
// an unmapped column. Only integers and texts are bound, and a record with fewer than 2 such
// values stores nothing.
void TSkypeCarver::Populate(const RecordType& r, int64_t valueStart, int32_t cellOffset, int32_t sigIndex) {
    const SigArray& s = Signatures[static_cast<size_t>(sigIndex)];
    int64_t pos = valueStart;
    std::string columns;
    std::vector<db::Value> values;
    for (int32_t j = 1; j <= s.ColumnCount; ++j) {
        const bool present = static_cast<size_t>(j) <= r.SerialTypes.size();
        const int64_t st = present ? r.SerialTypes[static_cast<size_t>(j - 1)] : 0;
        std::string text;
        int64_t integer = 0;
        const int32_t kind = ExtractColumnValue(cellOffset, st, present, pos, text, integer);
        const std::string& target = s.CaseColumns[static_cast<size_t>(j - 1)];
        if (target.size() < 2 || (kind != kIntegerValue && kind != kTextValue)) continue;
        if (!columns.empty()) columns += ", ";
        columns += db::QuoteIdent(target);
        if (kind == kIntegerValue) values.emplace_back(integer);
        else values.emplace_back(std::move(text));
    }
    if (values.size() < 2) return;
    const int64_t absolute = PageOffset + cellOffset;
    for (size_t i = 0; i < s.ExtraColumnNames.size(); ++i) {
        columns += ", " + db::QuoteIdent(s.ExtraColumnNames[i]);
        // An extra column takes its constant when one is given, else the cell's absolute offset.
        values.emplace_back(i < s.ExtraColumnValues.size() ? db::Value(s.ExtraColumnValues[i]) : db::Value(absolute));
    }
    columns += ", source";
    values.emplace_back(std::string("deleted/carved"));
    std::string sql = "INSERT INTO " + db::QuoteIdent(s.CaseTable) + " (" + columns + ") values (";
    for (size_t i = 0; i < values.size(); ++i) sql += i ? ", ?" : "?";
    sql += ")";
    try {
        // Statements are cached by SQL text, so records that fill the same columns reuse one
        // prepared statement.
        db::Statement& st = Query.Cached(sql);
        st.BindAll(values);
        st.Run();
        // Counted only after Run succeeds; refused rows go to Failed instead.
        ++Carved;
    } catch (const std::exception& e) {
        // Only the record's own values may pass it over: any other failure is
        // the case's (a full disk, a journal that cannot be made), no later
        // record would fare better, and the run must not end as a success.
        const auto* d = dynamic_cast<const db::Error*>(&e);
        if (d == nullptr || !db::IsRowRefusal(d->Code)) throw db::CaseWriteError(e.what(), d ? d->Code : -1);
        ++Failed;
        Log::Exception("A carved record could not be written to the case and is passed over; offset " + IntToStrThousands(absolute) + "  " + sql,
                       e);
    }
}

}  // namespace vt
