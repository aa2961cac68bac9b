/*
 * Writes rows into a case table through one cached prepared insert, and maps rows of a source
 * table onto such a writer. CaseRowWriter builds the insert text once and prepares it again only
 * when the connection's handle changes. It counts and returns false for row refusals, and turns
 * any other database error into CaseWriteError. CaseRowMapping resolves source and case columns by
 * name without ASCII case, selects each needed source column once, then copies values through
 * Open, Next and Write in that order. It can add the ofs and source columns, and relabels a
 * written row the reader doubts.
 */
#include "acquisition/CaseRowWriter.h"

#include <stdexcept>

#include "recovery/LiveRowCopies.h"

namespace vt {

namespace {

// ASCII-only folding: "RecID" equals "recid", but bytes outside A-Z must match exactly.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

CaseRowWriter::CaseRowWriter(db::Connection& conn, std::string table, std::vector<std::string> columns,
                             std::string verb)
    : conn_(conn), table_(std::move(table)), columns_(std::move(columns)) {
    std::string names, marks;
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (i) {
            names += ", ";
            marks += ", ";
        }
        names += db::QuoteIdent(columns_[i]);
        marks += "?";
    }
    // For verb "insert or ignore", table t and columns a and b, this gives insert or ignore into t
    // (a, b) values (?, ?), with each name passed through QuoteIdent.
    sql_ = verb + " into " + db::QuoteIdent(table_) + " (" + names + ") values (" + marks + ")";
}

bool CaseRowWriter::Insert(const std::vector<db::Value>& values) {
    if (values.size() != columns_.size())
        throw std::logic_error("CaseRowWriter::Insert value count differs from column count for " + table_);
    try {
        // A statement belongs to the handle it was prepared on, so a changed handle drops it and
        // prepares it again.
        if (!insert_ || preparedOn_ != conn_.Handle()) {
            insert_.reset();
            insert_ = std::make_unique<db::Statement>(conn_, sql_);
            preparedOn_ = conn_.Handle();
        }
        // Every column is bound each time, the values in place: the
        // statement is rewound as soon as the row is written.
        db::Statement& st = *insert_;
        st.BindAllInPlace(values);
        st.Run();
        st.Rewind();
        ++Written;
        return true;
    } catch (const db::Error& e) {
        // Reset lets the same statement take the next row after a failed step.
        if (insert_) insert_->Reset();
        lastError_ = e.what();
        ++Failed;
        // Anything but the row's own refusal is the case's: no later row
        // would fare better.
        if (!db::IsRowRefusal(e.Code)) throw db::CaseWriteError(e.what(), e.Code);
        // A refused row is counted in Failed, keeps its text in lastError_, and leaves later rows
        // free to be written.
        return false;
    }
}

void CaseRowWriter::Set(std::vector<db::Value>& row, std::string_view column, db::Value value) const {
    // Only positions present in both the column list and the row are searched; an unknown column
    // is a logic_error, not a data error.
    for (size_t i = 0; i < columns_.size() && i < row.size(); ++i) {
        if (SameName(columns_[i], std::string(column))) {
            row[i] = std::move(value);
            return;
        }
    }
    throw std::logic_error("CaseRowWriter::Set no column " + std::string(column) + " in " + table_);
}

std::vector<std::string> SourceTableColumns(db::Connection& source, const std::string& table) {
    std::vector<std::string> out;
    db::Statement st = source.Prepare("PRAGMA table_info(" + db::QuoteIdent(table) + ")");
    // table_info yields one row per declared column in table order; for a table that does not
    // exist it yields none, leaving the list empty.
    const int name = st.ColumnIndex("name");
    while (st.Step()) out.push_back(st.Text(name));
    return out;
}

CaseRowMapping::CaseRowMapping(db::Connection& source, db::Connection& caseConn, std::string sourceTable,
                               std::string caseTable, std::vector<ColumnMap> map,
                               std::vector<std::string> readAlso, bool withOx,
                               const std::function<void(const std::string&)>& warn)
    : source_(source),
      case_(caseConn),
      sourceTable_(std::move(sourceTable)),
      declared_(SourceTableColumns(source, sourceTable_)),
      writer_(caseConn, caseTable, [&] {
          std::vector<std::string> cols;
          for (const ColumnMap& m : map) cols.push_back(m.CaseColumn);
          if (withOx) {
              cols.push_back("ofs");
              cols.push_back("source");
          }
          return cols;
      }()) {
    caseColumns_ = writer_.Columns();
    withOx_ = withOx;
    if (withOx) {
        // The same two entries join the map after the writer is built, so the map and the writer's
        // columns line up: case column i takes source position copyFrom_[i].
        map.push_back({"ofs", "oxoffset"});
        map.push_back({"source", "oxSource"});
    }
    // Every source column named, once, in the order first named.
    auto want = [&](const std::string& name) {
        if (name.empty()) return;
        const int d = Declared(name);
        // An undeclared name is recorded once in missing_ and warned about only when the source
        // table exists. Src never finds it, so its case column is copied as NULL.
        if (d < 0) {
            for (const std::string& m : missing_)
                if (SameName(m, name)) return;
            missing_.push_back(name);
            if (warn && SourceExists())
                warn("source table " + sourceTable_ + " has no column " + name);
            return;
        }
        for (const std::string& s : selected_)
            if (SameName(s, declared_[static_cast<size_t>(d)])) return;
        selected_.push_back(declared_[static_cast<size_t>(d)]);
    };
    for (const ColumnMap& m : map) want(m.SourceColumn);
    for (const std::string& r : readAlso) want(r);
    // Resolved after every want, so the indexes refer to the final selection; an empty
    // SourceColumn gives -1, a NULL column.
    for (const ColumnMap& m : map) copyFrom_.push_back(m.SourceColumn.empty() ? -1 : Src(m.SourceColumn));
    values_.assign(caseColumns_.size(), db::Null{});
}

int CaseRowMapping::Declared(const std::string& name) const {
    for (size_t i = 0; i < declared_.size(); ++i)
        if (SameName(declared_[i], name)) return static_cast<int>(i);
    return -1;
}

int CaseRowMapping::Src(const std::string& name) const {
    for (size_t i = 0; i < selected_.size(); ++i)
        if (SameName(selected_[i], name)) return static_cast<int>(i);
    return -1;
}

int CaseRowMapping::Dst(const std::string& caseColumn) const {
    for (size_t i = 0; i < caseColumns_.size(); ++i)
        if (SameName(caseColumns_[i], caseColumn)) return static_cast<int>(i);
    throw std::logic_error("CaseRowMapping: no case column " + caseColumn);
}

std::string CaseRowsCondition(bool withOx) {
    // (Partial copies too: their label begins with the copy's.)
    const std::string copy = LiveRowCopySource;
    // Rows whose oxSource begins with the copy label are left out. A NULL oxSource passes, because
    // substr of NULL is NULL and NULL is not the label. Without ox columns there is no condition.
    return withOx ? "substr(oxSource, 1, " + std::to_string(copy.size()) + ") is not " + db::QuoteLiteral(copy)
                  : std::string();
}

std::string LiveCaseRowsCondition(bool withOx) { return withOx ? "oxIsLive = 'True'" : std::string(); }

void CaseRowMapping::Open() {
    // A recovered row that is a byte copy of a live row is no row of its own.
    reader_.reset();
    // Dropping any earlier reader first lets Open be called again to restart from the table's
    // first row.
    reader_.emplace(source_, sourceTable_, selected_, CaseRowsCondition(withOx_));
}

const db::Statement& CaseRowMapping::Row() const {
    if (!reader_) throw std::logic_error("CaseRowMapping: the source is not open");
    return reader_->Row();
}

bool CaseRowMapping::Next() {
    // Every case column is refilled for each row, so no value carries over from an earlier row.
    if (!reader_ || !reader_->Next()) return false;
    for (size_t i = 0; i < values_.size(); ++i)
        values_[i] = Get(copyFrom_[i]);
    return true;
}

db::Value CaseRowMapping::Get(int src) const {
    if (src < 0) return db::Null{};
    // The selected index plus Offset() gives the reader's column; text passes through CaseSafeText
    // before it reaches the case.
    db::Value v = Row().Get(src + Offset());
    if (auto* text = std::get_if<std::string>(&v)) *text = CaseSafeText(std::move(*text));
    return v;
}

bool CaseRowMapping::Write() {
    if (!writer_.Insert(values_)) return false;
    // After a successful insert, a non-empty doubt from the reader replaces the new row's source,
    // found by the last insert's rowid; refused rows are never relabelled.
    if (const std::string doubt = reader_ ? reader_->CurrentRowDoubt() : std::string(); !doubt.empty())
        case_.Prepare("update " + db::QuoteIdent(writer_.Table()) + " set source = ? where rowid = ?")
            .Bind(1, doubt)
            .Bind(2, case_.LastInsertRowid())
            .Run();
    return true;
}

// Gives 0 when no reader is open or the reader does not read by rowid.
int64_t CaseRowMapping::Rowid() const { return reader_ && reader_->ByRowid() ? reader_->Rowid() : 0; }

}  // namespace vt
