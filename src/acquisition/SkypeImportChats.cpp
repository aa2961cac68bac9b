// Skype's chats into the case table Chats, with the dialog partner's colour.
#include "acquisition/SkypeImport.h"

namespace vt {

SkypeImportResult ImportChats(SkypeImportContext& ctx) {
    // Only Tag and dcolour lack a source column, so the callback fills just those; the empty list
    // asks for no source column beyond the mapped ones.
    TableImportSpec spec{"TForm1::ImportChats",
                         "chats",
                         "Chats",
                         "Processing chats",
                         "Loading Chats ",
                         "",
                         {{"Tag", ""},
                          {"id", "id"},
                          {"Time", "timestamp"},
                          {"DialogPartner", "dialog_partner"},
                          {"FriendlyName", "FRIENDLYNAME"},
                          {"Posters", "POSTERS"},
                          {"Participants", "PARTICIPANTS"},
                          {"ActiveMembers", "ACTIVEMEMBERS"},
                          {"ActivityTimeStamp", "ACTIVITY_TIMESTAMP"},
                          {"LastChange", "LAST_CHANGE"},
                          {"convo_id", "conv_dbid"},
                          {"dcolour", ""}},
                         {},
                         [](int64_t) { return std::string("problem decoding chats"); }};
    return RunTableImport(ctx, spec, [&](CaseRowMapping& row) {
        // Every chat row starts untagged with Tag 0, like the rows of the other importers.
        row.Set(row.Dst("Tag"), int64_t{0});
        // The dialog partner's text picks the colour through the shared ParticipantColours, the
        // same lookup the call history makes by identity.
        row.Set(row.Dst("dcolour"),
                static_cast<int64_t>(ctx.Colours.ColourForName(row.Text(row.Src("dialog_partner")))));
    });
}

}  // namespace vt
