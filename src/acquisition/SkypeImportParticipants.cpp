// Skype's conversation participants condensed into one row of the case table
// parts per conversation: the identities joined with ", " and their count.
#include "acquisition/SkypeImport.h"
#include "acquisition/SkypeImportUndo.h"
#include "acquisition/TableRowReader.h"
#include "platform/Log.h"

namespace vt {

namespace {

// One row per conversation: its id, the identities joined with ", " and
// their count, as SQLite groups them.
// from: the table (fixed SQL of this file).
std::vector<std::vector<db::Value>> GroupParticipants(db::Connection& conn, const std::string& from,
                                                      bool hasIdentity) {
    db::Statement q = conn.Prepare(std::string("select convo_id, group_concat(") + (hasIdentity ? "identity" : "NULL") +
                                   ", ', ') as p, count(convo_id) as c  from " + from + " group by convo_id");
    std::vector<std::vector<db::Value>> out;
    while (q.Step()) out.push_back({q.Get(0), q.Get(1), q.Get(2)});
    return out;
}

// The same grouping over every row SQLite gives of the table read on its
// own (no index, on past damaged pages), copied as stored into a database
// in memory; each conversation's identities in rowid order, as Skype's
// index on convo_id gives them. notRead: what could not be read.
std::vector<std::vector<db::Value>> GroupParticipantsRead(db::Connection& source, bool hasIdentity,
                                                          std::string& notRead) {
    db::Connection mem;
    mem.OpenReadWrite(":memory:");
    mem.Exec("create table p (seq integer primary key, convo_id, identity)");
    mem.Exec("create index p_convo on p (convo_id, seq)");
    std::vector<std::string> cols{"convo_id"};
    if (hasIdentity) cols.push_back("identity");
    TableRowReader rows(source, "participants", cols);
    const int at = rows.Offset();
    db::Statement add = mem.Prepare("insert into p (convo_id, identity) values (?, ?)");
    mem.Exec("begin");
    while (rows.Next()) {
        add.Reset();
        add.Bind(1, rows.Row().Get(at));
        add.Bind(2, hasIdentity ? rows.Row().Get(at + 1) : db::Value{db::Null{}});
        add.Run();
    }
    mem.Exec("commit");
    notRead = rows.GapsText();
    return GroupParticipants(mem, "p indexed by p_convo", hasIdentity);
}

}  // namespace

SkypeImportResult BuildParticipantList(SkypeImportContext& ctx) {
    SkypeImportResult r;
    r.Importer = "TForm1::BuildParticipantList";
    r.CaseTable = "parts";
    ctx.Say("Building participant list");
    try {
        const std::vector<std::string> cols = SourceTableColumns(ctx.Source, "participants");
        if (cols.empty()) {
            r.Missing = true;
            Log::Warning(r.Importer + " no table participants in the source; nothing imported");
            return r;
        }
        bool hasConvo = false, hasIdentity = false;
        for (const std::string& c : cols) {
            std::string l;
            for (char ch : c) l += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
            hasConvo |= l == "convo_id";
            hasIdentity |= l == "identity";
        }
        for (const auto& [has, name] : {std::pair{hasConvo, "convo_id"}, std::pair{hasIdentity, "identity"}})
            if (!has) Log::Warning(r.Importer + " source table participants has no column " + name);
        if (!hasConvo) return r;
        // The conversations are grouped first and written after: a grouping
        // SQLite cannot finish (answered from a damaged index, or a damaged
        // page of the table) is made again from the table's own rows.
        std::vector<std::vector<db::Value>> groups;
        try {
            groups = GroupParticipants(ctx.Source, "participants", hasIdentity);
        } catch (const db::Error& e) {
            if (!IsDamageError(e)) throw;
            Log::Warning(r.Importer + " SQLite cannot group the participants (" + e.what() +
                         "); they are grouped from the table's own rows");
            groups = GroupParticipantsRead(ctx.Source, hasIdentity, r.NotRead);
        }
        ImporterUndo undo(ctx.Case, "parts");
        try {
            undo.Begin();
            CaseRowWriter w(ctx.Case, "parts", {"convo_id", "participants", "pcount"});
            for (std::vector<db::Value>& g : groups) {
                if (auto* text = std::get_if<std::string>(&g[1])) *text = CaseSafeText(std::move(*text));
                if (w.Insert(g)) ++r.Rows;
                else throw db::Error(w.LastError(), -1);
            }
            undo.Commit();
        } catch (const std::exception&) {
            undo.Undo();
            throw;
        }
    } catch (const std::exception& e) {
        r.Failed = true;
        r.Error = e.what();
        r.Rows = 0;
        Log::Exception(r.Importer + " failed; its rows were taken out", e);
    }
    return r;
}

}  // namespace vt
