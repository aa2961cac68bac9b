/*
 * Decides which tables of a schema model a record header fits. One path starts from a parsed
 * RecordHeader: TableAcceptsHeader checks one table, and MatchRecordToTable walks the tables with
 * a start index it updates so the caller can resume the walk. The other path starts from raw
 * serial-type bytes whose first byte may have been overwritten: TsqlTable::MatchRecordHeader
 * checks one table, and TDb::MatchAll runs it over every table. The raw path also fills a
 * MissingKeyInfo for the first column, either the table's own MissingKey or one the caller
 * supplies. Name lookup ignores ASCII case.
 */
#include "recovery/RecordMatcher.h"

#include <atomic>
#include <exception>

#include "platform/Log.h"
#include "recovery/Mycolumns.h"
#include "recovery/Mydb.h"
#include "recovery/Mytables.h"

namespace vt {

// Returns -1 unless all of these hold: the field count lies between the table's FewestFields and
// its column count, the header has a token for each field, each field's class fits its column in
// order, and TakesWholeRecord agrees. On success the result is the column count, not the field
// count.
int32_t TableAcceptsHeader(TsqlTable& table, const RecordHeader& header) {
    if (!table.Valid || !header.Accepted()) return -1;
    const int32_t columns = static_cast<int32_t>(table.Columns.size());
    const int32_t fields = header.FieldCount;
    if (fields > columns || fields < table.FewestFields() || static_cast<int32_t>(header.Tokens.size()) < fields)
        return -1;
    for (int32_t i = 0; i < fields; ++i) {
        if (!table.Columns[i]->FitsClass(header.Tokens[i].Class)) return -1;
    }
    if (!table.TakesWholeRecord(header)) return -1;
    return columns;
}

bool IsWithoutRowidTable(const TsqlTable& table) {
    return !table.Columns.empty() && table.Columns.front()->WithoutRowidTable;
}

TsqlTable* MatchRecordToTable(TDb& db, const RecordHeader& header, int32_t& matchResult, int32_t& startIndex) {
    if (!db.Active) {
        startIndex = -1;
        return nullptr;
    }
    const int32_t n = static_cast<int32_t>(db.Tables.size());
    if (n == 0) {
        // Told once per database, not once per record.
        static std::atomic<const TDb*> told{nullptr};
        // exchange stores this database and returns the previous one, so the warning repeats only
        // when the last database warned about was a different one.
        if (told.exchange(&db) != &db)
            Log::Warning("The template has no tables: no record found is matched to a table");
        startIndex = -1;
        return nullptr;
    }
    // A negative start index begins at the first table. On a match, startIndex becomes the next
    // index so that a further call resumes after it.
    for (int32_t i = startIndex < 0 ? 0 : startIndex; i < n; ++i) {
        TsqlTable* t = db.Tables[i];
        if (!t || !t->Valid) continue;
        try {
            const int32_t r = TableAcceptsHeader(*t, header);
            if (r >= 0) {
                matchResult = r;
                startIndex = i + 1;
                return t;
            }
        } catch (const std::exception& e) {
            Log::Exception("A record could not be matched to the templates: " + std::to_string(i) + "  " + std::to_string(n) + "  " +
                               std::to_string(startIndex),
                           e);
        }
    }
    startIndex = -1;
    return nullptr;
}

// Compares byte by byte after folding a-z to upper case; every other byte, non-ASCII ones
// included, must be equal.
static bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

TsqlTable* FindTableByName(TDb& db, const std::string& name) {
    for (TsqlTable* t : db.Tables) {
        if (t && t->Valid && SameName(t->Name, name)) return t;
    }
    return nullptr;
}

}  // namespace vt

// ------------------------------------------------------------ partial records

