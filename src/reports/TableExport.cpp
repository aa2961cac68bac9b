#include "reports/TableExport.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fcntl.h>
#include <unistd.h>

#include "platform/FileGate.h"
#include "platform/Log.h"
#include "reports/OutputList.h"
#include "reports/PartFile.h"
#include "reports/WorkbookCheck.h"

namespace vt {

namespace fs = std::filesystem;

const char* ExportExtension(ExportFormat format) { return format == ExportFormat::Xlsx ? "xlsx" : "csv"; }

namespace {

// ---- text helpers ----

// Decodes one UTF-8 sequence at p (< end). Returns the code point and sets
// len, or returns -1 (len 1) for a byte that starts no well-formed sequence.
int32_t DecodeUtf8(const unsigned char* p, const unsigned char* end, int& len) {
    const unsigned char c = p[0];
    len = 1;
    if (c < 0x80) return c;
    int n;
    int32_t cp, min;
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; min = 0x10000; }
    else return -1;
    if (end - p < n) return -1;
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    len = n;
    return cp;
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Whether text at i reads "_xHHHH_".
bool LooksLikeEscape(std::string_view t, std::size_t i) {
    return i + 7 <= t.size() && t[i] == '_' && (t[i + 1] == 'x' || t[i + 1] == 'X') && IsHex(t[i + 2]) &&
           IsHex(t[i + 3]) && IsHex(t[i + 4]) && IsHex(t[i + 5]) && t[i + 6] == '_';
}

std::string EscapeCode(uint32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "_x%04X_", cp);
    return buf;
}

// The most characters a workbook cell holds.
constexpr std::size_t kCellLimit = 32767;

// The text as workbook parts of at most kCellLimit characters each
// (counted as UTF-16 units, an escape as its seven characters), escaped.
std::vector<std::string> WorkbookTextParts(std::string_view text) {
    std::vector<std::string> parts(1);
    std::size_t units = 0;
    auto emit = [&](std::string_view piece, std::size_t pieceUnits) {
        if (units + pieceUnits > kCellLimit) {
            parts.emplace_back();
            units = 0;
        }
        parts.back().append(piece);
        units += pieceUnits;
    };
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    for (std::size_t i = 0; i < text.size();) {
        int len = 1;
        const int32_t cp = DecodeUtf8(p + i, end, len);
        if (cp < 0) {
            emit("\xEF\xBF\xBD", 1);
        } else if (cp == '_' && LooksLikeEscape(text, i)) {
            emit("_x005F_", 7);
        } else if ((cp < 0x20 && cp != '\t' && cp != '\n') || cp == 0xFFFE || cp == 0xFFFF) {
            emit(EscapeCode(static_cast<uint32_t>(cp)), 7);
        } else {
            emit(text.substr(i, len), cp >= 0x10000 ? 2 : 1);
        }
        i += len;
    }
    return parts;
}

// Short text of printable ASCII without "_": the cell holds it as it is.
bool IsPlainText(std::string_view t) {
    if (t.size() > kCellLimit) return false;
    for (unsigned char c : t)
        if (c >= 0x7F || c == '_' || (c < 0x20 && c != '\t' && c != '\n')) return false;
    return true;
}

std::string HexText(const db::Blob& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    s.reserve(b.size() * 2);
    for (uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// The shortest text that reads back as the same double.
std::string RealText(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Whether the workbook's own number text of v ("%.16G") reads back as v.
bool WorkbookKeepsReal(double v) {
    if (!std::isfinite(v)) return false;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.16G", v);
    return std::strtod(buf, nullptr) == v;
}

constexpr int64_t kExactDoubleLimit = int64_t(1) << 53;


// What a failed write of the workbook library met below it, when errno
// still says so (the library's own texts do not).
std::string WriteCause(int err) {
    switch (err) {
        case ENOSPC:
        case EFBIG:
        case EIO:
        case EDQUOT: return std::string(": ") + std::strerror(err);
        default: return "";
    }
}

// A worksheet name the format accepts: no []:*?/\, at most 31 characters,
// no apostrophe at either end, not empty.
std::string SafeSheetName(const std::string& name, std::size_t maxChars = 31) {
    std::string out;
    std::size_t chars = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    const auto* end = p + name.size();
    for (std::size_t i = 0; i < name.size() && chars < maxChars;) {
        int len = 1;
        const int32_t cp = DecodeUtf8(p + i, end, len);
        if (cp < 0x20 || std::strchr("[]:*?/\\", cp) != nullptr) out += '_';
        else out.append(name, i, len);
        ++chars;
        i += len;
    }
    while (!out.empty() && out.front() == '\'') out.erase(0, 1);
    while (!out.empty() && out.back() == '\'') out.pop_back();
    return out.empty() ? "Sheet1" : out;
}

// ---- CSV ----

class CsvWriter : public TableFileWriter {
public:
    CsvWriter(const std::string& path) : TableFileWriter(path) {
        std::string why;
        const int fd = gate::CreateFile(part_->Path(), why, O_WRONLY);
        if (fd >= 0) f_ = ::fdopen(fd, "wb");
        if (!f_) {
            const int err = errno;
            if (fd >= 0) ::close(fd);
            throw ExportError(path_, std::strerror(err));
        }
        // The C library sizes a buffer it allocates itself by the file
        // system's block (4 KiB), whatever size is asked: it gets its own.
        buffer_ = std::make_unique<char[]>(kBufferBytes);
        std::setvbuf(f_, buffer_.get(), _IOFBF, kBufferBytes);
        std::fputs("\xEF\xBB\xBF", f_);
    }
    ~CsvWriter() override {
        if (f_) std::fclose(f_);
    }

    void WriteHeader(const std::vector<std::string>& captions) override {
        for (std::size_t i = 0; i < captions.size(); ++i) {
            if (i) std::fputc(',', f_);
            Quoted(captions[i]);
        }
        EndLine();
    }

    void WriteRow(std::span<const db::Value> values) override {
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) std::fputc(',', f_);
            const db::Value& v = values[i];
            if (std::holds_alternative<db::Null>(v)) continue;
            if (auto* n = std::get_if<int64_t>(&v)) Quoted(std::to_string(*n));
            else if (auto* d = std::get_if<double>(&v)) Quoted(RealText(*d));
            else if (auto* s = std::get_if<std::string>(&v)) Quoted(*s);
            else Quoted(HexText(std::get<db::Blob>(v)));
        }
        EndLine();
    }

    void Complete() override {
        const bool bad = std::ferror(f_) != 0;
        const int err = errno;
        const int rc = std::fclose(f_);
        f_ = nullptr;
        if (bad || rc != 0) throw ExportError(path_, std::strerror(bad ? err : errno));
    }

private:
    void Quoted(std::string_view s) {
        std::fputc('"', f_);
        std::size_t from = 0;
        for (std::size_t q; (q = s.find('"', from)) != std::string_view::npos; from = q + 1) {
            std::fwrite(s.data() + from, 1, q + 1 - from, f_);
            std::fputc('"', f_);
        }
        std::fwrite(s.data() + from, 1, s.size() - from, f_);
        std::fputc('"', f_);
    }
    void EndLine() {
        std::fputs("\r\n", f_);
        if (std::ferror(f_)) throw ExportError(path_, std::strerror(errno));
    }

    static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
    std::unique_ptr<char[]> buffer_;  // outlives f_ (declared before it)
    std::FILE* f_ = nullptr;
};

// ---- workbook ----

class XlsxWriter : public TableFileWriter {
public:
    XlsxWriter(const std::string& path, const std::string& sheetName)
        : TableFileWriter(path), sheetBase_(SafeSheetName(sheetName)) {
        // The library opens its file by name (following links) only when it
        // closes the workbook, and keeps its row data in files of its own
        // until then: both live in the export's private folder, where nobody
        // else can put anything.
        tmpdir_ = part_->Folder();
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = tmpdir_.data();
        options.use_zip64 = LXW_TRUE;
        // The file is made here first (where nothing is), so it is this
        // run's: only such a file is removed with the folder.
        std::string why;
        const int fd = gate::CreateFile(part_->Path(), why, O_WRONLY);
        if (fd < 0) throw ExportError(path_, why);
        ::close(fd);
        wb_ = workbook_new_opt(part_->Path().c_str(), &options);
        if (!wb_) throw ExportError(path_, "the workbook could not be started");
        bold_ = workbook_add_format(wb_);
        format_set_bold(bold_);
        data_.sheet = AddSheet(sheetBase_);
        data_.index = cells_.size() - 1;
    }
    ~XlsxWriter() override {
        if (wb_) lxw_workbook_free(wb_);
    }

    void WriteHeader(const std::vector<std::string>& captions) override {
        captions_ = captions;
        HeaderRow(data_, captions_);
    }

    void WriteRow(std::span<const db::Value> values) override {
        NextRow(data_, sheetBase_, captions_);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const auto col = static_cast<lxw_col_t>(i);
            const db::Value& v = values[i];
            if (std::holds_alternative<db::Null>(v)) continue;
            if (auto* n = std::get_if<int64_t>(&v)) {
                if (*n > -kExactDoubleLimit && *n < kExactDoubleLimit) Number(data_, col, static_cast<double>(*n));
                else Text(col, std::to_string(*n));
            } else if (auto* d = std::get_if<double>(&v)) {
                if (WorkbookKeepsReal(*d)) Number(data_, col, *d);
                else Text(col, RealText(*d));
            } else if (auto* s = std::get_if<std::string>(&v)) {
                Text(col, *s);
            } else {
                Text(col, HexText(std::get<db::Blob>(v)));
            }
        }
    }

    void Complete() override {
        errno = 0;
        const lxw_error rc = workbook_close(wb_);
        const int err = errno;
        wb_ = nullptr;
        if (rc != LXW_NO_ERROR) throw ExportError(path_, lxw_strerror(rc) + WriteCause(err));
        // The library does not check the writes of its scratch files (the
        // rows of a sheet wait in one until it closes): a full disk or a
        // size limit leaves a sheet short without an error. The workbook is
        // read back, every cell of every sheet counted.
        if (const std::string why = CheckWorkbook(part_->Path(), cells_); !why.empty())
            throw ExportError(path_, "the workbook was not written whole (" + why +
                                         "); the disk may be full or the file too large");
    }

    int64_t LongValues() const override { return longValues_; }

private:
    // One run of worksheets that continue each other.
    struct Run {
        lxw_worksheet* sheet = nullptr;
        std::size_t index = 0;  // of the sheet in the workbook
        lxw_row_t row = 0;  // the next row to write
        int number = 1;     // 1 for the first sheet, 2 for "<name> (2)", ...
        std::string name;   // the current sheet's name
    };

    lxw_worksheet* AddSheet(const std::string& name) {
        lxw_worksheet* ws = workbook_add_worksheet(wb_, name.c_str());
        if (!ws) throw ExportError(path_, "the worksheet \"" + name + "\" could not be added");
        sheetNames_.push_back(name);
        cells_.push_back(0);
        return ws;
    }

    void HeaderRow(Run& run, const std::vector<std::string>& captions) {
        if (run.name.empty()) run.name = sheetNames_.back();
        for (std::size_t i = 0; i < captions.size(); ++i)
            for (const std::string& part : WorkbookTextParts(captions[i])) {
                PutText(run, 0, static_cast<lxw_col_t>(i), part, bold_);
                break;  // a caption longer than a cell keeps its first part
            }
        run.row = 1;
    }

    // Moves to the next row, continuing on a new sheet when this one is full.
    void NextRow(Run& run, const std::string& base, const std::vector<std::string>& captions) {
        if (run.row >= std::min<uint32_t>(RowsPerSheet, LXW_ROW_MAX)) {
            ++run.number;
            const std::string suffix = " (" + std::to_string(run.number) + ")";
            run.name = SafeSheetName(base, 31 - suffix.size()) + suffix;
            run.sheet = AddSheet(run.name);
            run.index = cells_.size() - 1;
            HeaderRow(run, captions);
        }
        current_ = run.row++;
    }

    void Number(Run& run, lxw_col_t col, double v) { Put(run, worksheet_write_number(run.sheet, current_, col, v, nullptr)); }

    void Text(lxw_col_t col, const std::string& text) {
        if (IsPlainText(text)) {
            PutText(data_, current_, col, text, nullptr);
            return;
        }
        const std::vector<std::string> parts = WorkbookTextParts(text);
        PutText(data_, current_, col, parts[0], nullptr);
        if (parts.size() == 1) return;
        ++longValues_;
        if (!long_.sheet) {
            long_.sheet = AddSheet("Long values");
            long_.index = cells_.size() - 1;
            long_.name = "Long values";
            longCaptions_ = {"Sheet", "Row", "Column", "Part", "Text"};
            HeaderRow(long_, longCaptions_);
        }
        const std::string where = data_.name;
        const double excelRow = static_cast<double>(current_) + 1;
        const std::string column = col < captions_.size() ? captions_[col] : std::to_string(col + 1);
        const lxw_row_t keep = current_;
        for (std::size_t k = 1; k < parts.size(); ++k) {
            NextRow(long_, "Long values", longCaptions_);
            PutText(long_, current_, 0, WorkbookTextParts(where)[0], nullptr);
            Put(long_, worksheet_write_number(long_.sheet, current_, 1, excelRow, nullptr));
            PutText(long_, current_, 2, WorkbookTextParts(column)[0], nullptr);
            Put(long_, worksheet_write_number(long_.sheet, current_, 3, static_cast<double>(k + 1), nullptr));
            PutText(long_, current_, 4, parts[k], nullptr);
        }
        current_ = keep;
    }

    // A cell written to the run's sheet: counted, to be found again.
    void Put(Run& run, lxw_error rc, bool cell = true) {
        if (rc != LXW_NO_ERROR) throw ExportError(path_, lxw_strerror(rc));
        if (cell) ++cells_[run.index];
    }
    // An empty text is no cell (the library writes nothing, or a blank).
    void PutText(Run& run, lxw_row_t row, lxw_col_t col, const std::string& text, lxw_format* format) {
        Put(run, worksheet_write_string(run.sheet, row, col, text.c_str(), format), !text.empty());
    }

    std::string tmpdir_, sheetBase_;  // the library's scratch files go into the private folder
    lxw_workbook* wb_ = nullptr;
    lxw_format* bold_ = nullptr;
    std::vector<std::string> captions_, longCaptions_, sheetNames_;
    std::vector<int64_t> cells_;  // cells written, per sheet in workbook order
    Run data_, long_;
    lxw_row_t current_ = 0;
    int64_t longValues_ = 0;
};

std::vector<std::string> TableColumns(db::Connection& conn, const std::string& table) {
    std::vector<std::string> cols;
    db::Statement st = conn.Prepare("PRAGMA table_info(" + db::QuoteIdent(table) + ")");
    const int name = st.ColumnIndex("name");
    while (st.Step()) cols.push_back(st.Text(name));
    return cols;
}

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

std::string EscapeWorkbookText(std::string_view text) {
    std::string out;
    for (const std::string& part : WorkbookTextParts(text)) out += part;
    return out;
}

TableFileWriter::TableFileWriter(const std::string& path) : path_(path), part_(std::make_unique<PartFile>()) {
    // Nothing is written when the name is taken by a file of somebody else's.
    if (std::string refused = outputs::kExports.ReplaceRefusal(path_); !refused.empty()) throw ExportError(path_, refused);
    if (std::string why; !part_->Make(path_, why)) throw ExportError(path_, why);
}

TableFileWriter::~TableFileWriter() = default;

void TableFileWriter::Finish() {
    std::unique_ptr<PartFile> part = FinishUnplaced();
    // The folder's list names the file before it is in place: a later
    // export replaces only what the list proves the program's.
    const std::filesystem::path target(path_);
    const std::string folder = target.parent_path().empty() ? "." : target.parent_path().string();
    std::string why;
    if (std::string refused = outputs::kExports.ReplaceRefusal(path_); !refused.empty()) throw ExportError(path_, refused);
    if (!outputs::kExports.Record(folder, {{target.filename().string(), part->Path()}}, why) ||
        !part->PutInPlace(why, outputs::kExports.Proof()))
        throw ExportError(path_, why);
    outputs::kExports.Settle(folder);
}

std::unique_ptr<PartFile> TableFileWriter::FinishUnplaced() {
    if (!part_) throw ExportError(path_, "the file was finished before");
    Complete();
    return std::move(part_);
}

std::unique_ptr<TableFileWriter> TableFileWriter::Create(ExportFormat format, const std::string& path,
                                                         const std::string& sheetName) {
    if (format == ExportFormat::Csv) return std::make_unique<CsvWriter>(path);
    return std::make_unique<XlsxWriter>(path, sheetName);
}

ExportResult ExportTable(db::Connection& conn, const ExportSpec& spec, ExportFormat format, const std::string& path,
                         const ExportProgress& progress, std::unique_ptr<PartFile>* unplaced) {
    const bool haveTable = !spec.Table.empty() && conn.TableExists(spec.Table);
    if (!spec.Table.empty() && !haveTable) Log::Warning("ExportTable no table " + spec.Table + ": header only");
    const std::vector<std::string> tableCols = haveTable ? TableColumns(conn, spec.Table) : std::vector<std::string>{};

    std::vector<ExportColumn> columns = spec.Columns;
    if (columns.empty())
        for (const std::string& c : tableCols) columns.push_back({c, c});

    std::vector<std::string> captions;
    std::string select;
    for (const ExportColumn& c : columns) {
        captions.push_back(c.Caption.empty() ? c.Field : c.Caption);
        bool present = false;
        for (const std::string& t : tableCols) present = present || SameName(t, c.Field);
        if (haveTable && !present) Log::Warning("ExportTable " + spec.Table + " has no column " + c.Field);
        if (!select.empty()) select += ", ";
        select += present ? db::QuoteIdent(c.Field) : "NULL";
    }

    auto writer = TableFileWriter::Create(format, path, spec.SheetName.empty() ? spec.Table : spec.SheetName);
    writer->WriteHeader(captions);

    ExportResult result;
    if (haveTable && !columns.empty()) {
        const std::string from = "SELECT " + select + " FROM " + db::QuoteIdent(spec.Table);
        int64_t total = 0;
        db::Statement st;
        if (spec.OnlyRowIds) {
            total = static_cast<int64_t>(spec.RowIds.size());
            st = conn.Prepare(from + " WHERE rowid = ?");
        } else {
            total = std::get<int64_t>(conn.Scalar("SELECT count(*) FROM " + db::QuoteIdent(spec.Table)));
            try {
                st = conn.Prepare(from + " ORDER BY rowid");
            } catch (const db::Error&) {
                st = conn.Prepare(from);  // a table without rowids keeps its own order
            }
        }
        std::vector<db::Value> row(columns.size());
        const ExportRowShape shape = spec.Shown ? spec.Shown(conn) : ExportRowShape();
        std::size_t nextId = 0;
        auto step = [&]() {
            if (!spec.OnlyRowIds) return st.Step();
            while (nextId < spec.RowIds.size()) {
                st.Reset();
                st.Bind(1, spec.RowIds[nextId++]);
                if (st.Step()) return true;
            }
            return false;
        };
        if (progress && !progress(0, total)) throw ExportCancelled();
        while (step()) {
            for (int i = 0; i < static_cast<int>(row.size()); ++i) row[i] = st.Get(i);
            if (shape) shape(row);
            writer->WriteRow(row);
            ++result.Rows;
            if (progress && (result.Rows & 255) == 0 && !progress(result.Rows, total)) throw ExportCancelled();
        }
        if (progress && !progress(result.Rows, total)) throw ExportCancelled();
    }
    if (unplaced) *unplaced = writer->FinishUnplaced();
    else writer->Finish();
    result.LongValues = writer->LongValues();
    if (result.LongValues)
        Log::Warning("ExportTable " + path + ": " + std::to_string(result.LongValues) +
                     " texts longer than a cell continue on the sheet Long values");
    return result;
}

}  // namespace vt
