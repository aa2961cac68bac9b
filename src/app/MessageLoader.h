// The bulk loader of Messages: writes a queue of msgstruct records in one
// transaction through one prepared INSERT that is reused for every row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/CaseSchema.h"
#include "app/msgstruct.h"
#include "platform/db.h"

namespace vt {

class MessageLoader {
public:
    // Writes into table Messages of conn (not owned).
    explicit MessageLoader(db::Connection& conn) : conn_(conn) {}

    // The eleven columns, defined when a case is created. Left empty after a
    // case was opened; the load then uses the same eleven columns of Messages.
    std::vector<LoaderColumn> Columns;
    void DefineColumns() { Columns = MessageLoaderColumns(); }

    // Writes every queued message, row i + 1 from entry i, inside a
    // transaction of its own: a transaction open on entry is committed first
    // and a new one is open again on return. A row that cannot be written is
    // logged ("FileLoader inner putColumnData " and its index) and leaves no
    // trace; the batch goes on. A failure that ends the batch is logged
    // ("FileLoader putColumnData " and the index reached); the rows written
    // before it are committed. Returns the number of rows written.
    int64_t Load(const std::vector<msgstruct>& queue);

    // The INSERT statement the load prepares, for rows rows at a time.
    std::string InsertSql(int rows = 1) const;
    // Rows written by one execution of the multi-row INSERT.
    static constexpr int kChunkRows = 64;

private:
    db::Connection& conn_;
};

}  // namespace vt
