// Skype's conversation participants condensed into one row of the case table
// parts per conversation: the identities joined with ", " and their count.
#include "acquisition/SkypeImport.h"
#include "acquisition/SkypeImportUndo.h"
#include "platform/Log.h"

namespace vt {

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
                ", ', ') as p, count(convo_id) as c  from participants group by convo_id");
            CaseRowWriter w(ctx.Case, "parts", {"convo_id", "participants", "pcount"});
            while (q.Step()) {
                db::Value members = q.Get(1);
                if (auto* text = std::get_if<std::string>(&members)) *text = CaseSafeText(std::move(*text));
                if (w.Insert({q.Get(0), std::move(members), q.Get(2)})) ++r.Rows;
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
