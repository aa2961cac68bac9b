// Writing the rows of a table to an .xlsx workbook or a CSV file, for the
// grid export and for every other "export this table" command.
//
// Values are written exactly as stored (or as an export's Shown shaper makes
// them): integers and reals as numbers (an integer beyond 2^53 or a real whose text would not read back to the same
// double becomes text, so no digit is lost), text as text, blobs as
// upper-case hex text, NULL as an empty cell. No cell is ever a formula.
//
// A workbook is written in constant-memory mode: rows go to disk as they
// come, so the size of a table costs no memory. A sheet that fills up (the
// format's 1,048,576 rows) continues on "<sheet> (2)" with the header row
// again. A text longer than a cell may hold (32,767 characters) keeps its
// first part in the cell and the rest, in numbered parts, on the sheet "Long
// values" (sheet, row, column, part, text). Characters a workbook cannot
// carry as they are (control characters, U+FFFE, U+FFFF, and text that looks
// like such an escape) are written in the format's own _xHHHH_ escape, which
// spreadsheet programs turn back into the character.
//
// A CSV file is UTF-8 with a byte-order mark, values separated by "," and
// enclosed in double quotes (a quote inside is doubled), lines ending in
// CR LF; NULL is written as nothing at all, so it differs from an empty text.
//
// Files are written in a private folder beside the target (PartFile) and
// renamed into place when complete: a failed or cancelled export leaves no
// half file, never touches an earlier file of that name, and never writes
// through a link.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db.h"
#include "reports/PartFile.h"

namespace vt {

enum class ExportFormat { Xlsx, Csv };

// "xlsx" or "csv".
const char* ExportExtension(ExportFormat format);

// A failure to write an export file; Path names the file.
class ExportError : public std::runtime_error {
public:
    ExportError(const std::string& path, const std::string& why)
        : std::runtime_error("Could not write " + path + ": " + why), Path(path) {}
    std::string Path;
};

// The progress callback returned false: the file was not written.
class ExportCancelled : public std::runtime_error {
public:
    ExportCancelled() : std::runtime_error("Export cancelled") {}
};

// One file of rows. Write the header once, then the rows, then Finish; a
// writer destroyed without Finish removes what it wrote.
class TableFileWriter {
public:
    // Throws ExportError when the file cannot be created. sheetName names
    // the worksheet of a workbook (made safe for the format; unused by CSV).
    static std::unique_ptr<TableFileWriter> Create(ExportFormat format, const std::string& path,
                                                   const std::string& sheetName);
    virtual ~TableFileWriter();
    virtual void WriteHeader(const std::vector<std::string>& captions) = 0;
    virtual void WriteRow(std::span<const db::Value> values) = 0;
    // Completes the file, checks that every write of it succeeded (a
    // workbook is read back whole) and moves it into place. Throws
    // ExportError; nothing is put in place then.
    void Finish();
    // The same, but the complete file stays in its private folder: the
    // caller puts it in place (PartFile::PutInPlace) or drops it.
    std::unique_ptr<PartFile> FinishUnplaced();
    // Texts that did not fit one workbook cell (continued on "Long values").
    virtual int64_t LongValues() const { return 0; }
    // Rows of a worksheet, header included (the format's limit; tests lower it).
    static inline uint32_t RowsPerSheet = 1048576;

protected:
    explicit TableFileWriter(const std::string& path);
    // Completes and checks the file in its private folder. Throws ExportError.
    virtual void Complete() = 0;
    std::string path_;
    std::unique_ptr<PartFile> part_;  // the file is written here, then put in place
};

// Turns the values read for one row (in the order of the columns) into what
// is written, in place.
using ExportRowShape = std::function<void(std::vector<db::Value>& row)>;

struct ExportColumn {
    std::string Field;    // the table's column (letter case does not matter)
    std::string Caption{};  // the header text; the field name when empty
};

// What to export from a database.
struct ExportSpec {
    // The table; empty, or a table the database does not have, gives a file
    // with the header row only.
    std::string Table{};
    // The columns in order; empty means every column of the table under its
    // own name. A column the table lacks is written empty (and logged).
    std::vector<ExportColumn> Columns{};
    // The worksheet name; Table when empty.
    std::string SheetName{};
    // With OnlyRowIds, just the rows of these rowids, in this order (a
    // grid's selected rows); otherwise every row in rowid order.
    bool OnlyRowIds = false;
    std::vector<int64_t> RowIds{};
    // When set, asked once per file with the connection its rows are read
    // through: the rows are written as the shape it gives makes them (a
    // grid's shown texts in place of the stored values). Without it every
    // value is written as stored.
    std::function<ExportRowShape(db::Connection&)> Shown{};
};

struct ExportResult {
    int64_t Rows = 0;
    int64_t LongValues = 0;
};

// Told (rows written, rows in all) now and then; returning false cancels
// (ExportCancelled is thrown and no file is left).
using ExportProgress = std::function<bool(int64_t done, int64_t total)>;

// Writes the rows the ExportSpec describes (table, columns, row order) to path. Throws ExportError (file) or db::Error
// (the database could not be read).
// With unplaced given, the complete file is left in its private folder and
// handed back there (see FinishUnplaced), so that several files can be put
// in place together once all of them are complete.
ExportResult ExportTable(db::Connection& conn, const ExportSpec& spec, ExportFormat format,
                         const std::string& path, const ExportProgress& progress = {},
                         std::unique_ptr<PartFile>* unplaced = nullptr);

// The text a workbook cell carries for a value: characters outside what the
// format holds as they are become _xHHHH_ escapes (the underscore of a text
// that already looks like an escape becomes _x005F_); ill-formed UTF-8 bytes
// become U+FFFD. Exposed for tests.
std::string EscapeWorkbookText(std::string_view text);

}  // namespace vt
