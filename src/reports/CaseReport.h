// The case report's sections: Accounts and Contacts (profile cards), Chats,
// Messages, Call history, SMS, Transfers, Voicemail and Chatsync (tables),
// written into an open HtmlWriter between the page head and tail. Rows come
// in the order of each grid's sort, only tagged ones when the options say
// so; every value from the case is escaped; pictures go into the report's
// own pictures folder (the writer's, opened with pictures).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db.h"
#include "reports/HtmlWriter.h"
#include "reports/reportoptions.h"

namespace vt {

struct CaseReportContext {
    db::Connection& Case;
    HtmlWriter& Out;
    const Tropts& Options;
    // Unix seconds as display text in the case time zone ("" for 0).
    std::function<std::string(int64_t seconds)> TimeText;
    // The order clause of a grid's sort (" order by  Time ASC"), or "".
    // Called with the grid view's name ("MessagesV", "ContactsV", ...).
    std::function<std::string(std::string_view view)> OrderBy;
    // Progress of the section running: position and maximum. Optional.
    std::function<void(int64_t position, int64_t max)> Progress;
    // Pictures the report names but could not write ("report.htm_files/acc1.jpg"):
    // such a report is incomplete.
    std::vector<std::string> MissingPictures = {};
};

// One section of the report.
struct ReportSection {
    const char* Name;                           // "Contacts", "Call history", ...
    const TCheckBox Tropts::*Box;               // nullptr: always written
    const char* CheckedLog;                     // "Contacts checked"
    void (*Write)(CaseReportContext&);
};
// The sections in report order: Accounts, Contacts, Chats, Messages, Call
// history, SMS, Transfers, Voicemail, Chatsync.
const std::vector<ReportSection>& CaseReportSections();

// Writes every section the options choose, in report order. A section that
// fails is logged, its table closed and a note put in the page; the others
// are still written. Returns one text per failed section, and one naming the
// pictures that could not be written (empty: all whole).
std::vector<std::string> WriteCaseReportSections(CaseReportContext& ctx);

// The sections one by one (each appends itself to ctx.Out).
void ReportAccounts(CaseReportContext& ctx);
void ReportContacts(CaseReportContext& ctx);
void ReportChats(CaseReportContext& ctx);
void ReportMessages(CaseReportContext& ctx);
void ReportCallHistory(CaseReportContext& ctx);
void ReportSms(CaseReportContext& ctx);
void ReportTransfers(CaseReportContext& ctx);
void ReportVoicemail(CaseReportContext& ctx);
void ReportChatsync(CaseReportContext& ctx);

// "RRGGBB" of a stored colour (red in the lowest byte); bits above 23 ignored.
std::string ColourText(int64_t colour);

}  // namespace vt
