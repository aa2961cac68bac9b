// Call history, Chats, SMS and Chatsync: one table row per case row.
#include "reports/CaseReport.h"
#include "reports/ReportSectionParts.h"

namespace vt {

using namespace report;

// Each of the four reports keeps its TableSectionSpec in a function-local static, built on the
// first call and reused on every later one. Each then hands it to WriteTableSection. Its header
// cells and its cell list run in the same order and count: eight here, from Time to Offset.
void ReportCallHistory(CaseReportContext& ctx) {
    // The third string is the page's heading paragraph. The Time cell comes from CellTimeAnchor,
    // which is given convo_id as well as Time. The Offset header is filled from the field ofs, not
    // from a field named Offset.
    static const TableSectionSpec spec{
        "Report History",
        "Report History",
        "<p><h1>Call history</h1>The call history is a summary of the calls that are recorded in this Skype "
        "profile<br>Essentially it is a history of conversations and includes the date and time of the "
        "conversation<p>\r\n",
        {"<td width=\"140\">Time</td>", "<td width=\"140\">Identity</td>", "<td width=\"140\">DisplayName</td>",
         "<td width=\"80\">Type</td>", "<td width=\"140\">Status</td>", "<td width=\"40\">Duration</td>",
         "<td width=\"70\">Source</td>", "<td width=\"70\">Offset</td>"},
        "callhistory",
        "CallHistoryV",
        {CellTimeAnchor(140, "Time", "convo_id"), CellPerson("dcolour", " width=\"140\">", 140, "Identity"),
         CellText(140, "DisplayName"), CellText(80, "Type"), CellText(140, "Status"), CellText(40, "Duration"),
         CellText(70, "Source"), CellOffset(70, "ofs")}};
    // The same call ends each of the four reports; only the spec differs.
    WriteTableSection(ctx, spec);
}

void ReportChats(CaseReportContext& ctx) {
    // Eleven columns. convo_id is passed to the anchor of the Time cell and also has a column of
    // its own. ActivityTimeStamp and LastChange go through CellTime, while Time goes through
    // CellTimeAnchor.
    static const TableSectionSpec spec{
        "Report chats",
        "Report chats",
        "<p><h1>Chat history</h1>The chat history is a summary of the conversations that are recorded in "
        "this Skype profile<br>Essentially it is a history of conversations and includes the date and time "
        "of the conversation and all participants.<p>\r\n",
        {"<td width=\"140\">Time</td>", "<td width=\"70\">Convo_id</td>", "<td width=\"140\">DialogPartner</td>",
         "<td width=\"140\">FriendlyName</td>", "<td width=\"140\">Posters</td>",
         "<td width=\"140\">ActiveMembers</td>", "<td width=\"140\">Participants</td>",
         "<td width=\"140\">ActivityTimeStamp</td>", "<td width=\"140\">LastChange</td>",
         "<td width=\"70\">Source</td>", "<td width=\"70\">Offset</td>"},
        "chats",
        "ChatsV",
        {CellTimeAnchor(140, "Time", "convo_id"), CellText(70, "convo_id"),
         CellPerson("dcolour", " width=\"140\">", 140, "DialogPartner"), CellText(140, "FriendlyName"),
         CellText(140, "Posters"), CellText(140, "ActiveMembers"), CellText(140, "Participants"),
         CellTime(140, "ActivityTimeStamp"), CellTime(140, "LastChange"), CellText(70, "Source"),
         CellOffset(70, "ofs")}};
    WriteTableSection(ctx, spec);
}

void ReportSms(CaseReportContext& ctx) {
    // Nine columns. Time is a plain CellTime with no anchor here. Message is the one header
    // without a width, and its cell is given width 0.
    static const TableSectionSpec spec{
        "Report SMS",
        "Report SMS",
        "<p><h1>SMS history</h1>The SMS messages sent from this client<p>\r\n",
        {"<td width=\"140\">Time</td>", "<td width=\"140\">Target Numbers</td>",
         "<td width=\"140\">Reply To Number</td>", "<td>Message</td>", "<td width=\"140\">Status</td>",
         "<td width=\"40\">Price</td>", "<td width=\"40\">Currency</td>", "<td width=\"70\">Source</td>",
         "<td width=\"70\">Offset</td>"},
        "sms",
        "SmsV",
        {CellTime(140, "Time"), CellText(140, "TargetNumbers"), CellText(140, "ReplyToNumber"),
         CellText(0, "Message"), CellText(140, "Status"), CellText(40, "Price"), CellText(40, "Currency"),
         CellText(70, "Source"), CellOffset(70, "ofs")}};
    // The spec names the table sms, the same source table the timeline reads its SMS events from.
    WriteTableSection(ctx, spec);
}

void ReportChatsync(CaseReportContext& ctx) {
    // Five columns, read from decodedchatsync. The Time column comes from filedate and User name
    // from username, through CellPerson like the Identity and DialogPartner columns. The cells set
    // widths of 180 for the user and file names and 140 for the two addresses.
    static const TableSectionSpec spec{
        "Report Chatsync",
        "Report chatsync",
        "<p><h1>Chatsync</h1>Chatsync IP addresses decoded from individual chatsync files<p>\r\n",
        {"<td width=\"140\">Time</td>", "<td width=\"140\">User name</td>", "<td width=\"140\">File name</td>",
         "<td width=\"100\">Lan IP address</td>", "<td width=\"100\">Wan IP address</td>"},
        "decodedchatsync",
        "ChatsyncV",
        {CellTime(140, "filedate"), CellPerson("dcolour", " width=\"140\">", 180, "username"),
         CellText(180, "filename"), CellText(140, "LanIP"), CellText(140, "WanIP")}};
    WriteTableSection(ctx, spec);
}

}  // namespace vt
