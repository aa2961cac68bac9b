// The record decoder's field step: one serial type token read from the
// record's bytes into its text, and a whole record's fields decoded and
// checked against the table's columns (Searcher::DoTok, Populate), with the
// REAL columns every rival table declares.
#include "recovery/Mysearcher.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>

#include "platform/Log.h"
#include "recovery/FieldText.h"
#include "recovery/LiveRowCopies.h"
#include "recovery/Mycolumns.h"
#include "recovery/Mydb.h"
#include "recovery/Mytables.h"
#include "recovery/RecordFieldOrder.h"
#include "recovery/RecordMatcher.h"
#include "util/Zavivevu.h"

namespace vt {

int32_t Searcher::DoTok(const uint8_t* base, int64_t baseLength, const SerialTypeToken& token, int64_t& position,
                        int64_t maxBytes, FieldValue& out) {
    out.Integer = 0;
    out.Real = 0;
    out.Text.clear();
    out.Bytes = nullptr;
    out.Length = 0;
    out.ZeroOrEmpty = false;
    switch (token.Class) {
        case TypeClass::NUL: return 0;
        case TypeClass::CON: out.Integer = token.Serial == 9 ? 1 : 0; return 1;
        case TypeClass::UNK: return -1;
        default: break;
    }
    const int64_t size = token.Size;
    if (size < 0 || position < 0) return -1;
    if (!UsingOverflow) {
        if (position + size > PageLimit) return -1;
    } else if (size > maxBytes) {
        return -1;
    }
    if (position + size > baseLength) return -1;
    const uint8_t* p = base + position;
    switch (token.Class) {
        case TypeClass::INT:
            out.Integer = ReadRecordInteger(p, static_cast<int32_t>(size));
            position += size;
            return 1;
        case TypeClass::REA: {
            uint64_t bits = 0;
            for (int i = 0; i < 8; ++i) bits = (bits << 8) | p[i];
            std::memcpy(&out.Real, &bits, 8);
            out.Text = FormatReal(out.Real);
            position += 8;
            return 7;
        }
        case TypeClass::TXT: {
            if (maxBytes < size) return -1;
            out.Bytes = p;
            out.Length = size;
            const bool strict = FreeSpaceMode && RequireUtf8;
            if (!Utf16Text) {
                // Every byte SQLite stored, NULs included.
                if (IsWellFormedUtf8(p, size)) {
                    out.Text.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(size));
                } else {
                    if (strict) return -3;
                    out.Text = DecodeText(p, size, false, false);
                }
            } else {
                if (strict) {
                    // SQLite stores UTF-16 text in whole, paired code units;
                    // a control or private code unit inside it is a later
                    // write over its bytes, or code units read shifted.
                    if (!IsPlausibleUtf16Text(p, size, Utf16BigEndian)) return -3;
                }
                out.Text = DecodeText(p, size, true, Utf16BigEndian);
            }
            position += size;
            out.ZeroOrEmpty = out.Text.empty() || out.Text == "0";
            return 13;
        }
        case TypeClass::BLB:
            out.Bytes = p;
            out.Length = size;
            if (maxBytes < size) return -2;
            position += size;
            return 12;
        default: return -1;
    }
}

const std::vector<uint8_t>& Searcher::RealInEveryRival(const std::string& source, const TsqlTable* table) {
    if (source == RealRivalsSource && table == RealRivalsTable) return RealRivals;
    RealRivalsSource = source;
    RealRivalsTable = table;
    RealRivals.clear();
    // The tables named behind the mark, as the doubt wrote them; a dropped
    // table's types are not known.
    const size_t mark = source.find(kTableDoubtMark);
    if (mark == std::string::npos || !table) return RealRivals;
    std::string names = source.substr(mark + 1);
    if (!names.empty() && names.back() == kTailDoubtMark) names.pop_back();
    std::vector<const TsqlTable*> rivals;
    for (size_t from = 0; from <= names.size();) {
        size_t to = names.find(", ", from);
        if (to == std::string::npos) to = names.size();
        const std::string name = names.substr(from, to - from);
        const TsqlTable* t = nullptr;
        for (TDb* d : Dbs)
            if (!t && d) t = FindTableByName(*d, name);
        if (!t) return RealRivals;
        rivals.push_back(t);
        from = to + 2;
    }
    RealRivals.assign(table->Columns.size(), 1);
    for (size_t k = 0; k < RealRivals.size(); ++k)
        for (const TsqlTable* t : rivals)
            if (k >= t->Columns.size() || !t->Columns[k]->ReadsAsReal) RealRivals[k] = 0;
    return RealRivals;
}

