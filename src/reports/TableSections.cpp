// Call history, Chats, SMS and Chatsync: one table row per case row.
#include "reports/CaseReport.h"
#include "reports/ReportSectionParts.h"

namespace vt {

using namespace report;

namespace {

constexpr std::string_view kEvenIvory = "<tr bgcolor=\"ivory\">";

// Writes one record as the table sections do: "<tr align="left">", the row
// start (odd "<tr>", even evenStart), the cells line, "</tr>".
void WriteRecord(HtmlWriter& out, int64_t n, std::string_view evenStart, const std::string& cells) {
    out.Write("<tr align=\"left\">\r\n");
    out.Write(n % 2 == 1 ? std::string_view("<tr>") : evenStart);
    out.WriteText(cells);
    out.Write("</tr>\r\n");
}

}  // namespace

void ReportCallHistory(CaseReportContext& ctx) {
    LogBracket bracket("Report History", "Report History");
    BeginTable(ctx.Out,
               "<p><h1>Call history</h1>The call history is a summary of the calls that are recorded in this Skype "
               "profile<br>Essentially it is a history of conversations and includes the date and time of the "
               "conversation<p>\r\n",
               {"<td width=\"140\">Time</td>", "<td width=\"140\">Identity</td>",
                "<td width=\"140\">DisplayName</td>", "<td width=\"80\">Type</td>", "<td width=\"140\">Status</td>",
                "<td width=\"40\">Duration</td>", "<td width=\"70\">Source</td>", "<td width=\"70\">Offset</td>"});
    SectionQuery q(ctx, "callhistory", ctx.Options.JustTagged.Checked, "CallHistoryV");
    const int time = q.Field("Time"), convo = q.Field("convo_id"), identity = q.Field("Identity"),
              dcolour = q.Field("dcolour"), display = q.Field("DisplayName"), type = q.Field("Type"),
              status = q.Field("Status"), duration = q.Field("Duration"), source = q.Field("Source"),
              ofs = q.Field("ofs");
    std::string cells;
    for (int64_t n = 1; q.Next(); ++n) {
        if (ctx.Progress) ctx.Progress(n, q.Count());
        cells.clear();
        TimeAnchorCell(cells, ctx, 140, q.Int(time), q.Text(convo));
        PersonCell(cells, q.Int(dcolour), " width=\"140\">", 140, q.Text(identity));
        TextCell(cells, 140, q.Text(display));
        TextCell(cells, 80, q.Text(type));
        TextCell(cells, 140, q.Text(status));
        TextCell(cells, 40, q.Text(duration));
        TextCell(cells, 70, q.Text(source));
        OffsetCell(cells, 70, q.Text(ofs));
        WriteRecord(ctx.Out, n, kEvenIvory, cells);
    }
    EndTable(ctx.Out);
    bracket.Done();
}

void ReportChats(CaseReportContext& ctx) {
    LogBracket bracket("Report chats", "Report chats");
    BeginTable(ctx.Out,
               "<p><h1>Chat history</h1>The chat history is a summary of the conversations that are recorded in "
               "this Skype profile<br>Essentially it is a history of conversations and includes the date and time "
               "of the conversation and all participants.<p>\r\n",
               {"<td width=\"140\">Time</td>", "<td width=\"70\">Convo_id</td>",
                "<td width=\"140\">DialogPartner</td>", "<td width=\"140\">FriendlyName</td>",
                "<td width=\"140\">Posters</td>", "<td width=\"140\">ActiveMembers</td>",
                "<td width=\"140\">Participants</td>", "<td width=\"140\">ActivityTimeStamp</td>",
                "<td width=\"140\">LastChange</td>", "<td width=\"70\">Source</td>", "<td width=\"70\">Offset</td>"});
    SectionQuery q(ctx, "chats", ctx.Options.JustTagged.Checked, "ChatsV");
    const int time = q.Field("Time"), convo = q.Field("convo_id"), partner = q.Field("DialogPartner"),
              dcolour = q.Field("dcolour"), friendly = q.Field("FriendlyName"), posters = q.Field("Posters"),
              active = q.Field("ActiveMembers"), participants = q.Field("Participants"),
              activity = q.Field("ActivityTimeStamp"), change = q.Field("LastChange"), source = q.Field("Source"),
              ofs = q.Field("ofs");
    std::string cells;
    for (int64_t n = 1; q.Next(); ++n) {
        if (ctx.Progress) ctx.Progress(n, q.Count());
        cells.clear();
        TimeAnchorCell(cells, ctx, 140, q.Int(time), q.Text(convo));
        TextCell(cells, 70, q.Text(convo));
        PersonCell(cells, q.Int(dcolour), " width=\"140\">", 140, q.Text(partner));
        TextCell(cells, 140, q.Text(friendly));
        TextCell(cells, 140, q.Text(posters));
        TextCell(cells, 140, q.Text(active));
        TextCell(cells, 140, q.Text(participants));
        TimeCell(cells, ctx, 140, q.Int(activity));
        TimeCell(cells, ctx, 140, q.Int(change));
        TextCell(cells, 70, q.Text(source));
        OffsetCell(cells, 70, q.Text(ofs));
        WriteRecord(ctx.Out, n, kEvenIvory, cells);
    }
    EndTable(ctx.Out);
    bracket.Done();
}

void ReportSms(CaseReportContext& ctx) {
    LogBracket bracket("Report SMS", "Report SMS");
    BeginTable(ctx.Out, "<p><h1>SMS history</h1>The SMS messages sent from this client<p>\r\n",
               {"<td width=\"140\">Time</td>", "<td width=\"140\">Target Numbers</td>",
                "<td width=\"140\">Reply To Number</td>", "<td>Message</td>", "<td width=\"140\">Status</td>",
                "<td width=\"40\">Price</td>", "<td width=\"40\">Currency</td>", "<td width=\"70\">Source</td>",
                "<td width=\"70\">Offset</td>"});
    SectionQuery q(ctx, "sms", ctx.Options.JustTagged.Checked, "SmsV");
    const int time = q.Field("Time"), target = q.Field("TargetNumbers"), reply = q.Field("ReplyToNumber"),
              message = q.Field("Message"), status = q.Field("Status"), price = q.Field("Price"),
              currency = q.Field("Currency"), source = q.Field("Source"), ofs = q.Field("ofs");
    std::string cells;
    for (int64_t n = 1; q.Next(); ++n) {
        if (ctx.Progress) ctx.Progress(n, q.Count());
        cells.clear();
        TimeCell(cells, ctx, 140, q.Int(time));
        TextCell(cells, 140, q.Text(target));
        TextCell(cells, 140, q.Text(reply));
        TextCell(cells, 0, q.Text(message));
        TextCell(cells, 140, q.Text(status));
        TextCell(cells, 40, q.Text(price));
        TextCell(cells, 40, q.Text(currency));
        TextCell(cells, 70, q.Text(source));
        OffsetCell(cells, 70, q.Text(ofs));
        WriteRecord(ctx.Out, n, kEvenIvory, cells);
    }
    EndTable(ctx.Out);
    bracket.Done();
}

void ReportChatsync(CaseReportContext& ctx) {
    LogBracket bracket("Report Chatsync", "Report chatsync");
    BeginTable(ctx.Out, "<p><h1>Chatsync</h1>Chatsync IP addresses decoded from individual chatsync files<p>\r\n",
               {"<td width=\"140\">Time</td>", "<td width=\"140\">User name</td>", "<td width=\"140\">File name</td>",
                "<td width=\"100\">Lan IP address</td>", "<td width=\"100\">Wan IP address</td>"});
    SectionQuery q(ctx, "decodedchatsync", ctx.Options.JustTagged.Checked, "ChatsyncV");
    const int time = q.Field("filedate"), user = q.Field("username"), dcolour = q.Field("dcolour"),
              file = q.Field("filename"), lan = q.Field("LanIP"), wan = q.Field("WanIP");
    std::string cells;
    for (int64_t n = 1; q.Next(); ++n) {
        if (ctx.Progress) ctx.Progress(n, q.Count());
        cells.clear();
        TimeCell(cells, ctx, 140, q.Int(time));
        PersonCell(cells, q.Int(dcolour), " width=\"140\">", 180, q.Text(user));
        TextCell(cells, 180, q.Text(file));
        TextCell(cells, 140, q.Text(lan));
        TextCell(cells, 140, q.Text(wan));
        WriteRecord(ctx.Out, n, kEvenIvory, cells);
    }
    EndTable(ctx.Out);
    bracket.Done();
}

}  // namespace vt
