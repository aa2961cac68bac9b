// Accounts and Contacts: one small label/value card per person, listing the
// fields that hold something, with the person's picture beside it.
#include <filesystem>

#include "platform/Log.h"
#include "reports/CaseReport.h"
#include "reports/ReportPictures.h"
#include "reports/ReportSectionParts.h"
#include "util/Zavivevu.h"

namespace vt {

using namespace report;

namespace {

// Writes a picture into the report's own pictures folder; false (with the
// reason logged) when it was not written whole or the page has none.
bool WritePicture(CaseReportContext& ctx, const std::string& name, const db::Blob& picture) {
    // A null pictures object means the page is written without a pictures folder; the picture is
    // then refused and logged here rather than written anywhere else.
    ReportPictures* pictures = ctx.Out.Pictures();
    if (!pictures) {
        Log::Warning("Report: the page has no pictures folder: " + name + " is not written");
        return false;
    }
    // Write records its own reason on failure, including a name that is not plain or bytes not
    // written whole; a file cut short is removed there.
    return pictures->Write(name, picture.data(), picture.size());
}

// The picture as the page names it ("report.htm_files/1.jpg").
std::string PictureShown(CaseReportContext& ctx, const std::string& name) {
    // With no pictures folder the bare name is returned, so the missing-picture note still names
    // something.
    ReportPictures* pictures = ctx.Out.Pictures();
    return pictures ? pictures->Shown(name) : name;
}

// How a column's value becomes a card row: Text as stored, Time as a nonzero integer passed
// through ctx.TimeText, Blocked with "0" and "1" shown as No and Yes.
enum class FieldKind { Text, Time, Blocked };

struct ProfileField {
    const char* Field;
    const char* Label;
    FieldKind Kind;
};

// The order of this table is the order of the rows on every card. Field is the column looked up in
// the section's query and Label is what the card shows.
const ProfileField kProfileFields[] = {
    {"SkypeName", "SkypeName", FieldKind::Text},
    {"FullName", "FullName", FieldKind::Text},
    {"Languages", "Languages", FieldKind::Text},
    {"Country", "Country", FieldKind::Text},
    {"Mood_Text", "Mood", FieldKind::Text},
    {"birthday", "Birthday", FieldKind::Text},
    {"timezone", "Timezone", FieldKind::Text},
    {"DisplayName", "DisplayName", FieldKind::Text},
    {"lastonline", "Last Online", FieldKind::Time},
    {"lastused", "Last Used", FieldKind::Time},
    {"avatar", "Avatar Time Stamp", FieldKind::Time},
    {"assignedphone1", "Assigned Phone1", FieldKind::Text},
    {"assignedphone1label", "Assigned Phone1 Label", FieldKind::Text},
    {"assignedphone2", "Assigned Phone2", FieldKind::Text},
    {"assignedphone2label", "Assigned Phone2 Label", FieldKind::Text},
    {"assignedphone3", "Assigned Phone3", FieldKind::Text},
    {"assignedphone3label", "Assigned Phone3 Label", FieldKind::Text},
    {"Province", "Province", FieldKind::Text},
    {"City", "City", FieldKind::Text},
    {"PhoneHome", "Phone Home", FieldKind::Text},
    {"PhoneOffice", "Phone Office", FieldKind::Text},
    {"PhoneMobile", "Phone Mobile", FieldKind::Text},
    {"HomePage", "Home Page", FieldKind::Text},
    {"About", "About", FieldKind::Text},
    {"Email", "Email", FieldKind::Text},
    {"isblocked", "Is Blocked", FieldKind::Blocked},
    {"ProfileTimestamp", "Profile Timestamp", FieldKind::Time},
};

struct Pair {
    std::string Label, Value;
};

// The profile fields of one section's table, resolved once: index -1 for a
// field the table does not have (it is skipped, not reported).
struct ProfileColumns {
    std::vector<std::pair<const ProfileField*, int>> Fields;
    int HasImage = -1, Image = -1, Colour = -1;
};

// Runs once per section rather than once per row. ColumnIndex gives a negative index for an absent
// column, which is left out of Fields or kept as -1 for the picture and colour columns.
ProfileColumns ResolveProfileColumns(db::Statement& st) {
    ProfileColumns c;
    for (const ProfileField& f : kProfileFields)
        if (int i = st.ColumnIndex(f.Field); i >= 0) c.Fields.push_back({&f, i});
    c.HasImage = st.ColumnIndex("HasImage");
    c.Image = st.ColumnIndex("image");
    c.Colour = st.ColumnIndex("Colour");
    return c;
}

// The fields of the current row that hold something, in collecting order.
std::vector<Pair> CollectProfileFields(CaseReportContext& ctx, db::Statement& st, const ProfileColumns& cols) {
    std::vector<Pair> list;
    // A row with only FullName and Country set gives two pairs, FullName first, because the pairs
    // follow kProfileFields and not the query's column order.
    for (const auto& [f, i] : cols.Fields) {
        switch (f->Kind) {
            case FieldKind::Text:
                if (std::string_view v = st.TextView(i); !v.empty()) list.push_back({f->Label, std::string(v)});
                break;
            case FieldKind::Time:
                // A time of 0 counts as unset. Without a TimeText function the label is still
                // listed, with an empty value.
                if (const int64_t t = st.Int64(i); t != 0)
                    list.push_back({f->Label, ctx.TimeText ? ctx.TimeText(t) : std::string()});
                break;
            case FieldKind::Blocked:
                if (std::string_view v = st.TextView(i); !v.empty())
                    list.push_back({f->Label, v == "0" ? "No" : v == "1" ? "Yes" : std::string(v)});
                break;
        }
    }
    return list;
}

struct CardStyle {
    bool Contacts;  // contact cards: coloured first row, no line break
    const char* PicturePrefix;  // "acc" or ""
};

// Writes the heading, then one bordered table per row of the section's query, with the picture
// cell on the first row. The query, its row count and the resolved columns are all taken before
// the first Step.
void WriteProfileSection(CaseReportContext& ctx, const char* label, const char* heading, const char* table,
                         bool tagged, const char* view, const CardStyle& style) {
    LogBracket bracket(label, label);
    ctx.Out.Write(heading);
    SectionQuery q(ctx, table, tagged, view);
    db::Statement& st = q.Rows();
    const int64_t count = q.Count();
    const ProfileColumns cols = ResolveProfileColumns(st);

    std::string line;
    // rec starts at 1, so progress runs from 1 to count and picture names are numbered from 1.
    for (int64_t rec = 1; st.Step(); ++rec) {
        if (ctx.Progress) ctx.Progress(rec, count);
        const std::vector<Pair> fields = CollectProfileFields(ctx, st, cols);
        // Only contact cards read the Colour column; 0, or no such column, leaves the first row
        // olive.
        const int64_t colour = style.Contacts && cols.Colour >= 0 ? st.Int64(cols.Colour) : 0;
        // The picture column is read only when both HasImage and image exist and HasImage is
        // nonzero.
        const bool hasImage = cols.HasImage >= 0 && cols.Image >= 0 && st.Int64(cols.HasImage) != 0;
        ctx.Out.Write("<table width = \"900\"  style=\"cellspacing=\"0\" cellpadding=\"0\" border=\"1\">\r\n");
        ctx.Out.Write("<tr align=\"left\">\r\n");
        // Odd rows are plain and even rows ivory, except the first row of a contact card. A
        // contact with colour 0 and three fields gets row 0 olive, row 1 plain and row 2 ivory. A
        // row with no filled field writes an empty table and no picture.
        for (std::size_t j = 0; j < fields.size(); ++j) {
            if (j % 2 == 1) ctx.Out.Write("<tr>");
            else if (!style.Contacts || j > 0) ctx.Out.Write("<tr bgcolor=\"ivory\">");
            else if (colour != 0) ctx.Out.Write("<tr bgcolor=#" + ColourText(colour) + ">");
            else ctx.Out.Write("<tr bgcolor=\"olive\">");
            line = "<td width =\"120\">";
            AppendHtmlEscaped(line, fields[j].Label);
            line += "</td><td>";
            AppendHtmlEscaped(line, fields[j].Value);
            line += "</td>";
            // The picture cell sits on the first row with rowspan equal to the number of fields,
            // so with five fields it spans all five rows.
            if (j == 0 && hasImage) {
                // Account 3 becomes "acc3.jpg" and contact 3 becomes "3.jpg", so the two sections'
                // pictures do not collide in the same folder.
                const std::string name = std::string(style.PicturePrefix) + std::to_string(rec) + ".jpg";
                const db::Blob picture = st.BlobValue(cols.Image);
                // An empty blob writes no cell, and the row keeps its two cells.
                if (picture.empty()) {
                    // Nothing to show.
                } else if (WritePicture(ctx, name, picture)) {
                    line += "<td width=\"120\" rowspan=\"" + std::to_string(fields.size()) +
                            "\"><img align=\"middle\" src=\"";
                    // Pictures() is not null here, since WritePicture returns true only when it
                    // exists.
                    AppendHtmlEscaped(line, ctx.Out.Pictures()->Source(name));
                    line += "\"/></td>";
                } else {
                    // The page says which picture is missing.
                    ctx.MissingPictures.push_back(PictureShown(ctx, name));
                    line += "<td width=\"120\" rowspan=\"" + std::to_string(fields.size()) +
                            "\">Picture not written: ";
                    AppendHtmlEscaped(line, PictureShown(ctx, name));
                    line += "</td>";
                }
            }
            // Contact rows get no line break.
            if (!style.Contacts) line += "\r\n";
            ctx.Out.WriteText(line);
            ctx.Out.Write("</tr>\r\n");
        }
        ctx.Out.Write("</TABLE>\r\n");
        ctx.Out.Write("</P>\r\n");
    }
    bracket.Done();
}

}  // namespace

// tagged is false, so JustTagged does not narrow this section.
void ReportAccounts(CaseReportContext& ctx) {
    // Every account is reported, tagged or not.
    WriteProfileSection(ctx, "Report Accounts",
                        "<p><h1>Accounts</h1>The account profile of this Skype user<p>\r\n", "accounts", false,
                        "AccountsV", {false, "acc"});
}

// Unlike accounts, contacts follow the JustTagged option.
void ReportContacts(CaseReportContext& ctx) {
    WriteProfileSection(
        ctx, "Report Contacts",
        "<p><h1>Contacts</h1>The Skype contacts stored in this profile, the amount of data stored and therefore "
        "displayed below<br>is wholely dependant upon the amount of information that the user wishes to "
        "share.<p>\r\n",
        "contacts", ctx.Options.JustTagged.Checked, "ContactsV", {true, ""});
}

}  // namespace vt
