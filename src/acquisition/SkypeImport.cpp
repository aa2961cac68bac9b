// The shared loop of the Skype importers, the undo of an importer that
// fails as a whole, and the run of all nine in order.
#include "acquisition/SkypeImport.h"

#include "acquisition/SkypeImportUndo.h"
#include "platform/Log.h"
#include "platform/UiHost.h"

namespace vt {

// Sends the text to the case's own log when LogLine is set, otherwise to the program's general
// log.
void SkypeImportContext::Say(const std::string& text) const {
    if (LogLine) LogLine(text);
    else Log::Send(text);
}

// Notes the table's highest rowid before any work, so Undo can remove every row above it. An empty
// table gives NULL, which leaves before_ as it was. Committing an open transaction here keeps rows
// written by earlier work out of this importer's rollback.
ImporterUndo::ImporterUndo(db::Connection& caseConn, std::string table) : conn_(caseConn), table_(std::move(table)) {
    const db::Value v = conn_.Scalar("select max(rowid) from " + db::QuoteIdent(table_));
    if (const int64_t* i = std::get_if<int64_t>(&v)) before_ = *i;
    // Rows of earlier work are kept whatever happens to this importer.
    if (conn_.InTransaction()) conn_.Commit();
}

void ImporterUndo::Begin() {
    if (!conn_.InTransaction()) conn_.Begin();
}

void ImporterUndo::Commit() {
    if (conn_.InTransaction()) conn_.Commit();
}

// Rollback alone cannot take out rows this importer already committed, such as earlier pages of
// messages. So after the rollback it deletes every row above the mark. It is noexcept so it can
// run inside a catch; a failure is logged and gives false.
bool ImporterUndo::Undo() noexcept {
    // SQLite ended the command's whole transaction: this importer's rows went with it.
    if (conn_.WholeLost()) return true;
    try {
        if (conn_.InTransaction()) conn_.Rollback();
        db::Statement del = conn_.Prepare("delete from " + db::QuoteIdent(table_) + " where rowid > ?");
        del.Bind(1, before_);
        del.Run();
        return true;
    } catch (const std::exception& e) {
        Log::Exception("ImporterUndo " + table_, e);
        return false;
    }
}

// Reads source rows one by one, fills and writes each into the case table inside the undo's
// transaction, and counts rows written. A row's failure is counted and passed over unless
// PassOverRowOrThrow throws. Then the inner catch undoes the importer's rows and rethrows, and the
// outer catch reports the whole failure.
SkypeImportResult RunTableImport(SkypeImportContext& ctx, const TableImportSpec& spec, const RowFiller& fill) {
    SkypeImportResult r;
    r.Importer = spec.Importer;
    r.CaseTable = spec.CaseTable;
    r.SourceTable = spec.SourceTable;
    ctx.Say(spec.LogText);
    const std::string who = spec.Importer;
    int64_t count = 0;
    try {
        CaseRowMapping row(ctx.Source, ctx.Case, spec.SourceTable, spec.CaseTable, spec.Columns, spec.ReadAlso,
                           ctx.HasOxColumns, [&](const std::string& w) { Log::Warning(who + " " + w); });
        // Returns before any ImporterUndo exists, so the missing table neither commits earlier
        // work nor deletes rows.
        if (!row.SourceExists()) {
            r.Missing = true;
            Log::Warning(who + " no table " + spec.SourceTable + " in the source; nothing imported");
            return r;
        }
        ImporterUndo undo(ctx.Case, spec.CaseTable);
        try {
            undo.Begin();
            row.Open();
            const std::string status = spec.StatusText;
            while (row.Next()) {
                // The number shown is the count of rows written so far, not rows read.
                ctx.Show(status + std::to_string(count));
                PumpEvents();
                try {
                    if (fill) fill(row);
                    // Turns a refused write into an exception so it takes the same per-row path as
                    // a fill failure.
                    if (!row.Write()) throw db::Error(row.Writer().LastError(), -1);
                    ++count;
                } catch (const std::exception& e) {
                    ++r.FailedRows;
                    Log::Exception(spec.RowFailure ? spec.RowFailure(count) : who, e);
                    PassOverRowOrThrow(e, ctx.Case);
                }
            }
            undo.Commit();
            r.Rows = count;
            r.NotRead = row.NotReadText();
        } catch (const std::exception& e) {
            undo.Undo();
            throw;
        }
    } catch (const std::exception& e) {
        r.Failed = true;
        r.Error = e.what();
        // Rows is zeroed because the undo removed them. The count stays for the log text: a
        // WholeFailure of "Error decoding voicemail, rec = " after 42 rows logs "Error decoding
        // voicemail, rec = 42".
        r.Rows = 0;
        Log::Exception(spec.WholeFailure && *spec.WholeFailure ? spec.WholeFailure + std::to_string(count)
                                                                 : who + " failed; its rows were taken out",
                       e);
    }
    return r;
}

// A CaseWriteError, or a db::Error whose code is a storage failure, is rethrown as CaseWriteError
// so the whole importer stops.
void PassOverRowOrThrow(const std::exception& e, const db::Connection& caseConn) {
    // A case that cannot be written takes no later row either.
    if (const auto* d = dynamic_cast<const db::Error*>(&e);
        d && (dynamic_cast<const db::CaseWriteError*>(d) || db::IsStorageFailure(d->Code)))
        throw db::CaseWriteError(e.what(), d->Code);
    // SQLite ends the transaction itself on some failures (disk full, I/O):
    // then the importer has failed as a whole.
    if (!caseConn.InTransaction()) throw db::Error("the case transaction ended: " + std::string(e.what()), -1);
}

std::vector<SkypeImportResult> ImportMainDb(SkypeImportContext& ctx) {
    using Importer = SkypeImportResult (*)(SkypeImportContext&);
    // Fixed order. Each importer runs even when an earlier one failed.
    static const Importer kOrder[] = {ImportContacts, ImportAccounts,    ImportChats,
                                      BuildParticipantList, ImportMessages, ImportSms,
                                      ImportTransfers, ImportCallHistory, ImportVoicemail};
    std::vector<SkypeImportResult> out;
    for (Importer imp : kOrder) {
        try {
            out.push_back(imp(ctx));
        } catch (const std::exception& e) {
            // The importers report their own failures; this is the last net.
            SkypeImportResult r;
            r.Failed = true;
            r.Error = e.what();
            Log::Exception("ImportMainDb", e);
            out.push_back(r);
        }
    }
    return out;
}

}  // namespace vt

namespace vt {

// Records the highest rowid of each of the nine case tables that exists. A table whose max is NULL
// (empty) gets mark 0; a missing table gets no entry.
CaseTableMarks::CaseTableMarks(db::Connection& caseConn) : conn_(caseConn) {
    for (const char* t : {"Contacts", "Accounts", "Chats", "parts", "Messages", "Sms", "Transfer", "CallHistory",
                          "voicemail"}) {
        if (!conn_.TableExists(t)) continue;
        const db::Value v = conn_.Scalar("select max(rowid) from " + db::QuoteIdent(t));
        marks_.emplace_back(t, std::holds_alternative<int64_t>(v) ? std::get<int64_t>(v) : 0);
    }
}

// Linear search with an exact, case-sensitive name match. An unrecorded table gives 0, the same as
// an empty one.
int64_t CaseTableMarks::Mark(const std::string& table) const {
    for (const auto& [t, mark] : marks_)
        if (t == table) return mark;
    return 0;
}

}  // namespace vt
