#include "app/MessageLoader.h"

#include <cmath>

#include "platform/Log.h"

namespace vt {

std::string MessageLoader::InsertSql(int rows) const {
    // The loader's columns (or, when none are defined, the same columns of
    // Messages by name): every other column stays NULL and recid is assigned
    // by the engine.
    const std::vector<LoaderColumn>& cols = Columns.empty() ? MessageLoaderColumns() : Columns;
    std::string names, marks;
    for (const LoaderColumn& c : cols) {
        if (!names.empty()) {
            names += ", ";
            marks += ", ";
        }
        names += db::QuoteIdent(c.Name);
        marks += "?";
    }
    std::string sql = "INSERT INTO Messages (" + names + ") VALUES ";
    for (int r = 0; r < rows; ++r) sql += (r ? ", (" : "(") + marks + ")";
    return sql;
}

namespace {

// The message time is a date-time value whose number is the Unix seconds;
// the column receives it as an integer. A value that is no number, or too
// large for one, is stored as NULL.
void BindTime(db::Statement& st, int index, double t) {
    if (!std::isfinite(t) || t >= 9.2e18 || t <= -9.2e18) {
        st.BindNull(index);
        return;
    }
    st.Bind(index, static_cast<int64_t>(std::trunc(t)));
}

// Binds every value of one row by column name; the row is written by one
// step, so it is either written whole or not at all.
void BindRow(db::Statement& st, const std::vector<LoaderColumn>& cols, const msgstruct& m, int first = 1) {
    for (std::size_t c = 0; c < cols.size(); ++c) {
        const int idx = static_cast<int>(c) + first;
        const std::string& n = cols[c].Name;
        if (n == "TAG") st.Bind(idx, static_cast<int64_t>(m.tag));
        else if (n == "ACOLOUR") st.Bind(idx, static_cast<int64_t>(m.acolour));
        else if (n == "DCOLOUR") st.Bind(idx, static_cast<int64_t>(m.dcolour));
        else if (n == "OFS") st.Bind(idx, m.ofs);
        else if (n == "AUTHOR") st.Bind(idx, m.author);
        else if (n == "AUTHORDISPLAYNAME") st.Bind(idx, m.authordisplayname);
        else if (n == "DIALOGPARTNER") st.Bind(idx, m.dialogpartner);
        else if (n == "MESSAGE") st.Bind(idx, m.message);
        else if (n == "FILE") st.Bind(idx, m.file);
        else if (n == "TIME") BindTime(st, idx, m.time);
        else if (n == "SOURCE" && !m.source.empty()) st.Bind(idx, m.source);
        else st.BindNull(idx);
    }
}

}  // namespace

int64_t MessageLoader::Load(const std::vector<msgstruct>& queue) {
    const std::vector<LoaderColumn>& cols = Columns.empty() ? MessageLoaderColumns() : Columns;
    bool wasOpen = false;
    int64_t written = 0;
    std::size_t i = 0;
    try {
        wasOpen = conn_.InTransaction();
        if (wasOpen) conn_.Commit();
        conn_.Begin();
        // Whole chunks go in one statement each; a chunk that fails wrote
        // nothing (a statement is atomic) and is written again row by row,
        // so only the row at fault is left out.
        const int width = static_cast<int>(cols.size());
        auto transactionLost = [&] {
            if (conn_.InTransaction()) return false;
            // Some failures (a full disk, an I/O error) end the whole
            // transaction; the batch cannot go on then.
            Log::Warning("FileLoader transaction rolled back; " + std::to_string(written) +
                         " rows of this batch lost");
            written = 0;
            return true;
        };
        while (i < queue.size()) {
            std::size_t end = queue.size();
            if (queue.size() - i >= static_cast<std::size_t>(kChunkRows)) {
                db::Statement& chunk = conn_.Cached(InsertSql(kChunkRows));
                try {
                    for (int r = 0; r < kChunkRows; ++r) BindRow(chunk, cols, queue[i + r], r * width + 1);
                    chunk.Run();
                    i += kChunkRows;
                    written += kChunkRows;
                    continue;
                } catch (const std::exception&) {
                    chunk.Reset();
                    if (transactionLost()) throw;
                    end = i + kChunkRows;
                }
            }
            db::Statement& st = conn_.Cached(InsertSql());
            for (; i < end; ++i) {
                try {
                    st.Reset();
                    BindRow(st, cols, queue[i]);
                    st.Run();
                    ++written;
                } catch (const std::exception& e) {
                    Log::Exception("FileLoader inner putColumnData " + std::to_string(i), e);
                    st.Reset();
                    if (transactionLost()) throw;
                }
            }
        }
    } catch (const std::exception& e) {
        Log::Exception("FileLoader putColumnData " + std::to_string(i), e);
    }
    try {
        if (conn_.InTransaction()) conn_.Commit();
    } catch (const std::exception& e) {
        Log::Exception("FileLoader commit", e);
        written = 0;
        try {
            if (conn_.InTransaction()) conn_.Rollback();
        } catch (...) {
        }
    }
    try {
        if (wasOpen && conn_.IsOpen()) conn_.Begin();
    } catch (const std::exception& e) {
        Log::Exception("FileLoader begin", e);
    }
    return written;
}

}  // namespace vt
