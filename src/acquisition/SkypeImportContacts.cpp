// Skype's contacts into the case table Contacts: every contact names the
// next participant colour entry, the profile time zone becomes an offset
// text, and an avatar that is a picture is kept whole without its first byte.
#include "acquisition/SkypeImport.h"

namespace vt {

namespace {

// Case columns of a contact or an account that are plain copies of a
// source column, in the order the importers set them.
const std::vector<ColumnMap> kProfileTail = {
    {"FullName", "FullName"},
    {"Languages", "Languages"},
    {"Country", "Country"},
    {"Mood_Text", "Mood_Text"},
    {"birthday", "birthday"},
    {"TimeZone", ""},
    {"DisplayName", "DisplayName"},
    {"LastOnline", "lastonline_timestamp"},
    {"LastUsed", "lastused_timestamp"},
    {"Avatar", "avatar_timestamp"},
};

}  // namespace

// Shared by the contacts and accounts importers.
std::vector<ColumnMap> ProfileColumns(bool contact) {
    std::vector<ColumnMap> c;
    if (contact) c.push_back({"Tag", ""});
    c.push_back({"id", "id"});
    if (contact) c.push_back({"isblocked", "isblocked"});
    c.push_back({"SkypeName", "SkypeName"});
    c.push_back({"colour", ""});
    c.insert(c.end(), kProfileTail.begin(), kProfileTail.end());
    if (contact) {
        for (const char* n : {"1", "2", "3"}) {
            c.push_back({std::string("AssignedPhone") + n, std::string("assigned_phone") + n});
            c.push_back({std::string("AssignedPhone") + n + "Label", std::string("assigned_phone") + n + "_label"});
        }
    }
    for (const auto& [to, from] : std::initializer_list<std::pair<const char*, const char*>>{
             {"Province", "Province"},
             {"City", "City"},
             {"PhoneHome", "phone_home"},
             {"PhoneOffice", "phone_office"},
             {"PhoneMobile", "phone_mobile"},
             {"HomePage", "HomePage"},
             {"About", "About"},
             {"ProfileTimeStamp", "profile_timestamp"}})
        c.push_back({to, from});
    c.push_back({"image", ""});
    c.push_back({"hasimage", ""});
    return c;
}

// Names the next colour entry and fills colour and TimeZone (both importers).
void FillProfile(CaseRowMapping& row, ParticipantColours& colours) {
    const int name = row.Src("SkypeName");
    row.Set(row.Dst("colour"), static_cast<int64_t>(colours.Assign(row.Text(name))));
    row.Set(row.Dst("TimeZone"), ProfileTimeZoneText(row.Int(row.Src("TimeZone"))));
}

SkypeImportResult ImportContacts(SkypeImportContext& ctx) {
    TableImportSpec spec{"TForm1::ImportContacts",
                         "contacts",
                         "Contacts",
                         "Processing Contacts  ",
                         "Loading Contacts ",
                         "Error decoding Contacts, rec = ",
                         ProfileColumns(true),
                         {"TimeZone", "avatar_image"},
                         [](int64_t n) { return "Error decoding Contacts, aborting contact, rec = " + std::to_string(n); }};
    return RunTableImport(ctx, spec, [&](CaseRowMapping& row) {
        row.Set(row.Dst("Tag"), int64_t{0});
        FillProfile(row, ctx.Colours);
        const int avatar = row.Src("avatar_image");
        if (row.IsNull(avatar)) {
            row.Set(row.Dst("hasimage"), int64_t{0});
            return;
        }
        // The picture follows a one-byte prefix; it is kept whole. Bytes that
        // are not a picture leave both columns unwritten.
        db::Blob blob = row.Blob(avatar);
        if (blob.size() > 1 && LooksLikePicture(blob.data() + 1, blob.size() - 1)) {
            blob.erase(blob.begin());
            row.Set(row.Dst("image"), std::move(blob));
            row.Set(row.Dst("hasimage"), int64_t{1});
        }
    });
}

}  // namespace vt
