// The signature file (sigs.OXDBDEF): which Skype tables the SQLite record
// carver looks for, the column types a record must fit, and which case column
// receives each source column.
//
// Format: blocks of
//     BEGIN TABLE
//     <one CREATE TABLE statement on one line>
//     <source column> <case column>      (mapping lines; "#" starts a comment)
//     END TABLE
// Lines are read trimmed of control characters at both ends, so LF, CR LF and
// the CR LF CR endings this program writes all read alike. The program only
// ever appends to the file (and writes a default one where none exists).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt {

// One signature: one block of the file.
struct SigArray {
    int32_t Kind = 0;          // 1 messages, 2 contacts, 3 sms, 4 transfer, 5 voicemail, 6 chats and calls
    int32_t ColumnCount = 0;
    std::string CaseTable;     // "" for a table without a case table: never matched
    std::string ExtraColumns;  // ", tag, ..., ofs"
    std::string ExtraValues;   // ", 0, ..." (one value fewer: ofs comes from the carver)
    std::vector<std::string> ColumnNames;
    std::string ColumnList;    // names upper-cased, joined by ","
    std::string CreateSql;     // the CREATE line as read
    std::string TypeList;      // type classes joined by ","
    std::vector<std::string> CaseColumns;  // per column position, upper-cased; ColumnCount + 1 entries

    // Parsed forms of the texts above, for the carver's inner loop.
    std::vector<std::string> TypeClasses;  // "INT", "TXT", "NUL", "REA", "BLB" or ""
    std::vector<std::string> MappedNames;  // field i of ColumnList, as mapping lines name columns
    std::vector<std::string> ExtraColumnNames;
    std::vector<int64_t> ExtraColumnValues;  // one fewer than ExtraColumnNames
};

// Builds a signature from a CREATE line and appends it.
void AddSignature(std::vector<SigArray>& sigs, const std::string& createLine);
// Applies one mapping line to the last signature.
void MapColumn(std::vector<SigArray>& sigs, const std::string& line);
// Reads the file and appends one signature per block; returns the number of
// blocks (0 when the file cannot be opened). Each line that cannot be read
// (outside a block, no CREATE where one belongs, no mapping line) is
// warned about once and passed over. A BEGIN TABLE or CREATE line inside a
// block that was never ended starts the next block, and a CREATE line
// outside a block starts one, so a bad line never takes the block after it.
int32_t LoadSignatures(std::vector<SigArray>& sigs, const std::string& path);

// A table of an SQLite schema (a row of sqlite_master).
struct SchemaTable {
    std::string Sql;
    std::string TblName;
};
// The first line of every signature file the program writes: a comment to
// the reader, the proof that the program wrote the file.
inline constexpr const char* kSignatureFileFirstLine = "# Vantrelle signature file";
// Appends to the file at path a block for each known Skype table among rows
// whose CREATE statement the file does not hold yet; a new file (its folder
// made first) starts with kSignatureFileFirstLine. Only a file of the
// program's is appended to: a regular file of the user's, one name only (no
// hard link), no file this run reads, starting with that line. Returns the
// number of blocks appended, -1 when the file cannot be written (logged,
// and why says so).
int32_t ImportSignatures(const std::string& path, const std::vector<SchemaTable>& rows, std::string* why = nullptr);
// The block the appender writes for a table, each line ended by CR LF CR;
// "" for a table it does not know.
std::string SignatureBlockText(const std::string& sql, const std::string& tblName);

// $XDG_DATA_HOME (else ~/.local/share) + "/Orlenby/Vantrelle/sigs.OXDBDEF";
// "" (why says so) without a home folder.
std::string SignatureFilePath(std::string* why = nullptr);
// Writes the default signature file (the Skype tables the carver knows)
// when nothing is at path (made where nothing is: never through a link).
// False when it was missing and could not be written (logged), and for ""
// (no home folder: standard error says so once). LoadSignatures of ""
// loads the default signatures.
bool EnsureDefaultSignatureFile(const std::string& path);
// Why no signature loads from path (a link to nothing, a FIFO, a file that
// cannot be read or holds no block), for the examiner.
std::string SignatureFileProblem(const std::string& path);
// The default file's content.
std::string DefaultSignatureText();

}  // namespace vt
