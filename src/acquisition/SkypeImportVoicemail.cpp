// Skype's voicemails into the case table voicemail (no colour).
#include "acquisition/SkypeImport.h"

namespace vt {

// The only per-row step stamps Tag 0; every other column is copied as mapped. Unlike transfers, it
// gives an error prefix per record, and it says "completed voicemail" once RunTableImport returns,
// whatever r holds.
SkypeImportResult ImportVoicemail(SkypeImportContext& ctx) {
    TableImportSpec spec{"TForm1::ImportVoicemail",
                         "voicemails",
                         "voicemail",
                         "Processing voicemail  ",
                         "Loading Voicemail ",
                         "Error decoding voicemail, rec = ",
                         {{"Tag", ""},
                          {"Time", "timestamp"},
                          {"PartnerDispName", "partner_dispname"},
                          {"PartnerHandle", "partner_handle"},
                          {"path", "path"},
                          {"duration", "duration"},
                          {"size", "size"}},
                         {},
                         [](int64_t n) { return "problem decoding voicemail x=" + std::to_string(n); }};
    SkypeImportResult r = RunTableImport(ctx, spec, [](CaseRowMapping& row) { row.Set(row.Dst("Tag"), int64_t{0}); });
    ctx.Say("completed voicemail  ");
    return r;
}

}  // namespace vt
