// Transfers (two rows per transfer), Messages (participants looked up, the
// body apart in a preformatted block) and Voicemail.
#include <unordered_map>

#include "platform/Log.h"
#include "reports/CaseReport.h"
#include "reports/ReportSectionParts.h"
#include "util/Zavivevu.h"

namespace vt {

using namespace report;

namespace {
// Opening tag for even-numbered rows. Rows are counted from 1, so the first transfer is plain and
// the second is cyan.
constexpr std::string_view kEvenCyan = "<tr bgcolor=#e0ffff>";
}  // namespace

// Each transfer takes two table rows. The first holds the timing, partner, status and size cells.
// The second holds the file name and path under grey labels, with colspans that fit the eleven
// header columns.
void ReportTransfers(CaseReportContext& ctx) {
    LogBracket bracket("Report Transfers", "Report Transfers");
    BeginTable(ctx.Out, "<p><h1>File Transfer History</h1>The files sent to and from this client<p>\r\n",
               {"<td width=\"140\">Start Time</td>", "<td width=\"140\">Finish Time</td>",
                "<td width=\"70\">Convo_id</td>", "<td>Partner Skype Name</td>", "<td>Partner Display Name</td>",
                "<td>Status</td>", "<td>Direction</td>", "<td>File Size</td>", "<td>Bytes Transferred</td>",
                "<td width=\"70\">Source</td>", "<td width=\"70\">Offset</td>"});
    // The transfer rows are read through the "TransfersV" view, with the just-tagged option passed
    // through.
    SectionQuery q(ctx, "transfer", ctx.Options.JustTagged.Checked, "TransfersV");
    // Column indexes are looked up once by name, so each row is read by position inside the loop.
    const int start = q.Field("StartTime"), finish = q.Field("FinishTime"), convo = q.Field("convo_id"),
              partner = q.Field("PartnerSkypeName"), dcolour = q.Field("dcolour"),
              display = q.Field("PartnerDisplayName"), status = q.Field("Status"), direction = q.Field("Direction"),
              size = q.Field("FileSize"), bytes = q.Field("BytesTransferred"), source = q.Field("Source"),
              ofs = q.Field("ofs"), fileName = q.Field("FileName"), filePath = q.Field("FilePath");
    std::string cells;
    // n starts at 1, so it is both the progress count against q.Count() and the number that
    // decides the row's colour.
    for (int64_t n = 1; q.Next(); ++n) {
        if (ctx.Progress) ctx.Progress(n, q.Count());
        // The cell buffer is cleared and reused for every row instead of being rebuilt.
        cells.clear();
        TimeCell(cells, ctx, 140, q.Int(start));
        // A finish time of 0 or none: the transfer did not finish.
        TimeCell(cells, ctx, 140, q.Int(finish));
        TextCell(cells, 70, q.Text(convo));
        PersonCell(cells, q.Int(dcolour), ">", 0, q.Text(partner));
        TextCell(cells, 0, q.Text(display));
        TextCell(cells, 0, q.Text(status));
        TextCell(cells, 0, q.Text(direction));
        TextCell(cells, 0, q.Text(size));
        TextCell(cells, 0, q.Text(bytes));
        TextCell(cells, 0, q.Text(source));
        OffsetCell(cells, 0, q.Text(ofs));
        WriteRecord(ctx.Out, n, kEvenCyan, cells);
        // The second row: file name and path, in the same colour.
        cells = "<td bgcolor=\"grey\">File Name</td><td colspan=\"2\">";
        AppendHtmlEscaped(cells, q.Text(fileName));
        cells += "</td><td bgcolor=\"grey\">File Path</td><td colspan=\"4\">";
        AppendHtmlEscaped(cells, q.Text(filePath));
        cells += "</td>";
        // The same parity as the first row: n odd opens a plain "<tr>", n even opens cyan. For
        // example, n=3 gives plain and n=4 gives cyan.
        ctx.Out.Write(n % 2 == 1 ? std::string_view("<tr>") : kEvenCyan);
        // The names are already HTML-escaped. WriteText only turns carriage-return line breaks
        // into markup.
        ctx.Out.WriteText(cells);
        ctx.Out.Write("</tr>\r\n");
    }
    EndTable(ctx.Out);
    bracket.Done();
}

namespace {

// List holds one conversation's participants text from parts.participants, and Count holds
// parts.pcount.
struct Participants {
    std::string List;
    int64_t Count = 0;
};

// The participants of every conversation, read once: the first row of
// table parts for each convo_id decides, as a look-up per message would.
std::unordered_map<std::string, Participants> LoadParticipants(db::Connection& conn) {
    std::unordered_map<std::string, Participants> map;
    // Without a parts table the map stays empty, and every message gets an empty participants
    // cell.
    if (!conn.TableExists("parts")) return map;
    db::Statement st = conn.Prepare("select convo_id, participants, pcount from parts order by rowid");
    while (st.Step()) {
        // A row with a null convo_id is skipped, since it has no key to look up.
        if (st.IsNull(0)) continue;
        // try_emplace leaves an existing entry alone, so with rows in rowid order the earliest row
        // for a convo_id wins over any duplicate.
        map.try_emplace(st.Text(0), Participants{st.Text(1), st.Int64(2)});
    }
    return map;
}

}  // namespace

void ReportMessages(CaseReportContext& ctx) {
    LogBracket bracket("Report Messages", "Report Messages");
    BeginTable(ctx.Out,
               "<p><h1>Messages</h1>The instant messages sent between the partners in a messaging session.<p>For "
               "conversations with more than 10 participants refer to the chats section of the report for a full "
               "listing.<p>\r\n",
               {"<td width=\"140\">Time</td>", "<td width=\"70\">Convo_id</td>", "<td width=\"140\">Author</td>",
                "<td width=\"140\">Author Display Name</td>", "<td width=\"100\">Participants</td>",
                "<td width=\"100\">Type</td>", "<td width=\"70\">Source</td>", "<td width=\"70\">Offset</td>",
                "<td>Message</td>"});
    // Built once before the message loop, so each message costs one hash lookup.
    const std::unordered_map<std::string, Participants> parts = LoadParticipants(ctx.Case);
    SectionQuery q(ctx, "messages", ctx.Options.JustTagged.Checked, "MessagesV", true);
    const int time = q.Field("Time"), convo = q.Field("convo_id"), author = q.Field("Author"),
              acolourF = q.Field("acolour"), dcolourF = q.Field("dcolour"), authorName = q.Field("AuthorDisplayName"),
              type = q.Field("type"), source = q.Field("Source"), ofs = q.Field("ofs"), message = q.Field("Message");
    std::string cells, participants, body;
    // counter starts at 0, so the first message is even and gets the ivory row. This is the
    // opposite parity from the transfer rows.
    for (int64_t counter = 0; q.Next(); ++counter) {
        // A failure inside one message is logged with its counter, and the loop goes on to the
        // next message.
        try {
            if (ctx.Progress) ctx.Progress(counter, q.Count());
            ctx.Out.Write("<tr align=\"left\">\r\n");
            const bool even = counter % 2 == 0;
            const int64_t acolour = q.Int(acolourF);
            int64_t dcolour = q.Int(dcolourF);
            // A white partner on an ivory row takes the row's ivory.
            if (even && (dcolour & 0xFFFFFF) == 0xFFFFFF) dcolour = 0xF0FFFF;

            // The conversation's participants; a message without a
            // conversation (all .dbb messages) has none and is written all
            // the same.
            participants.clear();
            const std::string_view convoId = q.Text(convo);
            if (!convoId.empty()) {
                if (auto it = parts.find(std::string(convoId)); it != parts.end()) {
                    // Up to nine participants are listed inline. A pcount of 10 or more gives a
                    // link to "#conv" plus the escaped convo_id instead. For example, 9 is listed
                    // and 10 becomes a link.
                    if (it->second.Count < 10) {
                        AppendHtmlEscaped(participants, it->second.List);
                    } else {
                        participants = "<a href=\"#conv";
                        AppendHtmlEscaped(participants, convoId);
                        participants += "\">Click for participants</a>";
                    }
                }
            }

            cells.clear();
            TimeCell(cells, ctx, 140, q.Int(time));
            TextCell(cells, 70, q.Text(convo));
            PersonCell(cells, acolour, " width=\"140\">", 140, q.Text(author));
            TextCell(cells, 140, q.Text(authorName));
            // The participants text is markup of ours with escaped names.
            if (dcolour != 0) {
                cells += "<td bgcolor=#" + ColourText(dcolour) + "  width=\"80\">";
            } else {
                OpenCell(cells, 80);
            }
            cells += participants;
            cells += "</td>";
            TextCell(cells, 0, q.Text(type));
            TextCell(cells, 0, q.Text(source));
            OffsetCell(cells, 0, q.Text(ofs));
            // The Message cell is left open here and is closed after the preformatted body below.
            cells += "<td>";
            ctx.Out.Write(even ? "<tr bgcolor=\"ivory\">" : "<tr>");
            ctx.Out.WriteText(cells);
            // The body as stored, shown as text: line-break pairs show as
            // "<br>", markup shows as markup.
            body.clear();
            AppendHtmlEscaped(body, LineBreaksToHtml(std::string(q.Text(message))));
            ctx.Out.Write("<pre>");
            // Write rather than WriteText, because the line breaks were already converted and
            // escaped above.
            ctx.Out.Write(body);
            ctx.Out.Write("</pre>");
            ctx.Out.Write("</td>");
            ctx.Out.Write("</tr>\r\n");
            ctx.Out.Write("</tr>\r\n");
        } catch (const std::exception& e) {
            // The message's counter appears in the log with thousands separators.
            Log::Exception("message " + IntToStrThousands(counter), e);
        }
    }
    EndTable(ctx.Out);
    bracket.Done();
}

void ReportVoicemail(CaseReportContext& ctx) {
    // The spec is built once and kept. Its header cells and its cell list run in the same column
    // order: time, partner, display name, duration, size, source, offset, path.
    static const TableSectionSpec spec{
        "Report Voicemail",
        "Report Voicemail",
        "<p><h1>Messages</h1>Voicemail that have been recorded on computer<p>\r\n",
        {"<td width=\"140\">Time</td>", "<td width=\"140\">Partner Handle</td>",
         "<td width=\"140\">Partner Display Name</td>", "<td width=\"100\">Duration</td>",
         "<td width=\"100\">Size</td>", "<td width=\"70\">Source</td>", "<td width=\"70\">Offset</td>",
         "<td>Path</td>"},
        "voicemail",
        "VoicemailV",
        {CellTime(140, "Time"), CellPerson("dcolour", " width=\"140\">", 140, "PartnerHandle"),
         CellText(140, "PartnerDispname"), CellText(140, "Duration"), CellText(140, "Size"), CellText(0, "Source"),
         CellOffset(0, "ofs"), CellText(0, "Path")}};
    // WriteTableSection does the querying and row writing for this spec, in place of the
    // hand-written loops above.
    WriteTableSection(ctx, spec);
}

}  // namespace vt
