#include "app/CaseGridExport.h"

#include <map>

namespace vt {

namespace {

struct GridColumns {
    const char* Table;
    std::vector<ExportColumn> Columns;  // visible columns; caption = field unless given
};

// The visible columns of each grid, in order, as the window shows them.
const std::map<std::string, GridColumns>& Grids() {
    static const std::map<std::string, GridColumns> grids = {
        {"AccountsG",
         {"Accounts",
          {{"SkypeName"}, {"FullName"}, {"Languages"}, {"Country"}, {"Mood_Text"}, {"Birthday"}, {"TimeZone"},
           {"DisplayName"}, {"LastOnline"}, {"LastUsed"}, {"Avatar"}, {"ProfileTimeStamp"}, {"Province"},
           {"City"}, {"PhoneHome"}, {"PhoneOffice"}, {"PhoneMobile"}, {"HomePage"}, {"About"},
           {"AssignedPhone1"}, {"AssignedPhone1Label"}, {"AssignedPhone2"}, {"AssignedPhone2Label"},
           {"AssignedPhone3"}, {"AssignedPhone3Label"}, {"email"}, {"website"}, {"source"}}}},
        {"ContactsG",
         {"Contacts",
          {{"Tag"}, {"SkypeName"}, {"FullName"}, {"Languages"}, {"Country"}, {"Mood_Text"}, {"Birthday"},
           {"TimeZone"}, {"DisplayName"}, {"LastOnline"}, {"LastUsed"}, {"Avatar"}, {"Province"}, {"City"},
           {"PhoneHome"}, {"PhoneOffice"}, {"PhoneMobile"}, {"HomePage"}, {"About"}, {"ProfileTimeStamp"},
           {"AssignedPhone1"}, {"AssignedPhone1Label"}, {"AssignedPhone2"}, {"AssignedPhone2Label"},
           {"AssignedPhone3"}, {"AssignedPhone3Label"}, {"email"}, {"Website"}, {"isblocked"}, {"Image"},
           {"ofs"}, {"source"}}}},
        {"ChatsG",
         {"Chats",
          {{"Tag"}, {"Time"}, {"DialogPartner"}, {"FriendlyName"}, {"Posters"}, {"Participants"},
           {"ActiveMembers"}, {"ActivityTimestamp"}, {"LastChange"}, {"Convo_ID"}, {"ofs"}, {"source"}}}},
        {"MessagesG",
         {"Messages",
          {{"Tag"}, {"Time"}, {"Author"}, {"AuthorDisplayName"}, {"DialogPartner", "Participants"}, {"Message"},
           {"Convo_ID"}, {"type"}, {"Ofs"}, {"source"}}}},
        {"SmsG",
         {"Sms",
          {{"Tag"}, {"Time"}, {"TargetNumbers"}, {"ReplyToNumber"}, {"Message"}, {"Status"}, {"Price"},
           {"Currency"}, {"ofs"}, {"source"}}}},
        {"TransfersG",
         {"Transfer",
          {{"Tag"}, {"StartTime"}, {"FinishTime"}, {"Direction"}, {"PartnerSkypeName"}, {"PartnerDisplayName"},
           {"Status"}, {"Filename"}, {"FilePath"}, {"FileSize"}, {"BytesTransferred"}, {"convo_id"}, {"ofs"},
           {"source"}}}},
        {"CallHistoryG",
         {"CallHistory",
          {{"Tag"}, {"Time"}, {"Identity"}, {"DisplayName"}, {"Type"}, {"Status"}, {"Duration"},
           {"IsConference"}, {"source"}}}},
        {"VoicemailG",
         {"voicemail",
          {{"tag"}, {"Time"}, {"PartnerDispname"}, {"PartnerHandle"}, {"Path"}, {"duration"}, {"size"}, {"Ofs"},
           {"source"}}}},
        {"ChatsyncG",
         {"decodedchatsync", {{"tag"}, {"filename"}, {"filedate"}, {"username"}, {"LanIP"}, {"WanIP"}}}},
        {"CompoundG", {"Compound", {{"tag"}, {"time"}, {"type"}, {"duration"}, {"description"}}}},
    };
    return grids;
}

}  // namespace

ExportSpec CaseGridExportSpec(const std::string& grid) {
    ExportSpec spec;
    auto it = Grids().find(grid);
    if (it == Grids().end()) return spec;
    spec.Table = it->second.Table;
    spec.Columns = it->second.Columns;
    return spec;
}

GridExportSummary ExportCaseGrids(db::Connection& caseConn, const std::string& folder, ExportFormat format,
                                  const std::function<void(const std::string&)>& status,
                                  const ExportProgress& progress) {
    GridExportCallbacks cb;
    cb.Spec = [](const GridExportEntry& g) { return CaseGridExportSpec(g.Grid); };
    cb.Status = status;
    cb.Progress = progress;
    return ExportAllGrids(caseConn, folder, format, cb);
}

}  // namespace vt
