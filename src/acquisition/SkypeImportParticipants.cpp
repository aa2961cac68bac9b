// Skype's conversation participants condensed into one row of the case table
// parts per conversation: the identities joined with ", " and their count.
// From a recovery's working table that row holds the live participant rows
// only; the records recovered from deleted bytes follow in a row of their
// own per conversation, each identity marked with where it was found.
#include <algorithm>
#include <map>
#include <optional>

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

// The rows read grouped by conversation, copied as stored into a database
// in memory; each conversation's identities in rowid order, as Skype's index
// on convo_id gives them.
std::vector<std::vector<db::Value>> GroupRowsRead(const ParticipantRows& read) {
    db::Connection mem;
    mem.OpenReadWrite(":memory:");
    mem.Exec("create table p (seq integer primary key, convo_id, identity)");
    mem.Exec("create index p_convo on p (convo_id, seq)");
    db::Statement add = mem.Prepare("insert into p (convo_id, identity) values (?, ?)");
    mem.Exec("begin");
    for (const ParticipantRows::Row& row : read.Rows) {
        add.Reset();
        add.Bind(1, row.Convo);
        add.Bind(2, row.Identity);
        add.Run();
    }
    mem.Exec("commit");
    return GroupParticipants(mem, "p indexed by p_convo", read.HasIdentity);
}

// The recovered (not live) participant records of a working table, one parts
// row per conversation after the live ones: each identity once, followed by
// the sources of its records in brackets ("alice [DB-Recovered (Not Live);
// Journal-Recovered]": the file's freed page and the journal may both hold
// it); pcount is the number of identities. The look-ups take a
// conversation's first parts row, so a live conversation keeps its live list
// and one that has no live participant shows its recovered ones, marked.
int64_t WriteRecoveredParticipants(db::Connection& source, CaseRowWriter& w, bool hasIdentity) {
    // Read like every other table of the import: each rowid once, in rowid
    // order.
    std::vector<std::string> cols{"convo_id", "oxSource"};
    if (hasIdentity) cols.push_back("identity");
    TableRowReader rows(source, "participants", cols,
                        CaseRowsCondition(true) + " and not (" + LiveCaseRowsCondition(true) + ")");
    const int at = rows.Offset();
    // Conversations and their identities in their order of first appearance.
    struct Member {
        std::string Identity;
        std::vector<std::string> Sources;
    };
    struct Convo {
        db::Value Id;
        std::vector<Member> Members;
    };
    std::vector<Convo> convos;
    std::map<std::pair<bool, std::string>, size_t> index;  // (NULL, text) -> convos
    while (rows.Next()) {
        const db::Statement& q = rows.Row();
        const std::pair<bool, std::string> key{q.IsNull(at), q.IsNull(at) ? std::string() : q.Text(at)};
        const auto [it, added] = index.try_emplace(key, convos.size());
        if (added) convos.push_back({q.Get(at), {}});
        std::vector<Member>& members = convos[it->second].Members;
        const std::string who = !hasIdentity || q.IsNull(at + 2) ? std::string() : CaseSafeText(q.Text(at + 2));
        const std::string from = CaseSafeText(q.Text(at + 1));
        auto m = std::find_if(members.begin(), members.end(), [&](const Member& x) { return x.Identity == who; });
        if (m == members.end()) m = members.insert(members.end(), {who, {}});
        if (std::find(m->Sources.begin(), m->Sources.end(), from) == m->Sources.end()) m->Sources.push_back(from);
    }
    int64_t written = 0;
    for (Convo& c : convos) {
        std::string text;
        for (const Member& m : c.Members) {
            text += (text.empty() ? "" : ", ") + m.Identity + (m.Identity.empty() ? "[" : " [");
            for (size_t i = 0; i < m.Sources.size(); ++i) text += (i ? "; " : "") + m.Sources[i];
            text += "]";
        }
        if (!w.Insert({std::move(c.Id), std::move(text), static_cast<int64_t>(c.Members.size())}))
            throw db::Error(w.LastError(), -1);
        ++written;
    }
    return written;
}

}  // namespace

std::shared_ptr<const ParticipantRows> ReadParticipantRows(db::Connection& source, bool hasIdentity,
                                                           const std::string& filter) {
    auto read = std::make_shared<ParticipantRows>();
    read->HasIdentity = hasIdentity;
    std::vector<std::string> cols{"convo_id"};
    if (hasIdentity) cols.push_back("identity");
    TableRowReader rows(source, "participants", cols, filter);
    const int at = rows.Offset();
    std::vector<int64_t> rowids;
    while (rows.Next()) {
        const db::Statement& row = rows.Row();
        read->Rows.push_back({row.Get(at), hasIdentity ? row.Get(at + 1) : db::Value{db::Null{}}, row.Int64(at),
                              hasIdentity ? row.Text(at + 1) : std::string()});
        if (rows.ByRowid()) rowids.push_back(rows.Rowid());
    }
    read->NotRead = rows.GapsText();
    if (rows.ByRowid() && rows.MetDamage()) {
        // Every row is asked for again by its rowid from the table's root:
        // a row the scan reached where the b-tree does not keep its key is
        // another page's record, not a participant.
        std::vector<ParticipantRows::Row> kept;
        std::optional<int64_t> first;
        for (std::size_t i = 0; i < read->Rows.size(); ++i) {
            if (rows.FoundByRowid(rowids[i])) {
                kept.push_back(std::move(read->Rows[i]));
                continue;
            }
            if (read->LeftOut++ == 0) first = rowids[i];
        }
        read->Rows = std::move(kept);
        if (read->LeftOut > 0) {
            const std::string text =
                std::to_string(read->LeftOut) + " row(s) of participants (the first of rowid " +
                std::to_string(*first) +
                ") are left out of the participant lists: SQLite's scan of the table gives them, but its look-up "
                "by their rowid does not find them (a damaged page leads the scan to pages that are not the "
                "table's)";
            read->NotRead += (read->NotRead.empty() ? "" : "; ") + text;
        }
    }
    return read;
}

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
        // The lists are grouped from the rows the import reads (each rowid
        // once, rows the scan was led to astray left out), never by a query
        // of their own over the source: SQLite's grouping would read
        // whatever a damaged page leads its scan to. From a recovery's
        // working table only the live rows are grouped.
        ctx.Participants = ReadParticipantRows(ctx.Source, hasIdentity, LiveCaseRowsCondition(ctx.HasOxColumns));
        r.NotRead = ctx.Participants->NotRead;
        if (ctx.Participants->LeftOut > 0) Log::Warning(r.Importer + " " + r.NotRead);
        std::vector<std::vector<db::Value>> groups = GroupRowsRead(*ctx.Participants);
        ImporterUndo undo(ctx.Case, "parts");
        try {
            undo.Begin();
            CaseRowWriter w(ctx.Case, "parts", {"convo_id", "participants", "pcount"});
            for (std::vector<db::Value>& g : groups) {
                if (auto* text = std::get_if<std::string>(&g[1])) *text = CaseSafeText(std::move(*text));
                if (w.Insert(g)) ++r.Rows;
                else throw db::Error(w.LastError(), -1);
            }
            if (ctx.HasOxColumns) r.Rows += WriteRecoveredParticipants(ctx.Source, w, hasIdentity);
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
