#include "acquisition/CaseRowWriter.h"

#include <stdexcept>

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

}  // namespace vt
