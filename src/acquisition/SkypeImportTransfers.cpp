// Skype's file transfers into the case table Transfer: status and direction
// texts, the partner's colour, and 64-bit sizes (a size that is not a number
// is stored as NULL, bytes transferred as -1; the row is kept).
#include "acquisition/SkypeImport.h"

namespace vt {

SkypeImportResult ImportTransfers(SkypeImportContext& ctx) {
    // Destination columns paired with an empty source are filled by the lambda below, which reads
    // the source columns named in the list after the mapping.
    TableImportSpec spec{"TForm1::ImportTransfers",
                         "transfers",
                         "Transfer",
                         "Processing transfers  ",
                         "Loading Transfers ",
                         "",
                         {{"Tag", ""},
                          {"StartTime", "starttime"},
                          {"finishTime", "finishtime"},
                          {"PartnerSkypeName", "partner_handle"},
                          {"PartnerDisplayName", "partner_dispname"},
                          {"filename", "filename"},
                          {"filepath", "filepath"},
                          {"filesize", ""},
                          {"bytestransferred", ""},
                          {"convo_id", "convo_id"},
                          {"Status", ""},
                          {"Direction", ""},
                          {"dcolour", ""}},
                         {"filesize", "bytestransferred", "status", "type"},
                         [](int64_t) { return std::string("problem decoding transfers"); }};
    return RunTableImport(ctx, spec, [&](CaseRowMapping& row) {
        row.Set(row.Dst("Tag"), int64_t{0});
        int64_t size = 0;
        // An unparseable filesize leaves the column unset (NULL). size is reused, but the ternary
        // on bytestransferred never passes on a stale value: a failed parse stores -1.
        if (ParseTransferSize(row.Get(row.Src("filesize")), size)) row.Set(row.Dst("filesize"), size);
        row.Set(row.Dst("bytestransferred"),
                ParseTransferSize(row.Get(row.Src("bytestransferred")), size) ? size : int64_t{-1});
        const std::string status = TransferStatusText(row.Int(row.Src("status")));
        // An unknown status code yields "", so Status stays unset rather than holding an empty
        // text.
        if (!status.empty()) row.Set(row.Dst("Status"), status);
        row.Set(row.Dst("Direction"), TransferDirectionText(row.Int(row.Src("type"))));
        // The colour is chosen by partner_handle through the shared ctx.Colours.
        row.Set(row.Dst("dcolour"),
                static_cast<int64_t>(ctx.Colours.ColourForName(row.Text(row.Src("partner_handle")))));
    });
}

}  // namespace vt