namespace vt {

// For a one-byte type below 12 the table gives the content size: 5 gives 6 bytes of INT, and 10 or
// 11 give UNK. Larger types are decoded as a varint: 0x81 0x05 is 133, which is odd, so it is TXT
// of (133-13)/2 = 60 bytes with varintLength 2. Texts of 500 bytes or more and blobs of 5000 bytes
// or more come back as UNK.
TypeClass TsqlTable::SerialTypeClass(const uint8_t* p, const uint8_t* end, int32_t& varintLength,
                                     int32_t& contentLength) {
    varintLength = 0;
    contentLength = 0;
    if (!p || p >= end) return TypeClass::UNK;
    const uint8_t b = *p;
    if (b < 12) {
        static const int8_t sizes[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, -1, -1};
        if (sizes[b] < 0) return TypeClass::UNK;
        varintLength = 1;
        contentLength = sizes[b];
        return b == 0 ? TypeClass::NUL : b == 7 ? TypeClass::REA : TypeClass::INT;
    }
    int32_t n = 0;
    const int64_t raw = DecodeVarint(p, end, n);
    if (n == 0) return TypeClass::UNK;
    // Only the low 32 bits of the decoded value are kept.
    const int32_t st = static_cast<int32_t>(static_cast<uint32_t>(raw));
    if (st < 12) return TypeClass::UNK;
    const int32_t len = (st - 12) / 2;
    if (st & 1) {
        if ((st - 13) / 2 >= 500) return TypeClass::UNK;
        varintLength = n;
        contentLength = (st - 13) / 2;
        return TypeClass::TXT;
    }
    if (len >= 5000) return TypeClass::UNK;
    varintLength = n;
    contentLength = len;
    return TypeClass::BLB;
}

namespace {
// Serial types 13 and 14 are the empty text and the empty blob. Size is left as it was for them,
// and for an unknown code.
void FillFirstColumnKey(MissingKeyInfo& key, const std::string& typeCode) {
    key.SerialType = 0;
    key.One = 1;
    if (typeCode == "INT") {
        key.SerialType = 1;
        key.Size = 2;
    } else if (typeCode == "REA") {
        key.SerialType = 7;
        key.Size = 8;
    } else if (typeCode == "TXT") {
        key.SerialType = 13;
    } else if (typeCode == "BLB") {
        key.SerialType = 14;
    }
}
}  // namespace

// Only the type code is used; the byte pointer and the integer are ignored.
void TsqlTable::FirstColumnSerialType(const uint8_t*, const std::string& typeCode, int32_t) {
    FillFirstColumnKey(MissingKey, typeCode);
}

// This overload writes its result into the table's own MissingKey, which TDb::MatchAll then reads.
int32_t TsqlTable::MatchRecordHeader(const uint8_t* p, const uint8_t* end, int32_t& serialTypeBytes,
                                     int32_t& contentLength) {
    return MatchRecordHeader(p, end, serialTypeBytes, contentLength, MissingKey);
}

int32_t TsqlTable::MatchRecordHeader(const uint8_t* p, const uint8_t* end, int32_t& serialTypeBytes,
                                     int32_t& contentLength, MissingKeyInfo& key) const {
    serialTypeBytes = 0;
    contentLength = 0;
    const int32_t n = static_cast<int32_t>(Columns.size());
    // A table with fewer than five columns never matches.
    if (n < 5 || !p || p >= end) return -1;
    key.Missing = false;
    try {
        const uint8_t* at = p;
        // Serial types are read back to back from p. Each adds its varint length to
        // serialTypeBytes and its content size to contentLength.
        for (int32_t i = 0; i < n; ++i) {
            const TsqlColumn& column = *Columns[i];
            int32_t len = 0, size = 0;
            const TypeClass cls = SerialTypeClass(at, end, len, size);
            if (i == 0) {
                // The first serial type lies where the freeblock header may
                // have ended. A rowid alias is always stored as NULL, so any
                // other byte there was overwritten; so was a byte whose class
                // the column cannot take. It then stands for one byte.
                const bool overwritten = column.IsRowidAlias()
                                             ? cls != TypeClass::NUL
                                             : cls != TypeClass::NUL && !column.AdmitsClass(cls);
                if (overwritten) {
                    key.Missing = true;
                    len = 1;
                    size = 0;
                } else if (cls == TypeClass::UNK) {
                    return -1;
                }
            } else {
                if (cls == TypeClass::UNK) return -1;
                const bool fits = cls == TypeClass::NUL ? !column.RefusesNull() : column.AdmitsClass(cls);
                // After the first column, a class the column refuses is tolerated only in the last
                // nine columns of a table with ten or more. With 12 columns, columns 1 and 2 must
                // fit, while columns 3 to 11 may not.
                if (!fits && i <= n - 10) return -1;
                if (!fits && n < 10) return -1;
            }
            at += len;
            serialTypeBytes += len;
            contentLength += size;
        }
        // Reached only after every column has been read. The key's serial type comes from the
        // first column's declared type code, not from the bytes.
        key.TypeCode = Columns[0]->TypeCode;
        key.Reserved = 0;
        FillFirstColumnKey(key, key.TypeCode);
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

// Each matching table is listed with its index, its byte counts and the Missing flag its own
// MissingKey took; those table keys stay changed afterwards.
bool TDb::MatchAll(const uint8_t* p, const uint8_t* end) {
    Matches.clear();
    for (size_t i = 0; i < Tables.size(); ++i) {
        TsqlTable* t = Tables[i];
        if (!t || !t->Valid) continue;
        mpt m;
        if (t->MatchRecordHeader(p, end, m.SerialTypeBytes, m.ContentLength) == 0) {
            m.TableIndex = static_cast<int32_t>(i);
            m.KeyMissing = t->MissingKey.Missing;
            Matches.push_back(m);
        }
    }
    return !Matches.empty();
}

// One local key is reused for every table. Its Missing flag is copied right after each successful
// match, before the next table overwrites it.
bool TDb::MatchAll(const uint8_t* p, const uint8_t* end, std::vector<mpt>& out) const {
    out.clear();
    MissingKeyInfo key;
    for (size_t i = 0; i < Tables.size(); ++i) {
        const TsqlTable* t = Tables[i];
        if (!t || !t->Valid) continue;
        mpt m;
        if (t->MatchRecordHeader(p, end, m.SerialTypeBytes, m.ContentLength, key) == 0) {
            m.TableIndex = static_cast<int32_t>(i);
            m.KeyMissing = key.Missing;
            out.push_back(m);
        }
    }
    return !out.empty();
}

}  // namespace vt
