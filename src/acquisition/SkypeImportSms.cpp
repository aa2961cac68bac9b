// Skype's SMS into the case table Sms; the currency comes from Currency or,
// in layouts that name it so, price_Currency.
#include "acquisition/SkypeImport.h"

namespace vt {

SkypeImportResult ImportSms(SkypeImportContext& ctx) {
    TableImportSpec spec{"TForm1::ImportSms",
                         "smses",
                         "Sms",
                         "Processing SMS",
                         "Loading SMS messages ",
                         "",
                         {{"Tag", ""},
                          {"Time", "timestamp"},
                          {"TargetNumbers", "target_numbers"},
                          {"ReplyToNumber", "reply_to_number"},
                          {"Message", "body"},
                          {"Status", "Status"},
                          {"Price", "Price"},
                          {"Currency", ""}},
                         {},
                         [](int64_t n) { return "problem decoding sms " + std::to_string(n); }};
    // Only the currency column the table has is read (and missing neither
    // is reported).
    for (const std::string& c : SourceTableColumns(ctx.Source, spec.SourceTable)) {
        std::string l;
        for (char ch : c) l += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
        if (l == "currency" || l == "price_currency") spec.ReadAlso.push_back(c);
    }
    return RunTableImport(ctx, spec, [](CaseRowMapping& row) {
        row.Set(row.Dst("Tag"), int64_t{0});
        int cur = row.Src("Currency");
        if (cur < 0) cur = row.Src("price_Currency");
        row.Set(row.Dst("Currency"), row.Get(cur));
    });
}

}  // namespace vt