bool Searcher::HoldsRecordOfTable(const uint8_t* b, int64_t n) const {
    if (!b || n < 3) return false;
    RecordHeader h;
    auto taken = [&](int64_t at) {
        const int64_t left = n - at;
        if (left < 3 || !ParseRecordHeader(b + at, b + n, left, Limits(), h) || h.FieldCount < 2 ||
            h.HeaderLength + h.ContentLength != left)
            return false;
        for (TDb* d : Dbs) {
            int32_t match = 0, start = 0;
            if (d && MatchRecordToTable(*d, h, match, start)) return true;
        }
        return false;
    };
    if (taken(0)) return true;
    // A cell: payload length, rowid, then the record filling the rest.
    int32_t v = 0, r = 0;
    const int64_t P = DecodeVarint(b, b + n, v);
    if (v == 0 || v >= n) return false;
    DecodeVarint(b + v, b + n, r);
    return r > 0 && v + r < n && P == n - v - r && taken(v + r);
}

int32_t Searcher::Populate(const uint8_t* page, int32_t cellOffset, int64_t payloadLength, int64_t headerLength,
                           int32_t recordOffset, TsqlTable* table, TDb* db, int64_t rowid,
                           const std::string& liveness, const std::string& source, int64_t cellLength) {
    (void)cellLength;
    if (!table || !db || !db->Active) return 0;
    MD5_CTX md5;
    MD5Init(&md5);
    UsingOverflow = false;
    const uint8_t* base = page;
    int64_t baseLength = PageLimit;
    int64_t maxBytes = DbPageSize;
    int64_t position = recordOffset + headerLength;
    // A partial record rebuilt from a freed cell and its overflow pages
    // lies whole in the overflow buffer.
    if (PartialRecord ? OverflowAssembled > 0 : payloadLength > MaxLocal()) {
        base = OverflowBuffer.data();
        baseLength = OverflowAssembled;
        maxBytes = payloadLength;
        position = headerLength;
        UsingOverflow = true;
    }
    if (LiveRecords) maxBytes = std::max<int64_t>(maxBytes, payloadLength);
    const RecordHeader& h = Cell.Header;
    const int32_t fieldCount = h.FieldCount;
    // A live record whose later fields run past its payload: those are read
    // apart, below.
    const int32_t keptFields = std::min(fieldCount, LiveFieldsInPayload);
    const int32_t columnCount = static_cast<int32_t>(table->Columns.size());
    if (Pending.size() < static_cast<size_t>(columnCount)) Pending.resize(static_cast<size_t>(columnCount));
    int32_t decoded = 0;
    int32_t empty = 0;
    int32_t k = 0;
    bool anyValue = false;
    // A NULL that stands for a field lost (not a NULL the record holds) in a
    // column every live row of the table fills: the writer refuses the row.
    // A rebuilt record's NULLs stand for fields it could not know, but for
    // those its surviving header gives.
    const bool nullsUnknown = PartialRecord || NullsUnknown;
    bool nullLost = false;
    // Fields past the page where a deleted record's overflow chain met a
    // page a live structure owns are unknown: NULL, the row partial.
    // (A journal's page names pages as they were then: not there.)
    const bool chainCut = ChainCut && UsingOverflow && !PartialRecord && !LiveRecords && !JournalSource && !WalSource;
    bool fieldsLost = false;
    // A record that is no longer live reads nothing a live structure of its
    // page owns now (Owned): a field whose bytes reach the first such byte
    // is NULL, and so is every field after it (the row partial); a record
    // header there leaves no record; a key there is unknown. (A record
    // rebuilt from a freed cell was held to the same when it was rebuilt.)
    int64_t ownedFrom = INT64_MAX;  // page offset of the first owned byte of the fields' bytes
    bool keyOwned = false;
    if (!LiveRecords && !PartialRecord && !Owned.Empty()) {
        const int64_t local = payloadLength > MaxLocal() ? LocalSize(payloadLength) : payloadLength;
        const int32_t fieldsAt = static_cast<int32_t>(std::min<int64_t>(recordOffset + headerLength, PageBytes));
        const int32_t localEnd = static_cast<int32_t>(std::min<int64_t>(recordOffset + local, PageBytes));
        if (Owned.FirstOwned(recordOffset, fieldsAt) < fieldsAt) return 0;
        keyOwned = Owned.FirstOwned(cellOffset, recordOffset) < recordOffset;
        if (const int32_t owned = Owned.FirstOwned(fieldsAt, localEnd); owned < localEnd) ownedFrom = owned;
    }
    FieldValue v;
    std::string number;
    std::string liveFieldsPast;  // the names of the fields left empty so
    auto digestUtf16 = [&](const std::string& s) {
        uint8_t wide[64];
        size_t n = 0;
        for (char c : s) {
            wide[n++] = static_cast<uint8_t>(c);
            wide[n++] = 0;
            if (n == sizeof wide) {
                MD5Update(&md5, wide, static_cast<uint32_t>(n));
                n = 0;
            }
        }
        if (n) MD5Update(&md5, wide, static_cast<uint32_t>(n));
    };
    // A record that fits several tables is written as read where the
    // column types of those tables differ: the column type of the table it
    // is shown in may not be that of the table it came from. Where every
    // one of them reads the field as REAL, so does the row.
    const bool tableInDoubt = source.find(kTableDoubtMark) != std::string::npos;
    const std::vector<uint8_t>* realInAll = tableInDoubt ? &RealInEveryRival(source, table) : nullptr;
    // Decoding and checking: a record that fails a check is dropped whole.
    try {
        for (k = 0; k < columnCount && k < keptFields; ++k) {
            const int32_t col = FieldColumns ? (*FieldColumns)[k] : k;
            TsqlColumn* column = table->Columns[col].get();
            const SerialTypeToken& token = h.Tokens[k];
            const TypeClass cls = token.Class;
            if (cls != TypeClass::NUL && !LiveRecords && !column->AdmitsClass(cls)) return 0;
            // Where the field's bytes lie on the page (its local part).
            const int64_t pageAt = UsingOverflow ? recordOffset + position : position;
            int32_t kind = 0;
            bool fieldLost = NullsUnknown || (PartialRecord && !(static_cast<size_t>(k) < RebuiltNullsHeld.size() &&
                                                                 RebuiltNullsHeld[static_cast<size_t>(k)]));
            if (token.Size > 0 && pageAt + token.Size > ownedFrom) {
                v.Length = 0;
                v.Text.clear();
                fieldsLost = fieldLost = true;
                position += token.Size;
            } else if (LiveRecords && column->IsRowidAlias() && !FieldColumns) {
                // SQLite reads a rowid alias from the cell's key, never from
                // the record (which stores NULL there): bytes a damaged serial
                // type gives it are passed over, as SQLite passes them over.
                v.Length = 0;
                v.Text.clear();
                position += token.Size;
            } else {
                const int64_t fieldAt = position;
                kind = DoTok(base, baseLength, token, position, maxBytes, v);
                // A BLOB or text of a partial row made of another record's
                // bytes may be that record, read out of step: no certain field.
                if (!LiveRecords && !ReadingCopy && (kind == 12 || kind == 13) && (PartialRecord || NullsUnknown || fieldsLost) &&
                    token.Size >= 3 && fieldAt >= 0 && fieldAt + token.Size <= baseLength &&
                    HoldsRecordOfTable(base + fieldAt, token.Size)) {
                    kind = 0;
                    v.Length = 0;
                    v.Text.clear();
                    fieldsLost = fieldLost = true;
                }
            }
            if (kind < 0 && chainCut && position + token.Size > baseLength) {
                kind = 0;
                fieldsLost = fieldLost = true;
                position = baseLength + 1;  // every later field is lost too
            }
            if (kind < 0) return 0;
            if (!LiveRecords && (v.Length > BlobReject || v.Text.size() > 16384)) return 0;
            PendingField& f = Pending[k];
            f.Column = col;
            f.Kind = kind;
            f.Bytes = nullptr;
            f.Length = 0;
            switch (kind) {
                case 0:
                    // A partial record's rowid was overwritten: its key stays
                    // unknown (NULL) rather than taking the rebuilt cell's.
                    if (column->IsRowidAlias() && !FieldColumns && !PartialRecord && !keyOwned) {
                        number = std::to_string(rowid);
                        if (!LiveRecords && !column->CheckValue(number)) return 0;
                        digestUtf16(number);
                        f.Kind = 1;
                        f.Integer = rowid;
                        anyValue = true;
                    } else {
                        // SQLite stores no NULL in a NOT NULL column (the
                        // rowid alias apart). (A rebuilt record's NULLs are
                        // fields it could not know.)
                        if (!LiveRecords && !PartialRecord && !NullsUnknown && token.Class == TypeClass::NUL &&
                            !column->IsRowidAlias() && column->RefusesNull())
                            return 0;
                        if (keyOwned && column->IsRowidAlias() && !FieldColumns) fieldsLost = true;
                        if (fieldLost && column->LearntNotNull) nullLost = true;
                        ++empty;
                    }
                    break;
                case 1:
                    // SQLite writes an integer in the fewest bytes that
                    // hold it, and 0 and 1 in none (serial types 8 and 9) in
                    // a file of schema format 4: any other integer of a
                    // record that is no longer live was read out of zeroed
                    // bytes or out of step.
                    if (!LiveRecords && token.Size > 0 && !SqliteIntegerWidth(v.Integer, token.Size, SchemaFormat >= 4))
                        return 0;
                    number = std::to_string(v.Integer);
                    if (!LiveRecords && !column->CheckValue(number)) return 0;
                    digestUtf16(number);
                    // (A 0, of serial type 8 or of bytes that are all zero,
                    // tells a partial row nothing: a stray byte 8 or zeroed
                    // bytes read so too.)
                    if (v.Integer == 0) ++empty;
                    f.Integer = v.Integer;
                    // SQLite reads an integer stored in a REAL column as a real.
                    if (column->ReadsAsReal &&
                        (!realInAll || (static_cast<size_t>(k) < realInAll->size() && (*realInAll)[k]))) {
                        f.Kind = 7;
                        f.Real = static_cast<double>(v.Integer);
                    }
                    anyValue = true;
                    break;
                case 7:
                    digestUtf16(v.Text);
                    f.Real = v.Real;
                    if (v.Real == 0 && !std::signbit(v.Real)) ++empty;  // eight zero bytes
                    // SQLite stores no NaN: no value known.
                    if (std::isnan(v.Real)) {
                        f.Kind = 0;
                        if (column->LearntNotNull) nullLost = true;
                    }
                    anyValue = true;
                    break;
                case 12:
                    if (v.Length == 0) ++empty;
                    MD5Update(&md5, v.Bytes, static_cast<uint32_t>(v.Length));
                    f.Bytes = v.Bytes;
                    f.Length = v.Length;
                    anyValue = true;
                    break;
                case 13:
                    if (!v.ZeroOrEmpty && !LiveRecords && !column->CheckValue(v.Text)) return 0;
                    // A record from free space takes no text with control
                    // characters (other than tab and line breaks): such "text"
                    // is the bytes of other fields read out of step.
                    if ((PartialRecord || (FreeSpaceMode && RequireUtf8)) && HasControlCharacters(v.Text)) return 0;
                    // Nor a text of zeroed bytes.
                    if (!LiveRecords && TextOfZeroedBytes(v.Text)) return 0;
                    if (v.Text.empty()) ++empty;
                    MD5Update(&md5, reinterpret_cast<const uint8_t*>(v.Text.data()), static_cast<uint32_t>(v.Text.size()));
                    f.Text.swap(v.Text);
                    anyValue = true;
                    break;
            }
            ++decoded;
        }
        // A partial row that knows no field tells the examiner nothing, nor
        // one whose only values are zeros.
        if ((PartialRecord || fieldsLost) && empty >= decoded) return 0;
        // The fields of a live record from the first that runs past its
        // payload (or the last, where they end before it) are left empty,
        // as SQLite gives none of them, nor the defaults of columns the
        // record does not reach; the rowid's alias is the key, which SQLite
        // gives.
        for (const bool damaged = keptFields < fieldCount; k < columnCount && (k < fieldCount || damaged); ++k) {
            const int32_t col = FieldColumns ? (*FieldColumns)[k] : k;
            TsqlColumn* column = table->Columns[col].get();
            PendingField& f = Pending[k];
            f.Column = col;
            f.Kind = 0;
            f.Bytes = nullptr;
            f.Length = 0;
            if (column->IsRowidAlias() && !FieldColumns) {
                f.Kind = 1;
                f.Integer = rowid;
                digestUtf16(std::to_string(rowid));
                anyValue = true;
                ++decoded;
            } else {
                liveFieldsPast += (liveFieldsPast.empty() ? "" : ", ") + column->SourceName;
            }
        }
        // Columns the record does not reach (added to the table later) take
        // their declared default.
        for (int32_t f = k; f < columnCount; ++f) {
            const int32_t c = FieldColumns ? (*FieldColumns)[f] : f;
            PendingField& pf = Pending[f];
            pf.Column = c;
            pf.Kind = 0;
            TsqlColumn* column = table->Columns[c].get();
            if (!column->HasDefault || column->DefaultKind == 0) {
                if (nullsUnknown && column->LearntNotNull) nullLost = true;
                continue;
            }
            pf.Kind = column->DefaultKind;
            pf.Integer = column->DefaultInteger;
            pf.Real = column->DefaultReal;
            pf.Text = column->DefaultBytes;
            if (pf.Kind == 12) {
                pf.Bytes = reinterpret_cast<const uint8_t*>(column->DefaultBytes.data());
                pf.Length = static_cast<int64_t>(column->DefaultBytes.size());
            }
            // A default is a value of the statement, though not of the digest.
            anyValue = true;
        }
    } catch (const std::exception& e) {
        if (Handed) {
            // Counted by the writer, in order with the rows.
            HandedRow& failure = Handed->Rows.emplace_back();
            failure.Db = db;
            failure.Variant = -1;
        } else {
            db->IncErrorCount();
        }
        DescribeInsert(table, Pending, k);
        Log::Exception("Populating failed gtofs=" + IntToStrThousands(CurrentOffset) + "   i=" + std::to_string(k) +
                           "   tok1=" + (k < static_cast<int32_t>(h.Tokens.size()) ? h.Tokens[k].Text() : "") +
                           "   " + InsertValues + "   " + InsertColumns,
                       e);
        return decoded;
    }
    // (A live row whose every value is NULL is a row SQLite lists.)
    if (decoded == 0 || (!anyValue && !LiveRecords)) return 0;
    uint8_t digest[16];
    MD5Final(digest, &md5);
    RowBatch& batch = Handed ? *Handed : Direct;
    if (!Handed) batch.Clear();
    HandedRow& row = batch.Rows.emplace_back();
    row.Table = table;
    row.Db = db;
    row.Variant = (RecoveryMode ? 1 : 0) | (JournalSource || WalSource ? 2 : 0);
    row.FirstValue = static_cast<uint32_t>(batch.Values.size());
    row.ValueCount = static_cast<uint32_t>(columnCount);
    row.NullLost = nullLost;
    for (int32_t i = 0; i < columnCount; ++i) {
        const PendingField& f = Pending[i];
        HandedValue& v = batch.Values.emplace_back();
        v.Column = f.Column;
        v.Kind = f.Kind;
        v.Integer = f.Integer;
        v.Real = f.Real;
        // The page buffers are reused before the writer gets the row.
        v.At = batch.Bytes.size();
        if (f.Kind == 13) {
            batch.Bytes += f.Text;
            v.Length = static_cast<int64_t>(f.Text.size());
        } else if (f.Kind == 12) {
            if (f.Bytes) batch.Bytes.append(reinterpret_cast<const char*>(f.Bytes), static_cast<size_t>(f.Length));
            v.Length = f.Bytes ? f.Length : 0;
        }
    }
    // (A byte copy of a live cell is labelled already: no fingerprint.)
    if (Copies && !ReadingCopy) {
        RowFingerprint fingerprint;
        for (uint32_t i = 0; i < row.ValueCount; ++i) {
            const HandedValue& v = batch.Values[row.FirstValue + i];
            const bool realColumn = v.Column >= 0 && static_cast<size_t>(v.Column) < table->Columns.size() &&
                                    table->Columns[static_cast<size_t>(v.Column)]->ReadsAsReal;
            fingerprint.Add(v.Kind, v.Integer, v.Real, reinterpret_cast<const uint8_t*>(batch.Bytes.data() + v.At),
                            v.Length, realColumn);
        }
        row.Fingerprint = fingerprint.Value();
    }
    static const char hexDigits[] = "0123456789ABCDEF";  // as DigestToHex writes it
    for (int i = 0; i < 16; ++i) {
        row.Digest[2 * i] = hexDigits[digest[i] >> 4];
        row.Digest[2 * i + 1] = hexDigits[digest[i] & 15];
    }
    std::string lostLabel;
    if (fieldsLost) {
        const size_t mark = source.find_first_of(std::string{kFieldDoubtMark, kTableDoubtMark});
        lostLabel = source.substr(0, mark) + "-Partial" + (mark == std::string::npos ? "" : source.substr(mark));
    }
    std::string tailLabel;
    if (TailInDoubt) tailLabel = (fieldsLost ? lostLabel : source) + kTailDoubtMark;
    if (!liveFieldsPast.empty()) {
        tailLabel = source + kLiveDoubtMark + (LiveFieldsShort ? kLiveFieldsShort : kLiveFieldsPast) + liveFieldsPast;
        row.LiveInPart = true;
        row.Rowid = rowid;
    }
    const std::string& label = TailInDoubt || row.LiveInPart ? tailLabel : fieldsLost ? lostLabel : source;
    if (batch.Labels.empty() || batch.Labels.back().first != label || batch.Labels.back().second != liveness)
        batch.Labels.emplace_back(label, liveness);
    row.Label = static_cast<uint32_t>(batch.Labels.size() - 1);
    row.PageNumber = PageNumber;
    row.Salt = Salt;
    row.Commit = CommitIndex;
    row.PageOffset = CurrentOffset;
    row.Offset = CurrentOffset + cellOffset;
    row.Length = headerLength + payloadLength;
    if (Handed) {
        ++RowsAdded;
        if (!nullLost) ++RowsKept;
        return decoded;
    }
    if (!WriteRow(batch, row)) return 0;
    if (!nullLost) ++RowsKept;
    return decoded;
}

}  // namespace vt
