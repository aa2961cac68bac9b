#include "acquisition/CaseRowWriter.h"

#include <stdexcept>
#include <strings.h>

namespace vt {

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
    sql_ = verb + " into " + db::QuoteIdent(table_) + " (" + names + ") values (" + marks + ")";
}

bool CaseRowWriter::Insert(const std::vector<db::Value>& values) {
    if (values.size() != columns_.size())
        throw std::logic_error("CaseRowWriter::Insert value count differs from column count for " + table_);
    try {
        db::Statement& st = conn_.Cached(sql_);
        st.BindAll(values);
        st.Run();
        ++Written;
        return true;
    } catch (const db::Error& e) {
        lastError_ = e.what();
        ++Failed;
        return false;
    }
}

void CaseRowWriter::Set(std::vector<db::Value>& row, std::string_view column, db::Value value) const {
    for (size_t i = 0; i < columns_.size() && i < row.size(); ++i) {
        if (columns_[i].size() == column.size() &&
            strncasecmp(columns_[i].data(), column.data(), column.size()) == 0) {
            row[i] = std::move(value);
            return;
        }
    }
    throw std::logic_error("CaseRowWriter::Set no column " + std::string(column) + " in " + table_);
}

}  // namespace vt
