// The user's own Skype accounts into the case table Accounts: like the
// contacts, without tag, blocked flag and assigned phones; the avatar is
// kept whole without its first byte, untested.
#include "acquisition/SkypeImport.h"

namespace vt {

SkypeImportResult ImportAccounts(SkypeImportContext& ctx) {
    TableImportSpec spec{"TForm1::ImportAccounts",
                         "accounts",
                         "Accounts",
                         "Processing Accounts",
                         "Loading Accounts ",
                         "Error decoding accounts, rec = ",
                         ProfileColumns(false),
                         {"TimeZone", "avatar_image"},
                         [](int64_t) { return std::string("problem decoding accounts"); }};
    return RunTableImport(ctx, spec, [&](CaseRowMapping& row) {
        FillProfile(row, ctx.Colours);
        const int avatar = row.Src("avatar_image");
        if (row.IsNull(avatar)) {
            row.Set(row.Dst("hasimage"), int64_t{0});
            return;
        }
        db::Blob blob = row.Blob(avatar);
        if (!blob.empty()) blob.erase(blob.begin());
        row.Set(row.Dst("image"), std::move(blob));
        row.Set(row.Dst("hasimage"), int64_t{1});
    });
}

}  // namespace vt
