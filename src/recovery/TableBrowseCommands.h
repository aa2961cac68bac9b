// The row commands of a recovery table's browsing grid, on the table's own
// working table (never the evidence): delete the highlighted rows or the
// current one, and delete rows whose content (oxcmd5) another row already
// has. Rows are named by their key oxpk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt {

class TsqlTable;

// The first popup item's caption for n highlighted rows: "Delete single
// highlighted row", else "Delete N highlighted rows".
std::string DeleteHighlightedCaption(int64_t selected);

// Deletes the rows with these oxpk values in one transaction (no question
// asked). Returns the rows deleted; -1 when the table has no working table
// or the deletion failed (nothing is deleted then).
int64_t DeleteTableRows(TsqlTable& table, const std::vector<int64_t>& oxpks);

struct DuplicateDeletion {
    int64_t Rows = 0;      // rows before
    int64_t Distinct = 0;  // distinct oxcmd5 values
    int64_t Left = 0;      // rows after
    bool Deleted = false;
    std::string OwnerCaption;  // "NAME (rows left)" after a deletion
};
// "Delete duplicate rows by MD5": "No duplicate rows found" (Status) when
// every row's oxcmd5 differs; else asks "Delete N duplicate files, Y/N?"
// (Warning !) and, on Yes, keeps the row with the smallest oxrecno of each
// oxcmd5 value.
DuplicateDeletion DeleteDuplicatesByMd5(TsqlTable& table);

// "Hide database": marks the table's database hidden in the case catalogue
// that ResultsSet is connected to (dbs.hidden = 1 for the dbs row of the
// tables row with this TableNo), then sends WM_USER+501. False (logged)
// when there is no catalogue or the update fails.
bool HideDatabase(TsqlTable& table);

// The conversion dialog's choices, top to bottom.
enum class ConversionChoice { None, Unix10, Unix13, Filetime, NSDate, MacAbsolute, Image, Hex, Base64 };
// "View column as...": sets the conversion of the column named by the
// right-clicked cell's caption. Only the five conversions the column model
// knows change it (None 0, Unix10 1, Unix13 2, NSDate 3, Filetime 4); the
// others, and a program-added column (no such column), leave it as it was.
// Returns whether a column was found.
bool ViewColumnAs(TsqlTable& table, const std::string& columnCaption, ConversionChoice choice);

// The external SQLite browser that "Open DB in sqlitebrowser" starts (the
// menu item names it).
inline constexpr const char* kSqliteBrowserProgram = "sqlitebrowser";
// "Open DB in sqlitebrowser": starts the browser on the table's database file
// (one argument of its own, no shell) without waiting. Returns the argument
// vector; when the program cannot be started the examiner is told why.
std::vector<std::string> OpenDbInBrowser(TsqlTable& table, const std::string& program = kSqliteBrowserProgram);

// "Analyse Table": the lines of the analysis form: the table name, its
// CREATE statement as the model keeps it and as the working table was made,
// each column's type code and name, then the column constraints.
std::vector<std::string> AnalyseTableLines(const TsqlTable& table);

}  // namespace vt
