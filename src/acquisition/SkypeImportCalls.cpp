// Skype's call members into the case table CallHistory: type and status
// texts, the duration as hh:mm:ss and in seconds, the identity's colour.
#include "acquisition/SkypeImport.h"

namespace vt {

SkypeImportResult ImportCallHistory(SkypeImportContext& ctx) {
    // Columns mapped to an empty source name (Tag, Type, Status, Duration, dcolour) get no copy
    // and are set by the callback below; type and status are read only as its inputs.
    TableImportSpec spec{"TForm1::ImportCallHistory",
                         "CallMembers",
                         "CallHistory",
                         "Processing call members ",
                         "Loading Call History ",
                         "",
                         {{"Tag", ""},
                          {"id", "id"},
                          {"Time", "creation_timestamp"},
                          {"identity", "identity"},
                          {"IsConference", "is_conference"},
                          {"DisplayName", "DispName"},
                          {"Type", ""},
                          {"Status", ""},
                          {"convo_id", "call_db_id"},
                          {"Duration", ""},
                          {"Durationsecs", "call_duration"},
                          {"dcolour", ""}},
                         {"type", "status"},
                         [](int64_t) { return std::string("problem decoding call history"); }};
    return RunTableImport(ctx, spec, [&](CaseRowMapping& row) {
        row.Set(row.Dst("Tag"), int64_t{0});
        // The numeric type and status are turned into texts by CallTypeText and CallStatusText
        // rather than copied.
        row.Set(row.Dst("Type"), CallTypeText(row.Int(row.Src("type"))));
        row.Set(row.Dst("Status"), CallStatusText(row.Int(row.Src("status"))));
        const int duration = row.Src("call_duration");
        // Durationsecs already holds the raw call_duration; a NULL one leaves Duration unwritten
        // instead of formatting it as hh:mm:ss.
        if (!row.IsNull(duration)) row.Set(row.Dst("Duration"), CallDurationText(row.Int(duration)));
        // The colour is asked of the shared ParticipantColours by the identity's text with
        // ColourForName, whereas contacts call Assign.
        row.Set(row.Dst("dcolour"), static_cast<int64_t>(ctx.Colours.ColourForName(row.Text(row.Src("identity")))));
    });
}

}  // namespace vt
