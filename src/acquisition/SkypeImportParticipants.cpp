// Skype's conversation participants condensed into one row of the case table
// parts per conversation: the identities joined with ", " and their count.
// From a recovery's working table that row holds the live participant rows
// only; the records recovered from deleted bytes follow in a row of their
// own per conversation, each identity marked with where it was found.
#include <algorithm>
#include <map>

#include "acquisition/SkypeImport.h"
#include "acquisition/SkypeImportUndo.h"
#include "platform/Log.h"

namespace vt {

namespace {

// The recovered (not live) participant records of a working table, one parts
// row per conversation after the live ones: each identity once, followed by
// the sources of its records in brackets ("alice [DB-Recovered (Not Live);
// Journal-Recovered]": the file's freed page and the journal may both hold
// it); pcount is the number of identities. The look-ups take a
// conversation's first parts row, so a live conversation keeps its live list
// and one that has no live participant shows its recovered ones, marked.
int64_t WriteRecoveredParticipants(db::Connection& source, CaseRowWriter& w, bool hasIdentity) {
    db::Statement q = source.Prepare(std::string("select convo_id, ") + (hasIdentity ? "identity" : "NULL") +
                                     ", oxSource from participants where " + CaseRowsCondition(true) + " and not (" +
                                     LiveCaseRowsCondition(true) + ") order by rowid");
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
    while (q.Step()) {
        const std::pair<bool, std::string> key{q.IsNull(0), q.IsNull(0) ? std::string() : q.Text(0)};
        const auto [it, added] = index.try_emplace(key, convos.size());
        if (added) convos.push_back({q.Get(0), {}});
        std::vector<Member>& members = convos[it->second].Members;
        const std::string who = q.IsNull(1) ? std::string() : CaseSafeText(q.Text(1));
        const std::string from = CaseSafeText(q.Text(2));
        auto m = std::find_if(members.begin(), members.end(), [&](const Member& x) { return x.Identity == who; });
        if (m == members.end()) m = members.insert(members.end(), {who, {}});
        if (std::find(m->Sources.begin(), m->Sources.end(), from) == m->Sources.end()) m->Sources.push_back(from);
    }
    int64_t rows = 0;
    for (Convo& c : convos) {
        std::string text;
        for (const Member& m : c.Members) {
            text += (text.empty() ? "" : ", ") + m.Identity + (m.Identity.empty() ? "[" : " [");
            for (size_t i = 0; i < m.Sources.size(); ++i) text += (i ? "; " : "") + m.Sources[i];
            text += "]";
        }
        if (!w.Insert({std::move(c.Id), std::move(text), static_cast<int64_t>(c.Members.size())}))
            throw db::Error(w.LastError(), -1);
        ++rows;
    }
    return rows;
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
        ImporterUndo undo(ctx.Case, "parts");
        try {
            undo.Begin();
            db::Statement q = ctx.Source.Prepare(
                std::string("select convo_id, group_concat(") + (hasIdentity ? "identity" : "NULL") +
                ", ', ') as p, count(convo_id) as c  from participants" +
                (ctx.HasOxColumns ? " where " + LiveCaseRowsCondition(true) : std::string()) + " group by convo_id");
            CaseRowWriter w(ctx.Case, "parts", {"convo_id", "participants", "pcount"});
            while (q.Step()) {
                db::Value members = q.Get(1);
                if (auto* text = std::get_if<std::string>(&members)) *text = CaseSafeText(std::move(*text));
                if (w.Insert({q.Get(0), std::move(members), q.Get(2)})) ++r.Rows;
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
