// Skype's messages into the case table Messages, read page by page in rowid
// order with one transaction per page. The numeric message type becomes a
// text, line feeds leave the body, and author and dialog partner get their
// participant colours.
#include <unordered_map>

#include "acquisition/SkypeImport.h"
#include "acquisition/SkypeImportUndo.h"
#include "acquisition/TableRowReader.h"
#include <sqlite3.h>

#include "platform/Log.h"
#include "platform/PausePoint.h"
#include "platform/UiHost.h"
#include "util/Zavivevu.h"

namespace vt {

namespace {

// The identities of every conversation, for a message whose own dialog
// partner is empty: the participant rows the import read (those of
// BuildParticipantList, or read the same way when it did not run): live rows
// only (a recovered participant record is no member of a conversation; table
// parts shows it apart, marked), each rowid once, rows a damaged page led the
// scan to left out.
class ConversationMembers {
public:
    ConversationMembers(db::Connection& source, bool withOx, std::shared_ptr<const ParticipantRows> read) {
        try {
            if (!read) {
                if (SourceTableColumns(source, "participants").empty()) return;
                read = ReadParticipantRows(source, true, LiveCaseRowsCondition(withOx));
            }
            if (!read->HasIdentity) return;  // no names to give
            for (const ParticipantRows::Row& row : read->Rows)
                members_[row.ConvoId].push_back(CaseSafeText(row.IdentityText));
        } catch (const std::exception& e) {
            Log::Exception("The participants of the conversations could not be read; messages are imported without them:", e);
            members_.clear();
        }
    }
    // The one member other than the author; else the others joined with ", ".
    const std::string& PartnerOf(int64_t convo, const std::string& author) {
        static const std::string kNone;
        const auto it = members_.find(convo);
        if (it == members_.end()) return kNone;
        // Conversations have few authors: the answer is kept per author.
        auto& known = partners_[convo];
        for (const auto& [who, partner] : known)
            if (who == author) return partner;
        known.emplace_back(author, Join(it->second, author));
        return known.back().second;
    }

private:
    static std::string Join(const std::vector<std::string>& members, const std::string& author) {
        std::string joined;
        const std::string* only = nullptr;
        int others = 0;
        for (const std::string& m : members) {
            if (m == author) continue;
            ++others;
            only = &m;
            joined += (joined.empty() ? "" : ", ") + m;
        }
        return others == 1 ? *only : joined;
    }
    std::unordered_map<int64_t, std::vector<std::string>> members_;
    std::unordered_map<int64_t, std::vector<std::pair<std::string, std::string>>> partners_;
};

// Colours of the names met so far (a name's colour does not change while
// the messages are read).
class ColourCache {
public:
    explicit ColourCache(const ParticipantColours& colours) : colours_(colours) {}
    int64_t operator()(const std::string& name) {
        const auto it = known_.find(name);
        if (it != known_.end()) return it->second;
        const int64_t c = colours_.ColourForName(name);
        if (known_.size() < 100000) known_.emplace(name, c);
        return c;
    }

private:
    const ParticipantColours& colours_;
    std::unordered_map<std::string, int64_t> known_;
};

}  // namespace

SkypeImportResult ImportMessages(SkypeImportContext& ctx) {
    SkypeImportResult r;
    r.Importer = "TForm1::ImportMessages";
    r.CaseTable = "Messages";
    r.SourceTable = "messages";
    ctx.Say("Processing messages  ");
    int64_t count = 0;
    try {
        CaseRowMapping row(ctx.Source, ctx.Case, "messages", "Messages",
                           {{"Time", "timestamp"},
                            {"Type", ""},
                            {"convo_id", "convo_id"},
                            {"id", "id"},
                            {"author", "author"},
                            {"AuthorDisplayName", "from_dispname"},
                            {"DialogPartner", ""},
                            {"Message", ""},
                            {"dcolour", ""},
                            {"acolour", ""}},
                           {"type", "identities", "sending_status", "reason", "body_xml", "dialog_partner"},
                           ctx.HasOxColumns, [&](const std::string& w) { Log::Warning(r.Importer + " " + w); });
        if (!row.SourceExists()) {
            r.Missing = true;
            Log::Warning(r.Importer + " no table messages in the source; nothing imported");
            return r;
        }
        // The count only scales the progress bar: a count SQLite cannot give
        // (answered from a damaged index, or a damaged page) decides nothing.
        int64_t totalRows = 0;
        try {
            const db::Value total = ctx.Source.Scalar("select count(*) as c from messages");
            if (std::holds_alternative<int64_t>(total)) totalRows = std::get<int64_t>(total);
            Log::Send("Message count = " + std::to_string(totalRows));
        } catch (const std::exception& e) {
            Log::Warning(r.Importer + " the messages cannot be counted; the progress shows the rows read: " +
                         std::string(e.what()));
        }
        if (ctx.Progress) ctx.Progress(0, totalRows);
        ConversationMembers members(ctx.Source, ctx.HasOxColumns, ctx.Participants);
        ColourCache colourOf(ctx.Colours);

        const int sType = row.Src("type"), sAuthor = row.Src("author"), sIdent = row.Src("identities"),
                  sSending = row.Src("sending_status"), sReason = row.Src("reason"), sBody = row.Src("body_xml"),
                  sPartner = row.Src("dialog_partner"), sConvo = row.Src("convo_id"),
                  sDisp = row.Src("from_dispname"), sTime = row.Src("timestamp");
        const int dType = row.Dst("Type"), dPartner = row.Dst("DialogPartner"), dMessage = row.Dst("Message"),
                  dColour = row.Dst("dcolour"), dAuthorColour = row.Dst("acolour");
        const int64_t pageRows = ctx.MessagePageRows > 0 ? ctx.MessagePageRows : 10000;

        // One pass in rowid order; the case takes the rows in transactions of
        // pageRows rows.
        row.Open();
        ImporterUndo undo(ctx.Case, "Messages");
        try {
            for (bool more = true; more;) {
                undo.Begin();
                int64_t inPage = 0;
                while (inPage < pageRows && (more = row.Next())) {
                    ++inPage;
                    if (count % 100 == 0) {
                        ctx.Show("Loading messages " + std::to_string(count));
                        if (ctx.Progress) ctx.Progress(count, -1);
                    }
                    PumpEvents();
                    try {
                        const std::string author = row.Text(sAuthor);
                        row.Set(dType, MessageTypeText(row.Int(sType), author, row.Text(sIdent), row.Int(sSending),
                                                       row.Text(sReason)));
                        std::string partner = row.Text(sPartner);
                        if (partner.empty()) partner = members.PartnerOf(row.Int(sConvo), author);
                        row.Set(dAuthorColour, colourOf(author));
                        row.Set(dColour, colourOf(partner));
                        row.Set(dPartner, std::move(partner));
                        if (!row.IsNull(sBody)) row.Set(dMessage, RemoveLineFeeds(row.Text(sBody)));
                        if (!row.Write()) throw db::Error(row.Writer().LastError(), -1);
                        ++count;
                    } catch (const std::exception& e) {
                        ++r.FailedRows;
                        Log::Exception("problem decoding messages " + IntToStrThousands(count), e);
                        try {
                            Log::Send("author " + row.Text(sAuthor));
                            Log::Send("from_dispname " + row.Text(sDisp));
                            Log::Send("body_xml " + row.Text(sBody));
                            Log::Send("timestamp " + row.Text(sTime));
                        } catch (...) {
                        }
                        PassOverRowOrThrow(e, ctx.Case);
                    }
                }
                // A test kills the import here with the page's rows written
                // into the case file and the case's journal hot.
                PausePoint("messages-written", [&ctx] { sqlite3_db_cacheflush(ctx.Case.Handle()); });
                undo.Commit();
            }
        } catch (const std::exception&) {
            undo.Undo();
            throw;
        }
        r.Rows = count;
        r.NotRead = row.NotReadText();
        if (ctx.Progress) ctx.Progress(count, -1);
    } catch (const std::exception& e) {
        r.Failed = true;
        r.Error = e.what();
        r.Rows = 0;
        Log::Exception("Error decoding messages, rec = " + std::to_string(count), e);
    }
    return r;
}

}  // namespace vt
