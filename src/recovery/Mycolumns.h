// One column of a source table in the schema model: its name, affinity and
// short type code, primary-key mark, DEFAULT value and the constraints that
// narrow or widen what a recovered record may carry in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recovery/RecordHeader.h"

namespace vt {

class DateMod;

// Column affinities, numbered as the model stores them.
enum ColumnAffinity : int32_t {
    AffInt = 0,
    AffText = 1,
    AffBlob = 2,
    AffNumeric = 3,
    AffReal = 4,
    AffNone = 5,
};

// What a constraint tests (gaps are unused numbers).
enum ConstraintKind : int32_t {
    ckStartsWith = 0,
    ckContains = 1,
    ckNotNull = 2,
    ckLessThan = 3,
    ckGreaterThan = 4,
    ckEquals = 5,
    ckBetween = 7,
    ckOneOrZero = 9,
    ckOneOrNull = 10,
    ckAllowNull = 11,
    ckAllowReal = 12,
    ckAllowText = 13,
    ckAllowInteger = 14,
    ckAllowBlob = 15,
    ckDefault = 17,
};

// Display conversions of stored numbers.
enum ConversionKind : int32_t {
    cvNone = 0,
    cvUnix10 = 1,
    cvUnix13 = 2,
    cvMacAbsolute = 3,
    cvFiletime = 4,
};

struct Constraint {
    int32_t Kind = 0;
    int64_t Value1 = 0;
    int64_t Value2 = 0;
    std::string Text;
};

// Storage classes seen in a column's live rows by the source probe.
enum StorageClassBits : uint8_t {
    scInteger = 1,
    scReal = 2,
    scText = 4,
    scBlob = 8,
    scNull = 16,
};

// Decimal text as a signed 32-bit integer (an optional sign, then digits,
// nothing else); def when it is not one or does not fit.
int32_t StrToInt32Def(const std::string& text, int32_t def);
// The same for signed 64-bit integers.
int64_t StrToInt64Def(const std::string& text, int64_t def);

class TsqlColumn {
public:
    TsqlColumn(const std::string& definition, DateMod* dateDecoder);

    std::vector<Constraint> Constraints;
    DateMod* DateDecoder = nullptr;  // the table's, not owned
    int32_t Conversion = cvNone;
    int32_t Affinity = AffNone;
    bool PrimaryKey = false;
    bool HasDefault = false;
    bool IsColumn = true;
    std::string Name;
    std::string Definition;
    std::string PrimaryKeyColumns;
    std::string Default;
    // The DEFAULT value as SQLite gives it to a row whose record ends
    // before this column (written before ALTER TABLE ADD COLUMN): a literal
    // with the column's affinity applied. Kind as the record decoder gives
    // it (0 NULL, 1 integer, 7 real, 12 blob, 13 text).
    int32_t DefaultKind = 0;
    int64_t DefaultInteger = 0;
    double DefaultReal = 0;
    std::string DefaultBytes;  // text (UTF-8) or blob
    // The definition as written (Definition is upper-cased).
    std::string DefinitionText;
    std::string AffinityName;
    std::string TypeCode;

    // The column's name as the source table knows it (quotes removed, upper
    // case, before the keyword and digit prefix): the probes of the live
    // source data address the column by it.
    std::string SourceName;
    // Storage classes (StorageClassBits) the source probe saw in the live
    // rows; Probed tells whether that probe ran for this column.
    uint8_t SeenClasses = 0;
    bool Probed = false;

    bool Parse();

    void SetInt(const std::string& name);
    void SetText(const std::string& name);
    void SetBlob(const std::string& name);
    void SetNumeric(const std::string& name);
    void SetReal(const std::string& name);
    void SetNone(const std::string& name);

    bool FitsFieldType(const std::string& typeClass) const;
    bool AcceptsStorageClass(const std::string& typeClass) const;
    bool CheckValue(const std::string& value) const;
    // Whether the row writer admits a field of this class (not NULL): the
    // column's own class and rules, an untyped column, or the widenings
    // CON to INT, REA or NUM; INT to NUM or REA; REA to NUM; BLB to NUM.
    bool AdmitsField(const std::string& typeClass) const;
    // Whether the column was declared NOT NULL (or given the rule).
    bool RefusesNull() const;
    // An INTEGER PRIMARY KEY column: its value is the rowid and the record
    // stores NULL in its place. SQLite makes the alias only of a column
    // whose declared type is exactly INTEGER, named alone as the key of a
    // rowid table, and not as "INTEGER PRIMARY KEY DESC" in its own
    // definition (a table constraint PRIMARY KEY(x DESC) is an alias). Any
    // other key (INT PRIMARY KEY among them) is stored in the record and
    // may hold NULL.
    bool IsRowidAlias() const { return PrimaryKey && DeclaredInteger && !KeyDescending && !WithoutRowidTable; }
    // Declared exactly INTEGER (no size, no other word in the type name).
    bool DeclaredInteger = false;
    // The column's own PRIMARY KEY clause says DESC.
    bool KeyDescending = false;
    // The column belongs to a WITHOUT ROWID table (no rowid to alias).
    bool WithoutRowidTable = false;
    // The declared type gives REAL affinity by SQLite's rule (REAL, FLOA or
    // DOUB in the type name and no INT, CHAR, CLOB, TEXT or BLOB): SQLite
    // stores an integral real of such a column as an integer and reads it
    // back as a real, and so does the row writer.
    bool ReadsAsReal = false;
    // The working table refuses NULL here: every live row of the source
    // holds a value (learnt by the probe, not declared).
    bool LearntNotNull = false;
    bool StoresKeyInRowid() const { return IsRowidAlias(); }
    // FitsFieldType and AdmitsField by class, from masks kept up to date
    // with the constraint list (the record scan asks them per field).
    bool FitsClass(TypeClass c) const { return (Masks().Fits >> static_cast<int>(c)) & 1; }
    bool AdmitsClass(TypeClass c) const { return (Masks().Admits >> static_cast<int>(c)) & 1; }

    void AddStartsWith(const std::string& text);
    void AddContains(const std::string& text);
    void AddNotNull();
    void AddAllowNull();
    void AddOneOrZero();
    void AddOneOrNull();
    void AddAllowInteger();
    void AddAllowReal();
    void AddAllowText();
    void AddAllowBlob();
    void AddLessThan(int64_t bound);
    void AddGreaterThan(int64_t bound);
    void AddBetween(int64_t a, int64_t b);

    void SetConversion(int32_t kind) { Conversion = kind; }
    std::string DisplayText(const std::string& stored) const;
    void LogConstraints() const;

    // The text one constraint logs after the column name and a blank.
    static std::string ConstraintLogText(const Constraint& c);

private:
    struct ClassMasks {
        size_t Constraints = static_cast<size_t>(-1);  // reset when the type code is set
        uint8_t Fits = 0;
        uint8_t Admits = 0;
    };
    mutable ClassMasks masks_;
    const ClassMasks& Masks() const;
    void SetAffinity(int32_t affinity, const char* affinityName, const char* typeCode, const std::string& name);
    void Add(int32_t kind, int64_t v1 = 0, int64_t v2 = 0, const std::string& text = {});
};

}  // namespace vt
